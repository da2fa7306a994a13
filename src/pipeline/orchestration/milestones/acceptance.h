#pragma once

#include "pipeline/orchestration/milestones/milestone.h"
#include "pipeline/orchestration/run.h"

namespace quorvin::pipeline {

/// Accepts a milestone whose features all pass: its services, the gate, the evaluation, the gate again, and in review
/// mode the user. What these find is reported, but only services that don't start keep it from passing; then false.
bool validate_milestone(const Run& run, const Milestone& milestone);

/// The same for the milestone that is triggered now, unless the run is paused or stopped: such a milestone is
/// accepted when the run goes on.
void accept_triggered_milestone(const Run& run);

/// The same for each milestone that is triggered, one after the other, including those whose last feature passed
/// while another was accepted. Ends when none is left, when one is kept open, or when the run is to pause or stop.
/// `after_each` follows every acceptance, whether it passed or not. A damaged feature list counts as empty.
void accept_triggered_milestones(const Run& run, const std::function<void()>& after_each = {});

/// For a run that ends paused or stopped: notes that the milestones which are triggered now, but for the one under
/// review, wait for the run to go on rather than for the user. Never throws.
void hold_back_triggered_milestones(const Run& run);

}  // namespace quorvin::pipeline
