#include <latch>
#include <random>

#include "base/text.h"
#include "base/yaml.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::sandbox;

/// One kind of change through the routes, each made with a new mark, and the file in which an acknowledged one lies.
struct Writer {
  std::string name;
  std::function<http::ClientResponse(const test::Client&, const core::Project&, const std::string& mark)> write;
  std::function<Path(const core::Project&)> store;
};

void PrintTo(const Writer& writer, std::ostream* out) {
  *out << writer.name;
}

std::string in(const core::Project& project, std::string_view route) {
  return fmt::format("/api/{}/{}", route, project.id);
}

Path hidden(const core::Project& project, std::string_view file) {
  return project.path / ".delvare" / file;
}

const Writer WRITERS[] = {
    {"TestCases",
     [](const test::Client& client, const core::Project& project, const std::string& mark) {
       return client.post(
           in(project, "testing") + "/test-cases",
           {{"name", mark}, {"description", ""}, {"module", "m"}, {"steps", Json::array()}, {"expected_result", ""}});
     },
     [](const core::Project& project) { return hidden(project, "testing/test-cases.json"); }},
    {"TestGroups",
     [](const test::Client& client, const core::Project& project, const std::string& mark) {
       return client.post(in(project, "testing") + "/groups", {{"name", mark}});
     },
     [](const core::Project& project) { return hidden(project, "testing/test-groups.json"); }},
    {"ChatWindows",
     [](const test::Client& client, const core::Project& project, const std::string& mark) {
       return client.post(in(project, "products") + "/windows?title=" + mark);
     },
     [](const core::Project& project) { return hidden(project, "product/windows.json"); }},
    {"Requirements",
     [](const test::Client& client, const core::Project& project, const std::string& mark) {
       auto reply = client.post(
           in(project, "products") + "/requirements",
           {{"title", mark}, {"description", ""}, {"reach", 1}, {"impact", 1}, {"confidence", 1}, {"effort", 1}});
       if (!text::contains(reply.body, "✅")) reply.status = 500;  // The route tells a failure in a text.
       return reply;
     },
     [](const core::Project& project) { return hidden(project, "requirements-pool.json"); }},
    {"Features",
     [](const test::Client& client, const core::Project& project, const std::string& mark) {
       return client.post(fmt::format("/api/projects/{}/feature/1/insert", project.id),
                          {{"position", "after"}, {"description", mark}});
     },
     [](const core::Project& project) { return hidden(project, "feature-list.json"); }},
    {"Registry",
     [](const test::Client& client, const core::Project&, const std::string& mark) {
       return client.post("/api/projects/create-only", {{"name", mark}, {"description", ""}});
     },
     [](const core::Project&) { return sandbox().data_dir() / "projects.json"; }},
};

/// The acknowledged marks of each writer.
class Acknowledged {
 public:
  void add(std::size_t writer, std::string mark) {
    const std::lock_guard lock(mutex_);
    marks_[writer].push_back(std::move(mark));
    ++count_;
  }
  std::size_t count() const {
    const std::lock_guard lock(mutex_);
    return count_;
  }
  /// The marks that the stores lack.
  std::vector<std::string> missing_in(const core::Project& project) const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> missing;
    for (const auto& [writer, marks] : marks_) {
      const std::string content = files::try_read_text(WRITERS[writer].store(project)).value_or("");
      for (const std::string& mark : marks) {
        if (!text::contains(content, fmt::format("\"{}\"", mark))) missing.push_back(mark);
      }
    }
    return missing;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::size_t, std::vector<std::string>> marks_;
  std::size_t count_ = 0;
};

/// Every file of the data folder and of the projects that is meant to parse, and does not. The logs are left out: their
/// readers skip a line that a crash cut short.
std::vector<std::string> unparsable_stores() {
  std::vector<std::string> damaged;
  for (const Path& folder : {sandbox().data_dir(), sandbox().root() / "projects"}) {
    for (auto entry = fs::recursive_directory_iterator(folder); entry != fs::recursive_directory_iterator(); ++entry) {
      const Path& file = entry->path();
      if (file == sandbox().log_dir()) entry.disable_recursion_pending();
      try {
        if (file.extension() == ".json") json::parse(os::read_file(file));
        if (file.extension() == ".yaml") yaml::parse(os::read_file(file));
        if (file.extension() == ".jsonl") test::read_json_lines(file);
      } catch (const std::runtime_error& error) {
        damaged.push_back(fmt::format("{}: {}", file, error.what()));
      }
    }
  }
  return damaged;
}

/// The feature after which the writers insert theirs.
core::Project with_a_feature(core::Project project) {
  test::write_json(hidden(project, "feature-list.json"), R"([{"id": 1, "description": "first"}])"_j);
  return project;
}

class Crash : public testing::Test {
 protected:
  /// Writes of every kind from `clients` clients at once, until `enough` are acknowledged; then the server is killed.
  void write_until_killed(test::ServerProcess& server, int clients, std::size_t enough) {
    std::atomic<bool> stop = false;
    const std::size_t before = acknowledged_.count();
    {
      std::vector<std::jthread> writers;
      for (int client = 0; client < clients; ++client) {
        writers.emplace_back([&, client] {
          const std::size_t writer = client % std::size(WRITERS);
          for (int serial = 0; !stop; ++serial) {
            const std::string mark = fmt::format("m{}-{}-{}", round_, client, serial);
            try {
              if (WRITERS[writer].write(server, project_, mark).status / 100 == 2) acknowledged_.add(writer, mark);
            } catch (const std::exception&) {
              return;
            }
          }
        });
      }
      EXPECT_TRUE(test::eventually([&] { return acknowledged_.count() >= before + enough; }));
      server.kill();
      stop = true;
    }
  }

  const core::Project project_ = with_a_feature(sandbox().add_project());
  Acknowledged acknowledged_;
  int round_ = 0;
};

TEST_F(Crash, LosesNoAcknowledgedWriteAndLeavesEveryStoreParsable) {
  const auto chosen = static_cast<unsigned>(GTEST_FLAG_GET(random_seed));
  const unsigned seed = chosen != 0 ? chosen : std::random_device()();
  std::cout << "Killing at moments drawn with seed " << seed << " (again: --gtest_random_seed=" << seed << ")\n";
  std::mt19937 random(seed);
  constexpr int ROUNDS = 6;
  for (round_ = 0; round_ <= ROUNDS; ++round_) {
    test::ServerProcess server;
    EXPECT_THAT(acknowledged_.missing_in(project_), IsEmpty()) << "seed " << seed;
    EXPECT_THAT(unparsable_stores(), IsEmpty()) << "seed " << seed;
    EXPECT_EQ(server.get("/api/analytics/usage").status, 200);
    if (round_ < ROUNDS) write_until_killed(server, 12, std::uniform_int_distribution<std::size_t>(1, 150)(random));
  }
}

class ManyClients : public testing::TestWithParam<Writer> {};

TEST_P(ManyClients, WritingToOneStoreAtOnceLoseNothing) {
  constexpr int CLIENTS = 64;
  const core::Project project = with_a_feature(sandbox().add_project());
  const test::ServerProcess server;
  std::latch ready(CLIENTS);
  std::vector<int> statuses(CLIENTS);
  {
    std::vector<std::jthread> clients;
    for (int client = 0; client < CLIENTS; ++client) {
      clients.emplace_back([&, client] {
        ready.arrive_and_wait();
        statuses[client] = GetParam().write(server, project, fmt::format("m{}", client)).status;
      });
    }
  }
  const std::string content = os::read_file(GetParam().store(project));
  for (int client = 0; client < CLIENTS; ++client) {
    EXPECT_EQ(statuses[client], 200) << client;
    EXPECT_THAT(content, HasSubstr(fmt::format("\"m{}\"", client)));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ManyClients, testing::ValuesIn(WRITERS),
                         [](const testing::TestParamInfo<Writer>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvin
