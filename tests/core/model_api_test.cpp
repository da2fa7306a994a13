#include "core/model_api/messages.h"
#include "support/scripted_model.h"
#include "support/testing.h"

namespace quorvin::core {
namespace {

using test::ModelAnswer;
using test::ScriptedModel;
using Kind = ModelApiError::Kind;

ModelApiError failure_of(const std::string& url, const ModelCallOptions& options) {
  try {
    create_message({ScriptedModel::KEY, url}, {.model = "m"}, options);
  } catch (const ModelApiError& error) {
    return error;
  }
  throw std::logic_error("the call succeeded");
}

TEST(ModelApi, CallsTheProjectsProviderAndReadsItsBlocks) {
  const ScriptedModel model({ModelAnswer::error(529), ModelAnswer::text("先").and_tool_use("write", {{"a", 1}})});
  Config config;
  const Path project = test::sandbox().add_project().path;
  EXPECT_FALSE(ModelEndpoint::of_project(config, project));
  model.select_in(config, {{"auth_token", "token"}, {"base_url", model.url() + "/proxy/"}});

  const auto reply = create_message(ModelEndpoint::of_project(config, project).value(),
                                    {.model = "m", .max_tokens = 50, .messages = Json::array({user_message("hi")})},
                                    {.first_delay = 1ms});
  EXPECT_EQ(reply.text(), "先");
  EXPECT_EQ(reply.stop_reason(), "tool_use");
  EXPECT_EQ(reply.tool_uses().at(0).input, R"({"a": 1})"_j);

  const auto sent = model.requests().at(1);
  EXPECT_EQ(sent.path, "/proxy/v1/messages");
  EXPECT_EQ(sent.headers.get("x-api-key"), "token");
  EXPECT_EQ(sent.headers.get("anthropic-version"), "2023-06-01");
  EXPECT_EQ(sent.json_value(),
            R"({"model": "m", "max_tokens": 50, "messages": [{"role": "user", "content": "hi"}]})"_j);
}

TEST(ModelApi, KeepsAnotherVendorsKeyFromTheDefaultHost) {
  Config config;
  const Path project = test::sandbox().add_project().path;
  config.update([](Settings& settings) {
    settings.custom_providers = R"([{"id": "g", "type": "gemini", "api_key": "sk-dummy"}])"_j;
    settings.selected_custom_id = "g";
  });
  EXPECT_FALSE(ModelEndpoint::of_project(config, project));
  const auto endpoint = ModelEndpoint::of(get_provider_config_by_id(config, "g").value());
  EXPECT_THAT([&] { create_message(endpoint, {}); }, testing::ThrowsMessage<ModelApiError>(testing::StrEq(NO_API_KEY)));

  config.update([](Settings& settings) { settings.custom_providers[0]["base_url"] = "http://gateway"; });
  EXPECT_EQ(ModelEndpoint::of_project(config, project).value().key, "sk-dummy");
}

TEST(ModelApi, RetriesOnlyWhatMayPass) {
  const struct {
    int status;
    int max_retries;
    std::size_t attempts;
    Kind kind;
  } cases[] = {{429, 2, 3, Kind::rate_limit},
               {408, 1, 2, Kind::status},
               {409, 1, 2, Kind::status},
               {500, 0, 1, Kind::status},
               {401, 2, 1, Kind::status}};
  for (const auto& expected : cases) {
    const ScriptedModel model([&](const Json&) { return ModelAnswer::error(expected.status, ScriptedModel::KEY); });
    const auto error = failure_of(model.url(), {.max_retries = expected.max_retries, .first_delay = 1ms});
    EXPECT_EQ(error.kind(), expected.kind) << expected.status;
    EXPECT_EQ(model.requests().size(), expected.attempts) << expected.status;
    EXPECT_THAT(error.what(), HasSubstr(R"("message":"***")"));
  }
  EXPECT_EQ(failure_of(test::ReservedPort().url(), {.first_delay = 1ms}).kind(), Kind::connection);
}

TEST(ModelApi, AStopEndsTheRetries) {
  std::stop_source stop;
  const ScriptedModel model([&](const Json&) {
    stop.request_stop();
    return ModelAnswer::error(500);
  });
  EXPECT_EQ(failure_of(model.url(), {.first_delay = 1h, .stop = stop.get_token()}).kind(), Kind::stopped);
}

}  // namespace
}  // namespace quorvin::core
