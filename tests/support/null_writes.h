#pragma once
// Writes that a file system cuts to nothing (write() answering 0 for a count above 0), as some
// user-space file systems answer when they are full.

#include <functional>

namespace vesk::test {

/// The exit code of `body` run in a forked child in which write() on every descriptor above 2 moves
/// nothing: 0 when it returned true, 1 when false, 128 + the signal that ended it (SIGALRM when it
/// had not returned after 5 s), or -1 where the system cannot filter its calls.
int run_with_writes_moving_nothing(const std::function<bool()>& body);

}  // namespace vesk::test
