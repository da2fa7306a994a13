#include "base/json_choice.h"
#include "core/ports/allocation.h"
#include "core/projects/project_meta.h"
#include "pipeline/verification/checks/checks.h"
#include "pipeline/verification/checks/milestone_run.h"
#include "pipeline/verification/curl_probe.h"
#include "pipeline/verification/plan_documents.h"

namespace quorvin::pipeline {
namespace {

constexpr auto REQUEST_LIMIT = 10s;
constexpr int RUNTIME_ATTEMPTS = 3;
constexpr const char* UNREACHABLE = "服务不可达（连接拒绝或超时）";

/// A smoke test that is aimed at one of the project's own services.
struct ServiceTest {
  std::string_view label;
  std::string_view service;
  std::string target;  ///< The endpoint or the path, as the test gives it.
  std::string file;    ///< What the test history lists it under.
  std::optional<std::string> method;
  std::optional<std::string> url;  ///< None when the service has no port.
};

ServiceTest api_test(const Json& test, const Json& ports) {
  const std::string endpoint = json::display(test, "endpoint");
  const auto [method, path] = text::split_once(endpoint, " ").value_or(std::pair("GET", endpoint));
  ServiceTest api{"API", "backend", endpoint, path.empty() ? json::first_set(test, {"endpoint"}, "api") : path, method};
  if (const auto port = core::allocated_port(ports, api.service)) api.url = core::localhost_url(*port) + path;
  return api;
}

ServiceTest frontend_test(const Json& test, const Json& ports) {
  const std::string path = json::first_set(test, {"path", "url"}, "/");
  ServiceTest page{"Frontend", "frontend", path, path};
  if (const auto port = core::allocated_port(ports, page.service)) {
    page.url = path.starts_with("http") ? path : core::localhost_url(*port) + path;
  }
  return page;
}

std::optional<ServiceTest> as_service_test(const Json& test, const Json& ports) {
  const std::string type = json::text(test, "type");
  if (type == "api") return api_test(test, ports);
  if (type == "frontend") return frontend_test(test, ports);
  return std::nullopt;
}

void report_missing_port(Check& check, const ServiceTest& test) {
  check.fail("{} smoke test 跳过（无 {} 端口）: {}", test.label, test.service, test.target);
}

/// For a milestone the service only has to answer without breaking down: a 404 will do.
TestItem run_milestone_test(Check& check, const ServiceTest& test, const std::string& name) {
  const auto item = [&](const char* status, std::string error = "") {
    return TestItem{.name = name, .status = status, .file = test.file, .error = std::move(error)};
  };
  if (!test.url) {
    report_missing_port(check, test);
    return item("skipped", fmt::format("未配置 {} 端口", test.service));
  }

  const int status = CurlProbe{*test.url, test.method, REQUEST_LIMIT}.status(check.stop);
  if (status > 0 && status < 500) return item("passed");
  const std::string request = test.method ? *test.method + " " + *test.url : *test.url;
  if (status == 0) {
    check.fail("{} smoke test 失败: {} (服务不可达)", test.label, request);
    return item("failed", UNREACHABLE);
  }
  check.fail("{} smoke test 失败: {} (HTTP {})", test.label, request, status);
  return item("failed", fmt::format("服务端错误: HTTP {}", status));
}

/// What is wrong with one answer to a test's request, if anything.
std::optional<std::string> attempt_request(const CurlProbe& probe, const Json& test, const std::stop_token& stop) {
  CurlProbe::Answer answer;
  try {
    answer = probe.fetch(stop);
  } catch (const std::system_error& error) {
    return error.what();
  }
  if (answer.failure) return "curl 失败: " + *answer.failure;
  // The test has no login, so being turned away shows that the route is there.
  if (answer.status == 401 || answer.status == 403) return std::nullopt;

  const std::string expected_status = json::display(test, "expected_status", "200");
  if (text::parse_number(expected_status) != answer.status) {
    return fmt::format("状态码不匹配: 期望 {}, 实际 {}", expected_status, answer.status);
  }
  const std::string expected_body = json::first_set(test, {"expected_body"});
  if (!text::contains(answer.body, expected_body)) return "响应体不包含预期内容: " + expected_body;
  return std::nullopt;
}

/// The same of the last attempt: a service that has just been started gets some time to come up.
std::optional<std::string> request_patiently(const Check& check, const CurlProbe& probe, const Json& test) {
  if (!probe.can_be_sent()) return UNREACHABLE;
  for (int attempt = 1;; ++attempt) {
    auto problem = attempt_request(probe, test, check.stop);
    if (!problem || attempt == RUNTIME_ATTEMPTS || !sleep_for(check.timing.retry_delay, check.stop)) return problem;
  }
}

void run_runtime_test(Check& check, const Json& test, const Json& ports) {
  if (json::text(test, "type") == "e2e") return;
  CurlProbe probe{json::first_set(test, {"url"}), json::first_set(test, {"method"}, "GET"), REQUEST_LIMIT};
  if (const auto aimed = as_service_test(test, ports)) {
    if (!aimed->url) return report_missing_port(check, *aimed);
    probe = {*aimed->url, aimed->method.value_or("GET"), REQUEST_LIMIT};
  }
  if (probe.url.empty()) return;
  if (const auto problem = request_patiently(check, probe, test)) {
    check.fail("Smoke test 失败 ({} {}): {}", *probe.method, probe.url, *problem);
  }
}

}  // namespace

void check_milestone_smoke_tests(Check& check) {
  MilestoneRun run;
  try {
    const Json ports = check.allocated_ports();
    for (const Json& test : smoke_tests_of(check.subject)) {
      if (const auto aimed = as_service_test(test, ports)) {
        run.add(run_milestone_test(check, *aimed, json::first_set(test, {"name"}, aimed->target)));
      }
    }
  } catch (const std::runtime_error& error) {
    check.fail("Smoke tests 执行失败: {}", error.what());
    run.add_failure(json::first_set(check.subject, {"name"}, "smoke-tests"), "smoke_tests", error.what());
  }
  run.record(check, {.id = "smoke", .framework = "smoke", .target = "milestone"});
}

void check_runtime_smoke_tests(Check& check) {
  if (check.skip_without(core::project_meta_path(check.project_dir))) return;
  const Json meta = read_strict_meta(check.project_dir);
  std::vector<Json> tests;
  for (const Json& milestone : milestones_of(meta)) {
    std::ranges::copy(smoke_tests_of(milestone), std::back_inserter(tests));
  }
  if (tests.empty()) return check.skip("未配置 smoke_tests");

  const Json ports = check.allocated_ports();
  for (const Json& test : tests) run_runtime_test(check, test, ports);
}

}  // namespace quorvin::pipeline
