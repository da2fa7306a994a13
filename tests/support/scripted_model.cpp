#include "support/scripted_model.h"

#include <fmt/format.h>

#include "base/crypto.h"
#include "core/providers/instances.h"

namespace quorvin::test {
namespace {

const char* error_type(int status) {
  static const std::map<int, const char*> TYPES = {
      {400, "invalid_request_error"}, {401, "authentication_error"}, {403, "permission_error"},
      {404, "not_found_error"},       {429, "rate_limit_error"},     {529, "overloaded_error"},
  };
  return TYPES.contains(status) ? TYPES.at(status) : "api_error";
}

std::string event(std::string_view type, const Json& fields = Json::object()) {
  Json data = {{"type", type}};
  data.update(fields);
  return fmt::format("event: {}\ndata: {}\n\n", type, json::compact(data));
}

std::string block_events(Json block, std::size_t index) {
  const Json delta = block["type"] == "tool_use"
                         ? Json{{"type", "input_json_delta"},
                                {"partial_json", json::compact(std::exchange(block["input"], Json::object()))}}
                         : Json{{"type", "text_delta"}, {"text", std::exchange(block["text"], "")}};
  return event("content_block_start", {{"index", index}, {"content_block", block}}) +
         event("content_block_delta", {{"index", index}, {"delta", delta}}) +
         event("content_block_stop", {{"index", index}});
}

std::string message_events(Json message) {
  const Json content = std::exchange(message["content"], Json::array());
  const Json stop_reason = std::exchange(message["stop_reason"], nullptr);
  const Json usage = message["usage"];
  // As the real API does, the stream starts with a first guess at the output and ends with the count.
  message["usage"]["output_tokens"] = std::min<std::int64_t>(json::integer(message["usage"], "output_tokens"), 1);
  std::string events = event("message_start", {{"message", message}});
  for (std::size_t index = 0; index < content.size(); ++index) events += block_events(content[index], index);
  return events +
         event("message_delta",
               {{"delta", {{"stop_reason", stop_reason}, {"stop_sequence", nullptr}}}, {"usage", usage}}) +
         event("message_stop");
}

http::Response respond(const Json& request, const ModelAnswer& answer) {
  if (answer.status != 200) {
    const Json error = {{"type", error_type(answer.status)}, {"message", answer.error_message}};
    return http::Response::json({{"type", "error"}, {"error", error}}, answer.status);
  }
  const Json message = {{"id", "msg_" + random_hex(24)}, {"type", "message"},
                        {"role", "assistant"},           {"model", json::at(request, "model")},
                        {"content", answer.content},     {"stop_reason", answer.stop_reason},
                        {"stop_sequence", nullptr},      {"usage", answer.usage}};
  if (!json::is_set(request, "stream")) return message;
  return http::Response::bytes(message_events(message), "text/event-stream");
}

}  // namespace

std::set<std::string> offered_tools(const Json& request) {
  std::set<std::string> names;
  for (const Json& tool : json::array(request, "tools")) names.insert(json::text(tool, "name"));
  return names;
}

ModelAnswer ModelAnswer::text(std::string_view text) {
  return ModelAnswer().and_text(text);
}

ModelAnswer ModelAnswer::tool_use(std::string_view name, const Json& input) {
  return ModelAnswer().and_tool_use(name, input);
}

ModelAnswer ModelAnswer::error(int status, std::string_view message) {
  return {.status = status, .error_message = std::string(message)};
}

ModelAnswer&& ModelAnswer::and_text(std::string_view text) && {
  content.push_back({{"type", "text"}, {"text", text}});
  return std::move(*this);
}

ModelAnswer&& ModelAnswer::and_tool_use(std::string_view name, const Json& input) && {
  content.push_back({{"type", "tool_use"}, {"id", "toolu_" + random_hex(24)}, {"name", name}, {"input", input}});
  stop_reason = "tool_use";
  return std::move(*this);
}

ScriptedModel::ScriptedModel(std::initializer_list<ModelAnswer> answers)
    : ScriptedModel([](const Json&) { return ModelAnswer::error(400, "no answer is left in the script"); }) {
  for (const auto& answer : answers) enqueue(answer);
}

ScriptedModel::ScriptedModel(Script script)
    : script_(std::move(script)), server_([this](http::RouteGroup router) {
        router.post("/{path:path}", [this](const http::Request& request) {
          if (!request.path.ends_with("/v1/messages")) throw http::Error(404, "Not Found");
          const Json body = request.json_value();
          return respond(body, next_answer(body));
        });
      }) {}

void ScriptedModel::enqueue(ModelAnswer answer) {
  const std::lock_guard lock(mutex_);
  queue_.push_back(std::move(answer));
}

std::vector<Json> ScriptedModel::bodies() const {
  const std::lock_guard lock(mutex_);
  return bodies_;
}

std::string ScriptedModel::select_in(const Client& server, const Json& form) const {
  const auto added = server.post("/api/provider-instances", {{"type", "claude"}, {"config", provider_form(form)}});
  const std::string id = json::text(added.json(), "id");
  if (id.empty()) throw std::runtime_error("the provider instance was refused: " + added.body);
  server.post("/api/provider-instances/" + id + "/switch");
  return id;
}

// Adding it the usual way needs the schema file, which lies beside the server and not beside a test.
std::string ScriptedModel::select_in(core::Config& config, const Json& form) const {
  const std::string id = random_hex(8);
  Json instance = {{"id", id}, {"type", "claude"}};
  instance.update(provider_form(form));
  config.update([&](core::Settings& settings) { settings.custom_providers.push_back(instance); });
  core::switch_provider_instance(config, id);
  return id;
}

ModelAnswer ScriptedModel::next_answer(const Json& request) {
  {
    const std::lock_guard lock(mutex_);
    bodies_.push_back(request);
    if (!queue_.empty()) {
      ModelAnswer answer = std::move(queue_.front());
      queue_.pop_front();
      return answer;
    }
  }
  return script_(request);
}

Json ScriptedModel::provider_form(const Json& overrides) const {
  Json form = {{"name", "scripted"}, {"model", "claude-sonnet-4-6"}, {"api_key", KEY}, {"base_url", url()}};
  form.update(json::as_object(overrides));
  return form;
}

}  // namespace quorvin::test
