// A stand-in for the coding CLI in its two-way mode, which prints as fast as it can or at a given pace:
//
//     bench_stream_cli <messages for feature 1> <messages for feature 2> <messages a second for feature 2> <CLI args>
//
// Each message is a reply with a text, a tool call and its usage, which the server turns into four events. The text
// is "#<number> <steady clock in ns>", so that a client can tell what was lost or late. Then the session's feature
// passes.

#include <iostream>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "base/regex.h"
#include "base/text.h"

namespace quorvin::bench {
namespace {

void write_line(const Json& message) {
  std::cout << json::compact(message) << '\n' << std::flush;
}

void print_message(int number) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const std::string marker = fmt::format("#{} {}", number, std::chrono::nanoseconds(now).count());
  const Json content = Json::array({{{"type", "text"}, {"text", marker}},
                                    {{"type", "tool_use"},
                                     {"id", fmt::format("toolu_{}", number)},
                                     {"name", "Read"},
                                     {"input", {{"number", number}}}}});
  write_line({{"type", "assistant"},
              {"message",
               {{"id", fmt::format("msg_{}", number)},
                {"content", content},
                {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}}}},
              {"session_id", "bench"}});
}

/// Sets `passes` of the feature in the list that the prompt names.
void complete_feature(const std::string& prompt, int id) {
  static const Regex LIST("- Feature 列表: `([^`]*)`");
  const auto list = LIST.search(prompt);
  if (!list) return;
  const Path file = to_path((*list)[1]);
  Json features = json::parse(os::read_file(file));
  for (Json& feature : features) {
    if (json::integer(feature, "id") == id) feature["passes"] = true;
  }
  os::replace_file(file, json::pretty(features));
}

struct Pace {
  int burst = 0;  ///< Messages for feature 1, at once.
  int paced = 0;  ///< Messages for any other feature, `per_second` of them a second.
  int per_second = 1;
};

void answer(const std::string& prompt, const Pace& pace) {
  static const Regex FEATURE("正在处理 Feature #([0-9]+)");
  const auto feature = FEATURE.search(prompt);
  const int id = feature ? static_cast<int>(text::parse_integer((*feature)[1]).value_or(0)) : 0;
  const int count = id == 1 ? pace.burst : pace.paced;
  const auto interval = std::chrono::microseconds(id == 1 ? 0 : 1'000'000 / pace.per_second);
  write_line({{"type", "system"}, {"subtype", "init"}, {"session_id", "bench"}});
  auto due = std::chrono::steady_clock::now();
  for (int number = 1; number <= count; ++number) {
    std::this_thread::sleep_until(due += interval);
    print_message(number);
  }
  complete_feature(prompt, id);
  write_line({{"type", "result"},
              {"subtype", "success"},
              {"is_error", false},
              {"num_turns", count},
              {"result", "done"},
              {"session_id", "bench"},
              {"total_cost_usd", 0.01},
              {"usage", {{"input_tokens", 100}, {"output_tokens", 20}}}});
}

}  // namespace
}  // namespace quorvin::bench

int main(int count, char** words) {
  using namespace quorvin;
  const std::vector<std::string> args(words + std::min(count, 4), words + count);
  if (args == std::vector<std::string>{"--version"}) {
    std::cout << "2.1.358 (Claude Code)\n";
    return EXIT_SUCCESS;
  }
  if (count < 4) return EXIT_FAILURE;
  const auto number = [&](int index) { return static_cast<int>(text::parse_integer(words[index]).value_or(1)); };
  const bench::Pace pace{.burst = number(1), .paced = number(2), .per_second = number(3)};
  for (std::string line; std::getline(std::cin, line);) {
    const Json message = json::parse(line);
    if (json::at(message, "type") == "control_request") {
      bench::write_line({{"type", "control_response"}});
    } else if (json::at(message, "type") == "user") {
      bench::answer(json::display(json::at(message, {"message", "content"})), pace);
    }
  }
}
