// The command-line tools run as a user runs them: an option they do not know, a file that cannot be
// written whole (a full disk, here a limit on the size of a file), a file beside the target that only
// looks like a temporary one, a MIDI file whose times run far too long.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manual_model/carried_file.h"

namespace {

namespace fs = std::filesystem;

struct Limits {
  rlim_t file_bytes = 0;     // the most a file may hold (0: no limit); the signal it sends is ignored
  rlim_t address_bytes = 0;  // the most memory the tool may map (0: no limit)
};

// status starts at -1, which does not read as a normal exit, and WEXITSTATUS means something only
// after one; a tool killed by a signal therefore matches no code.
struct Finished {
  int status = -1;  // the wait status
  std::string errors;
  bool exited_with(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// A folder of its own for one test, empty, removed with the test.
struct Scratch {
  fs::path dir;
  Scratch() {
    // The name holds a space and a two-byte UTF-8 letter, so the tests run under a path with both.
    // mkdtemp replaces the six X in place and needs a writable buffer. Tools work in the inner
    // folder, which keeps stderr.txt and the UI files out of the listings.
    std::string name = (fs::temp_directory_path() / "vesk tool runs \xc3\xa9.XXXXXX").string();
    dir = ::mkdtemp(name.data());
    fs::create_directory(dir / "work");
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path work() const { return dir / "work"; }
};

// A file that is missing or cannot be opened reads as an empty text, so names_in is what tells
// whether it exists.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs the tool in the scratch folder's work folder, its standard error kept beside that folder.
Finished run(const Scratch& s, std::vector<std::string> args, Limits limits = {}) {
  const fs::path errors = s.dir / "stderr.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_WRONLY);
    // A failed setup exits with 126 and a failed execv with 127, so neither is taken for the 0, 1
    // or 2 the tests expect. _exit keeps the child from flushing buffers copied from the test
    // process.
    if (err < 0 || null < 0 || ::dup2(err, 2) < 0 || ::dup2(null, 1) < 0 || ::chdir(s.work().c_str()) != 0) ::_exit(126);
    ::signal(SIGXFSZ, SIG_IGN);
    // The ignored signal and the limits both survive execv: a write past file_bytes then fails
    // with an error instead of killing the tool. The limit covers the tool's stderr file as well,
    // so its messages have to fit.
    if (limits.file_bytes != 0) {
      const rlimit r{limits.file_bytes, limits.file_bytes};
      ::setrlimit(RLIMIT_FSIZE, &r);
    }
    if (limits.address_bytes != 0) {
      const rlimit r{limits.address_bytes, limits.address_bytes};
      ::setrlimit(RLIMIT_AS, &r);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Finished f;
  ::waitpid(pid, &f.status, 0);
  f.errors = read(errors);
  return f;
}

fs::path ui_folder(const Scratch& s) {
  const fs::path ui = s.dir / "ui files";
  fs::create_directory(ui);
  write(ui / "vst.html", "<!doctype html><title>t</title>" + std::string(20000, 'x'));
  write(ui / "app.js", "console.log(1);\n");
  return ui;
}

// The tool may not use the target's name plus ".tmp" for a file of its own: that file is the
// user's and has to survive, and nothing else may be left beside the pack.
TEST(UiPackTool, LeavesAFileNamedLikeATemporaryOneAlone) {
  Scratch s;
  write(s.work() / "ui.pak.tmp", "someone's notes");
  const Finished f = run(s, {VESK_UI_PACK_TOOL, ui_folder(s).string(), "ui.pak"});
  EXPECT_TRUE(f.exited_with(0)) << f.errors;
  EXPECT_EQ(read(s.work() / "ui.pak.tmp"), "someone's notes");
  EXPECT_EQ(names_in(s.work()), (std::vector<std::string>{"ui.pak", "ui.pak.tmp"}));
}

TEST(UiPackTool, AWriteThatFailsSaysSoAndLeavesNoPartOfThePack) {
  Scratch s;
  write(s.work() / "ui.pak", "the pack before");
  // The html file alone is over 20,000 bytes against a limit of 4096. The old pack has to stay
  // whole, so the target may not be truncated before the new bytes are complete.
  const Finished f = run(s, {VESK_UI_PACK_TOOL, ui_folder(s).string(), "ui.pak"}, {.file_bytes = 4096});
  EXPECT_TRUE(f.exited_with(1)) << f.status;
  EXPECT_NE(f.errors.find("vesk_ui_pack: "), std::string::npos) << f.errors;
  EXPECT_EQ(names_in(s.work()), std::vector<std::string>{"ui.pak"});
  EXPECT_EQ(read(s.work() / "ui.pak"), "the pack before");
}

TEST(CarriedFile, LeavesAFileNamedLikeATemporaryOneAlone) {
  Scratch s;
  write(s.work() / "model.json.tmp", "someone's notes");
  EXPECT_TRUE(vesk::manual_model::write_carried_file(s.work() / "model.json", "{}\n"));
  EXPECT_EQ(read(s.work() / "model.json"), "{}\n");
  EXPECT_EQ(read(s.work() / "model.json.tmp"), "someone's notes");
}

TEST(CarriedFile, AWriteThatFailsLeavesNoPartFile) {
  Scratch s;
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  // This write happens in the test process itself, where the default action of SIGXFSZ would end
  // the whole run.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit drops. A process without privileges cannot raise its hard limit again, so
  // lowering that too would make the restore fail.
  const rlimit small{4096, before.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The result is kept and judged after the limit is restored, since whatever the test process
  // writes meanwhile falls under it too.
  const bool written = vesk::manual_model::write_carried_file(s.work() / "model.json", std::string(100000, ' '));
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(written);
  EXPECT_EQ(names_in(s.work()), std::vector<std::string>{});
}

TEST(UnicodeTablesTool, SaysWhyItCannotWriteAndLeavesNoPartFile) {
  Scratch s;
  write(s.work() / "a file", "");
  const Finished into_a_file = run(s, {VESK_UNICODE_TABLES_TOOL, "a file/tables.cpp"});
  EXPECT_TRUE(into_a_file.exited_with(1)) << into_a_file.status;
  EXPECT_NE(into_a_file.errors.find("cannot write"), std::string::npos) << into_a_file.errors;
  const Finished cut = run(s, {VESK_UNICODE_TABLES_TOOL, "tables.cpp"}, {.file_bytes = 65536});
  EXPECT_TRUE(cut.exited_with(1)) << cut.status;
  EXPECT_NE(cut.errors.find("cannot write tables.cpp"), std::string::npos) << cut.errors;
  EXPECT_EQ(names_in(s.work()), std::vector<std::string>{"a file"});
}

TEST(PlayTool, RefusesAnOptionItDoesNotKnowOrOneWithoutItsValue) {
  Scratch s;
  write(s.work() / "song.mid", "not played");
  // A misspelt option, a last option with no value and a number followed by a letter are all
  // refused with exit code 2, while the failed runs in the other tests give 1.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{VESK_PLAY_TOOL, "--mid", "song.mid", "--out", "out.wav"},
        std::vector<std::string>{VESK_PLAY_TOOL, "--out", "out.wav", "--midi"},
        std::vector<std::string>{VESK_PLAY_TOOL, "--out", "out.wav", "--block", "64x"}}) {
    const Finished f = run(s, args);
    EXPECT_TRUE(f.exited_with(2)) << args[1] << " " << args[2] << ": " << f.status;
    EXPECT_NE(f.errors.find("usage: vesk58_play"), std::string::npos) << f.errors;
  }
  EXPECT_EQ(names_in(s.work()), std::vector<std::string>{"song.mid"});
}

TEST(PlayTool, AWriteThatFailsSaysSoAndKeepsTheFileItWouldReplace) {
  Scratch s;
  write(s.work() / "out.wav", "the take before");
  const Finished f = run(s, {VESK_PLAY_TOOL, "--out", "out.wav"}, {.file_bytes = 1000 * 1024});
  EXPECT_TRUE(f.exited_with(1)) << f.status;
  EXPECT_NE(f.errors.find("cannot write out.wav"), std::string::npos) << f.errors;
  EXPECT_EQ(read(s.work() / "out.wav"), "the take before");
  EXPECT_EQ(names_in(s.work()), std::vector<std::string>{"out.wav"});
}

TEST(PlayTool, RefusesAMidiFileOfDaysWithAMessageAndNoCrash) {
  Scratch s;
  // One track: the slowest tempo, a note on, and its note off 2^28 - 1 ticks later (about 543 days).
  std::string track = {'\x00', '\xFF', '\x51', '\x03', '\xFF', '\xFF', '\xFF', '\x00', '\x90', 60, 100,
                       '\xFF', '\xFF', '\xFF', '\x7F', '\x80', 60, 0, '\x00', '\xFF', '\x2F', '\x00'};
  // The explicit lengths keep the zero bytes, at which a plain literal would end. The header gives
  // format 0, one track and 0x60 = 96 ticks a quarter note, so the note lasts (2^28 - 1) / 96
  // quarters of 16.777215 s, about 46.9 million seconds. The track length, 22 here, is cast to a
  // single byte and so must stay below 256.
  std::string smf = std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14) + "MTrk" + std::string("\0\0\0", 3) +
                    static_cast<char>(track.size()) + track;
  write(s.work() / "long.mid", smf);
  // Within 4 GiB of address space, a tool that set aside room for the whole length would run out
  // of memory, so it has to reject the length first.
  const Finished f = run(s, {VESK_PLAY_TOOL, "--midi", "long.mid", "--out", "out.wav"},
                         {.address_bytes = rlim_t{4} << 30});
  EXPECT_TRUE(f.exited_with(1)) << f.status << " " << f.errors;
  EXPECT_NE(f.errors.find("an hour at most"), std::string::npos) << f.errors;
  EXPECT_EQ(names_in(s.work()), std::vector<std::string>{"long.mid"});
}

}  // namespace
