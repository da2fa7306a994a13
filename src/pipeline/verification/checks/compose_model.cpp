#include "pipeline/verification/checks/compose_model.h"

#include "base/files.h"
#include "base/regex.h"
#include "base/text.h"
#include "base/yaml.h"
#include "pipeline/verification/plan_documents.h"

namespace quorvin::pipeline {
namespace {

std::string unquoted(std::string_view value) {
  return text::trim(text::trim(text::trim(value), "\""), "'");
}

std::string without_address(const std::string& host) {
  if (host.starts_with('[') && text::contains(host, "]:")) return host.substr(host.rfind("]:") + 2);
  if (!host.starts_with("${") && text::contains(host, ":")) return host.substr(host.rfind(':') + 1);
  return host;
}

}  // namespace

Json read_strict_compose_services(const Path& compose_file) {
  const Json document = yaml::parse(read_strict_text(compose_file));
  expect_object(document, "docker-compose.yml");
  return expect_object(json::value_or(document, "services", Json::object()), "services");
}

std::optional<std::string> canonical_compose_service_name(std::string_view name) {
  const std::string plain = text::lower(text::trim(name));
  if (text::is_one_of(plain, {"web", "client", "frontend"})) return "frontend";
  if (text::is_one_of(plain, {"api", "server", "backend"})) return "backend";
  if (text::is_one_of(plain, {"db", "mysql", "mongodb", "database", "postgres", "postgresql"})) return "database";
  if (text::contains(plain, "redis") || plain == "cache") return "redis";
  return std::nullopt;
}

PortBinding PortBinding::of(const Json& entry) {
  if (entry.is_object()) return {json::display(entry, "published"), parse_digits(json::display(entry, "target"))};

  const std::string mapping = unquoted(json::as_text(entry).value_or(""));
  const auto colon = mapping.rfind(':');
  if (colon == mapping.npos) return {};
  const std::string container = unquoted(mapping.substr(colon + 1));
  return {without_address(text::trim(mapping.substr(0, colon))),
          parse_digits(container.substr(0, container.find('/')))};
}

std::optional<std::string> PortBinding::host_variable() const {
  static const Regex reference(R"(\$\{([A-Z0-9_]+)(?::-[^}]*)?\})");
  const auto match = reference.match(text::trim(host));
  return match ? std::optional((*match)[1]) : std::nullopt;
}

bool PortBinding::host_has_default() const {
  static const Regex reference_with_default(R"(\$\{[A-Z0-9_]+:-[^}]+\})");
  return reference_with_default.matches(text::trim(host));
}

std::optional<std::int64_t> parse_digits(std::string_view text) {
  return text.find_first_not_of("0123456789") == text.npos ? text::parse_integer(text) : std::nullopt;
}

EnvValues load_env_values(const Path& project_dir) {
  EnvValues values;
  // Compose reads .env, so that has the last word.
  for (const char* name : {".env.example", ".env"}) {
    if (!files::is_file(project_dir / name)) continue;
    for (const std::string& line : text::lines(read_strict_text(project_dir / name))) {
      const auto assignment = text::split_once(text::trim(line), "=");
      if (!assignment || assignment->first.starts_with('#')) continue;
      values[text::trim(assignment->first)] = unquoted(assignment->second);
    }
  }
  return values;
}

void add_env_services(const EnvValues& env, ServiceSources& services) {
  struct Clues {
    std::string service;
    bool names_variables;
    std::vector<std::string_view> variables;
  };
  static const Clues all_clues[] = {
      {"database", true, {"DATABASE_URL", "POSTGRES_HOST", "POSTGRES_PORT", "DATABASE_HOST"}},
      {"redis", true, {"REDIS_URL", "REDIS_HOST", "REDIS_PORT", "CELERY_BROKER_URL", "CELERY_RESULT_BACKEND"}},
      {"frontend", false, {"VITE_API_BASE_URL", "FRONTEND_PORT"}},
      {"backend", false, {"BACKEND_PORT", "API_BASE_URL"}},
  };

  for (const auto& [service, names_variables, variables] : all_clues) {
    for (const std::string_view variable : variables) {
      if (!env.contains(variable)) continue;
      services[service].push_back(names_variables ? fmt::format(".env:{}", variable) : ".env");
      if (!names_variables) break;
    }
  }
}

}  // namespace quorvin::pipeline
