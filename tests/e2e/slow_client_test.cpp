#include "base/text.h"
#include "support/plan.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::CliTurn;

constexpr int FEATURES = 1;
constexpr int SAYINGS = 480;  ///< Per session: with the padding, 15 MB.

std::string saying(int index) {
  return fmt::format("{:05} {}", index % SAYINGS, std::string(32 << 10, '.'));
}

/// More than a client may leave unread, with what the system keeps for it besides.
CliTurn flood(CliTurn turn, int count = SAYINGS) {
  for (int i = 0; i < count; ++i) turn.say(saying(i));
  return turn;
}

/// The indexes that the agent's texts of these frames begin with, in their order.
std::vector<int> indexes_said(const std::vector<Json>& frames) {
  std::vector<int> indexes;
  for (const Json& frame : frames) {
    const std::string said = json::text(json::at(frame, "data"), "text", json::text(frame, "data"));
    if (frame["type"] == "agent_text" && said.size() > 32 << 10) indexes.push_back(std::stoi(said.substr(0, 5)));
  }
  return indexes;
}

std::vector<int> repeated_count(int times) {
  std::vector<int> indexes;
  for (int time = 0; time < times; ++time) {
    for (int i = 0; i < SAYINGS; ++i) indexes.push_back(i);
  }
  return indexes;
}

TEST(SlowClient, HoldsUpNoRunAndNoOtherClient) {
  const core::Project project = test::sandbox().add_project();
  test::Plan(FEATURES).write_to(project.path);
  test::FakeCli cli;
  cli.when(test::CODING_SESSION, flood(test::complete_feature()));
  cli.when("flood", flood(CliTurn(), FEATURES * SAYINGS).busy_until("never"));
  cli.otherwise(CliTurn().say("hello"));
  const test::ServerProcess server;
  const std::string stream = "/ws/" + project.id;
  const std::string chat = "/ws/assistant/" + project.id;

  // Neither of these reads a frame until the others are done.
  auto stalled_stream = server.connect(stream);
  auto stalled_chat = server.connect(chat);
  stalled_stream.shrink_receive_buffer();
  stalled_chat.shrink_receive_buffer();
  stalled_chat.send({{"message", "flood"}});
  auto prompt_stream = server.connect(stream);
  ASSERT_EQ(prompt_stream.receive(), R"({"type": "status", "data": "idle"})"_j);

  server.post(fmt::format("/api/projects/{}/resume", project.id));
  // It reads as fast as it can, and looks at the frames later.
  std::vector<std::string> texts;
  for (int sayings = 0; sayings < FEATURES * SAYINGS;) {
    texts.push_back(prompt_stream.receive_text().value());
    if (texts.back().size() > 32 << 10 && text::contains(texts.back(), R"("type":"agent_text")")) ++sayings;
  }
  std::vector<Json> frames;
  for (const std::string& frame : texts) frames.push_back(json::parse(frame));
  EXPECT_EQ(indexes_said(frames), repeated_count(FEATURES));
  EXPECT_TRUE(
      test::eventually([&] { return server.get("/api/projects/" + project.id).json()["status"] == "completed"; }));

  auto prompt_chat = server.connect(chat);
  prompt_chat.send({{"message", "hi"}});
  const std::vector<Json> turn = prompt_chat.receive_through("agent_end");
  EXPECT_THAT(test::types_of(turn), Contains("assistant_message"));
  ASSERT_TRUE(test::eventually([&] { return cli.calls().size() == FEATURES + 2; }));

  // What they left unread was dropped with them, not kept.
  for (test::SocketClient* stalled : {&stalled_stream, &stalled_chat}) {
    std::vector<Json> unread;
    while (const auto frame = stalled->receive_text()) {
      const auto parsed = json::try_parse(*frame);
      if (!parsed) break;  // The last one, cut short by the hang-up.
      unread.push_back(*parsed);
    }
    EXPECT_LT(indexes_said(unread).size(), FEATURES * SAYINGS);
  }
  cli.open("never");
}

}  // namespace
}  // namespace quorvin
