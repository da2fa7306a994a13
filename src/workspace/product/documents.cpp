#include "workspace/product/documents.h"

#include <algorithm>
#include <array>

#include "base/folder.h"
#include "base/regex.h"
#include "base/text.h"
#include "base/time.h"
#include "core/logging/logger.h"
#include "workspace/product/outcome.h"
#include "workspace/product/product_dir.h"

namespace quorvin::workspace {
namespace {

constexpr core::Logger logger("backend.services.product_ops");

constexpr std::string_view FENCE = "---";
constexpr std::size_t DATE_LENGTH = 10;

struct DocumentType {
  std::string_view name;
  std::string_view display_name;
};

constexpr std::array<DocumentType, 5> TYPES = {{
    {"analysis", "产品分析"},
    {"research", "产品调研"},
    {"prd", "产品需求文档"},
    {"architecture", "产品架构"},
    {"roadmap", "产品路线图"},
}};

std::vector<std::string_view> type_names() {
  std::vector<std::string_view> names;
  for (const DocumentType& type : TYPES) names.push_back(type.name);
  return names;
}

std::string_view display_name(std::string_view type) {
  const auto known = std::ranges::find(TYPES, type, &DocumentType::name);
  return known == TYPES.end() ? type : known->display_name;
}

std::string safe_title(std::string_view title) {
  static const Regex UNSAFE(R"([^\p{L}\p{N} _-])");
  return text::replace_all(text::trim(UNSAFE.replace_all(title, ""), " "), " ", "-");
}

std::string header_of(const NewDocument& document) {
  Json fields = {{"title", document.title},
                 {"type", document.doc_type},
                 {"created_at", time::local_iso()},
                 {"updated_at", time::local_iso()},
                 {"version", "1.0"}};
  fields.update(json::as_object(document.metadata));

  std::string lines;
  for (const auto& [key, value] : fields.items()) {
    lines += value.is_array() ? key + ":\n" : fmt::format("{}: {}\n", key, json::display(value));
    for (const Json& item : json::as_array(value)) lines += fmt::format("  - {}\n", json::display(item));
  }
  return fmt::format("{0}\n{1}{0}\n\n", FENCE, lines);
}

/// What the listing shows of a document's header.
struct Header {
  std::string title;
  std::string created_at;
};

Header parse_header(std::string_view document) {
  Header header;
  const std::size_t end = document.find(FENCE, FENCE.size());
  if (!document.starts_with(FENCE) || end == document.npos) return header;
  for (const std::string& line : text::lines(document.substr(FENCE.size(), end - FENCE.size()))) {
    const auto field = text::split_once(line, ":");
    if (field && field->first == "title") header.title = text::trim(field->second);
    if (field && field->first == "created_at") header.created_at = text::trim(field->second);
  }
  return header;
}

Header read_header(const Path& file) {
  try {
    return parse_header(files::read_text(file));
  } catch (const std::system_error& error) {
    logger.warning("读取产品文档元数据失败: {}", error.what());
    return {};
  }
}

std::string listing_entry(const Path& project_dir, const Path& file) {
  const auto [title, created_at] = read_header(file);
  std::string entry = title.empty() ? fmt::format("- {}\n", file.filename()) : fmt::format("- **{}**\n", title);
  if (!created_at.empty()) entry += fmt::format("  创建时间: {}\n", text::first(created_at, DATE_LENGTH));
  return entry + fmt::format("  路径: {}\n\n", file.lexically_relative(project_dir));
}

std::vector<Path> documents_of_type(const Path& project_dir, std::string_view type) {
  if (!files::is_plain_name(type)) return {};
  return files::newest_first(markdown_files_in(product_documents_dir(project_dir) / to_path(type)));
}

}  // namespace

Path product_documents_dir(const Path& project_dir) {
  return product_dir(project_dir) / "generated";
}

std::vector<Path> markdown_files_in(const Path& folder) {
  std::vector<Path> entries = files::list(folder);
  std::erase_if(entries, [](const Path& entry) { return entry.extension() != ".md" || !files::is_file(entry); });
  return entries;
}

std::string create_product_document(const Path& project_dir, const NewDocument& document) {
  if (const auto names = type_names(); !text::is_one_of(document.doc_type, names)) {
    return fmt::format("❌ 无效的文档类型: {}。有效类型: {}", document.doc_type, text::join(names, ", "));
  }
  return outcome_of("创建产品文档", [&] {
    const std::string name = fmt::format("{}_{}.md", safe_title(document.title), time::local("%Y%m%d_%H%M%S"));
    const Path file = files::create_under_free_name(product_documents_dir(project_dir) / document.doc_type, name,
                                                    header_of(document) + document.content);
    return fmt::format("✅ 产品文档已创建: {}", file.lexically_relative(project_dir));
  });
}

std::string list_product_documents(const Path& project_dir, std::string_view doc_type, std::size_t limit) {
  return outcome_of("列出产品文档", [&]() -> std::string {
    std::string sections;
    std::size_t listed = 0;
    for (const std::string_view type : doc_type.empty() ? type_names() : std::vector{doc_type}) {
      std::vector<Path> documents = documents_of_type(project_dir, type);
      if (documents.empty()) continue;
      sections += fmt::format("## {} ({})\n\n", display_name(type), documents.size());
      documents.resize(std::min(limit, documents.size()));
      for (const Path& file : documents) sections += listing_entry(project_dir, file);
      listed += documents.size();
    }
    if (listed == 0) return "📁 暂无产品文档";
    return fmt::format("📚 产品文档列表:\n\n{}\n总计: {} 个文档", sections, listed);
  });
}

}  // namespace quorvin::workspace
