// The bundle's folders stay found while a host quits: the editor socket still answers its pages then.
#include <cstdlib>
#include <optional>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "host/files/user_folders.h"

namespace vesk::host::files {
namespace {

// The answers seen while the process ran, set by the test in its child process (never freed).
const std::optional<std::string>* g_folder_before = nullptr;
const std::string* g_ui_before = nullptr;

// Made when this program starts, before the library's own objects, so exit() ends it after them: as
// the editor socket's threads go on answering a page after exit() has ended a bundle's objects.
struct AfterExitCheck {
  ~AfterExitCheck() {
    if (g_folder_before == nullptr) return;
    const bool same = bundle_folder() == *g_folder_before && ui_folder_find() == *g_ui_before;
    ::_exit(same ? 0 : 1);
  }
};
const AfterExitCheck g_after_exit_check;

TEST(UserFoldersDeathTest, TheBundleFoldersOutliveExit) {
  ASSERT_TRUE(bundle_folder().has_value());
  EXPECT_EXIT(
      {
        g_folder_before = new std::optional<std::string>(bundle_folder());
        g_ui_before = new std::string(ui_folder_find());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vesk::host::files
