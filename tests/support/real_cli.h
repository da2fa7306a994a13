#pragma once

namespace quorvin::test {

/// Makes the sandbox's `claude` the real coding CLI that tools/setup has installed, without retries of its own, and
/// declares the sandbox a throw-away machine, on which it runs as root too. Select a ScriptedModel for it to talk to.
void use_real_cli();

}  // namespace quorvin::test
