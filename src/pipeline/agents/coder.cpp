#include "pipeline/agents/coder.h"

#include "base/text.h"
#include "core/logging/logger.h"
#include "pipeline/agents/agent_test_run.h"
#include "pipeline/agents/coder_prompts.h"
#include "pipeline/agents/prompt_templates.h"
#include "pipeline/stores/features/feature_lock.h"
#include "pipeline/stores/test_runs/test_history.h"
#include "workspace/guidance/claude_md.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.agents.coder");

constexpr int MAX_TEST_ATTEMPTS = 3;

agent::Prompt coder_prompt() {
  return {.system = read_prompt_template(CODER_PROMPT), .tools = {"Read", "Write", "Edit", "Bash", "Grep", "Glob"}};
}

/// What an agent has chosen to work on.
struct Claim {
  Features features;
  Selection selection;
  std::unique_ptr<FeatureLock::Hold> hold;  ///< Null when there was nothing to choose, or another agent came first.
};

Claim claim_next_feature(const Path& project_dir, const FeatureList& list, const CoderOptions& options) {
  const FeatureLock locks(project_dir, FeatureLock::REFRESH_INTERVAL, list.lock_kind());
  const auto list_lock = lock_file(list.file());
  // The locks are read first: a feature whose lock is gone by then shows as complete in the list.
  const FeatureIds locked = locks.locked_by_others(options.agent_id);

  Claim claim{.features = list.load()};
  claim.selection = options.parallel && options.milestone_domain
                        ? get_next_feature_for_parallel_agent(claim.features, locked, options.agent_id,
                                                              options.milestone_domain, options.passed_domains)
                        : get_next_feature_for_agent(claim.features, locked, options.agent_id,
                                                     options.parallel ? std::nullopt : options.milestone_domain);
  if (claim.selection.feature) claim.hold = locks.acquire(claim.selection.feature->id(), options.agent_id);
  return claim;
}

/// The work on one feature, whose lock is held.
class Session {
 public:
  Session(const AgentContext& context, const FeatureList& list, const Feature& feature, const std::string& agent_id)
      : context_(context), list_(list), feature_(feature), agent_id_(agent_id) {
    if (!feature.session_id().empty()) cli_session_ = feature.session_id();
  }

  CoderResult run(const agent::Prompt& prompt) {
    emit("feature_locked",
         {{"agent_id", agent_id_}, {"feature_id", feature_.id()}, {"description", feature_.description()}});
    list_.update_feature(feature_.id(), [](Feature& feature) { feature.set_status(FeatureStatus::in_progress); });

    const Attempt last = run_attempts(prompt);
    if (is_test() && last.number > 0) {
      persist_test_run_and_report(context_.project_dir, build_agent_test_run(feature_, last));
    }
    emit("feature_unlocked", {{"agent_id", agent_id_}, {"feature_id", feature_.id()}});
    if (last.passed) record_completion();

    result_.summary = last.text;
    result_.attempted_feature_id = feature_.id();
    return result_;
  }

 private:
  bool is_test() const { return text::is_one_of(feature_.category(), {"test", "e2e"}); }

  void emit(std::string_view type, Json data) const {
    if (context_.on_event) context_.on_event({{"type", type}, {"data", std::move(data)}});
  }

  Attempt run_attempts(const agent::Prompt& prompt) {
    const int max_attempts = is_test() ? MAX_TEST_ATTEMPTS : 1;
    Attempt last;
    while (!context_.should_stop()) {
      last = run_attempt(last.number + 1, prompt);
      // Also after a pause or a stop, which may have come as the CLI was finishing its turn: what it did then counts.
      last.passed = save_session_and_check();
      if (last.passed || last.number == max_attempts || context_.should_stop()) break;
      fix_test_failure(last.text);
    }
    return last;
  }

  Attempt run_attempt(int number, const agent::Prompt& prompt) {
    BashLog log;
    agent::RunnerOptions options = context_.runner_options("coder");
    options.session_id = cli_session_;
    options.on_event = [&](const Json& event) {
      log.observe(event);
      if (context_.on_event) context_.on_event(event);
    };

    agent::CLIAgentRunner runner(context_.runtime, std::move(options));
    std::string text = runner.run_persistent(prompt, context_.stop);
    cli_session_ = runner.session_id();
    count(runner.tokens_used(), runner.cost_usd());
    result_.cli_end = runner.unexpected_end();
    return {.number = number, .text = std::move(text), .commands = log.records()};
  }

  /// Whether the CLI has marked the feature complete. Throws when it has left the list damaged.
  bool save_session_and_check() const {
    list_.require_array();
    const auto saved = list_.update_feature(feature_.id(), [&](Feature& feature) {
      if (cli_session_) feature.set("session_id", *cli_session_);
    });
    return saved && saved->passes();
  }

  void fix_test_failure(const std::string& output) {
    AgentContext with_default_provider = context_;
    with_default_provider.provider_instance_id.reset();
    const FixResult fix = run_fix_session(with_default_provider, test_fix_message(feature_, output),
                                          feature_.category() == "e2e" ? "frontend-engineer" : "backend-engineer");
    count(fix.tokens_used, fix.cost_usd);
  }

  void count(std::int64_t tokens, double cost) {
    result_.tokens_used += tokens;
    result_.cost_usd += cost;
  }

  void record_completion() {
    result_.features_completed = {feature_.id()};
    list_.complete(feature_.id());
    try {
      workspace::generate_claude_md(context_.project_dir);
    } catch (const std::exception& error) {
      logger.warning("CLAUDE.md 更新失败: {}", error.what());
    }
  }

  const AgentContext& context_;
  const FeatureList& list_;
  const Feature& feature_;
  const std::string& agent_id_;

  std::optional<std::string> cli_session_;  ///< Each attempt resumes the conversation of the one before.
  CoderResult result_;
};

}  // namespace

CoderResult run_coder(const AgentContext& context, const FeatureList& list, const CoderOptions& options) {
  if (!list.exists()) return {.success = false, .summary = fmt::format("{} 不存在", list.file().filename())};
  agent::Prompt prompt = coder_prompt();

  const Claim claim = claim_next_feature(context.project_dir, list, options);
  const std::optional<Feature>& feature = claim.selection.feature;
  if (!feature) return {.summary = claim.selection.explanation};
  if (!claim.hold) {
    return {.summary = fmt::format("[{}] Feature #{} 已被其他 agent 锁定", options.agent_id, feature->id()),
            .attempted_feature_id = feature->id()};
  }

  prompt.message = session_message(context.project_dir, list, claim.features, claim.selection, options.agent_id);
  return Session(context, list, *feature, options.agent_id).run(prompt);
}

FixResult run_fix_session(const AgentContext& context, const std::string& message, const std::string& agent_type) {
  agent::Prompt prompt = coder_prompt();
  prompt.message = message;
  agent::CLIAgentRunner runner(context.runtime, context.runner_options(agent_type));
  runner.run(prompt, context.stop);
  return {runner.tokens_used(), runner.cost_usd()};
}

}  // namespace quorvin::pipeline
