#pragma once

namespace quorvin::os {

enum class Signal { interrupt, terminate };

/// From now on SIGINT and SIGTERM (on Windows: Ctrl-C alone) no longer end the process but wait to be picked up.
void catch_termination_signals();

/// Blocks until a caught signal has arrived.
Signal wait_for_termination_signal();
/// For a program that has an event loop to run instead.
bool has_termination_signal_arrived();

}  // namespace quorvin::os
