#pragma once

#include <string_view>

// The pieces of the HTML report: fmt templates with named fields, but for the style sheet.
namespace quorvin::pipeline::report_page {

inline constexpr std::string_view STYLE = R"css(
    * { margin: 0; padding: 0; box-sizing: border-box; }
    body { font-family: system-ui, sans-serif; background: #0f172a; color: #e2e8f0; padding: 32px; line-height: 1.6; }
    .container { max-width: 1200px; margin: 0 auto; }
    h2 { margin: 32px 0 16px; }
    summary { cursor: pointer; margin-bottom: 12px; }
    .meta, .label, .test-file, .skipped { color: #94a3b8; }
    .passed { color: #10b981; }
    .failed { color: #ef4444; }
    .cards { display: grid; grid-template-columns: repeat(auto-fit, minmax(200px, 1fr)); gap: 16px; margin-top: 24px; }
    .card, .test-item { background: #1e293b; border: 1px solid #334155; border-radius: 8px; padding: 16px; }
    .value { font-size: 2em; font-weight: bold; }
    .progress { height: 8px; background: #334155; border-radius: 4px; overflow: hidden; }
    .progress-fill { height: 100%; background: linear-gradient(90deg, #10b981, #059669); }
    .test-item { margin-bottom: 12px; overflow-wrap: anywhere; }
    .test-item.failure { border-color: #ef4444; background: #1e1b1b; }
    .test-name { font-weight: 600; }
    .test-error { background: #2d1a1a; border-left: 3px solid #ef4444; color: #fca5a5; font-family: monospace;
                  margin-top: 8px; padding: 12px; white-space: pre-wrap; }
  )css";

inline constexpr std::string_view PAGE = R"html(<!DOCTYPE html>
<html lang="zh-CN">
<head>
  <meta charset="UTF-8">
  <meta name="viewport" content="width=device-width, initial-scale=1.0">
  <title>测试报告 - {id}</title>
  <style>{style}</style>
</head>
<body>
  <div class="container">
    <h1>🧪 测试报告</h1>
    <div class="meta">
      <div>生成时间: {time}</div>
      <div>测试框架: {framework} | 测试目标: {target}</div>
    </div>
    <div class="cards">
      <div class="card"><div class="label">总用例数</div><div class="value">{total}</div></div>
      <div class="card">
        <div class="label">✅ 通过</div><div class="value passed">{passed}</div>
        <div class="progress"><div class="progress-fill" style="width: {pass_rate:.1f}%"></div></div>
      </div>
      <div class="card"><div class="label">❌ 失败</div><div class="value failed">{failed}</div></div>
      <div class="card"><div class="label">⏱️ 执行时间</div><div class="value">{duration:.2f}s</div></div>
    </div>
{sections}  </div>
</body>
</html>
)html";

inline constexpr std::string_view FAILURES = R"html(    <h2 class="failed">❌ 失败用例 ({count})</h2>
{items})html";

inline constexpr std::string_view FAILURE = R"html(    <div class="test-item failure">
      <div class="test-name">{name}</div>
      <div class="test-file">{file}</div>
      <div class="test-error">{error}</div>
    </div>
)html";

inline constexpr std::string_view PASSES = R"html(    <h2 class="passed">✅ 通过用例 ({count})</h2>
    <details>
      <summary>点击查看详情</summary>
{items}    </details>
)html";

inline constexpr std::string_view PASS = R"html(      <div class="test-item">
        <div class="test-name">{name}</div>
        <div class="test-file">{file}</div>
      </div>
)html";

}  // namespace quorvin::pipeline::report_page
