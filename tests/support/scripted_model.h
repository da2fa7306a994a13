#pragma once

#include <deque>
#include <set>

#include "core/settings/config.h"
#include "support/scripted_server.h"

namespace quorvin::test {

/// One answer of a ScriptedModel.
struct ModelAnswer {
  static ModelAnswer text(std::string_view text);
  static ModelAnswer tool_use(std::string_view name, const Json& input);
  static ModelAnswer error(int status, std::string_view message = "scripted failure");

  /// These add a further block.
  ModelAnswer&& and_text(std::string_view text) &&;
  ModelAnswer&& and_tool_use(std::string_view name, const Json& input) &&;

  int status = 200;
  std::string error_message;
  Json content = Json::array();
  std::string stop_reason = "end_turn";
  Json usage = {{"input_tokens", 10}, {"output_tokens", 5}};
};

/// The names of the tools that a request offers the model.
std::set<std::string> offered_tools(const Json& request);

/// A Messages API on loopback, under any base path, for our own client and for the real coding CLI: a request with
/// "stream": true is answered in server-sent events.
class ScriptedModel {
 public:
  /// Gets the request's body. Runs on other threads, and may block.
  using Script = std::function<ModelAnswer(const Json& request)>;

  static constexpr const char* KEY = "sk-dummy-scripted-model";

  /// Gives these answers in turn, and then refuses with 400.
  explicit ScriptedModel(std::initializer_list<ModelAnswer> answers = {});
  /// Answers by the script whenever nothing is queued.
  explicit ScriptedModel(Script script);

  void enqueue(ModelAnswer answer);

  std::string url() const { return server_.url(); }
  std::vector<http::Request> requests() const { return server_.requests(); }
  /// The bodies of the message requests so far.
  std::vector<Json> bodies() const;

  /// Adds a "claude" provider instance that points here, with `form` on top of its values, selects it and returns its
  /// id: in a running server, or in a test's own settings.
  std::string select_in(const Client& server, const Json& form = Json::object()) const;
  std::string select_in(core::Config& config, const Json& form = Json::object()) const;

 private:
  ModelAnswer next_answer(const Json& request);
  Json provider_form(const Json& overrides) const;

  const Script script_;

  mutable std::mutex mutex_;
  std::deque<ModelAnswer> queue_;
  std::vector<Json> bodies_;

  ScriptedServer server_;
};

}  // namespace quorvin::test
