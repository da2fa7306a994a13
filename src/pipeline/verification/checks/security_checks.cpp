#include <algorithm>

#include "base/regex.h"
#include "core/projects/project_meta.h"
#include "pipeline/verification/checks/checks.h"
#include "pipeline/verification/plan_documents.h"
#include "pipeline/verification/source_files.h"

namespace quorvin::pipeline {
namespace {

constexpr std::pair<std::string_view, std::string_view> MUST_BE_IGNORED[] = {
    {"node_modules", "node_modules 未被忽略"},
    {".env", ".env 文件未被忽略，可能泄露密钥"},
    {"__pycache__", "__pycache__ 未被忽略"},
};

constexpr std::string_view UNSCANNED_FOLDERS[] = {"node_modules", "__pycache__", ".venv", "venv", "dist", "build"};

struct Hazard {
  Regex pattern;
  std::string_view message;
  std::vector<std::string_view> extensions;  ///< Of the source files in which it is one.
};

const std::vector<Hazard>& env_file_hazards() {
  static const std::vector<Hazard> hazards = {
      {Regex(R"((?i)(?:sk|pk|api[_-]?key)[_-]?\w*\s*=\s*["']?[A-Za-z0-9_\-]{20,})"), "疑似真实 API 密钥"},
      {Regex(R"((?i)(?:password|passwd|secret)\s*=\s*["']?(?!.*(?:changeme|placeholder|example|your_)))"
             R"([A-Za-z0-9!@#$%^&*]{8,})"),
       "疑似真实密码（非占位符）"},
  };
  return hazards;
}

const std::vector<Hazard>& source_hazards() {
  static const std::vector<Hazard> hazards = {
      // Where a line's first f-string leads to no statement, none of the others does. Without the skip, each of them
      // would search the rest of a minified line anew.
      {Regex(R"((?i)f["'](?:.*(?:SELECT\s+.+\s+FROM|INSERT\s+INTO|UPDATE\s+.+\s+SET|DELETE\s+FROM|DROP\s+TABLE).*\{)"
             R"(|.*(*SKIP)(*FAIL)))"),
       "疑似 SQL 注入风险：使用 f-string 拼接 SQL 语句",
       {".py"}},
      {Regex(R"((?i)(?:secret|password|api_key|token)\s*=\s*["'][A-Za-z0-9_\-]{16,}["'])"),
       "疑似硬编码密钥",
       {".py", ".ts", ".tsx", ".js", ".jsx"}},
      {Regex(R"(\beval\s*\()"), "使用 eval() 可能导致代码注入", {".py", ".ts", ".tsx", ".js", ".jsx"}},
      {Regex(R"(dangerouslySetInnerHTML|\.innerHTML\s*=)"),
       "使用 innerHTML/dangerouslySetInnerHTML 可能导致 XSS",
       {".ts", ".tsx", ".js", ".jsx"}},
  };
  return hazards;
}

/// Empty for a file that can't be read, which is logged behind `complaint`.
std::string scannable_text(const Path& file, std::string_view complaint) {
  try {
    return read_strict_text(file);
  } catch (const std::runtime_error& error) {
    gate_logger.debug("{}: {}", complaint, error.what());
    return "";
  }
}

void scan_sources(Check& check, const Path& root, const Path& folder) {
  const auto is_off_limits = [](const Path& step) {
    return step == ".." || text::is_one_of(to_utf8(step), UNSCANNED_FOLDERS);
  };
  if (std::ranges::any_of(folder.lexically_relative(root), is_off_limits)) return;

  const auto sources = find_files(folder, check.stop, UNSCANNED_FOLDERS);
  for (const Hazard& hazard : source_hazards()) {
    for (const std::string_view extension : hazard.extensions) {
      for (const Path& file : sources) {
        if (file.extension() != extension || check.stop.stop_requested()) continue;
        const auto count =
            hazard.pattern.find_all(scannable_text(file, "security pattern scan failed for file")).size();
        if (count > 0) check.fail("{}: {} ({} 处)", files::relative_name(file, root), hazard.message, count);
      }
    }
  }
}

}  // namespace

void check_gitignore(Check& check) {
  const Path file = check.project_dir / ".gitignore";
  if (!files::exists(file)) return check.fail(".gitignore 不存在，可能导致敏感文件被提交");
  const std::string rules = text::lower(read_strict_text(file));
  for (const auto& [name, message] : MUST_BE_IGNORED) {
    if (!text::contains(rules, name)) check.fail("{}", message);
  }
}

void check_sensitive_files(Check& check) {
  for (const Path& file : files::list(check.project_dir)) {
    if (!to_utf8(file.filename()).starts_with(".env")) continue;
    const std::string content = scannable_text(file, "sensitive file read failed");
    for (const Hazard& hazard : env_file_hazards()) {
      const auto count = hazard.pattern.find_all(content).size();
      if (count > 0) check.fail("{}: {} (发现 {} 处)", file.filename(), hazard.message, count);
    }
  }
}

void check_security_patterns(Check& check) {
  const Json meta = core::load_project_meta(check.project_dir);
  const Json& layout = json::at(meta, "directory_structure");
  const Path root = check.project_dir.lexically_normal();
  scan_sources(check, root, side_root(root, layout, "frontend") / "src");
  scan_sources(check, root, side_root(root, layout, "backend"));
}

}  // namespace quorvin::pipeline
