#include <random>
#include <ranges>
#include <thread>

#include "base/text.h"
#include "base/time.h"
#include "os/environment.h"
#include "support/agent_world.h"
#include "support/fake_cli.h"
#include "support/plan.h"
#include "support/scripted_model.h"
#include "support/server_process.h"

// Pause, stop, restart, resume and start-execution, sent at random moments of whole runs, as a user might, who then
// gets the run going again until it has completed. While a milestone's review waits for the user, the run stays
// paused; a trial ends with every feature completed and told once, and with nothing running. QUORVIN_TRIALS sets the
// number of trials, and QUORVIN_TRIAL_SEED the seed of the first; each trial after it takes the next seed, and a
// failure names the seed that replays its trial.
namespace quorvin {
namespace {

using test::CliTurn;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

struct TrialSettings {
  std::int64_t count = 4;
  std::uint64_t first_seed = 0;
};

TrialSettings settings_from_environment() {
  const auto number = [](const char* name) { return text::parse_integer(os::get_env(name).value_or("")); };
  return {.count = number("QUORVIN_TRIALS").value_or(4),
          .first_seed = static_cast<std::uint64_t>(number("QUORVIN_TRIAL_SEED").value_or(std::random_device()()))};
}

// Read as the program starts: each test's sandbox builds an environment of its own from nothing.
const TrialSettings SETTINGS = settings_from_environment();

struct Mode {
  std::string_view name;
  std::string_view creation;  ///< The route that creates the project and starts its run.
  bool reviewed;
};

constexpr Mode MODES[] = {
    {"serial", "create", false},
    {"parallel", "create-parallel", false},
    {"serial, reviewed", "create", true},
    {"parallel, reviewed", "create-parallel", true},
};

/// What the user sends at random moments, pauses the likeliest; and what gets the run going again.
constexpr std::string_view INTERRUPTIONS[] = {"pause", "pause", "stop", "restart", "start-execution", "resume"};
constexpr std::string_view GOING_ON[] = {"resume", "start-execution", "restart"};
/// What the user may send while a review waits, before confirming it.
constexpr std::string_view DURING_REVIEW[] = {"pause", "resume", "start-execution"};

/// The after-coder check runs the project's tests, and each milestone's acceptance its end-to-end tests, which take
/// a moment. Each records its process id beside the project's folder.
constexpr const char* RECORDED_CHECK = R"(echo $$ >>"$(pwd).checks"; exec sleep {})";

/// Waits for the test to make the file beside the project's folder that says that the project is set up.
constexpr const char* AWAIT_SET_UP = R"(until [ -e "$(pwd).set-up" ]; do sleep 0.02; done)";

/// A start that there is nothing to start on yet is refused, with this.
constexpr std::string_view NO_PLAN =
    "项目还没有开发计划（没有 .delvare/feature-list.json），请先生成功能列表，再开始执行";

const test::ScriptedModel::Script PASSING_EVALUATION = [](const Json&) {
  return test::ModelAnswer::text(R"({"passed": true, "score": 90})");
};

/// About `steps` × 50 ms of work, told of as a busy CLI does, so that a pause cuts it short.
CliTurn working(int steps) {
  CliTurn turn;
  for (int step = 0; step < steps; ++step) turn.print(R"({"type": "tool_progress"})"_j).shell("sleep 0.05");
  return turn;
}

/// The id of the feature that the prompt on standard input is about.
constexpr const char* FEATURE_OF_PROMPT = R"(id=$(sed -n 's/.*正在处理 Feature #\([0-9]*\).*/\1/p'))";

/// A coding session that reads the list as it begins, and writes back its own copy of it, with its feature passing,
/// as it ends: whatever the list gained meanwhile, such as the completion of another agent's feature, is gone from the
/// file again. Features take up to 0.2 s more or less than each other, so that parallel agents end apart.
CliTurn coding_turn() {
  return CliTurn()
      .shell(fmt::format("{}; cp .delvare/feature-list.json .delvare/copy-$id", FEATURE_OF_PROMPT))
      .then(working(4))
      .shell(
          fmt::format(R"({}; sleep 0.$((id % 3)); )"
                      R"(sed -i "/\"id\": $id,/,/\"passes\"/ s/\"passes\": false/\"passes\": true/" .delvare/copy-$id)"
                      R"( && mv .delvare/copy-$id .delvare/feature-list.json)",
                      FEATURE_OF_PROMPT));
}

/// A coding session on a feature of milestone "b", which is at work until the review of "a" has begun, or "a" has
/// passed, for at most about 5 s, and then as any other: where agents work in parallel, that review holds its CLI.
CliTurn coding_turn_after_a() {
  CliTurn turn;
  for (int step = 0; step < 100; ++step) {
    turn.print(R"({"type": "tool_progress"})"_j)
        .shell(R"(grep -q '"a"' .delvare/milestone-status.json 2>/dev/null || sleep 0.05)");
  }
  return turn.then(coding_turn());
}

/// Four features in the milestones "a" and "b", with tests after each feature and for each milestone.
CliTurn initializer_turn() {
  test::Plan plan(4);
  const Json flow = {{"type", "e2e"}, {"test_file", "e2e/flow.spec.ts"}, {"description", "flow"}};
  plan.add_milestone("a", {1, 2})["smoke_tests"] = Json::array({flow});
  plan.add_milestone("b", {3, 4})["smoke_tests"] = Json::array({flow});
  plan.meta["runtime_services"] = Json::array();
  plan.meta["verification"]["test_command"] = {"sh", "-c", fmt::format(RECORDED_CHECK, "0.5")};
  return CliTurn()
      .shell(AWAIT_SET_UP)
      .then(working(4))
      .write("playwright.config.ts", "")
      .write("e2e/flow.spec.ts", "")
      .then(plan.as_turn());
}

/// How an event tells of the course of a run, if it does.
std::optional<std::string> telling(const Json& entry) {
  const std::string type = json::text(entry, "type");
  const Json& data = json::at(entry, "data");
  if (text::is_one_of(type, {"status", "error"})) return fmt::format("{} {}", type, json::display(data));
  if (text::is_one_of(type, {"features_completed", "session_end"})) {
    return fmt::format("{} {}", type,
                       json::compact(json::at(data, type == "session_end" ? "features_completed" : "features")));
  }
  if (text::is_one_of(type, {"session_start", "force_stop", "retry_exhausted"})) return type;
  if (type == "feature_locked" || type.starts_with("milestone") || type.starts_with("validation")) {
    // What it is about: a feature, or a milestone's domain.
    for (const char* key : {"feature_id", "milestone_domain", "milestone"}) {
      if (json::is_set(data, key)) return fmt::format("{} {}", type, json::display(data, key));
    }
    return type;
  }
  return std::nullopt;
}

struct Finding {
  std::string kind;
  std::string detail;
};

/// A request to the project's route, and its answer.
struct Sent {
  std::string route;
  std::string clock;  ///< The local time, as agent.log tells it.
  Clock::duration at;
  Json reply;
  std::size_t events_before;  ///< How many events agent.log held as it was sent.
  std::size_t events_after;   ///< And once it was answered.
  bool started = false;       ///< Whether it was to get the run going, and was taken.
};

struct Observation {
  bool developing = false;  ///< Whether the project's development task runs.
  std::string status;
  std::size_t announcements = 0;  ///< The statuses and the errors that the runs have told so far.

  bool operator==(const Observation&) const = default;
};

/// One project, created as the trial's mode says, and a user who steers its run at random.
class Trial {
 public:
  /// The calls of the stand-in CLI from `first_call` on are this trial's.
  Trial(const test::ServerProcess& server, const test::FakeCli& cli, std::uint64_t seed, int first_call)
      : server_(server),
        cli_(cli),
        seed_(seed),
        mode_(MODES[seed % std::size(MODES)]),
        first_call_(first_call),
        next_call_(first_call),
        random_(seed) {}

  void run() {
    create_project();
    const int interruptions = std::uniform_int_distribution(1, 4)(random_);
    for (int i = 0; i < interruptions; ++i) interrupt_at_random();
    see_to_completion();
    check_outcome();
  }

  const std::vector<Finding>& findings() const { return findings_; }
  /// How many of the requests that steer the run came while a review waited.
  int sent_during_reviews() const { return sent_during_reviews_; }
  int next_call() const { return next_call_; }
  Clock::duration duration() const { return ended_ - began_; }

  /// What was found, and what was sent among the events that tell how the runs went, by the clock.
  std::string report() const {
    std::string report = fmt::format("Trial {} ({}), {:.1f} s; QUORVIN_TRIAL_SEED={} QUORVIN_TRIALS=1 replays it:\n",
                                     seed_, mode_.name, seconds(duration()), seed_);
    for (const Finding& finding : findings_) report += fmt::format("  FAULT {}: {}\n", finding.kind, finding.detail);
    std::vector<std::pair<std::string, std::string>> timeline;
    for (const Sent& sent : sent_) {
      timeline.emplace_back(sent.clock, fmt::format("{} -> {}", sent.route, json::compact(sent.reply)));
    }
    for (const Json& entry : events()) {
      if (auto told = telling(entry)) timeline.emplace_back(json::text(entry, "timestamp"), "  " + *told);
    }
    std::ranges::stable_sort(timeline, {}, &std::pair<std::string, std::string>::first);
    for (const auto& [clock, line] : timeline) {
      report += fmt::format("    {} {}\n", clock.substr(clock.find('T') + 1), line);
    }
    return report;
  }

 private:
  void create_project() {
    const std::string name = fmt::format("trial-{}", seed_);
    const Path folder = test::sandbox().root() / "trials";
    const Json created = server_
                             .post(fmt::format("/api/projects/{}", mode_.creation),
                                   {{"name", name},
                                    {"description", "A notebook"},
                                    {"path", mode_.creation == "create" ? folder / name : folder}})
                             .json();
    id_ = json::text(created, "project_id");
    dir_ = to_path(json::text(created, "path"));
    if (mode_.reviewed) post("config", {{"execution_mode", "milestone_review"}});
    began_ = Clock::now();
    test::write_file(beside_folder(".set-up"), "");
  }

  Path beside_folder(std::string_view suffix) const { return to_path(to_utf8(dir_) + std::string(suffix)); }

  Json post(std::string_view route, const Json& body = {}) const {
    return server_.post(fmt::format("/api/projects/{}/{}", id_, route), body).json();
  }

  std::vector<Json> events() const { return test::read_json_lines(dir_ / ".delvare/agent.log"); }

  template <std::size_t N>
  std::string pick(const std::string_view (&choices)[N]) {
    return std::string(choices[std::uniform_int_distribution<std::size_t>(0, N - 1)(random_)]);
  }

  /// For a random time, as the stimulus.
  void wait_up_to(Duration longest) {
    std::this_thread::sleep_for(Duration(std::uniform_int_distribution<Duration::rep>(0, longest.count())(random_)));
  }

  void note(std::string kind, std::string detail) { findings_.push_back({std::move(kind), std::move(detail)}); }

  void interrupt_at_random() {
    wait_up_to(800ms);
    if (std::bernoulli_distribution()(random_)) answer_checkpoints();
    const std::string interruption = pick(INTERRUPTIONS);
    send(interruption);
    if (interruption == "pause" || interruption == "stop") {
      wait_up_to(400ms);
      send(pick(GOING_ON));
    }
  }

  /// False when the route refused to act. It does so while a milestone waits for the user to confirm it, which the
  /// user then does, as its checkpoint asks, and asks the route again.
  bool send(const std::string& route) {
    const std::vector<Json> before = events();
    if (waiting_review(before)) ++sent_during_reviews_;
    const std::size_t events_before = before.size();
    const std::string clock = time::local_iso();
    const Json reply = post(route);
    const bool is_start = text::is_one_of(route, GOING_ON);
    const bool taken =
        reply == Json{{"ok", true}} || (route == "start-execution" && json::at(reply, "success") == true);
    sent_.push_back({route, clock, Clock::now() - began_, reply, events_before, events().size(), is_start && taken});
    if (text::is_one_of(route, {"resume", "start-execution"})) observe();  // Where a review waits, it holds the run.
    if (taken) return true;

    const std::string pending = json::text(json::at(reply, "triggered_milestone"), "domain");
    if (json::at(reply, "milestone_pending") != true) {
      note("odd reply", fmt::format("{} answered {}", route, json::compact(reply)));
    } else if (pending == awaiting_review()) {
      confirm(pending);
      return send(route);
    } else if (!observe().developing) {  // A run that goes on accepts the milestone; one that has ended leaves it.
      note("pending refusal", fmt::format("{} at {:.3f} s answered {}, for a milestone that no run goes on to accept",
                                          route, seconds(sent_.back().at), json::compact(reply)));
    }
    return false;
  }

  /// The milestone whose review has begun and has not been confirmed yet; empty for none.
  std::string awaiting_review() const {
    const auto text = files::try_read_text(dir_ / ".delvare/milestone-status.json");
    return json::text(json::try_parse(text.value_or("")).value_or(Json()), "pending_review_domain");
  }

  /// Also answers each checkpoint of that milestone that has been shown.
  void confirm(const std::string& domain) {
    const std::vector<Json> log = events();
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (checkpoint_domain(log[i]) == domain) answered_.insert(i);
    }
    const std::string clock = time::local_iso();
    const Json reply = post("milestone/resume", {{"milestone_domain", domain}});
    sent_.push_back({"milestone/resume " + domain, clock, Clock::now() - began_, reply, log.size(), events().size()});
  }

  /// Confirms each milestone that a checkpoint has shown and no confirmation has answered yet. Whether there was one.
  bool answer_checkpoints() {
    const std::vector<Json> log = events();
    bool answered = false;
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (!checkpoint_domain(log[i]) || answered_.contains(i)) continue;
      confirm(*checkpoint_domain(log[i]));
      answered = true;
    }
    return answered;
  }

  static std::optional<std::string> checkpoint_domain(const Json& entry) {
    if (json::text(entry, "type") != "milestone_checkpoint") return std::nullopt;
    return json::text(json::at(entry, "data"), "milestone_domain");
  }

  /// The milestone whose review this log shows waiting for the user, if one does: its checkpoint was followed by the
  /// run's "paused", unless `paused_yet` is false, and neither a confirmation nor a stop or a restart has come since
  /// its review may have begun, which was after the last event of its acceptance before the checkpoint, nor a
  /// confirmation of its milestone at any time.
  std::optional<std::string> waiting_review(const std::vector<Json>& log, bool paused_yet = true) const {
    for (std::size_t i = 0; i < log.size(); ++i) {
      const auto domain = checkpoint_domain(log[i]);
      if (!domain) continue;
      const auto status = std::ranges::find(log.begin() + static_cast<std::ptrdiff_t>(i), log.end(), Json("status"),
                                            [](const Json& entry) { return json::at(entry, "type"); });
      if (paused_yet && (status == log.end() || json::at(*status, "data") != "paused")) continue;
      std::size_t began = 0;
      for (std::size_t j = i; j-- > 0;) {
        if (json::text(json::at(log[j], "data"), "milestone") == *domain) {
          began = j + 1;
          break;
        }
      }
      const bool ended = std::ranges::any_of(sent_, [&](const Sent& sent) {
        return sent.route == "milestone/resume " + *domain ||
               (sent.events_after > began &&
                (sent.route.starts_with("milestone/resume") || text::is_one_of(sent.route, {"stop", "restart"})));
      });
      if (!ended) return domain;
    }
    return std::nullopt;
  }

  /// Also notes a status other than "paused" while a review waits, as the log read before it shows.
  Observation observe() {
    const std::vector<Json> log = events();
    const auto review = waiting_review(log);
    const Json tasks = server_.get("/api/system/processes").json()["tasks"];
    const bool developing = std::ranges::any_of(tasks, [&](const Json& task) {
      return json::at(task, "project_id") == id_ && json::at(task, "task_type") == "dev" &&
             text::is_one_of(json::text(task, "state"), {"starting", "running", "interrupting"});
    });
    // Read after the task, whose end comes after the run's last status.
    const std::string status = json::text(server_.get("/api/projects/" + id_).json(), "status");
    if (review && status != "paused" && held_reviews_noted_.insert(*review).second) {
      note("not held for review", fmt::format("the run was \"{}\" at {:.3f} s, while the review of {} waited", status,
                                              seconds(Clock::now() - began_), *review));
    }
    const auto announcements = std::ranges::count_if(log, [](const Json& entry) {
      return text::is_one_of(json::text(entry, "type"), {"status", "error", "api_error"});
    });
    return {developing, status, static_cast<std::size_t>(announcements)};
  }

  /// Until the run's status or its task changes, a run tells its status, or it shows a checkpoint.
  bool await_change(const Observation& before) {
    if (test::eventually([&] {
          std::this_thread::sleep_for(20ms);  // The tasks' route logs each request.
          return observe() != before || shows_checkpoint();
        })) {
      return true;
    }
    note("stuck", fmt::format("the run stayed \"{}\"{}", before.status, before.developing ? ", its task running" : ""));
    return false;
  }

  bool shows_checkpoint() const {
    const std::vector<Json> log = events();
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (checkpoint_domain(log[i]) && !answered_.contains(i)) return true;
    }
    return false;
  }

  /// Confirms each checkpoint, resumes a paused run, and starts one that has ended, until a run has completed.
  void see_to_completion() {
    constexpr int MOST_STEPS = 40;
    for (int step = 0; step < MOST_STEPS; ++step) {
      if (waiting_review(events(), false) && std::bernoulli_distribution(0.75)(random_)) {
        wait_up_to(300ms);
        send(pick(DURING_REVIEW));
      }
      const Observation now = observe();
      const bool confirmed = answer_checkpoints();
      if (now.developing) {
        if (now.status == "paused" && !confirmed) send("resume");
        if (!await_change(now)) return;
        continue;
      }
      if (now.status == "completed") return;
      judge_end(now.status);
      if (!send(pick(GOING_ON))) send("start-execution");
      if (!await_change(now)) return;
    }
    note("stuck", fmt::format("the run had not completed after {} steps", MOST_STEPS));
  }

  /// For a run that has ended short of completion: whether what was sent last explains that. A pause or a stop does;
  /// a start that was taken after it doesn't, unless a limit of the retries paused the run that it began.
  void judge_end(const std::string& status) {
    const std::vector<Json> log = events();
    std::optional<Sent> start;
    for (std::size_t i = judged_; i < sent_.size(); ++i) {
      if (text::is_one_of(sent_[i].route, {"pause", "stop"})) start.reset();
      if (sent_[i].started) start = sent_[i];
    }
    judged_ = sent_.size();

    if (status == "failed") {
      const auto error = std::ranges::find_if(log.rbegin(), log.rend(), [](const Json& entry) {
        return text::is_one_of(json::text(entry, "type"), {"error", "api_error", "validation_failed"});
      });
      // A start before the initializer has written the plan, or a plan that its CLI was ended in the middle of.
      const bool explained = error != log.rend() &&
                             (json::at(*error, "data") == NO_PLAN || json::at(*error, "type") == "validation_failed");
      if (!explained) note("failed", error == log.rend() ? "without an error" : json::compact(*error));
      return;
    }
    if (!start) return;

    const std::string told =
        fmt::format("{} at {:.3f} s answered {}", start->route, seconds(start->at), json::compact(start->reply));
    const auto after = log | std::views::drop(start->events_before);
    const bool began = std::ranges::any_of(after, [](const Json& entry) {
      return json::at(entry, "type") == "status" &&
             text::is_one_of(json::text(entry, "data"), {"running", "initializing"});
    });
    const bool limited =
        std::ranges::any_of(after, [](const Json& entry) { return json::at(entry, "type") == "retry_exhausted"; });
    if (!began) {
      note("lost start", fmt::format("{}, yet no run began, and the run ended \"{}\"", told, status));
    } else if (!limited) {
      note("ended by itself", fmt::format("{}, and the run that it began ended \"{}\" unbidden", told, status));
    }
  }

  void check_outcome() {
    ended_ = Clock::now();
    std::map<std::int64_t, int> told;
    for (const Json& entry : events()) {
      if (json::at(entry, "type") != "features_completed") continue;
      for (const Json& id : json::array(json::at(entry, "data"), "features")) ++told[json::as_integer(id).value_or(0)];
    }
    const Path list = dir_ / ".delvare/feature-list.json";
    const Json features = files::exists(list) ? test::read_json(list) : Json::array();
    if (features.size() != 4) note("left incomplete", fmt::format("the list holds {} features", features.size()));
    for (const Json& feature : features) {
      if (json::at(feature, "passes") != true || json::at(feature, "status") != "completed" ||
          !json::is_set(feature, "completed_at")) {
        note("left incomplete", json::compact(feature));
      }
      const std::int64_t id = json::integer(feature, "id");
      if (told[id] != 1) {
        note("told wrongly", fmt::format("features_completed named feature {} {} times", id, told[id]));
      }
    }

    for (const test::CliCall& call : cli_.calls(first_call_)) {
      next_call_ = call.number + 1;
      if (call.cwd == dir_ && !test::ends(call.pid)) note("left running", fmt::format("the CLI {}", call.pid));
    }
    for (const Json& pid : test::read_json_lines(beside_folder(".checks"))) {
      if (!test::ends(pid.get<int>())) note("left running", fmt::format("the check {}", json::display(pid)));
    }
  }

  const test::ServerProcess& server_;
  const test::FakeCli& cli_;
  const std::uint64_t seed_;
  const Mode mode_;
  const int first_call_;
  int next_call_;
  std::mt19937_64 random_;
  std::string id_;
  Path dir_;
  Clock::time_point began_;
  Clock::time_point ended_;

  std::vector<Sent> sent_;
  std::size_t judged_ = 0;                    ///< Of sent_, those that an end of the run has been judged by.
  std::set<std::size_t> answered_;            ///< The checkpoints confirmed, by their place in agent.log.
  std::set<std::string> held_reviews_noted_;  ///< The milestones whose review was found not to hold the run.
  std::vector<Finding> findings_;
  int sent_during_reviews_ = 0;
};

TEST(Interruptions, AtRandomMomentsLeaveEveryRunToCompleteWithEachCompletionToldOnceAndNothingRunning) {
  test::FakeCli cli;
  cli.when(test::INITIALIZER_SESSION, initializer_turn());
  for (const int feature : {3, 4}) cli.when(fmt::format("正在处理 Feature #{}", feature), coding_turn_after_a());
  cli.when(test::CODING_SESSION, coding_turn());
  test::sandbox().stand_in("npx", fmt::format(RECORDED_CHECK, "0.2"));
  const test::ScriptedModel model(PASSING_EVALUATION);
  const test::ServerProcess server;
  model.select_in(server);

  std::map<std::string, int> faults;  ///< The number of trials that showed each kind.
  std::string reports;
  Clock::duration longest{};
  int sent_during_reviews = 0;
  const auto began = Clock::now();
  int next_call = 1;
  for (std::int64_t number = 0; number < SETTINGS.count; ++number) {
    Trial trial(server, cli, SETTINGS.first_seed + static_cast<std::uint64_t>(number), next_call);
    trial.run();
    next_call = trial.next_call();
    longest = std::max(longest, trial.duration());
    sent_during_reviews += trial.sent_during_reviews();
    std::set<std::string> kinds;
    for (const Finding& finding : trial.findings()) kinds.insert(finding.kind);
    for (const std::string& kind : kinds) ++faults[kind];
    if (!kinds.empty()) reports += trial.report();
  }

  std::cout << fmt::format(
      "{} trials from seed {} in {:.1f} s, the longest {:.1f} s, {} requests during reviews; "
      "faults: {}\n",
      SETTINGS.count, SETTINGS.first_seed, seconds(Clock::now() - began), seconds(longest), sent_during_reviews,
      json::compact(Json(faults)));
  EXPECT_TRUE(faults.empty()) << reports;
}

}  // namespace
}  // namespace quorvin
