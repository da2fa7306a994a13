#include "pipeline/stores/test_runs/test_framework.h"

#include "base/json.h"
#include "base/text.h"
#include "core/logging/logger.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.utils.test_utils");

bool has_pytest(const Path& project_dir) {
  return files::exists(project_dir / "pytest.ini") || files::exists(project_dir / "pyproject.toml") ||
         files::exists(project_dir / "tests");
}

Json frontend_scripts(const Path& project_dir) {
  const Path file = project_dir / "frontend" / "package.json";
  if (!files::exists(file)) return nullptr;
  try {
    return json::value_or(json::parse(files::read_text(file)), "scripts", nullptr);
  } catch (const std::runtime_error& error) {
    logger.debug("package.json parse failed for test detection: {}", error.what());
    return nullptr;
  }
}

}  // namespace

std::optional<TestFramework> detect_test_framework(const Path& project_dir, std::string_view target) {
  if (text::is_one_of(target, {"backend", "all"}) && has_pytest(project_dir)) {
    return TestFramework{"pytest", "python -m pytest -v --tb=short", "backend"};
  }
  if (!text::is_one_of(target, {"frontend", "all", "unit", "e2e"})) return std::nullopt;

  const Json scripts = frontend_scripts(project_dir);
  if (target == "unit" && scripts.contains("test:unit")) {
    return TestFramework{"vitest", "cd frontend && npm run test:unit -- --run", "unit"};
  }
  if (target == "e2e" && scripts.contains("test:e2e")) {
    return TestFramework{"playwright", "cd frontend && npm run test:e2e", "e2e"};
  }
  if (scripts.contains("test")) {
    return TestFramework{"npm-test", "cd frontend && npm test -- --run 2>&1 || true", "frontend"};
  }
  return std::nullopt;
}

}  // namespace quorvin::pipeline
