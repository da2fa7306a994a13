#include "workspace/browser/languages.h"

#include <algorithm>
#include <span>

#include "base/folder.h"
#include "base/text.h"

namespace quorvin::workspace {
namespace {

struct Language {
  std::string_view extension;
  std::string_view name;
};

constexpr Language EXTENSION_LANGUAGE_MAP[] = {
    {".bash", "shell"},    {".c", "c"},
    {".cfg", "ini"},       {".conf", "ini"},
    {".cpp", "cpp"},       {".cs", "csharp"},
    {".css", "css"},       {".dockerfile", "dockerfile"},
    {".go", "go"},         {".h", "c"},
    {".hpp", "cpp"},       {".htm", "html"},
    {".html", "html"},     {".ini", "ini"},
    {".java", "java"},     {".js", "javascript"},
    {".json", "json"},     {".jsx", "javascript"},
    {".kt", "kotlin"},     {".less", "less"},
    {".lua", "lua"},       {".markdown", "markdown"},
    {".md", "markdown"},   {".php", "php"},
    {".py", "python"},     {".r", "r"},
    {".rb", "ruby"},       {".rs", "rust"},
    {".scss", "scss"},     {".sh", "shell"},
    {".sql", "sql"},       {".svg", "xml"},
    {".swift", "swift"},   {".toml", "toml"},
    {".ts", "typescript"}, {".tsx", "typescript"},
    {".xml", "xml"},       {".yaml", "yaml"},
    {".yml", "yaml"},      {".zsh", "shell"},
};

constexpr Language CODE_EXTS[] = {
    {".bash", "Bash"}, {".cfg", "Config"}, {".conf", "Config"},   {".css", "CSS"},   {".dockerfile", "Dockerfile"},
    {".env", "Env"},   {".ini", "INI"},    {".js", "JavaScript"}, {".json", "JSON"}, {".log", "Log"},
    {".py", "Python"}, {".sh", "Shell"},   {".sql", "SQL"},       {".toml", "TOML"}, {".ts", "TypeScript"},
    {".xml", "XML"},   {".yaml", "YAML"},  {".yml", "YAML"},
};

std::string_view look_up(std::span<const Language> table, const Path& file, std::string_view fallback) {
  const auto found = std::ranges::find(table, files::lower_extension(file), &Language::extension);
  return found == table.end() ? fallback : found->name;
}

}  // namespace

std::string_view editor_language(const Path& file) {
  if (text::lower(to_utf8(file.filename())) == "dockerfile") return "dockerfile";
  return look_up(EXTENSION_LANGUAGE_MAP, file, "plaintext");
}

std::string_view language_label(const Path& file) {
  return look_up(CODE_EXTS, file, "Text");
}

}  // namespace quorvin::workspace
