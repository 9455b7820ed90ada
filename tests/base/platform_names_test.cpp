/*
 * Checks three platform helpers against the running system: a thread's name read back through
 * pthreads, a modification time set on a temporary file, and the data folders derived from
 * environment variables. Where the expected text differs between Apple and other systems, the
 * check branches on the platform.
 */
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/file_times.h"
#include "base/home_folders.h"
#include "base/thread_name.h"

namespace vesk {
namespace {

std::string own_thread_name() {
  char name[64] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) return "(unreadable)";
  return name;
}

TEST(ThreadName, AThreadNamesItselfCutToWhatTheSystemKeeps) {
  std::string seen;
  // The name is set and read inside a new thread, so the test runner's own thread keeps its name.
  // join orders the write to seen before the read below.
  std::thread t([&] {
    name_this_thread("helvix-material-loader");
    seen = own_thread_name();
  });
  t.join();
#if defined(__APPLE__)
  EXPECT_EQ(seen, "helvix-material-loader");
#else
  EXPECT_EQ(seen, "helvix-material");  // 15 bytes kept
#endif
}

TEST(ThreadName, AShortNameIsKeptWhole) {
  std::string seen;
  std::thread t([&] {
    name_this_thread("vesk58-pump");
    seen = own_thread_name();
  });
  t.join();
  EXPECT_EQ(seen, "vesk58-pump");
}

TEST(FileTimes, TheModificationTimeKeepsItsNanoseconds) {
  char path[] = "/tmp/vesk-file-times-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  // futimens takes the access time first and the modification time second; the unequal pairs show
  // which of the two comes back.
  const struct timespec times[2] = {{1700000000, 5}, {1700000123, 456789012}};
  ASSERT_EQ(::futimens(fd, times), 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  ::close(fd);
  ::unlink(path);
  const FileTime t = modified_time(st);
  EXPECT_EQ(t.seconds, 1700000123);
  EXPECT_EQ(t.nanoseconds, 456789012u);
}

TEST(HomeFolders, UserFilesLiveWhereTheSystemKeepsThem) {
  const char* old_home = std::getenv("HOME");
  // A later setenv may invalidate the pointer getenv returned, so the old value is copied before
  // HOME is changed.
  const std::string saved = old_home != nullptr ? old_home : "";
  ::setenv("HOME", "/Users/ann", 1);
  ::setenv("XDG_DATA_HOME", "/x/data", 1);
  const std::string data = xdg_data_folder();
  const std::string samples = samples_folder();
  ::unsetenv("XDG_DATA_HOME");
  if (old_home != nullptr) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
#if defined(__APPLE__)
  EXPECT_EQ(data, "/Users/ann/Library/Application Support");
  EXPECT_EQ(samples, "/Users/ann/Library/Application Support/Tonmarra/samples");
#else
  EXPECT_EQ(data, "/x/data");
  EXPECT_EQ(samples, "/x/data/Tonmarra/samples");
#endif
}

}  // namespace
}  // namespace vesk
