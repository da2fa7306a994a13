// The program behind test::FakeCli: fake_cli <its folder> <the CLI's arguments>...

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "os/process.h"

namespace quorvin::test {
namespace {

class StandIn {
 public:
  StandIn(Path folder, std::vector<std::string> args) : folder_(std::move(folder)), args_(std::move(args)) {}

  void run() {
    if (args_ == std::vector<std::string>{"--version"}) return write_line("2.1.358 (Claude Code)");
    record_start();
    if (option("--input-format")) {
      converse();
      quit(0);
    }
    const std::string prompt(std::istreambuf_iterator<char>(std::cin), {});
    record("prompts", prompt);
    answer(prompt, {});
    quit(0);
  }

 private:
  std::optional<std::string> option(std::string_view name) const {
    const auto found = std::ranges::find(args_, name);
    return args_.end() - found < 2 ? std::nullopt : std::optional(found[1]);
  }

  void record_start() {
    int number = 1;
    while (!os::create_new_file(folder_ / "numbers" / std::to_string(number), "")) ++number;
    record_file_ = folder_ / "calls" / std::to_string(number);
    session_ = option("--resume").value_or(fmt::format("session-{}", number));
    if (const Path kept = kept_cost_file(); files::exists(kept)) {
      cost_ = json::as_number(json::parse(os::read_file(kept))).value_or(0);
    }

    const auto prompt_file = option("--system-prompt-file");
    system_prompt_ = prompt_file ? os::read_file(*prompt_file) : option("--system-prompt").value_or("");
    const std::string settings = option("--settings").value_or("{}");
    record_ = {{"pid", os::own_pid()},
               {"cwd", fs::current_path()},
               {"args", args_},
               {"env", os::current_environment()},
               {"system_prompt", system_prompt_},
               {"settings", json::parse(settings.starts_with('{') ? settings : os::read_file(settings))}};
    os::replace_file(record_file_, json::compact(record_));
  }

  void record(const std::string& list, const Json& item) {
    record_[list].push_back(item);
    os::replace_file(record_file_, json::compact(record_));
  }

  void converse() {
    std::jthread turn;
    for (std::string line; std::getline(std::cin, line);) {
      const Json message = json::parse(line);
      record("input", message);
      if (json::at(message, "type") == "control_request") {
        write_line(json::compact({{"type", "control_response"}}));
        if (json::at(message, {"request", "subtype"}) == "interrupt") turn.request_stop();
      } else if (json::at(message, "type") == "user") {
        const std::string prompt = json::display(json::at(message, {"message", "content"}));
        record("prompts", prompt);
        if (turn.joinable()) turn.join();
        turn = std::jthread([this, prompt](const std::stop_token& interrupt) { answer(prompt, interrupt); });
      }
    }
  }

  Json choose_turn(const std::string& prompt) const {
    const Json rules = json::parse(os::read_file(folder_ / "script.json"));
    for (const std::string_view kind : {"once", "when", "next", "otherwise"}) {
      for (const Json& rule : rules) {
        if (json::text(rule, "kind") != kind || !text::contains(system_prompt_ + prompt, json::text(rule, "text")))
          continue;
        const bool lasting = kind == "when" || kind == "otherwise";
        if (lasting || os::create_new_file(folder_ / "used" / json::display(rule, "id"), "")) return rule;
      }
    }
    return {{"steps", {{{"kind", "say"}, {"value", "ok"}}}}};
  }

  void answer(const std::string& prompt, const std::stop_token& interrupt) {
    const Json turn = choose_turn(prompt);
    said_.clear();
    // Each turn is one call of the model. As in the real one, its replies come with the usage that the model's stream
    // began with, whose output is only a first guess; the result has the count.
    reply_id_ = fmt::format("msg_{}_{}", session_, ++turns_);
    reply_usage_ = {{"input_tokens", json::integer(json::at(turn, {"result", "usage"}), "input_tokens", 100)},
                    {"output_tokens", 1}};
    print({{"type", "system"}, {"subtype", "init"}, {"session_id", session_}});
    bool interrupted = false;
    for (const Json& step : json::array(turn, "steps")) {
      if (!interrupted) interrupted = !take(json::text(step, "kind"), json::at(step, "value"), prompt, interrupt);
    }
    if (!interrupted) end_stream(json::at(turn, {"result", "usage"}));
    const Json aborted = {{"is_error", true}, {"terminal_reason", "aborted_streaming"}, {"duration_api_ms", 0}};
    print_result(interrupted ? aborted : json::object(turn, "result"));
  }

  /// False when it was interrupted.
  bool take(const std::string& kind, const Json& value, const std::string& prompt, const std::stop_token& interrupt) {
    const std::string text = json::display(value);
    if (kind == "say") say(text);
    if (kind == "tool") use_tool(value);
    if (kind == "write") os::replace_file(fs::absolute(json::text(value, "file")), json::text(value, "content"));
    if (kind == "print") value.is_string() ? write_line(text) : print(value);
    if (kind == "complain") std::cerr << text << std::flush;
    if (kind == "exit") quit(value.get<int>());
    if (kind == "shell") return run_shell(text, prompt, interrupt);
    if (kind.ends_with("_until")) return wait_at(text, kind == "busy_until", interrupt);
    return true;
  }

  void say(const std::string& text) {
    said_ += text;
    reply({{"type", "text"}, {"text", text}});
  }

  void use_tool(const Json& tool) {
    const std::string id = fmt::format("toolu_{}", ++tools_used_);
    reply({{"type", "tool_use"}, {"id", id}, {"name", tool["name"]}, {"input", tool["input"]}});
    const Json result = {{"type", "tool_result"}, {"tool_use_id", id}, {"content", tool["result"]}};
    print({{"type", "user"}, {"message", {{"content", Json::array({result})}}}});
  }

  bool run_shell(const std::string& script, const std::string& prompt, const std::stop_token& interrupt) {
    const os::RunResult ran = os::run({.args = {"/bin/sh", "-c", script}}, {.input = prompt, .stop = interrupt});
    std::cerr << ran.errors << std::flush;
    if (!ran.output.empty()) say(ran.output);
    return !ran.stopped();
  }

  bool wait_at(const std::string& gate, bool busy, const std::stop_token& interrupt) {
    os::append_to_file(folder_ / "reached" / gate, "");
    while (!files::exists(folder_ / "open" / gate)) {
      if (!files::exists(folder_)) quit(1);  // The test is over.
      if (busy) write_line(json::compact({{"type", "tool_progress"}}));
      if (!sleep_for(20ms, interrupt)) return false;
    }
    return true;
  }

  /// The end of the model's stream, with the call's output, which the real one passes on when asked.
  void end_stream(const Json& usage) {
    if (!std::exchange(replied_, false) || std::ranges::find(args_, "--include-partial-messages") == args_.end())
      return;
    const Json delta = {{"type", "message_delta"},
                        {"usage", {{"output_tokens", json::integer(usage, "output_tokens", 20)}}}};
    print({{"type", "stream_event"}, {"event", delta}, {"parent_tool_use_id", nullptr}, {"session_id", session_}});
  }

  void reply(const Json& block) {
    replied_ = true;
    print({{"type", "assistant"},
           {"message", {{"id", reply_id_}, {"content", Json::array({block})}, {"usage", reply_usage_}}},
           {"session_id", session_}});
  }

  void print_result(const Json& members) {
    Json result = {{"type", "result"},       {"subtype", "success"},
                   {"is_error", false},      {"duration_ms", 50},
                   {"duration_api_ms", 40},  {"num_turns", 1},
                   {"result", said_},        {"session_id", session_},
                   {"total_cost_usd", 0.01}, {"usage", {{"input_tokens", 100}, {"output_tokens", 20}}}};
    for (const auto& [key, value] : members.items()) {
      result[key] = value;
      if (value.is_null()) result.erase(key);
    }
    // As in the real one, the cost runs on over the turns of a process.
    if (result.contains("total_cost_usd")) result["total_cost_usd"] = cost_ += json::number(result, "total_cost_usd");
    print(result);
  }

  void print(const Json& message) {
    if (option("--output-format") == "json") return transcript_.push_back(message);
    write_line(json::compact(message));
  }

  void write_line(const std::string& line) {
    const std::lock_guard lock(output_mutex_);
    std::cout << line << std::endl;
  }

  // As in the real one, a process that ends by itself keeps its cost for the session, and one that resumes the session
  // begins its own with that.
  Path kept_cost_file() const { return folder_ / "kept" / session_; }

  [[noreturn]] void quit(int status) {
    if (transcript_.size() > 1) write_line(json::compact(transcript_));
    if (files::exists(folder_)) os::replace_file(kept_cost_file(), json::compact(cost_));
    std::_Exit(status);
  }

  const Path folder_;
  const std::vector<std::string> args_;
  std::string session_;
  std::string system_prompt_;
  Path record_file_;
  Json record_;

  // One turn at a time uses these.
  std::string said_;
  std::string reply_id_;
  Json reply_usage_;
  bool replied_ = false;
  int turns_ = 0;
  int tools_used_ = 0;
  double cost_ = 0;
  Json transcript_;

  std::mutex output_mutex_;
};

}  // namespace
}  // namespace quorvin::test

int main(int count, char** words) {
  std::cin.tie(nullptr);
  std::cerr.tie(nullptr);
  quorvin::test::StandIn(words[1], {words + 2, words + count}).run();
}
