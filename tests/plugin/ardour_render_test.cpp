// The bundle in a real host: Ardour 7, without a screen, scans it, makes a session whose MIDI tracks
// play it (a note each from a Lua generator; on one track two parameters set in Ardour's own units),
// saves the session with the plug-ins' states, and its command-line export opens the session again and
// renders it. The render must be the sum of the test host's own renders of the same notes and
// settings, to within the host's mixing.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "command_run.h"
#include "user_files_support.h"
#include "vst3_test_host.h"

namespace vesk::testhost {
namespace {

constexpr const char* kArdourLua = "/usr/bin/ardour7-lua";
constexpr const char* kArdourExport = "/usr/bin/ardour7-export";
constexpr const char* kArdourLibs = "/usr/lib/ardour7";
constexpr const char* kScanner = "/usr/lib/ardour7/ardour-vst3-scanner";

constexpr int kBlock = 512;
constexpr int kVelocity = 100;

// A session: its rate, its tracks (each an instance of the bundle playing one note of its own) and
// whether the settings below are made on each; where the notes and the range lie, in frames.
struct Take {
  const char* name;
  int rate;
  int tracks;
  bool with_settings;
  int end() const { return 3 * rate; }
  static std::int16_t key(int track) { return static_cast<std::int16_t>(69 - 4 * track); }
  int on_at(int track) const { return rate / 2 + 100 * track; }
  int off_at() const { return 3 * rate / 2; }
};

// A parameter as Ardour addresses it: by its index, in its plain units.
struct Setting {
  std::int32_t index;
  double plain;
};
// The first oscillator's wave (a list) and the cutoff (in Hz), both away from their defaults.
constexpr Setting kSettings[] = {{0, 2}, {16, 800}};

struct Stereo {
  std::vector<float> left, right;
};

// One word of a shell command, whatever the path holds (a quote of its own too).
std::string quoted(const std::string& s) { return test::shell_word(s); }

// The stacks of every thread of the processes in process group `group`, as the debugger prints them
// (an empty text when there is no debugger).
std::string thread_stacks(pid_t group) {
  std::string stacks;
  for (std::string pids = test::run_command("pgrep -g " + std::to_string(group)).output; !pids.empty();) {
    const std::size_t end = pids.find('\n');
    const std::string pid = pids.substr(0, end);
    pids.erase(0, end == std::string::npos ? pids.size() : end + 1);
    if (!pid.empty())
      stacks += test::run_command("timeout 60 gdb -p " + pid + " -batch -ex 'thread apply all bt' 2>/dev/null").output;
  }
  return stacks;
}

// Runs one of Ardour's tools for at most a minute, adding what it wrote to `log`; its exit status, or
// 124 when it ran over, after the stacks of its threads were added to `log`.
int run(const std::string& command, std::string& log) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::setpgid(0, 0);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool overran = false;
  for (char buf[4096];;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) == 0) {
      overran = true;
      break;
    }
    const ssize_t got = ::read(out[0], buf, sizeof buf);
    if (got > 0) log.append(buf, static_cast<std::size_t>(got));
    else if (got == 0 || errno != EINTR) break;
  }
  if (overran) {
    log += "\n-- ran over a minute; its threads:\n" + thread_stacks(child);
    ::kill(-child, SIGKILL);
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (overran) return 124;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether a frame line of the debugger ("#<n> ...") is in the plug-in: its library or its code.
bool in_plug_in(std::string_view frame) {
  return frame.find("Vesk58.so") != frame.npos || frame.find(" vesk::") != frame.npos;
}

// Whether a hung tool's stacks (the debugger's "Thread ..." headers, each followed by its frame lines,
// innermost first) show one of the host's threads inside the plug-in. The plug-in's own threads,
// whose outermost frame past the thread start is the plug-in's, wait there whatever the host does and
// do not count. Stacks that could not be read count as reaching it.
bool stacks_reach_the_plug_in(const std::string& log) {
  std::size_t at = log.rfind("-- ran over a minute");
  if (at == std::string::npos) return true;
  bool read = false;
  std::vector<std::string_view> frames;
  const auto host_thread_in_plug_in = [&] {
    if (std::none_of(frames.begin(), frames.end(), in_plug_in)) return false;
    for (auto f = frames.rbegin(); f != frames.rend(); ++f)
      if (f->find("clone") == f->npos && f->find("start_thread") == f->npos && f->find("libstdc++") == f->npos)
        return !in_plug_in(*f);
    return true;
  };
  for (std::size_t end; at < log.size(); at = end + 1) {
    end = std::min(log.find('\n', at), log.size());
    const std::string_view line(log.data() + at, end - at);
    if (line.starts_with("Thread ")) {
      if (host_thread_in_plug_in()) return true;
      read = true;
      frames.clear();
    } else if (line.starts_with('#')) {
      frames.push_back(line);
    }
  }
  return host_thread_in_plug_in() || !read;
}

std::string replaced(std::string text, const std::string& token, const std::string& value) {
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
    text.replace(at, token.size(), value);
  return text;
}

std::optional<Stereo> read_stereo(const std::string& path, const Take& take) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return std::nullopt;
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  const sf_count_t got = sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  if (info.channels != 2 || info.samplerate != take.rate || got != info.frames) return std::nullopt;
  Stereo s;
  for (sf_count_t i = 0; i < got; ++i) {
    s.left.push_back(frames[static_cast<std::size_t>(2 * i)]);
    s.right.push_back(frames[static_cast<std::size_t>(2 * i + 1)]);
  }
  return s;
}

// The test host's render of one track: a state saved with the settings made (as a saved session
// holds it) restored into a new instance, then the track's note.
Stereo test_host_render(const Take& take, int track, bool with_settings) {
  std::string error;
  auto module = LoadedModule::load(built_bundle_path(), &error);
  EXPECT_TRUE(module) << error;
  if (!module) return {};
  std::optional<std::string> state;
  {
    auto setter = Instance::create(*module, &error);
    EXPECT_TRUE(setter && setter->prepare(take.rate, kBlock)) << error;
    if (!setter) return {};
    abi::IEditController* c = setter->controller();
    std::vector<ParamPoint> points;
    for (const Setting& s : kSettings) {
      abi::ParameterInfo info{};
      EXPECT_EQ(c->vtbl->getParameterInfo(c, s.index, &info), abi::kResultOk);
      points.push_back({info.id, 0, c->vtbl->plainParamToNormalized(c, info.id, s.plain)});
    }
    std::vector<float> l(kBlock), r(kBlock);
    setter->process(l.data(), r.data(), kBlock, {}, with_settings ? points : std::vector<ParamPoint>{});
    state = setter->get_state();
    EXPECT_TRUE(state);
  }
  auto inst = Instance::create(*module, &error);
  EXPECT_TRUE(inst) << error;
  Stereo out;
  if (!inst || !state || inst->set_state(*state) != abi::kResultOk || !inst->prepare(take.rate, kBlock)) return out;
  std::vector<float> l(kBlock), r(kBlock);
  const int end = take.end(), on_at = take.on_at(track), off_at = take.off_at();
  const std::int16_t key = Take::key(track);
  for (int at = 0; at < end; at += kBlock) {
    const int frames = std::min(kBlock, end - at);
    std::vector<NoteEvent> events;
    const float velocity = static_cast<float>(kVelocity) / 127.0f;
    if (at <= on_at && on_at < at + frames) events.push_back({on_at - at, abi::kNoteOnEvent, key, velocity});
    if (at <= off_at && off_at < at + frames) events.push_back({off_at - at, abi::kNoteOffEvent, key, 0});
    inst->process(l.data(), r.data(), frames, events);
    out.left.insert(out.left.end(), l.begin(), l.begin() + frames);
    out.right.insert(out.right.end(), r.begin(), r.begin() + frames);
  }
  return out;
}

// The test host's renders of every track, summed as a mixer sums them.
Stereo test_host_mix(const Take& take, bool with_settings) {
  const auto frames = static_cast<std::size_t>(take.end());
  Stereo mix{std::vector<float>(frames), std::vector<float>(frames)};
  for (int track = 0; track < take.tracks; ++track) {
    const Stereo one = test_host_render(take, track, with_settings);
    EXPECT_EQ(one.left.size(), mix.left.size());
    for (std::size_t i = 0; i < one.left.size() && i < mix.left.size(); ++i) {
      mix.left[i] += one.left[i];
      mix.right[i] += one.right[i];
    }
  }
  return mix;
}

std::size_t first_sound(const std::vector<float>& x) {
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i] != 0) return i;
  return x.size();
}

// The largest difference of `host` from `reference` delayed by `lag` frames, over the reference's
// frames that the host's render holds.
float largest_difference(const Stereo& host, const Stereo& reference, std::size_t lag) {
  float worst = 0;
  for (std::size_t i = 0; i + lag < host.left.size() && i < reference.left.size(); ++i) {
    worst = std::max(worst, std::abs(host.left[i + lag] - reference.left[i]));
    worst = std::max(worst, std::abs(host.right[i + lag] - reference.right[i]));
  }
  return worst;
}

// Where the host's render first differs from the reference by more than `bound`, for a failure's
// message: the reference's frame, both samples there and the frames the notes start at.
std::string first_difference(const Stereo& host, const Stereo& reference, std::size_t lag, float bound,
                             const Take& take) {
  for (std::size_t i = 0; i + lag < host.left.size() && i < reference.left.size(); ++i) {
    if (std::abs(host.left[i + lag] - reference.left[i]) <= bound &&
        std::abs(host.right[i + lag] - reference.right[i]) <= bound)
      continue;
    std::string at = "first off at frame " + std::to_string(i) + " (host " + std::to_string(host.left[i + lag]) +
                     ", reference " + std::to_string(reference.left[i]) + "); the notes start at";
    for (int track = 0; track < take.tracks; ++track) at += " " + std::to_string(take.on_at(track));
    return at;
  }
  return "no frame off";
}

class Ardour : public ::testing::TestWithParam<Take> {};

TEST_P(Ardour, RendersASavedSessionAsTheTestHostPlaysIt) {
  const Take& take = GetParam();
  for (const char* tool : {kArdourLua, kArdourExport, kScanner})
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing (scripts/install-deps installs Ardour)";

  // Ardour keeps its caches, settings and scripts under the home it is given: a private one, with
  // the bundle where Ardour looks for a user's VST3 plug-ins, and a note generator for each track.
  test::TempDir home;
  std::filesystem::create_directories(home / ".vst3");
  std::filesystem::create_directory_symlink(built_bundle_path(), home / ".vst3/Vesk58.vst3");
  const std::string generator = *test::read_file(VESK_ARDOUR_SCRIPTS "/test_notes.lua");
  for (int track = 0; track < take.tracks; ++track) {
    std::string notes = generator;
    for (const auto& [token, value] : {std::pair<const char*, int>{"@TRACK@", track}, {"@KEY@", Take::key(track)},
                                       {"@VELOCITY@", kVelocity}, {"@ON_AT@", take.on_at(track)},
                                       {"@OFF_AT@", take.off_at()}})
      notes = replaced(notes, token, std::to_string(value));
    test::write_file(home / (".config/ardour7/scripts/vesk58_test_notes_" + std::to_string(track) + ".lua"), notes);
  }
  const std::string env = "env HOME=" + quoted(home.path()) + " XDG_CONFIG_HOME=" + quoted(home / ".config") +
                          " XDG_CACHE_HOME=" + quoted(home / ".cache") +
                          " XDG_DATA_HOME=" + quoted(home / ".local/share") + " ";

  // The scanner writes the cache Ardour reads its plug-ins from.
  std::string log;
  const std::string bundle = quoted(home / ".vst3/Vesk58.vst3");
  ASSERT_EQ(run(env + "LD_LIBRARY_PATH=" + kArdourLibs + " " + kScanner + " " + bundle, log), 0) << log;
  const std::string session = home / "session";
  std::string make = env + kArdourLua + " " + quoted(VESK_ARDOUR_SCRIPTS "/make_session.lua") + " " + quoted(session) +
                     " " + std::to_string(take.rate) + " " + std::to_string(take.end()) + " " +
                     std::to_string(take.tracks);
  if (take.with_settings)
    for (const Setting& s : kSettings) make += " " + std::to_string(s.index) + "=" + std::to_string(s.plain);
  ASSERT_EQ(run(make, log), 0) << log;
  ASSERT_NE(log.find("session made"), std::string::npos) << log;
  const std::string wav = home / "render.wav";
  const std::string render = env + kArdourExport + " -b float -o " + quoted(wav) + " " + quoted(session) + " render";
  int rendered = run(render, log);
  // Ardour's export on its dummy backend now and then deadlocks in its own threads (its butler and
  // process graph waiting on each other). Such a hang, with no thread anywhere in the plug-in, is
  // Ardour's: the session is rendered once more. A hang whose stacks reach the plug-in fails.
  if (rendered == 124 && !stacks_reach_the_plug_in(log)) {
    std::cerr << log << "\n-- the export hung in Ardour's own threads; rendering once more\n";
    log.clear();
    rendered = run(render, log);
  }
  // It also now and then aborts on the C library's heap check, mostly as it starts, in its own teardown
  // of the export graph (a debugger shows the free in ExportGraphBuilder's encoder, called from
  // ExportHandler::finish_timespan on the dummy backend's process thread, with the export at 0%), and
  // more often on a loaded machine (with a dozen Ardour tests at once, about one export in ten; its own
  // session maker then fails to register ports as well, and a full export under Valgrind's memcheck
  // finds no invalid access): the session is rendered again, twice at most, and a third abort fails.
  const auto heap_check = [](const std::string& text) {
    for (const char* words : {"double free or corruption", "munmap_chunk(): invalid pointer", "free(): invalid",
                              "malloc(): corrupted", "corrupted size vs. prev_size"})
      if (text.find(words) != std::string::npos) return true;
    return false;
  };
  for (int again = 0; again < 2 && rendered == 134 && heap_check(log) &&
                      log.find("* Exporting Audio") != std::string::npos;
       ++again) {
    std::cerr << log << "\n-- the export aborted in Ardour's heap check; rendering once more\n";
    log.clear();
    rendered = run(render, log);
  }
  ASSERT_EQ(rendered, 0) << log;

  const auto ardour = read_stereo(wav, take);
  ASSERT_TRUE(ardour) << log;
  const Stereo reference = test_host_mix(take, take.with_settings);
  ASSERT_EQ(ardour->left.size(), static_cast<std::size_t>(take.end()));

  // Silence until the first note, which Ardour's export sounds a little later (256 frames here, its
  // own scheduling: the plug-in reports no latency); from there on the same samples but for the
  // host's own mixing, whose panners and buses round a little differently (by less than one step of
  // a 24-bit sample for each track).
  const std::size_t host_first = first_sound(ardour->left), reference_first = first_sound(reference.left);
  ASSERT_GT(reference_first, static_cast<std::size_t>(take.on_at(0) - 1));
  // A render without a sound says so with the tools' log (a track saved before Ardour connected it
  // to the master bus rendered silent, before the session maker waited for that).
  ASSERT_LT(host_first, ardour->left.size()) << "Ardour's render is silent\n" << log;
  ASSERT_GE(host_first, reference_first);
  const std::size_t lag = host_first - reference_first;
  EXPECT_LT(lag, 4096u) << log;
  const float bound = static_cast<float>(take.tracks) * 0x1p-23f;
  EXPECT_LT(largest_difference(*ardour, reference, lag), bound)
      << "lag " << lag << "; " << first_difference(*ardour, reference, lag, bound, take) << "\n" << log;
  // Without the settings the sound is another: they reached the plug-in through the saved session.
  if (take.with_settings) {
    EXPECT_GT(largest_difference(*ardour, test_host_mix(take, false), lag), 0.01f);
  }
}

// One track with the settings; four instances at once, which Ardour processes on threads of its own
// side by side. At 96 kHz Ardour 7's export on its dummy backend deadlocks now and then (its butler
// and process graph wait on each other, with its own synthesizer as well), so the sessions run at
// 48 kHz.
INSTANTIATE_TEST_SUITE_P(Sessions, Ardour,
                         ::testing::Values(Take{"OneTrackWithSettings", 48000, 1, true},
                                           Take{"FourTracksAtOnce", 48000, 4, false}),
                         [](const ::testing::TestParamInfo<Take>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vesk::testhost
