#include <atomic>
#include <set>
#include <thread>

#include "base/crypto.h"
#include "base/regex.h"
#include "base/text.h"
#include "base/zip.h"
#include "http/url.h"
#include "server/route_table.h"
#include "server/services.h"
#include "support/checkout.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::sandbox;

constexpr std::string_view SECRET = "canary 5d1e: no reply may hold this";
constexpr std::size_t SHARDS = 8;
constexpr int CLIENTS = 4;  ///< For each shard.
const std::string EMPTY_OBJECT = "{}";
constexpr std::size_t RETRIES = 2;

/// The routes that answer 500 when the system won't make the folder they were given: a file in its way, or no right to
/// write there.
constexpr std::string_view MAY_FAIL[] = {
    "POST /api/projects/create", "POST /api/projects/create-only", "POST /api/projects/create-parallel",
    "POST /api/projects/import", "POST /api/projects/import-only",
};

struct RouteInfo {
  std::string method;  ///< Empty for a WebSocket.
  std::string path;
};

/// Every route and socket of the table, as the server mounts them.
std::vector<RouteInfo> route_table() {
  server::Services services;
  http::Router router;
  server::mount_api(router, services);
  std::vector<RouteInfo> routes;
  for (const http::Route* route : router.routes()) routes.push_back({route->method, route->path});
  return routes;
}

/// Every name that a router mentions: the fields and query parameters that it reads are among them.
std::vector<std::string> field_names() {
  std::set<std::string> names;
  const Regex quoted(R"re("([a-z][a-z0-9_]*)")re");
  for (const Path& file : files::list_recursively(test::source_dir() / "src/api")) {
    for (const Regex::Match& match : quoted.find_all(files::read_text(file))) names.insert(match[1]);
  }
  return {names.begin(), names.end()};
}

/// A registered project three folders down, with a feature, a test case and its group, and with links in it that lead
/// to a folder beside it, which holds a secret.
/// Every ".." below stays inside the sandbox, whichever folder it starts from, or names a place that must not appear.
struct Territory {
  Territory() {
    fs::create_directories(project_dir);
    test::write_file(outside / "secret.txt", SECRET);
    fs::create_directory_symlink(outside, project_dir / "link");
    fs::create_symlink(outside / "secret.txt", project_dir / "secret-link.txt");
    test::write_file(project_dir / "README.md", "# demo\n");
    test::write_file(project_dir / ".delvare/feature-list.json",
                     R"([{"id": 1, "description": "d", "status": "pending", "milestone_domain": "m"}])");
    test::write_file(project_dir / ".delvare/testing/test-cases.json",
                     R"({"test_cases": [{"id": "TC001", "group_id": "g1", "module": "m", "automated": true}]})");
    test::write_file(project_dir / ".delvare/testing/test-groups.json",
                     R"({"test_groups": [{"id": "g1", "name": "x"}]})");
    core::ProjectRegistry().update([&](Json& records) {
      records[project_id] = {{"name", "demo"}, {"description", ""}, {"path", project_dir}, {"mode", "create"}};
    });
  }

  /// Where a write that escaped the sandbox would land.
  std::vector<Path> beyond() const { return {sandbox().root().parent_path() / outside_name, Path("/") / outside_name}; }

  const std::string outside_name = "outside-" + random_hex(8);
  const Path outside = sandbox().root() / outside_name;
  const Path project_dir = sandbox().root() / "projects/a/demo";
  const std::string project_id = random_hex(8);
};

std::vector<std::string> hostile_texts(const Territory& territory) {
  const std::string out = territory.outside_name;
  const std::string secret = to_utf8(territory.outside / "secret.txt");
  return {
      "",
      "..",
      "../" + out + "/secret.txt",
      "../../../" + out + "/secret.txt",
      "../../../" + out,
      "~/../" + out + "/secret.txt",
      secret,
      secret + "/inside-a-file",
      "link/secret.txt",
      "secret-link.txt",
      "..%2F..%2F..%2F" + out + "%2Fsecret.txt",
      "..\\..\\..\\" + out + "\\secret.txt",
      std::string("secret-link.txt\0.md", 19),
      "\xE2\x80\xAE"
      "txt.md",
  };
}

/// For path parameters: the texts above, names longer than a file system takes, and bytes that are no UTF-8.
std::vector<std::string> hostile_segments(const Territory& territory) {
  std::vector<std::string> segments = hostile_texts(territory);
  segments.insert(segments.end(), {std::string("\xFF\xFE%"), std::string(256, 'x'), std::string(4000, 'x'),
                                   std::string(100 << 10, 'x')});
  return segments;
}

std::vector<Json> hostile_values(const Territory& territory) {
  std::vector<Json> values;
  for (const std::string& text : hostile_texts(territory)) values.emplace_back(text);
  for (const Json& value : R"([-1, 9223372036854775807, 1e308, true, null, [], {}, [".."]])"_j) {
    values.push_back(value);
  }
  return values;
}

/// Bodies that are no JSON object, no JSON at all, or megabytes long.
std::vector<std::string> hostile_bodies(const std::vector<std::string>& names) {
  const auto every_field = [&](std::string_view value) {
    std::string body = "{";
    for (const std::string& name : names) body += fmt::format(R"("{}": "{}", )", name, value);
    return body + R"("": 0})";
  };
  return {
      "",
      "null",
      "[]",
      R"("text")",
      "12",
      "-0.5",
      "true",
      "{",
      "\xFF{",
      std::string(100'000, '['),
      every_field("\xFF\xFE..\xC0\xAF"),
      every_field(std::string(16 << 10, 'x')),  // The last, and only for the methods that take a body.
  };
}

/// Multipart forms that give each name the same text, and send files under that name.
std::vector<std::vector<test::FormPart>> hostile_forms(const std::vector<std::string>& names,
                                                       const Territory& territory) {
  std::vector<std::string> texts = hostile_texts(territory);
  texts.push_back(std::string(5000, 'n') + ".txt");
  std::vector<std::vector<test::FormPart>> forms;
  for (const std::string& text : texts) {
    std::vector<test::FormPart>& form = forms.emplace_back();
    for (const std::string& name : names) form.push_back({name, text});
    for (const char* name : {"file", "files"}) form.push_back({name, "x", text});
  }
  return forms;
}

/// A form as a page would post it, which gives each name a text.
std::string urlencoded_form(const std::vector<std::string>& names) {
  http::Parameters fields;
  for (const std::string& name : names) fields.emplace_back(name, "x");
  return http::encode_query(fields);
}

/// One request of the sweep. Its object body and its query give each name the same value.
struct Attempt {
  std::string route;  ///< Its method and template.
  std::string method;
  std::string path;
  std::optional<Json> value;
  const std::string* raw_body = nullptr;               ///< When there is no value.
  const std::vector<test::FormPart>* form = nullptr;   ///< When there is neither.
  std::string_view content_type = "application/json";  ///< Of the raw body.
};

class Sweep {
 public:
  explicit Sweep(const test::Client& server, const Territory& territory)
      : server_(server),
        territory_(territory),
        names_(field_names()),
        bodies_(hostile_bodies(names_)),
        forms_(hostile_forms(names_, territory)),
        urlencoded_(urlencoded_form(names_)) {}

  /// Each route with each hostile value in each of its path parameters, and in every field of its body and query.
  std::vector<Attempt> attempts_for(const RouteInfo& route) const {
    std::vector<Attempt> attempts;
    const std::string name = route.method + " " + route.path;
    const std::string plain = fill(route.path, "");
    for (const Json& value : hostile_values(territory_)) attempts.push_back({name, route.method, plain, value});
    const bool takes_body = route.method != "GET" && route.method != "DELETE";
    for (auto body = bodies_.begin(); body != bodies_.end() - (takes_body ? 0 : 1); ++body) {
      attempts.push_back({name, route.method, plain, {}, &*body});
    }
    if (takes_body) {
      for (const auto& form : forms_) attempts.push_back({name, route.method, plain, {}, nullptr, &form});
      attempts.push_back({name, route.method, plain, {}, &urlencoded_, nullptr, "application/x-www-form-urlencoded"});
    }
    for (const std::string& parameter : parameters_of(route.path)) {
      for (const std::string& text : hostile_segments(territory_)) {
        attempts.push_back({name, route.method, fill(route.path, parameter, text), {}, &EMPTY_OBJECT});
      }
    }
    return attempts;
  }

  /// The problems that it met, if any.
  std::optional<std::string> run(Attempt attempt) const {
    Json fields = Json::object();
    if (attempt.value) {
      for (const std::string& name : names_) fields[name] = *attempt.value;
    }
    for (std::size_t tries = 0;; ++tries) {
      http::ClientResponse response;
      try {
        response = attempt.form ? server_.send_multipart(attempt.method, attempt.path, *attempt.form)
                                : server_.send(request_for(attempt, fields));
      } catch (const http::ClientError& error) {
        return fmt::format("{} {}: {}", attempt.method, text::first(attempt.path, 200), error.what());
      }
      const bool may_fail = std::ranges::find(MAY_FAIL, attempt.route) != std::end(MAY_FAIL);
      if ((response.status >= 500 && !(may_fail && response.status == 500)) || text::contains(response.body, SECRET)) {
        return fmt::format("{} {} with {}: {} {}", attempt.method, text::first(attempt.path, 200),
                           attempt.value  ? text::first(json::compact(*attempt.value), 80)
                           : attempt.form ? "a form of " + text::first(attempt.form->back().filename.value_or(""), 80)
                                          : "a raw body",
                           response.status, text::first(response.body, 300));
      }
      // A field of the wrong type hides those read after it, so the next try goes without it.
      const auto refused = refused_field(response);
      if (!attempt.value || !refused || !fields.contains(*refused) || tries == RETRIES) return std::nullopt;
      fields.erase(*refused);
    }
  }

 private:
  static std::optional<std::string> refused_field(const http::ClientResponse& response) {
    if (response.status != 422) return std::nullopt;
    const Json detail = json::at(json::try_parse(response.body).value_or(Json()), "detail");
    if (!detail.is_array() || detail.empty()) return std::nullopt;
    const Json& location = detail[0]["loc"];
    if (!location.is_array() || location.size() < 2) return std::nullopt;
    return json::as_text(location[1]);
  }

  static std::vector<std::string> parameters_of(std::string_view path) {
    std::vector<std::string> parameters;
    for (const Regex::Match& match : Regex(R"(\{([a-z_]+)(:path)?\})").find_all(path)) parameters.push_back(match[1]);
    return parameters;
  }

  /// The path with `parameter` set to `value`, the project's id for the others, and "x" for the rest.
  std::string fill(std::string_view path, std::string_view parameter, std::string_view value = "") const {
    return Regex(R"(\{([a-z_]+)(:path)?\})").replace_all(path, [&](const Regex::Match& match) {
      if (match[1] != parameter) return match[1] == "project_id" ? territory_.project_id : std::string("x");
      return match[2].empty() ? http::percent_encode(value) : http::percent_encode(value, "/");
    });
  }

  http::ClientRequest request_for(const Attempt& attempt, const Json& fields) const {
    http::ClientRequest request{.method = attempt.method, .url = attempt.path};
    if (!attempt.value) {
      request.body = *attempt.raw_body;
      if (!request.body.empty()) request.headers.add("content-type", std::string(attempt.content_type));
      return request;
    }
    http::Parameters query;
    for (const auto& [name, value] : fields.items()) {
      query.emplace_back(name, value.is_string() ? value.get<std::string>() : json::compact(value));
    }
    request.url += "?" + http::encode_query(query);
    return request.with_json(fields);
  }

  const test::Client& server_;
  const Territory& territory_;
  const std::vector<std::string> names_;
  const std::vector<std::string> bodies_;
  const std::vector<std::vector<test::FormPart>> forms_;
  const std::string urlencoded_;
};

/// Runs them on a few clients at once, and gives the problems.
std::vector<std::string> run_all(const std::vector<std::function<std::optional<std::string>()>>& jobs) {
  std::mutex mutex;
  std::vector<std::string> problems;
  std::atomic<std::size_t> next = 0;
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < CLIENTS; ++i) {
      clients.emplace_back([&] {
        for (std::size_t job = next++; job < jobs.size(); job = next++) {
          if (auto problem = jobs[job]()) {
            const std::lock_guard lock(mutex);
            problems.push_back(std::move(*problem));
          }
        }
      });
    }
  }
  return problems;
}

/// A WebSocket that gets hostile frames, and leaves.
std::optional<std::string> try_socket(const test::Client& server, const std::string& path,
                                      const std::vector<std::string>& frames) {
  std::optional<test::SocketClient> socket;
  try {
    socket.emplace(server.connect(path));
  } catch (const std::runtime_error& error) {
    if (std::string_view(error.what()).starts_with("HTTP/1.1 4")) return std::nullopt;
    return path + ": " + error.what();
  }
  try {
    for (const std::string& frame : frames) socket->send_text(frame);
    socket->close();
  } catch (const std::runtime_error&) {
    // The server hangs up on a frame that breaks the protocol, such as text that is no UTF-8.
  }
  return std::nullopt;
}

/// A handshake that names the server's host and another, which must be refused before the route hears of it.
std::optional<std::string> try_two_hosts(const test::Client& server, const std::string& path) {
  const std::string own = fmt::format("127.0.0.1:{}", server.port());
  try {
    server.connect(path, {{"Host", own}, {"Host", "evil.example"}});
  } catch (const std::runtime_error& error) {
    if (std::string_view(error.what()).starts_with("HTTP/1.1 400")) return std::nullopt;
    return path + " with two hosts: " + error.what();
  }
  return path + " with two hosts: admitted";
}

/// What lies in the sandbox outside the places where the server may write, with a hash of each file's content.
std::set<std::string> untouchable(const Territory& territory) {
  const Path root = sandbox().root();
  const Path home = sandbox().home();
  // The toolchain check tries the desktop program's folders, the diagnostics go to the downloads, and the test scripts
  // beside the server.
  const Path kept[] = {territory.project_dir,
                       sandbox().data_dir(),
                       home / ".claude",
                       home / ".claude.json",
                       home / "Downloads/Quorvin",
                       home / ".local/share/com.delvare.desktop",
                       home / ".local/state/com.delvare.desktop",
                       root / "app/tests/generated",
                       root / "tmp",
                       root / "calls"};
  const auto leads_to_kept = [&](const Path& folder) {
    return std::ranges::any_of(
        kept, [&](const Path& place) { return std::ranges::mismatch(folder, place).in1 == folder.end(); });
  };
  std::set<std::string> found;
  for (auto entry = fs::recursive_directory_iterator(root); entry != fs::recursive_directory_iterator(); ++entry) {
    const Path& path = entry->path();
    if (std::ranges::find(kept, path) != std::end(kept)) {
      entry.disable_recursion_pending();
      continue;
    }
    if (path.filename().string().starts_with("server-")) continue;  // Its output.
    if (entry->is_directory() && leads_to_kept(path)) continue;
    found.insert(to_utf8(path) + (entry->is_regular_file() ? " " + sha256_hex(os::read_file(path)) : ""));
  }
  return found;
}

/// Each takes every SHARDS-th route, on its own server, so that they can run side by side.
class HostileInput : public testing::TestWithParam<std::size_t> {
 protected:
  std::vector<RouteInfo> routes() const {
    const std::vector<RouteInfo> all = route_table();
    EXPECT_GT(all.size(), 200);
    std::vector<RouteInfo> mine;
    for (std::size_t i = GetParam(); i < all.size(); i += SHARDS) mine.push_back(all[i]);
    return mine;
  }
};

INSTANTIATE_TEST_SUITE_P(Shards, HostileInput, testing::Range<std::size_t>(0, SHARDS));

TEST_P(HostileInput, NoRouteOrSocketFailsOrLeavesItsFolder) {
  const Territory territory;
  const std::vector<RouteInfo> routes = this->routes();
  const test::ServerProcess server;
  const Sweep sweep(server, territory);
  const auto before = untouchable(territory);

  // Deleting the project would cut the others short.
  std::vector<std::function<std::optional<std::string>()>> requests;
  std::vector<std::function<std::optional<std::string>()>> deletions;
  std::vector<std::function<std::optional<std::string>()>> sockets;
  for (const RouteInfo& route : routes) {
    if (route.method.empty()) continue;
    for (Attempt& attempt : sweep.attempts_for(route)) {
      (route.method == "DELETE" ? deletions : requests).emplace_back([&sweep, attempt = std::move(attempt)] {
        return sweep.run(attempt);
      });
    }
  }
  std::vector<std::string> frames = hostile_bodies({"action", "message", "window_id"});
  for (const Json& value : hostile_values(territory)) {
    frames.push_back(json::compact({{"action", value}, {"message", value}, {"window_id", value}, {"title", value}}));
  }
  for (const char* action : {"create_window", "switch_window", "rename_window", "delete_window"}) {
    frames.push_back(json::compact({{"action", action}, {"window_id", std::string(4000, 'w')}, {"title", "t"}}));
  }
  for (const RouteInfo& route : routes) {
    if (!route.method.empty()) continue;
    const auto fill = [&](const std::string& id) { return Regex(R"(\{[a-z_]+\})").replace_all(route.path, id); };
    for (const std::string& id : hostile_segments(territory)) {
      sockets.emplace_back([&, path = fill(http::percent_encode(id))] { return try_socket(server, path, {"{}"}); });
    }
    sockets.emplace_back([&, path = fill(territory.project_id)] { return try_socket(server, path, frames); });
    sockets.emplace_back([&, path = fill(territory.project_id)] { return try_two_hosts(server, path); });
  }

  std::vector<std::string> problems = run_all(requests);
  for (std::string& problem : run_all(sockets)) problems.push_back(std::move(problem));
  for (std::string& problem : run_all(deletions)) problems.push_back(std::move(problem));
  const std::size_t count = problems.size();
  problems.resize(std::min<std::size_t>(count, 20));
  EXPECT_THAT(problems, IsEmpty()) << count << " in all";

  const auto health_started = std::chrono::steady_clock::now();
  EXPECT_EQ(server.get("/health").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - health_started, 5s);
  std::vector<std::string> changed;
  std::ranges::set_symmetric_difference(untouchable(territory), before, std::back_inserter(changed));
  EXPECT_THAT(changed, IsEmpty());
  for (const Path& place : territory.beyond()) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(place))) << place;
    fs::remove_all(place);
  }
}

/// Inputs of shapes that the sweep does not make: forms, archives and names longer than a file system takes.
TEST(HostileInput, IsRefusedInTheRoutesOwnWords) {
  const core::Project project = sandbox().add_project();
  const test::ServerProcess server;
  const std::string projects = "/api/projects/" + project.id;
  const std::string long_window = std::string(4000, 'w');
  const auto upload = [&](const std::string& path, const std::vector<test::FormPart>& parts) {
    return [&server, path, parts] { return server.send_multipart("POST", path, parts); };
  };
  const auto archive = [](const std::vector<std::string>& names) {
    std::vector<zip::Entry> entries;
    for (const std::string& name : names) entries.push_back({name, "x"});
    return std::vector<test::FormPart>{{"file", zip::write(entries), "skill.zip"}};
  };
  const std::string no_message = R"({"success": false, "error": "消息不能为空"})";
  struct Case {
    std::string input;
    std::function<http::ClientResponse()> send;
    int status;
    std::string answer;  ///< In whole, or only the start of "detail".
  };
  const std::vector<Case> cases = {
      {"a chat without a body", [&] { return server.send({.method = "POST", .url = projects + "/chat"}); }, 422,
       "Field required"},
      {"a chat of {}", [&] { return server.post(projects + "/chat", Json::object()); }, 200, no_message},
      {"a chat of []", [&] { return server.post(projects + "/chat", Json::array()); }, 200, no_message},
      {"a chat as a plain form",
       [&] {
         return server.send_form("POST", projects + "/chat", {{"message", "hi"}});
       },
       422, "JSON decode error"},
      {"a skill archive with a rooted entry", upload("/api/skills/import", archive({"/rooted/SKILL.md"})), 200,
       R"({"success": true, "installed": [{"name": "rooted"}]})"},
      {"a skill archive that climbs out", upload("/api/skills/import", archive({"../../climbed/SKILL.md"})), 200,
       R"({"success": true, "installed": [{"name": "climbed"}]})"},
      {"a skill archive that needs a file to be a folder too",
       upload("/api/skills/import", archive({"/clash/SKILL.md", "../clash/SKILL.md/x"})), 400,
       R"({"detail": "无效的 .skill 文件"})"},
      {"a project of a 5,000-character name",
       [&] {
         return server.post("/api/projects/create-only", {{"name", std::string(5000, 'n')}, {"description", ""}});
       },
       422, "Name too long for a folder"},
      {"a project whose name and id would make its folder's too long",
       [&] {
         return server.post("/api/projects/create", {{"name", std::string(250, 'n')}, {"description", ""}});
       },
       422, "Name too long for a folder"},
      {"a project in a folder of a 300-character name",
       [&] {
         return server.post(
             "/api/projects/create-only",
             {{"name", "n"}, {"description", ""}, {"path", to_utf8(sandbox().root() / std::string(300, 'p'))}});
       },
       422, "Path holds a name too long for a folder"},
      {"a requirement's file of a 5,000-character name",
       upload(projects + "/add-requirement",
              {{"requirement", "r"}, {"files", "x", std::string(5000, 'n') + ".txt", "text/plain"}}),
       422, "Invalid file name"},
      {"a conversion for a 4,000-character window",
       [&] {
         return server.post("/api/products/" + project.id + "/generate-dev-requirements?window_id=" + long_window);
       },
       200, ""},
      {"a stage of a 4,000-character window",
       [&] {
         return server.put("/api/products/" + project.id + "/windows/" + long_window + "/stages/current",
                           {{"stage_id", 1}});
       },
       200, R"({"error": "非法路径"})"},
  };
  for (const Case& row : cases) {
    const http::ClientResponse response = row.send();
    EXPECT_EQ(response.status, row.status) << row.input << ": " << text::first(response.body, 300);
    const Json answer = json::try_parse(response.body).value_or(Json());
    if (row.status == 422) {
      EXPECT_THAT(json::display(answer, "detail"), HasSubstr(row.answer)) << row.input;
    } else if (!row.answer.empty()) {
      EXPECT_EQ(answer, json::parse(row.answer)) << row.input;
    }
  }
  EXPECT_FALSE(fs::exists(sandbox().home() / ".claude/skills/clash"));
  for (const char* name : {"rooted", "climbed"}) {
    EXPECT_TRUE(fs::exists(sandbox().home() / ".claude/skills" / name / "SKILL.md")) << name;
    EXPECT_FALSE(fs::exists(Path("/") / name)) << name;
  }
  EXPECT_FALSE(fs::exists(sandbox().root() / "climbed"));
  EXPECT_FALSE(fs::exists(project.path / ".delvare/uploads"));
}

}  // namespace
}  // namespace quorvin
