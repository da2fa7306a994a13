#include "support/fake_cli.h"

#include <algorithm>

#include "support/checkout.h"
#include "support/testing.h"

namespace quorvin::test {

CliTurn& CliTurn::tool(std::string_view name, const Json& input, const Json& result) {
  return step("tool", {{"name", name}, {"input", input}, {"result", result}});
}

CliTurn& CliTurn::write(std::string_view file, std::string_view content) {
  return step("write", {{"file", file}, {"content", content}});
}

CliTurn& CliTurn::usage(int input_tokens, int output_tokens, double cost_usd) {
  return result(
      {{"usage", {{"input_tokens", input_tokens}, {"output_tokens", output_tokens}}}, {"total_cost_usd", cost_usd}});
}

CliTurn& CliTurn::api_error(int status, std::string_view text) {
  const Json remark = {{"model", "<synthetic>"}, {"content", {{{"type", "text"}, {"text", text}}}}};
  print({{"type", "assistant"}, {"message", remark}});
  return result({{"is_error", true}, {"terminal_reason", "api_error"}, {"api_error_status", status}, {"result", text}});
}

CliTurn& CliTurn::refuse_root() {
  return complain("--dangerously-skip-permissions cannot be used with root/sudo privileges for security reasons")
      .exit(1);
}

CliTurn& CliTurn::result(const Json& members) {
  result_.update(members);
  return *this;
}

CliTurn& CliTurn::then(const CliTurn& next) {
  steps_.insert(steps_.end(), next.steps_.begin(), next.steps_.end());
  return result(next.result_);
}

CliTurn& CliTurn::step(std::string_view kind, const Json& value) {
  steps_.push_back({{"kind", kind}, {"value", value}});
  return *this;
}

bool CliCall::has(std::string_view argument) const {
  return std::ranges::find(args, argument) != args.end();
}

std::optional<std::string> CliCall::option(std::string_view name) const {
  const auto found = std::ranges::find(args, name);
  return args.end() - found < 2 ? std::nullopt : std::optional(found[1]);
}

FakeCli::FakeCli() : folder_(sandbox().root() / "fake-cli") {
  write_json(folder_ / "script.json", rules_);
  // Made here once: stand-ins that come to their gates together would race to make it, and one of them would fail.
  fs::create_directories(folder_ / "reached");
  sandbox().stand_in("claude", fmt::format("exec '{}' '{}' \"$@\"", build_dir() / "tests/fake_cli", folder_));
}

void FakeCli::open(std::string_view name) const {
  write_file(gate(name), "");
}

bool FakeCli::reached(std::string_view gate) const {
  return files::exists(folder_ / "reached" / gate);
}

std::vector<CliCall> FakeCli::calls(int first) const {
  std::vector<CliCall> calls;
  for (int number = first; files::exists(folder_ / "numbers" / std::to_string(number)); ++number) {
    const Path file = folder_ / "calls" / std::to_string(number);
    if (!files::exists(file)) continue;
    const Json record = read_json(file);
    CliCall& call = calls.emplace_back(CliCall{.number = number,
                                               .pid = static_cast<int>(json::integer(record, "pid")),
                                               .cwd = json::text(record, "cwd"),
                                               .args = json::texts(json::at(record, "args")),
                                               .system_prompt = json::text(record, "system_prompt"),
                                               .settings = json::at(record, "settings"),
                                               .prompts = json::texts(json::at(record, "prompts"))});
    for (const auto& [name, value] : json::object(record, "env").items()) call.env[name] = json::display(value);
    for (const Json& line : json::array(record, "input")) call.input.push_back(line);
  }
  return calls;
}

std::vector<std::string> FakeCli::prompts() const {
  std::vector<std::string> prompts;
  for (const CliCall& call : calls()) prompts.insert(prompts.end(), call.prompts.begin(), call.prompts.end());
  return prompts;
}

void FakeCli::add(std::string_view kind, std::string_view text, const CliTurn& turn) {
  const Json rule = {
      {"id", rules_.size()}, {"kind", kind}, {"text", text}, {"steps", turn.steps_}, {"result", turn.result_}};
  rules_.insert(kind == "otherwise" ? rules_.begin() : rules_.end(), rule);
  os::replace_file(folder_ / "script.json", json::compact(rules_));
}

}  // namespace quorvin::test
