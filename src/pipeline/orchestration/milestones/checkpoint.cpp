#include "pipeline/orchestration/milestones/checkpoint.h"

#include <array>

#include "base/json_merge.h"
#include "base/regex.h"
#include "base/text.h"
#include "core/logging/logger.h"
#include "core/ports/allocation.h"
#include "core/ports/services.h"
#include "core/projects/project_meta.h"
#include "pipeline/verification/curl_probe.h"
#include "pipeline/verification/stage_gate.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.orchestration.helpers");

using Url = std::optional<std::string>;

struct CheckpointUrls {
  Url frontend;
  Url backend;
  Url health;
  Url docs;
};

struct DocsRule {
  std::string_view framework;
  std::string_view path;  ///< Empty: it serves no documentation.
};

/// The first whose framework is named holds.
constexpr auto DOCS_RULES = std::to_array<DocsRule>({{"fastapi", "/docs"},
                                                     {"starlette", "/docs"},
                                                     {"django", "/admin"},
                                                     {"flask", ""},
                                                     {"express", ""},
                                                     {"nest", ""},
                                                     {"koa", ""},
                                                     {"spring", "/swagger-ui.html"}});

std::string_view docs_path(const Json& backend) {
  const Json& named = json::at(backend, json::is_set(backend, "framework") ? "framework" : "name");
  const std::string framework = text::lower(json::display(backend.is_object() ? named : backend));
  for (const DocsRule& rule : DOCS_RULES) {
    if (text::contains(framework, rule.framework)) return rule.path;
  }
  return "/docs";
}

CheckpointUrls get_checkpoint_urls(const Path& project_dir) {
  const Json meta = core::load_project_meta(project_dir);
  if (core::declares_no_services(meta)) return {};  // Its ports are kept, but nothing listens on them.
  const Json ports = core::load_project_allocated_ports(project_dir);
  const auto url_of = [&](const std::string& service) -> Url {
    if (const auto port = core::allocated_port(ports, service)) return core::localhost_url(*port);
    const std::string stated = json::text(json::at(meta, {"verification", "dev_command"}), service + "_url");
    return stated.empty() ? Url() : stated;
  };

  CheckpointUrls urls{.frontend = url_of("frontend"), .backend = url_of("backend")};
  if (!urls.backend) return urls;
  urls.health = *urls.backend + "/api/health";
  const std::string_view path = docs_path(json::at(meta, {"tech_stack", "backend"}));
  if (!path.empty()) urls.docs = *urls.backend + std::string(path);
  return urls;
}

bool is_reachable(const std::string& url, const std::stop_token& stop) {
  try {
    if (CurlProbe{.url = url}.succeeds(stop)) return true;
    logger.info("[verify_checkpoint_claims] 链接不可达: {}", url);
  } catch (const std::system_error& error) {
    logger.warning("[verify_checkpoint_claims] 无法检查链接 {}: {}", url, error.what());
  }
  return false;
}

Json find_seed_account(const Json& seed_data) {
  static const Regex ACCOUNT_AT_END(R"((\S+)\s*/\s*(\S+)\s*$)");
  if (const auto account = ACCOUNT_AT_END.search(json::text(seed_data, "description"))) {
    logger.info("[verify_checkpoint_claims] 已解析 seed_account: {}", (*account)[1]);
    return {{"username", (*account)[1]}, {"password", (*account)[2]}};
  }
  for (const Json& item : json::array(seed_data, "items")) {
    if (json::is_set(item, "username") && json::is_set(item, "password")) {
      return {{"username", json::at(item, "username")}, {"password", json::at(item, "password")}};
    }
  }
  logger.warning("[verify_checkpoint_claims] 未能从 project-meta 解析 seed_account，前端将不展示账号");
  return nullptr;
}

Json count_smoke_results(const Milestone& milestone, const GateResult& gate) {
  const auto total = std::ssize(milestone.smoke_tests());
  if (const CheckResult* check = gate.find(SMOKE_TESTS_CHECK)) {
    if (!check->passed())
      logger.warning("[verify_checkpoint_claims] Smoke tests 未通过: {}", text::join(check->issues, "; "));
    return {{"total", total}, {"passed", total - std::min(total, std::ssize(check->issues))}};
  }
  if (total == 0) return nullptr;
  logger.warning("[verify_checkpoint_claims] Smoke tests 未执行（容器可能未运行）");
  return {{"total", total}, {"passed", 0}};
}

Json verify_checkpoint_claims(const Path& project_dir, const CheckpointUrls& urls, const Milestone& milestone,
                              const GateResult& gate, const std::stop_token& stop) {
  Json links = Json::array();
  const auto probe = [&](const Url& url, std::string_view label, std::string_view type) {
    if (!url) return false;
    const bool reachable = is_reachable(*url, stop);
    links.push_back({{"url", url}, {"label", label}, {"type", type}, {"reachable", reachable}});
    return reachable;
  };
  probe(urls.frontend, "前端页面", "frontend");
  probe(urls.health, "健康检查", "health");
  const bool has_docs = probe(urls.docs, "API 文档", "docs");

  return {{"backend_docs_url", has_docs ? urls.docs : Url()},
          {"links", links},
          {"seed_account", find_seed_account(core::get_seed_data_config(project_dir))},
          {"smoke_results", count_smoke_results(milestone, gate)}};
}

}  // namespace

Json describe_checkpoint(const Path& project_dir, const Milestone& milestone, const GateResult& gate,
                         const std::stop_token& stop) {
  const CheckpointUrls urls = get_checkpoint_urls(project_dir);
  return json::merged({{"milestone_domain", milestone.domain()},
                       {"milestone_id", milestone.id()},
                       {"milestone_name", milestone.name()},
                       {"description", milestone.description()},
                       {"required_features", milestone.required_features()},
                       {"frontend_url", urls.frontend},
                       {"backend_url", urls.backend}},
                      verify_checkpoint_claims(project_dir, urls, milestone, gate, stop));
}

}  // namespace quorvin::pipeline
