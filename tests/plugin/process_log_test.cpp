#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/files/user_folders.h"
#include "host/log/host_log.h"
#include "plugin/process_log.h"
#include "alloc_counter.h"
#include "open_descriptors.h"
#include "null_writes.h"
#include "child_exit.h"

namespace vesk::plugin {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("vesk58-log-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

// A clock set before 1970 (a machine without a working clock battery, a hand-set date) still gives
// stamps of the right second with a fraction of six digits.
TEST(ProcessLog, TimeStampsBefore1970KeepTheirSecondAndFraction) {
  using std::chrono::system_clock;
  using std::chrono::microseconds;
  EXPECT_EQ(log_time_stamp(system_clock::time_point(microseconds(0))), "1970-01-01T00:00:00.000000Z");
  EXPECT_EQ(log_time_stamp(system_clock::time_point(microseconds(1'500'000))), "1970-01-01T00:00:01.500000Z");
  EXPECT_EQ(log_time_stamp(system_clock::time_point(microseconds(-1))), "1969-12-31T23:59:59.999999Z");
  EXPECT_EQ(log_time_stamp(system_clock::time_point(microseconds(-101'058'508'542'739))),
            "1966-10-19T08:11:31.457261Z");
}

// A stamp is arithmetic: it allocates nothing and takes no C library lock, so a line written at a
// process's end is never held by a thread inside the time-zone code (here one reading TZ's file, a FIFO
// nobody writes; the child is ended by its alarm if the line waits for it).
TEST(ProcessLog, TimeStampsAllocateNothingAndTakeNoTimeZoneLock) {
  char buf[kLogStampChars];
  {
    test::AllocationScope scope;
    const std::size_t n = log_time_stamp_chars(std::chrono::system_clock::time_point(std::chrono::microseconds(1'500'000)), buf);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(std::string(buf, n), "1970-01-01T00:00:01.500000Z");
  }
  TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(5);
    ::setenv("HOME", dir.path.c_str(), 1);
    if (!open_host_log()) ::_exit(2);
    const std::string fifo = (dir.path / "tz").string();
    if (::mkfifo(fifo.c_str(), 0600) != 0) ::_exit(3);
    ::setenv("TZ", fifo.c_str(), 1);
    std::thread([] { ::tzset(); }).detach();  // holds the time-zone lock while it waits on the FIFO
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    log_line_ending(LogLevel::Error, "probe", "a line at the end");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (WIFSIGNALED(status) ? "the line waited" : "set-up failed");
}

TEST(ProcessLog, FilterDirectives) {
  const auto f = parse_log_filter("info,zintra_yoln=off");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->level_for("zintra_plugin_host::vst3"), LogLevel::Info);
  EXPECT_EQ(f->level_for("zintra_yoln"), LogLevel::Off);
  EXPECT_EQ(f->level_for("zintra_yoln::server"), LogLevel::Off);
  EXPECT_EQ(parse_log_filter("debug")->default_level, LogLevel::Debug);
  EXPECT_FALSE(parse_log_filter("loud"));
  EXPECT_FALSE(parse_log_filter("a=loud"));
  EXPECT_FALSE(parse_log_filter(""));
}

TEST(ProcessLog, RotatesOnlyAboveTheLimit) {
  TempDir dir;
  const fs::path log = dir.path / "host.log";
  std::ofstream(log) << std::string(100, 'x');
  std::ofstream(dir.path / "host.log.1") << "old";
  EXPECT_FALSE(rotate_log(dir.path.string(), "host.log", 100));
  EXPECT_TRUE(fs::exists(log));
  EXPECT_TRUE(rotate_log(dir.path.string(), "host.log", 99));
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(fs::file_size(dir.path / "host.log.1"), 100u);
  EXPECT_FALSE(rotate_log(dir.path.string(), "missing.log", 0));
  // A link in place of the log is never followed.
  fs::create_symlink(dir.path / "host.log.1", log);
  EXPECT_FALSE(rotate_log(dir.path.string(), "host.log", 0));
}

// Two processes start together: the first holds the folder while it sets its log aside and opens
// a new one; the second then finds the new log small. Unlocked, the second removed the log the
// first had set aside (the previous session's) and moved the first's new one.
TEST(ProcessLog, AProcessStartingWhileAnotherRotatesLeavesItsLogsAlone) {
  TempDir dir;
  const std::string folder = dir.path.string();
  std::ofstream(dir.path / "host.log") << "previous session " << std::string(100, 'x');
  const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const pid_t second = ::fork();
  ASSERT_GE(second, 0);
  if (second == 0) {
    ::close(held);  // the lock belongs to the first: an inherited copy would hold it for ever
    ::_exit(open_rotated_log(folder, "host.log", 99) >= 0 ? 0 : 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the second waits for the folder
  EXPECT_TRUE(rotate_log(folder, "host.log", 99));
  std::ofstream(dir.path / "host.log") << "first";
  ::close(held);
  int status = 0;
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string aside, current;
  std::getline(std::ifstream(dir.path / "host.log.1"), aside);
  std::getline(std::ifstream(dir.path / "host.log"), current);
  EXPECT_EQ(aside.substr(0, 16), "previous session");
  EXPECT_EQ(current, "first");
}

// A log folder whose path leaves less room than the log's names take: the log is opened by its
// name inside the folder, so it must be set aside the same way, or it grows run after run.
TEST(ProcessLog, ALogInAFolderNearThePathLimitIsSetAsideWhenLarge) {
  TempDir top;
  std::string folder = top.path.string();
  while (folder.size() + 2 <= 4090) {
    folder += "/" + std::string(std::min<std::size_t>(200, 4090 - folder.size() - 1), 'd');
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  }
  ASSERT_EQ(folder.size(), 4090u);  // folder + "/host.log" is longer than a path may be
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  const int old = ::openat(dir, "host.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(old, 0);
  const std::string previous(200, 'x');
  ASSERT_EQ(::write(old, previous.data(), previous.size()), 200);
  ::close(old);

  const int fd = open_rotated_log(folder, "host.log", 99);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct stat aside {}, now {};
  const bool set_aside = ::fstatat(dir, "host.log.1", &aside, AT_SYMLINK_NOFOLLOW) == 0;
  const bool current = ::fstatat(dir, "host.log", &now, AT_SYMLINK_NOFOLLOW) == 0;
  // Removed by name in the folder: a removal by path cannot reach them.
  ::unlinkat(dir, "host.log", 0);
  ::unlinkat(dir, "host.log.1", 0);
  ::close(dir);
  ASSERT_TRUE(set_aside) << "a log of 200 bytes over a limit of 99 was never set aside";
  EXPECT_EQ(aside.st_size, 200);
  ASSERT_TRUE(current);
  EXPECT_EQ(now.st_size, 0);
}

// A FIFO in the log's place, with no reader: the open fails at once instead of holding the host's
// loading thread (the child is ended by its alarm if it waits).
TEST(ProcessLog, AFifoInTheLogsPlaceIsRefusedWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path / "host.log").c_str(), 0600), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(5);
    ::_exit(open_rotated_log(dir.path.string(), "host.log", 99) < 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (WIFSIGNALED(status) ? "it waited" : "it opened");
}

// A FIFO in the log's place that a reader holds open: the open succeeds, and the check that follows
// refuses it and keeps no descriptor.
TEST(ProcessLog, AFifoWithAReaderInTheLogsPlaceIsRefused) {
  TempDir dir;
  const std::string fifo = (dir.path / "host.log").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int probe = ::dup(reader);  // the lowest free descriptor now
  ASSERT_GE(probe, 0);
  ::close(probe);
  EXPECT_LT(open_rotated_log(dir.path.string(), "host.log", 99), 0);
  const int next = ::dup(reader);
  EXPECT_EQ(next, probe) << "the refused descriptor was kept";
  ::close(next);
  ::close(reader);
}

TEST(ProcessLog, CappedWriterCutsTheLastLineAndWritesTheNoticeOnce) {
  TempDir dir;
  const fs::path path = dir.path / "capped.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  CappedWriter w(fd, 10);
  EXPECT_TRUE(w.write("12345678"));
  EXPECT_TRUE(w.write("abcdef"));
  EXPECT_TRUE(w.write("dropped"));
  ::close(fd);
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "12345678ab" + std::string(kLogCapNotice));
}

// A write answered with 0 drops the line (the background writer goes on to the next) and spends no
// budget, instead of retrying it for ever.
TEST(ProcessLog, CappedWriterDropsALineAWriteMovesNothingOf) {
  TempDir dir;
  const int fd = ::open((dir.path / "host.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const int code = test::run_with_writes_moving_nothing([&] {
    CappedWriter writer(fd, 1 << 20);
    return !writer.write("a line\n") && writer.budget_left() == (1u << 20);
  });
  ::close(fd);
  if (code < 0) GTEST_SKIP() << "no system call filter here";
  EXPECT_EQ(code, 0) << "128 + " << SIGALRM << " is the alarm: the write was retried for ever";
}

// The set-up running out of memory at each of its allocations in turn leaves the process without a
// log, keeps no descriptor, and a later entry (of this process or another) does not wait.
// In a child process of its own (the log is set up once per process): the nth allocation of the
// set-up fails; then another entry must come back within five seconds, and no descriptor is left
// over but the file of a log that runs.
void set_up_failing_at(std::size_t nth, const std::string& home) {
  ::setenv("HOME", home.c_str(), 1);
  const int before = test::open_descriptor_count();
  bool fired = false;
  try {
    const test::LargeAllocationFailure short_of_memory(1, nth);
    (void)open_host_log();
    fired = short_of_memory.fired();
  } catch (const std::bad_alloc&) {
    fired = true;
  }
  if (!fired) test::exit_removing(home, 3);  // the sweep has passed the last allocation
  const int kept = test::open_descriptor_count() - before;
  // A log that was set up before the failure keeps its file for the process; nothing else stays.
  const bool logging = log_enabled(LogLevel::Error, "zintra_plugin_host::log");
  if (kept != (logging ? 1 : 0)) test::exit_removing(home, 1);
  std::signal(SIGALRM, [](int) { std::_Exit(2); });
  ::alarm(5);
  (void)open_host_log();
  ::alarm(0);
  test::exit_removing(home, 0);
}

TEST(ProcessLogDeathTest, ASetUpShortOfMemoryKeepsNoDescriptorAndNoLaterEntryWaits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (std::size_t nth = 1; nth < 200; ++nth) {
    const std::string home = (std::filesystem::temp_directory_path() / ("log-oom-" + std::to_string(::getpid()) + "-" + std::to_string(nth))).string();
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    bool past_the_end = false;
    EXPECT_EXIT(set_up_failing_at(nth, home), [&](int status) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return past_the_end = true;
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }, "") << "allocation " << nth << " failing (exit 1: a descriptor kept; exit 2: the next entry waited)";
    std::filesystem::remove_all(home);
    if (past_the_end || HasFailure()) break;
  }
}

// An editor that asks the bundle for the socket's port before either format's entry ran still gets
// the process log set up first: its file is there when the port comes back. In a child process
// of its own, where the bundle's log was never opened.
TEST(ProcessLogDeathTest, TheSocketsPortExportOpensTheLogWhenNoEntryRanFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path so = fs::path(VESK_BUNDLE_UI).parent_path().parent_path() / "x86_64-linux" / "Vesk58.so";
  // A build of the test programs alone (the sanitizer runs) has no bundle; the full build does.
  if (!fs::exists(so)) GTEST_SKIP() << "no bundle in this build: " << so;
  TempDir dir;
  EXPECT_EXIT(
      {
        ::setenv("HOME", dir.path.c_str(), 1);
        void* bundle = ::dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (bundle == nullptr) test::exit_removing(dir.path, 2);
        const auto port = reinterpret_cast<std::uint16_t (*)()>(::dlsym(bundle, "zintra_plugin_yoln_port"));
        if (port == nullptr || port() == 0) test::exit_removing(dir.path, 3);
        test::exit_removing(dir.path, fs::exists(dir.path / "Library/Logs/DezizoVazodi/host.log") ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// A process whose log cannot be set up ("Library/Logs" under HOME is a file, so the log's folder
// cannot be made) runs without a log: later lines go nowhere, a page's refused request and a socket
// refusal among them, and nothing reaches the standard error stream, which a host may keep in a file
// of its own without bound. In a child process of its own (the log is set up once per process).
TEST(ProcessLogDeathTest, AProcessWithoutALogWritesNoLinesToStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  fs::create_directories(dir.path / "Library");
  std::ofstream(dir.path / "Library" / "Logs") << "not a folder";
  EXPECT_EXIT(
      {
        ::setenv("HOME", dir.path.c_str(), 1);
        const std::string caught = (dir.path / "stderr").string();
        if (std::freopen(caught.c_str(), "w", stderr) == nullptr) test::exit_removing(dir.path, 4);
        if (open_host_log()) test::exit_removing(dir.path, 2);
        for (int i = 0; i < 1000; ++i) {
          host::host_log(LogLevel::Error, "zintra_yoln::router", "handler error error=unknown method: plugin.bad");
          host::host_log(LogLevel::Warn, "yoln_socket", "yoln socket: handshake refused reason=token");
        }
        std::fflush(stderr);
        test::exit_removing(dir.path, fs::file_size(caught) == 0 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ProcessLog, FolderIsPerUserAndPrivate) {
  TempDir dir;
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home != nullptr ? old_home : "";
  ::setenv("HOME", dir.path.c_str(), 1);
  EXPECT_EQ(*host::files::logs_folder(), dir.path.string() + "/Library/Logs/DezizoVazodi");
  ::unsetenv("HOME");
  const auto fallback = host::files::logs_folder();  // from the user database, never the shared temporary folder
  if (fallback) {
    EXPECT_EQ(fallback->find(fs::temp_directory_path().string()), std::string::npos);
  }
  // The log is set up once per process: where an earlier test of this process (a whole program's run,
  // as the sanitizer runs make) set it up, this one cannot choose its folder. ctest runs it alone.
  if (log_enabled(LogLevel::Error, "zintra_plugin_host::vst3")) {
    if (old_home != nullptr) ::setenv("HOME", saved.c_str(), 1);
    GTEST_SKIP() << "the process log was set up by an earlier test of this process";
  }
  ::setenv("HOME", dir.path.c_str(), 1);
  ASSERT_TRUE(open_host_log());
  log_line(LogLevel::Info, "zintra_plugin_host::vst3", "hello", " k=v");
  log_line(LogLevel::Debug, "zintra_plugin_host::vst3", "hidden");
  // The host area's lines reach the same file through its default sink.
  host::host_log(LogLevel::Warn, "zintra_plugin_host::presets", "from the host area");
  host::host_log(LogLevel::Debug, "zintra_plugin_host::presets", "host debug hidden");
  flush_host_log();
  if (old_home != nullptr) ::setenv("HOME", saved.c_str(), 1);
  const fs::path folder = dir.path / "Library/Logs/DezizoVazodi";
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ifstream in(folder / "host.log");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("zintra-plugin host log opened pid="), std::string::npos);
  EXPECT_NE(text.find("zintra_plugin_host::vst3: hello k=v"), std::string::npos);
  EXPECT_NE(text.find(" WARN zintra_plugin_host::presets: from the host area\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos);
}

// A line feed or another control character in a field's text (a path of the user's, a host's name)
// stays inside its record, written as an escape: it cannot end the record early or start a line
// that reads as another record.
TEST(ProcessLogDeathTest, ControlCharactersInAFieldStayInsideTheirRecord) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  EXPECT_EXIT(
      {
        ::setenv("HOME", dir.path.c_str(), 1);
        if (!open_host_log()) test::exit_removing(dir.path, 2);
        log_line(LogLevel::Info, "zintra_plugin_host::pak", "sealed UI pack opened",
                 " path=/tmp/nl\n2027-01-01T00:00:00.000000Z ERROR forged: x\t\x01/ui.pak assets=5");
        flush_host_log();
        std::ifstream in(dir.path / "Library/Logs/DezizoVazodi/host.log");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("\n2027-01-01T00:00:00.000000Z ERROR forged") != std::string::npos) test::exit_removing(dir.path, 3);
        test::exit_removing(dir.path, text.find(" path=/tmp/nl\\n2027-01-01T00:00:00.000000Z ERROR forged: x\\t\\x01/ui.pak assets=5\n") !=
                           std::string::npos
                       ? 0
                       : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// This program's death tests leave nothing behind in the temporary folder: run again in a program of
// their own, whose temporary folder and home are new and empty, the folder is empty when they end.
TEST(ProcessLog, ItsDeathTestsLeaveNothingInTheTemporaryFolder) {
  if (std::getenv("VESK_LEFTOVER_RUN") != nullptr) GTEST_SKIP() << "the run under inspection";
  TempDir tmp, home;
  const std::string cmd = "VESK_LEFTOVER_RUN=1 TMPDIR=" + tmp.path.string() + " HOME=" + home.path.string() +
                          " /proc/" + std::to_string(::getpid()) + "/exe --gtest_filter='*DeathTest.*' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp.path)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::string names;
  for (const auto& n : left) names += " " + n;
  EXPECT_TRUE(left.empty()) << left.size() << " left behind:" << names;
}

}  // namespace
}  // namespace vesk::plugin
