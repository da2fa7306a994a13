#pragma once

// What the tests of the os layer include. They are built for Windows too, where no other layer is.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "os/path.h"
#include "os/wait.h"

namespace quorvin {

using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

namespace test {

/// Long enough for a loaded machine under a sanitizer; only a failing test waits this long.
inline constexpr Duration PATIENCE = 60s;

/// Waits until the condition holds; false when it never does.
[[nodiscard]] bool eventually(const std::function<bool()>& condition);

/// The program of programs/os_child.cpp, which does what its arguments say.
Path child_program();

}  // namespace test
}  // namespace quorvin
