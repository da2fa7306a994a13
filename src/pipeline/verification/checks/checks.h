#pragma once

#include "pipeline/verification/checks/check.h"

// Every check of the gates, by the file that holds it. A check may throw; its row in stage_gate.cpp says how that is
// reported.
namespace quorvin::pipeline {

// plan_checks.cpp
void check_project_meta(Check& check);
void check_feature_list(Check& check);
void check_port_consistency(Check& check);
void check_first_milestone_scope(Check& check);

// compose_checks.cpp
void check_service_drift(Check& check);
void check_compose_ports(Check& check);
void check_compose_services(Check& check);

// build_checks.cpp
void check_dependency_files(Check& check);
void check_build_runnable(Check& check);
void check_build(Check& check);
void check_lint(Check& check);
void check_test(Check& check);

// security_checks.cpp
void check_gitignore(Check& check);
void check_sensitive_files(Check& check);
void check_security_patterns(Check& check);

// container_checks.cpp
void check_docker_images(Check& check);
void check_container_states(Check& check);
bool are_containers_running(const Check& check);

// smoke_checks.cpp
void check_milestone_smoke_tests(Check& check);
void check_runtime_smoke_tests(Check& check);

// e2e_checks.cpp
void check_e2e_tests(Check& check);

// checkpoint_checks.cpp
void check_checkpoint_urls(Check& check);
bool is_any_port_open(const Check& check);

}  // namespace quorvin::pipeline
