#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "os/environment.h"

namespace quorvin::test {

/// What the stand-in CLI does about one prompt: these steps in order, and then its result.
class CliTurn {
 public:
  CliTurn& say(std::string_view text) { return step("say", text); }
  /// A tool call and its result. Nothing is run.
  CliTurn& tool(std::string_view name, const Json& input = Json::object(), const Json& result = "ok");
  /// Runs a shell script in the project's folder, with the prompt on its standard input, and says what it prints.
  CliTurn& shell(std::string_view script) { return step("shell", script); }
  /// Writes a file, relative to the project's folder.
  CliTurn& write(std::string_view file, std::string_view content);
  /// One line of standard output: a message, or a text as it is.
  CliTurn& print(const Json& line) { return step("print", line); }
  CliTurn& complain(std::string_view errors) { return step("complain", errors); }

  // Both wait for FakeCli::open() or an interrupt. A runner only pauses a CLI that prints, as a busy one does.
  CliTurn& silent_until(std::string_view gate) { return step("silent_until", gate); }
  CliTurn& busy_until(std::string_view gate) { return step("busy_until", gate); }
  CliTurn& hang() { return silent_until("never"); }

  /// Ends the process, without a result.
  CliTurn& exit(int status) { return step("exit", status); }
  /// What the real CLI does when it is to skip permissions as root on a machine not declared a throw-away one.
  CliTurn& refuse_root();

  /// By default 100 tokens in, 20 out, and one cent.
  CliTurn& usage(int input_tokens, int output_tokens, double cost_usd);
  /// The result of a call that the model API refused; 401 is one that is not retried.
  CliTurn& api_error(int status, std::string_view text = "API Error");
  CliTurn& structured_output(const Json& output) { return result({{"structured_output", output}}); }
  /// Members for the result message, over the usual ones; null removes one.
  CliTurn& result(const Json& members);
  /// Goes on with the steps of that turn, and takes its result members over these.
  CliTurn& then(const CliTurn& next);

 private:
  friend class FakeCli;

  CliTurn& step(std::string_view kind, const Json& value);

  Json steps_ = Json::array();
  Json result_ = Json::object();
};

/// One start of the stand-in.
struct CliCall {
  bool has(std::string_view argument) const;
  /// The argument after this one.
  std::optional<std::string> option(std::string_view name) const;

  int number = 0;  ///< Of the calls in their order, from 1.
  int pid = 0;
  Path cwd;
  std::vector<std::string> args;
  os::Environment env;
  // These two are the same whether they came inline or in a file.
  std::string system_prompt;
  Json settings;
  std::vector<Json> input;           ///< Each line that it was sent in the two-way mode.
  std::vector<std::string> prompts;  ///< Content blocks as JSON.
};

/// Makes the sandbox's `claude` a scripted one, which speaks the one-shot, the two-way and the JSON mode:
///
///     test::FakeCli cli;
///     cli.when("initializer", test::CliTurn().write("README.md", "# Demo").say("Ready."));
///     cli.next(test::CliTurn().tool("Bash").busy_until("finish"));
///
/// A prompt gets the first turn that fits, in the order of the members below. The script may grow while a server runs.
/// A session is "session-<number of the call, from 1>" unless one is resumed. As the real one, a process that ends by
/// itself keeps its cost for its session, and one that resumes the session begins its cost, which runs on over its
/// results, with that.
class FakeCli {
 public:
  FakeCli();

  /// For the next prompt that holds this text, or whose system prompt does.
  void once(std::string_view text, const CliTurn& turn) { add("once", text, turn); }
  /// For every such prompt.
  void when(std::string_view text, const CliTurn& turn) { add("when", text, turn); }
  /// For one prompt each, in turn.
  void next(const CliTurn& turn) { add("next", "", turn); }
  /// In place of saying "ok"; the latest holds.
  void otherwise(const CliTurn& turn) { add("otherwise", "", turn); }

  void open(std::string_view gate) const;
  /// The file whose making opens that gate.
  Path gate(std::string_view name) const { return folder_ / "open" / name; }
  /// Whether a turn has come to that gate.
  bool reached(std::string_view gate) const;

  /// From the one of that number on. A number whose CLI was ended before it could record its start is passed over.
  std::vector<CliCall> calls(int first = 1) const;
  /// Those of all calls.
  std::vector<std::string> prompts() const;

 private:
  void add(std::string_view kind, std::string_view text, const CliTurn& turn);

  const Path folder_;
  Json rules_ = Json::array();
};

}  // namespace quorvin::test
