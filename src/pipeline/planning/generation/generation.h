#pragma once

#include "pipeline/planning/generation/product_data.h"
#include "pipeline/planning/planning_job.h"

namespace quorvin::pipeline {

/// The making of one new plan: the steps that both generators take.
struct Generation {
  /// Has the coding CLI study the product data as an architect. Empty when that fails.
  std::string analyze() const;
  /// Tells the client that the analysis is over.
  void begin_generating() const;
  /// Saves it with the counts of its sources, and returns it as saved.
  Json save_summary(Json summary) const;
  /// Reports the cost, and gives the client's reply.
  Json conclude(std::size_t features_count, Json summary, const CostInfo& cost) const;

  void log_completion(std::size_t features_count, const CostInfo& cost) const;

  const PlanningJob& job;
  ProductData data;
  std::string hint;
};

// Each replaces the project's plan, and returns the client's reply.
Json generate_by_json_schema(Generation generation);
Json generate_by_tool_loop(Generation generation);

}  // namespace quorvin::pipeline
