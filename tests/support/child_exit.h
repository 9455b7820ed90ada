#pragma once
// The end of a death test's child that made files of its own. A "threadsafe" death test's child runs
// the test again from its start, so a folder or file the test makes before its EXPECT_EXIT is made
// again, under the child's own name, and std::_Exit skips every destructor: the child takes its own
// away before it ends, or each run leaves one behind in the temporary folder.

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vesk::test {

[[noreturn]] inline void exit_removing(const std::filesystem::path& made, int code) {
  std::error_code ignored;
  std::filesystem::remove_all(made, ignored);
  std::_Exit(code);
}

}  // namespace vesk::test
