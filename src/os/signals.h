#pragma once

namespace quorvin::os {

enum class Signal { interrupt, terminate, hangup };

/// From now on SIGINT and SIGTERM (on Windows: Ctrl-C alone) no longer end the process but wait to be picked up. With
/// `hangups`, SIGHUP too: a program that has no terminal of its own then ends in order when the one it came from
/// closes.
void catch_termination_signals(bool hangups = false);

/// Blocks until a caught signal has arrived.
Signal wait_for_termination_signal();
/// For a program that has an event loop to run instead.
bool has_termination_signal_arrived();

}  // namespace quorvin::os
