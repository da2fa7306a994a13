#include "core/ports/services.h"

#include <algorithm>

#include "base/text.h"
#include "core/ports/allocation.h"
#include "core/projects/project_meta.h"

namespace quorvin::core {
namespace {

/// Of an object its keys, of an array its entries.
ServiceKeys services_named_in(const Json& collection) {
  ServiceKeys names = json::texts(collection);
  for (const auto& member : json::as_object(collection).items()) names.push_back(member.key());
  return normalize_services(names);
}

bool mentions_redis(const Json& value) {
  return text::contains(text::lower(json::display(value)), "redis");
}

ServiceKeys services_implied_by_stack(const Json& meta) {
  const std::string architecture = json::text(meta, "architecture");
  const Json& stack = json::object(meta, "tech_stack");
  const Json& database = json::at(stack, "database");

  ServiceKeys services;
  if (architecture != "backend-only" && json::is_set(stack, "frontend")) services.emplace_back("frontend");
  if (architecture != "frontend-only" && json::is_set(stack, "backend")) services.emplace_back("backend");
  if (database.is_object() ? json::is_set(database, "type") : json::is_set(database)) services.emplace_back("database");
  if (json::is_set(stack, "cache") || std::any_of(stack.begin(), stack.end(), mentions_redis)) {
    services.emplace_back("redis");
  }
  return services;
}

}  // namespace

std::string canonical_service_key(std::string_view name) {
  return std::string(name == "db" ? "database" : name);
}

ServiceKeys normalize_services(const ServiceKeys& names) {
  ServiceKeys keys;
  for (const std::string& name : names) {
    std::string key = canonical_service_key(name);
    if (text::is_one_of(key, CANONICAL_SERVICE_KEYS) && !text::is_one_of(key, keys)) keys.push_back(std::move(key));
  }
  return keys;
}

bool declares_no_services(const Json& meta) {
  const Json& declared = json::at(meta, "runtime_services");
  return declared.is_structured() && declared.empty();
}

ServiceKeys get_required_services_from_meta(const Json& meta) {
  const ServiceKeys listed = services_named_in(json::at(meta, "runtime_services"));
  return listed.empty() ? services_implied_by_stack(meta) : listed;
}

ServiceKeys resolve_project_required_services(const Path& project_dir, const ServiceKeys& required_services) {
  ServiceKeys services = normalize_services(required_services);
  if (services.empty()) services = get_required_services_from_meta(load_project_meta(project_dir));
  if (services.empty()) services = services_named_in(load_project_allocated_ports(project_dir));
  return services;
}

}  // namespace quorvin::core
