#include "workspace/browser/preview_pages.h"

#include "base/files.h"
#include "base/folder.h"
#include "base/json.h"
#include "base/text.h"
#include "workspace/browser/languages.h"

namespace quorvin::workspace {
namespace {

using namespace fmt::literals;

constexpr std::string_view CDN = "https://cdn.jsdelivr.net";

constexpr std::string_view DOCUMENT = R"(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>{title}</title>
<style>
* {{ margin: 0; padding: 0; box-sizing: border-box; }}
body {{ font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Helvetica, Arial, sans-serif; }}{style}</style>
</head>
<body>{body}</body>
</html>
)";

constexpr std::string_view DARK_STYLE = R"(
body { line-height: 1.6; color: #e6edf3; background: #0d1117; padding: 2rem; }
.container {
  max-width: 900px; margin: 0 auto; background: #161b22; padding: 3rem; border-radius: 8px;
  box-shadow: 0 4px 6px rgba(0, 0, 0, 0.3);
}
code, pre, .code-body table { font-family: ui-monospace, SFMono-Regular, "SF Mono", Menlo, Consolas, monospace; })";

constexpr std::string_view MARKDOWN_STYLE = R"(
h1, h2, h3, h4, h5, h6 { color: #f0f6fc; font-weight: 600; line-height: 1.25; margin: 1.5em 0 0.5em; }
h1, h2 { border-bottom: 1px solid #30363d; padding-bottom: 0.3em; }
h1 { font-size: 2em; }
h2 { font-size: 1.5em; }
h3 { font-size: 1.25em; }
p, ul, ol, pre, blockquote, table, .mermaid { margin-bottom: 1em; }
ul, ol { padding-left: 2em; }
a { color: #58a6ff; text-decoration: none; }
a:hover { text-decoration: underline; }
code, pre { background: #1f2937; font-size: 0.9em; border-radius: 6px; }
code { padding: 0.2em 0.4em; }
pre { padding: 1em; overflow-x: auto; }
pre code { padding: 0; font-size: inherit; }
blockquote { border-left: 4px solid #30363d; padding-left: 1em; color: #8b949e; }
table { border-collapse: collapse; width: 100%; }
th, td { border: 1px solid #30363d; padding: 0.5em 1em; }
th { background: #1f2937; }
img { max-width: 100%; }
hr { border: none; border-top: 1px solid #30363d; margin: 2em 0; }
.mermaid { text-align: center; }
.mermaid p { margin: 0; }
)";

constexpr std::string_view MARKDOWN_BODY = R"(
<div class="container"><div class="markdown-body" id="content"></div></div>
<script src="{cdn}/npm/marked/marked.min.js"></script>
<script src="{cdn}/npm/mermaid@10/dist/mermaid.min.js"></script>
<script>
const markdown = {markdown};{script}</script>
)";

constexpr std::string_view MARKDOWN_SCRIPT = R"(
mermaid.initialize({
  startOnLoad: false,
  theme: 'dark',
  themeVariables: {
    primaryColor: '#58a6ff', primaryTextColor: '#e6edf3', primaryBorderColor: '#30363d', lineColor: '#8b949e',
    secondaryColor: '#1f2937', tertiaryColor: '#161b22', background: '#0d1117', mainBkg: '#161b22',
    secondBkg: '#1f2937', textColor: '#e6edf3', fontSize: '16px',
  },
});
document.getElementById('content').innerHTML = marked.parse(markdown);
for (const code of document.querySelectorAll('code.language-mermaid')) {
  const diagram = document.createElement('div');
  diagram.className = 'mermaid';
  diagram.textContent = code.textContent;
  (code.closest('pre') || code).replaceWith(diagram);
}
mermaid.run();
)";

constexpr std::string_view CODE_STYLE = R"(
.code-header {
  display: flex; align-items: center; justify-content: space-between; gap: 1em;
  border-bottom: 1px solid #30363d; padding-bottom: 1em; margin-bottom: 1em;
}
.code-header h1 { color: #f0f6fc; font-size: 1.25em; font-weight: 600; overflow-wrap: anywhere; }
.badge { background: #1f2937; color: #8b949e; font-size: 0.8em; padding: 0.2em 0.8em; border-radius: 1em; }
.code-body { background: #1f2937; font-size: 0.9em; line-height: 1.6; overflow-x: auto; border-radius: 6px; }
.code-body table { border-collapse: collapse; width: 100%; }
.code-body tr:hover { background: #262c36; }
.line-num {
  width: 1%; padding: 0 1em; text-align: right; color: #484f58; user-select: none; border-right: 1px solid #30363d;
}
.line-content { padding: 0 1em; white-space: pre; }
)";

constexpr std::string_view CODE_BODY = R"(
<div class="container"><div class="code-container">
<div class="code-header"><h1>{name}</h1><span class="badge">{label}</span></div>
<div class="code-body"><table>
{rows}</table></div>
</div></div>
)";

constexpr std::string_view CODE_ROW = R"(<tr><td class="line-num">{}</td><td class="line-content">{}</td></tr>
)";

constexpr std::string_view OFFICE_STYLE = R"(
body { background: #f5f5f5; color: #333; }
.loading, .error {
  height: 100vh; display: flex; flex-direction: column; align-items: center; justify-content: center; gap: 16px;
}
.error { color: #e53e3e; text-align: center; }
.error a { color: #3182ce; border: 1px solid #3182ce; border-radius: 6px; padding: 8px 16px; text-decoration: none; }
.xlsx-container { height: 100vh; display: flex; flex-direction: column; background: #fff; }
.sheet-tabs { display: flex; flex: none; overflow-x: auto; background: #f5f5f5; border-bottom: 1px solid #ddd; }
.sheet-tabs button { padding: 8px 16px; border: none; background: none; cursor: pointer; white-space: nowrap; }
.sheet-tabs button.active { background: #fff; color: #3182ce; box-shadow: inset 0 -2px #3182ce; }
.xlsx-table { flex: 1; overflow: auto; padding: 16px; }
.xlsx-table table { border-collapse: collapse; font-size: 13px; }
.xlsx-table td { border: 1px solid #ddd; padding: 4px 10px; white-space: nowrap; }
)";

constexpr std::string_view OFFICE_BODY = R"(
<div id="root" class="loading">加载文档中...</div>
<script>
const cdn = {cdn};
const ext = {ext};
const rawUrl = {url};
const downloadUrl = {url};{script}</script>
)";

constexpr std::string_view OFFICE_SCRIPT = R"(
const root = document.getElementById('root');

function element(tag, properties) {
  return Object.assign(document.createElement(tag), properties);
}

// Without a failure text, a script that doesn't load leaves the page waiting.
function loadScript(path, failure) {
  return new Promise((resolve, reject) => {
    const onerror = failure ? () => reject(new Error(failure)) : null;
    document.head.append(element('script', { src: cdn + path, onload: resolve, onerror }));
  });
}

async function showDocument(buffer) {
  await loadScript('/npm/jszip@3.10.1/dist/jszip.min.js', '依赖库加载失败');
  await loadScript('/npm/docx-preview@0.3.3/dist/docx-preview.min.js', '文档渲染库加载失败');
  const renderer = window.docxPreview || window.docx;
  if (typeof renderer?.renderAsync !== 'function') throw new Error('文档渲染库初始化失败');
  root.className = 'docx-container';
  root.replaceChildren();
  try {
    await renderer.renderAsync(buffer, root, null, {
      className: 'docx-wrapper', inWrapper: true, ignoreWidth: false, ignoreHeight: false, breakPages: true,
    });
  } catch (error) {
    throw new Error('渲染失败: ' + error.message);
  }
}

async function showWorkbook(buffer) {
  await loadScript('/npm/xlsx@0.18.5/dist/xlsx.full.min.js');
  const workbook = XLSX.read(buffer, { type: 'array' });
  const tables = workbook.SheetNames.map((name) => {
    const sheet = workbook.Sheets[name];
    return sheet['!ref'] ? XLSX.utils.sheet_to_html(sheet, { editable: false }) : '';
  });
  const tabs = element('div', { className: 'sheet-tabs' });
  const table = element('div', { className: 'xlsx-table' });
  const show = (shown) => {
    table.innerHTML = tables[shown];
    [...tabs.children].forEach((tab, index) => tab.classList.toggle('active', index === shown));
  };
  workbook.SheetNames.forEach((name, index) => {
    const tab = element('button', { textContent: name, onclick: () => show(index) });
    tab.setAttribute('data-idx', index);
    tabs.append(tab);
  });
  root.className = 'xlsx-container';
  root.replaceChildren(...(tables.length > 1 ? [tabs, table] : [table]));
  show(0);
}

async function showFile() {
  const response = await fetch(rawUrl);
  if (!response.ok) throw new Error('文件加载失败: ' + response.status);
  const buffer = await response.arrayBuffer();
  await (ext === '.docx' ? showDocument(buffer) : showWorkbook(buffer));
}

showFile().catch((error) => {
  root.className = 'error';
  root.replaceChildren(element('p', { textContent: error.message }),
                       element('a', { href: downloadUrl, download: '', textContent: '下载文件' }));
});
)";

/// A string literal that can't end the script element that it stands in.
std::string script_literal(std::string_view value) {
  std::string literal = json::compact(value);
  for (const auto& [from, to] : {std::pair{"<", "\\u003c"}, {">", "\\u003e"}, {"&", "\\u0026"}}) {
    literal = text::replace_all(literal, from, to);
  }
  return literal;
}

std::string document(std::string_view title, std::initializer_list<std::string_view> styles, std::string_view body) {
  return fmt::format(DOCUMENT, "title"_a = text::escape_html(title), "style"_a = text::join(styles, ""),
                     "body"_a = body);
}

}  // namespace

std::string markdown_page(std::string_view filename, std::string_view markdown) {
  return document(
      filename, {DARK_STYLE, MARKDOWN_STYLE},
      fmt::format(MARKDOWN_BODY, "cdn"_a = CDN, "markdown"_a = script_literal(markdown), "script"_a = MARKDOWN_SCRIPT));
}

std::string code_page(std::string_view filename, std::string_view code) {
  std::string rows;
  std::size_t number = 0;
  for (const std::string& line : text::split(code, "\n")) {
    rows += fmt::format(CODE_ROW, ++number, line.empty() ? " " : text::escape_html(line));
  }
  return document(filename, {DARK_STYLE, CODE_STYLE},
                  fmt::format(CODE_BODY, "name"_a = text::escape_html(filename),
                              "label"_a = language_label(to_path(filename)), "rows"_a = rows));
}

std::string office_page(std::string_view filename, std::string_view raw_url) {
  return document(filename, {OFFICE_STYLE},
                  fmt::format(OFFICE_BODY, "cdn"_a = script_literal(CDN),
                              "ext"_a = script_literal(files::lower_extension(to_path(filename))),
                              "url"_a = script_literal(raw_url), "script"_a = OFFICE_SCRIPT));
}

}  // namespace quorvin::workspace
