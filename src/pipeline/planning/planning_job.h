#pragma once

#include "agent/runner/events.h"
#include "pipeline/planning/plan_log.h"
#include "pipeline/planning/planning_services.h"

namespace quorvin::pipeline {

struct PlanningCancelled : std::runtime_error {
  PlanningCancelled() : std::runtime_error("已取消") {}
};

/// What one or more calls of a model have used.
struct CostInfo {
  /// The model is that of the latest call that named one.
  CostInfo& operator+=(const CostInfo& call);

  std::int64_t tokens_used() const { return input_tokens + output_tokens; }

  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  double total_cost_usd = 0;  ///< 0 when nobody has reported it.
  std::string model;
  std::string provider = "claude";
};

/// One generation or one append: for whom it works, where it reports and what ends it.
struct PlanningJob {
  void emit(std::string_view type, Json data) const;

  bool stopped() const { return stop.stop_requested() || (should_stop && should_stop()); }
  void throw_if_stopped() const;

  /// Emits agent_stats, and returns the cost in dollars.
  double report_cost(const CostInfo& cost, std::string_view agent_type) const;
  /// Only logs a failure. `verb` is the log's word for what was done.
  void regenerate_claude_md(std::string_view verb) const;

  const PlanningServices& services;
  Path project_dir;
  std::string project_id;                           ///< May be empty.
  std::optional<std::string> provider_instance_id;  ///< None: the globally selected one.
  PlanLog log;
  agent::EventCallback on_event;
  std::stop_token stop;
  /// A further reason to stop, which has to be asked for: between the calls of a model, and while the CLI runs.
  std::function<bool()> should_stop;
};

}  // namespace quorvin::pipeline
