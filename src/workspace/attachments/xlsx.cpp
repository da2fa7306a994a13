#include "workspace/attachments/xlsx.h"

#include <algorithm>
#include <cmath>
#include <pugixml.hpp>

#include "base/files.h"
#include "base/regex.h"
#include "base/text.h"
#include "base/time.h"
#include "base/zip.h"

namespace quorvin::workspace {
namespace {

constexpr zip::Limits LIMITS{.unpacked_bytes = std::size_t{256} * 1024 * 1024};

// A date is a number of days since the workbook's day zero; only its cell's format tells it from any other number.
constexpr double DAYS_FROM_1900_TO_EPOCH = 25'569;
constexpr double DAYS_FROM_1904_TO_EPOCH = 24'107;
constexpr double LAST_DATE = 130'000;  ///< In the year 2255, about as far as a TimePoint reaches.
constexpr double SECONDS_PER_DAY = 86'400;

/// Some programs write <x:row> for <row>.
struct PrefixRemover : pugi::xml_tree_walker {
  bool for_each(pugi::xml_node& node) override {
    if (const auto name = text::split_once(node.name(), ":")) node.set_name(name->second.c_str());
    return true;
  }
};

/// The XML parts of the archive.
class Package {
 public:
  explicit Package(std::string_view bytes) : entries_(zip::read(bytes, LIMITS)) {}

  pugi::xml_document part(std::string_view name) const {
    const auto entry = std::ranges::find(entries_, name, &zip::Entry::name);
    if (entry == entries_.end()) throw std::runtime_error(fmt::format("文件中缺少 {}", name));

    pugi::xml_document document;
    const auto parsed = document.load_buffer(entry->content.data(), entry->content.size(),
                                             pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!parsed) throw std::runtime_error(fmt::format("{}: {}", name, parsed.description()));
    PrefixRemover remover;
    document.traverse(remover);
    return document;
  }

  /// The part that the workbook refers to as being of that type, and with that id when one is given. Empty when the
  /// workbook has none.
  pugi::xml_document related_part(std::string_view type, std::string_view id = "") const {
    for (const pugi::xml_node relation : relations_.document_element().children("Relationship")) {
      if (!std::string_view(relation.attribute("Type").value()).ends_with(type)) continue;
      if (!id.empty() && id != relation.attribute("Id").value()) continue;
      const std::string target = relation.attribute("Target").value();
      return part(target.starts_with('/') ? target.substr(1) : "xl/" + target);
    }
    return {};
  }

 private:
  const std::vector<zip::Entry> entries_;
  const pugi::xml_document relations_ = part("xl/_rels/workbook.xml.rels");
};

/// A text is in one piece, or in runs that are formatted differently.
std::string rich_text(pugi::xml_node item) {
  std::string text = item.child_value("t");
  for (const pugi::xml_node run : item.children("r")) text += run.child_value("t");
  return text;
}

bool is_built_in_date_format(unsigned id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || id == 45 || id == 47 || (id >= 50 && id <= 58);
}

bool is_date_format(std::string_view code) {
  static const Regex LITERALS(R"("[^"]*"|\[[^\]]*\]|[\\_*].)");
  static const Regex DATE_FIELD("(?i)[ymdhs]");
  static const Regex ELAPSED_TIME(R"((?i)\[(h+|m+|s+)\])");
  return DATE_FIELD.found_in(LITERALS.replace_all(code, "")) && !ELAPSED_TIME.found_in(code);
}

/// For each cell style, whether it shows numbers as dates.
std::vector<bool> date_styles(pugi::xml_node styles) {
  std::map<unsigned, bool> custom;
  for (const pugi::xml_node format : styles.child("numFmts").children("numFmt")) {
    custom[format.attribute("numFmtId").as_uint()] = is_date_format(format.attribute("formatCode").value());
  }
  std::vector<bool> is_date;
  for (const pugi::xml_node style : styles.child("cellXfs").children("xf")) {
    const unsigned id = style.attribute("numFmtId").as_uint();
    is_date.push_back(custom.contains(id) ? custom[id] : is_built_in_date_format(id));
  }
  return is_date;
}

/// Turns cells into texts, with the workbook's tables that they refer to.
class CellReader {
 public:
  CellReader(const Package& package, pugi::xml_node workbook)
      : is_date_style_(date_styles(package.related_part("/styles").document_element())),
        days_to_epoch_(workbook.child("workbookPr").attribute("date1904").as_bool() ? DAYS_FROM_1904_TO_EPOCH
                                                                                    : DAYS_FROM_1900_TO_EPOCH) {
    const pugi::xml_document strings = package.related_part("/sharedStrings");
    for (const pugi::xml_node item : strings.document_element().children("si")) shared_.push_back(rich_text(item));
  }

  std::string text_of(pugi::xml_node cell) const {
    const std::string_view type = cell.attribute("t").as_string("n");
    const pugi::xml_text value = cell.child("v").text();
    if (type == "inlineStr") return rich_text(cell.child("is"));
    if (value.empty()) return "";
    if (type == "s") return value.as_uint() < shared_.size() ? shared_[value.as_uint()] : "";
    if (type == "b") return value.as_bool() ? "True" : "False";

    const auto number = type == "n" ? text::parse_number(value.get()) : std::nullopt;
    if (!number) return value.get();
    const unsigned style = cell.attribute("s").as_uint();
    const bool is_date = style < is_date_style_.size() && is_date_style_[style];
    return is_date && *number >= 0 && *number <= LAST_DATE ? date_text(*number) : number_text(*number);
  }

 private:
  std::string date_text(double days) const {
    const char* format = days < 1 ? "%H:%M:%S" : days == std::floor(days) ? "%Y-%m-%d" : "%Y-%m-%d %H:%M:%S";
    const double since_epoch = days < 1 ? days : days - days_to_epoch_;
    return time::utc(format, TimePoint(std::chrono::seconds(std::llround(since_epoch * SECONDS_PER_DAY))));
  }

  const std::vector<bool> is_date_style_;
  const double days_to_epoch_;
  std::vector<std::string> shared_;
};

/// 28 for "AB7"; 0 when the cell doesn't say where it is.
std::size_t column_of(std::string_view reference) {
  std::size_t column = 0;
  for (const char letter : reference) {
    if (letter < 'A' || letter > 'Z') break;
    column = column * 26 + static_cast<std::size_t>(letter - 'A' + 1);
  }
  return column;
}

pugi::xml_document first_worksheet(const Package& package, pugi::xml_node workbook) {
  for (const pugi::xml_node sheet : workbook.child("sheets").children("sheet")) {
    for (const pugi::xml_attribute attribute : sheet.attributes()) {
      if (!std::string_view(attribute.name()).ends_with(":id")) continue;
      // A sheet that is a chart has a part of another type.
      if (auto part = package.related_part("/worksheet", attribute.value()); part.document_element()) return part;
    }
  }
  throw std::runtime_error("文件中没有工作表");
}

}  // namespace

Worksheet read_xlsx(std::string_view bytes) {
  const Package package(bytes);
  const pugi::xml_document workbook = package.part("xl/workbook.xml");
  const CellReader reader(package, workbook.document_element());
  const pugi::xml_document source = first_worksheet(package, workbook.document_element());

  Worksheet sheet;
  std::size_t row = 0;
  for (const pugi::xml_node cells : source.document_element().child("sheetData").children("row")) {
    std::size_t column = 0;
    for (const pugi::xml_node cell : cells.children("c")) {
      column = std::max(column + 1, column_of(cell.attribute("r").value()));
      sheet.set(row, column, reader.text_of(cell));
    }
    ++row;
  }
  return sheet;
}

}  // namespace quorvin::workspace
