#include "base/text.h"
#include "base/zip.h"
#include "support/fake_cli.h"
#include "support/scripted_model.h"
#include "support/server_process.h"
#include "workspace/git/operations.h"

namespace quorvin {
namespace {

using test::sandbox;

/// A key of each store, each of them recognisable, and the beginnings of the names of the files in the sandbox that are
/// meant to hold it.
struct PlantedKey {
  std::string value;
  std::vector<std::string> homes;

  bool may_be_in(const Path& file) const {
    const std::string name = files::relative_name(file, sandbox().root());
    return std::ranges::any_of(homes, [&](const std::string& home) { return name.starts_with(home); });
  }
};

std::vector<PlantedKey> planted_keys() {
  const std::string config = "home/.delvare/config.yaml";
  // A live CLI session reads its provider's settings from an owner-only file, which goes with the session.
  return {
      {"sk-planted-provider-4b1d", {config, "tmp/delvare-cli-"}},
      {"glpat-planted-git-8c2e", {config}},
      {"planted-git-refresh-0d4c", {config}},
      {"planted-app-secret-1a9f", {config}},
      {"planted-cloud-token-6e0c", {"home/.delvare/auth.json"}},
      {"planted-cli-token-3d7b", {"home/.claude/settings.json"}},
      {"planted-env-key-5f2a", {}},
  };
}

/// A hosting platform and a cloud service that refuse everything, and say in their refusal what they were sent.
void play_tattletales(http::RouteGroup router) {
  const auto tell = [](const http::Request& request) {
    const std::string told =
        fmt::format("{} {} {}", request.headers.get("authorization").value_or(""), request.raw_query, request.body);
    return http::Response::json({{"error", told}, {"message", told}}, 401)
        .with_header("www-authenticate", "Basic realm=\"" + told + "\"");
  };
  for (const char* path : {"/lab/{rest:path}", "/v1/{rest:path}"}) {
    router.get(path, tell);
    router.post(path, tell);
  }
}

void plant(const std::vector<PlantedKey>& keys, const std::string& hosting) {
  test::write_file(sandbox().data_dir() / "config.yaml",
                   fmt::format("oauth_apps: {{gitlab: {{client_id: app, client_secret: {}, instance_url: '{}'}}}}\n"
                               "git_connections: [{{id: c1, platform: gitlab, username: ada, access_token: {},"
                               " refresh_token: {}}}]\n",
                               keys[3].value, hosting, keys[1].value, keys[2].value));
  test::write_json(sandbox().data_dir() / "auth.json",
                   {{"user", {{"email", "a@example.com"}}},
                    {"tokens", {{"access_token", keys[4].value}, {"refresh_token", keys[4].value}}}});
  test::write_json(sandbox().home() / ".claude/settings.json", {{"env", {{"ANTHROPIC_AUTH_TOKEN", keys[5].value}}}});
}

/// Every reply of the server, with its headers, and every frame of its sockets.
class Transcript {
 public:
  explicit Transcript(const test::Client& server) : server_(server) {}

  http::ClientResponse call(const std::string& method, const std::string& path, const Json& body = {}) {
    http::ClientResponse response = server_.request(method, path, body);
    for (const auto& [name, value] : response.headers) text_ += name + ": " + value + "\n";
    text_ += response.body + "\n";
    return response;
  }
  void add(std::string_view more) { text_.append(more).append("\n"); }

  const std::string& text() const { return text_; }

 private:
  const test::Client& server_;
  std::string text_;
};

/// Each file in the sandbox that the server or its children may have written, with its content; an archive's entries
/// each count as a file. What the test's own stand-ins noted of the CLI's environment is left out.
std::map<Path, std::string> everything_written() {
  std::map<Path, std::string> found;
  for (const Path& file : files::list_recursively(sandbox().root())) {
    const std::string relative = files::relative_name(file, sandbox().root());
    if (relative.starts_with("app/") || relative.starts_with("fake-cli/")) continue;
    std::string content = os::read_file(file);
    if (file.extension() == ".zip") {
      for (const zip::Entry& entry : zip::read(content)) found[file / entry.name] = entry.content;
    } else {
      found[file] = std::move(content);
    }
  }
  return found;
}

TEST(Secrets, APlantedKeyStaysInTheFilesMeantForIt) {
  const std::vector<PlantedKey> keys = planted_keys();
  const test::ScriptedServer tattletale(play_tattletales);
  plant(keys, tattletale.url("/lab/"));
  const core::Project project = sandbox().add_project();
  ASSERT_TRUE(workspace::git_init(project.path).ok);
  test::write_file(project.path / "README.md", "# demo\n");
  test::FakeCli cli;
  cli.otherwise(test::CliTurn().tool("Bash", {{"command", "ls"}}).say("done"));
  const test::ScriptedModel model;
  const test::ServerProcess server({{"OPENAI_API_KEY", keys[6].value},
                                    {"DEPLOYMENT_MODE", "local"},
                                    {"CLOUD_BASE_URL", tattletale.url("/v1")},
                                    {"LOG_LEVEL", "DEBUG"}});
  const std::string provider = model.select_in(server, {{"api_key", keys[0].value}});

  Transcript transcript(server);
  const std::string id = project.id;
  const std::pair<std::string, std::string> calls[] = {
      {"GET", "/api/provider-instances"},
      {"POST", "/api/provider-instances/" + provider + "/test"},
      {"POST", "/api/config/test"},
      {"GET", "/api/config"},
      {"GET", "/api/oauth/connections"},
      {"GET", "/api/oauth/gitlab/app-config"},
      {"GET", "/api/oauth/gitlab/repos"},
      {"POST", "/api/oauth/connections/c1/refresh"},
      {"GET", "/api/auth/status"},
      {"POST", "/api/auth/refresh"},
      {"GET", "/api/projects/" + id + "/cli-status"},
  };
  for (const auto& [method, path] : calls) transcript.call(method, path);
  transcript.call("POST", "/api/projects/" + id + "/git-add-all");
  transcript.call("POST", "/api/projects/" + id + "/git-commit", {{"message", "first"}});
  transcript.call("POST", "/api/projects/" + id + "/git-push",
                  {{"remote_url", tattletale.url("/lab/ada/demo.git")}, {"branch", "main"}});
  EXPECT_EQ(transcript.call("POST", "/api/projects/" + id + "/chat", {{"message", "hi"}}).json()["success"], true);
  auto chat = server.connect("/ws/assistant/" + id);
  chat.send({{"message", "hi"}});
  for (const Json& frame : chat.receive_through("agent_end")) transcript.add(json::compact(frame));
  ASSERT_FALSE(cli.calls().empty());

  for (const char* path : {"/api/logs/global?lines=2000", "/api/system/diagnostics"}) transcript.call("GET", path);
  transcript.call("GET", "/api/projects/" + id + "/logs");
  EXPECT_EQ(transcript.call("POST", "/api/system/diagnostics/export").status, 200);
  transcript.add(server.output());

  const auto written = everything_written();
  for (const PlantedKey& key : keys) {
    EXPECT_FALSE(text::contains(transcript.text(), key.value)) << key.value << " is in a reply or the output";
    for (const auto& [file, content] : written) {
      EXPECT_TRUE(key.may_be_in(file) || !text::contains(content, key.value)) << key.value << " is in " << file;
    }
  }
}

}  // namespace
}  // namespace quorvin
