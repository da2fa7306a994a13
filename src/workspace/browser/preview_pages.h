#pragma once

#include <string>
#include <string_view>

// Complete HTML documents that show a file. Markdown and Office files are rendered by the browser, with scripts from a
// public CDN.
namespace quorvin::workspace {

std::string markdown_page(std::string_view filename, std::string_view markdown);
std::string code_page(std::string_view filename, std::string_view code);
/// The page fetches the file from `raw_url`.
std::string office_page(std::string_view filename, std::string_view raw_url);

}  // namespace quorvin::workspace
