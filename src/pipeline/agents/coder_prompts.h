#pragma once

#include "pipeline/stores/features/feature_list.h"
#include "pipeline/stores/features/task_selection.h"

namespace quorvin::pipeline {

/// What each attempt of a session is told. `features` is the content of `list`, and `selection` has a feature.
std::string session_message(const Path& project_dir, const FeatureList& list, const Features& features,
                            const Selection& selection, std::string_view agent_id);

/// What the fix run is told after an attempt at a test feature has ended with this output.
std::string test_fix_message(const Feature& feature, std::string_view output);

}  // namespace quorvin::pipeline
