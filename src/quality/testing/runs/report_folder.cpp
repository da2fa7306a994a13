#include "quality/testing/runs/report_folder.h"

#include "base/files.h"
#include "base/folder.h"
#include "pipeline/stores/test_runs/test_reports.h"

namespace quorvin::quality {
namespace {

struct Format {
  std::string_view name;
  std::string_view extension;
  std::string (*generate)(const Json& run);
};

constexpr Format FORMATS[] = {
    {"markdown", "md", pipeline::generate_markdown_report},
    {"html", "html", pipeline::generate_html_report},
    {"json", "json", json::pretty},
};

}  // namespace

std::optional<Path> write_test_report(const Path& project_dir, const Json& run, std::string_view format) {
  for (const auto& [name, extension, generate] : FORMATS) {
    if (name == format) return pipeline::save_report(project_dir, json::display(run, "id"), generate(run), extension);
  }
  return std::nullopt;
}

Json list_test_reports(const Path& project_dir) {
  Json reports = Json::array();
  for (const Path& file : files::newest_first(files::list(pipeline::reports_dir(project_dir)))) {
    const auto status = files::status(file);
    if (!status || file.extension() != ".md") continue;
    reports.push_back({{"name", file.stem()},
                       {"filename", file.filename()},
                       {"size", status->size},
                       {"created_at", time::local_iso(status->modified)}});
  }
  return reports;
}

std::optional<std::string> read_test_report(const Path& project_dir, std::string_view filename) {
  const auto file = files::find_inside(pipeline::reports_dir(project_dir), filename);
  return file ? std::optional(files::read_text(*file)) : std::nullopt;
}

}  // namespace quorvin::quality
