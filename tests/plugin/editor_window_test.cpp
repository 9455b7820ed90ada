// The editor window as a host shows it: our test host creates an X11 window on a private Xvfb
// screen, attaches the bundle's editor view to it and runs its run loop, then looks at the screen
// and clicks on it as a person would.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "alloc_counter.h"
#include "command_run.h"
#include "platform/vst3_abi.h"
#include "refused_threads.h"
#include "vst3_test_host.h"
#include "x11_editor_host.h"

namespace vesk::testhost {
namespace {

using namespace vesk::platform::vst3;
using namespace std::chrono_literals;

constexpr char kToken[] = "editor-window-test-token-0123456789";
constexpr char kMarkName[] = "VESK_EDITOR_TEST_MARK";
// The first group's first slider: header 48, padding 12, group title 28, then a 28-pixel row whose
// slider spans x 162..302. The first parameter starts at its maximum, so a click near the left end
// moves it.
constexpr int kSliderY = 48 + 12 + 28 + 14;
constexpr int kSliderLeftX = 168;

std::string random_mark() {
  std::random_device rd;
  return std::to_string(rd()) + "-" + std::to_string(::getpid());
}

IPlugView* create_view(Instance& inst, const char* name) {
  return inst.controller()->vtbl->createView(inst.controller(), name);
}

// What the socket says of the instance (asked over the socket, as a page would).
std::string instances_line(std::uint16_t port) {
  const std::string cmd = test::shell_word(VESK_WS_PYTHON) + " " + test::shell_word(VESK_EDIT_CLIENT) + " " + std::to_string(port) + " " +
                          kToken + " --instances";
  return test::run_command(cmd).output;
}

// The parent of a process (0 when it is gone).
int parent_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto name_end = stat.rfind(')');
  char state = 0;
  int parent = 0;
  if (name_end == std::string::npos || std::sscanf(stat.c_str() + name_end + 1, " %c %d", &state, &parent) != 2) return 0;
  return parent;
}

// The sockets a process holds, each as its descriptor's link ("socket:[inode]").
std::set<std::string> sockets_of(int pid) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string link = std::filesystem::read_symlink(fd.path(), ec).string();
    if (link.rfind("socket:", 0) == 0) out.insert(link);
  }
  return out;
}

class EditorWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("ZINTRA_PLUGIN_YOLN_TOKEN", kToken, 1);
    std::string error;
    xvfb_ = Xvfb::start(2880, 1800, &error).release();
    ASSERT_NE(xvfb_, nullptr) << error;
    module_ = LoadedModule::load(built_bundle_path(), &error).release();
    ASSERT_NE(module_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete module_;
    delete xvfb_;
  }
  static inline Xvfb* xvfb_ = nullptr;
  static inline LoadedModule* module_ = nullptr;
};

// The page comes from the bundle's pack, connects to the socket with the editor's own origin,
// answers with the published parameters, and a control moved with the pointer reaches the host as
// one gesture on its main thread; the window follows the size rules, and removing the view ends
// the helper program and every process it started.
TEST_F(EditorWindow, PageConnectsMovesAParameterResizesAndCloses) {
  auto inst = Instance::create(*module_);
  ASSERT_TRUE(inst);
  EXPECT_EQ(create_view(*inst, "Editor"), nullptr);
  IPlugView* view = create_view(*inst, "editor");
  ASSERT_NE(view, nullptr);
  ViewRect r{};
  ASSERT_EQ(view->vtbl->getSize(view, &r), kResultOk);
  EXPECT_EQ(r.right, 1984);
  EXPECT_EQ(r.bottom, 1174);
  r = {0, 0, 100, 100};
  ASSERT_EQ(view->vtbl->checkSizeConstraint(view, &r), kResultOk);
  EXPECT_EQ(r.right, 1587);
  EXPECT_EQ(r.bottom, 939);
  r = {0, 0, 2976, 1174};
  ASSERT_EQ(view->vtbl->checkSizeConstraint(view, &r), kResultOk);
  EXPECT_EQ(r.bottom, 1761);

  std::string error;
  auto host = X11EditorHost::open(2100, 1300, &error);
  ASSERT_TRUE(host) << error;
  const std::string mark = random_mark();
  ::setenv(kMarkName, mark.c_str(), 1);
  ASSERT_EQ(view->vtbl->setFrame(view, host->frame()), kResultOk);
  ASSERT_EQ(view->vtbl->attached(view, reinterpret_cast<void*>(host->window()), "X11EmbedWindowID"), kResultOk);
  EXPECT_EQ(host->timers(), 1u) << "the view asks the host's run loop for its timer";

  ASSERT_TRUE(host->pump_until([&] { return host->page_shown(); }, 30s)) << "no page was painted";
  const auto kids = host->children();
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(kids[0].width, 1984);
  EXPECT_EQ(kids[0].height, 1174);
  EXPECT_FALSE(processes_with_marker(kMarkName, mark).empty());
  // The helper's link to the plug-in is its own: a web process it started that held the link too
  // would keep the plug-in from reading the helper's end when the helper goes.
  {
    const std::vector<int> marked = processes_with_marker(kMarkName, mark);
    const auto helper = std::find_if(marked.begin(), marked.end(), [](int pid) { return parent_of(pid) == ::getpid(); });
    ASSERT_NE(helper, marked.end());
    std::error_code ec;
    const std::string link = std::filesystem::read_symlink("/proc/" + std::to_string(*helper) + "/fd/3", ec).string();
    ASSERT_EQ(link.rfind("socket:", 0), 0u) << link;
    EXPECT_GT(marked.size(), 1u) << "the helper started no web process";
    for (const int pid : marked) {
      if (pid == *helper) continue;
      EXPECT_EQ(sockets_of(pid).count(link), 0u) << "process " << pid << " holds the helper's link";
    }
  }
  using PortFn = std::uint16_t (*)();
  const auto port = reinterpret_cast<PortFn>(::dlsym(module_->handle(), "zintra_plugin_yoln_port"))();
  EXPECT_EQ(instances_line(port), "connections=1 editorOpen=1\n");
  if (const char* shot = std::getenv("VESK_EDITOR_SCREENSHOT")) host->save({0, 0, 2100, 1300}, shot);

  // The page built its rows after plugin.hello: the first slider is where the layout puts it.
  const auto main_thread = std::this_thread::get_id();
  const auto ended = [&] {
    for (const EditCall& c : inst->edit_calls())
      if (c.kind == EditCall::End && c.id == 0) return true;
    return false;
  };
  ASSERT_TRUE(host->pump_until(
      [&] {
        host->click(kSliderLeftX, kSliderY);
        return host->pump_until(ended, 1500ms);
      },
      20s))
      << "the click on the first control reached no host edit";
  const auto calls = inst->edit_calls();
  std::vector<EditCall::Kind> kinds;
  for (const EditCall& c : calls) {
    if (c.id != 0 || c.kind == EditCall::Restart) continue;
    EXPECT_EQ(c.thread, main_thread);
    if (kinds.empty() || kinds.back() != c.kind) kinds.push_back(c.kind);
    if (c.kind == EditCall::Perform) {
      EXPECT_LT(c.value, 0.2) << "the click was near the control's left end";
    }
  }
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds[0], EditCall::Begin);
  EXPECT_EQ(kinds[1], EditCall::Perform);
  EXPECT_EQ(kinds[2], EditCall::End);

  // Sizes below the minimum are raised to it; larger ones are kept (no engine state half).
  struct Resize {
    ViewRect asked;
    int width, height;
  } resizes[] = {{{10, 10, 810, 510}, 1587, 939}, {{0, 0, 1800, 1000}, 1800, 1000}};
  for (Resize& c : resizes) {
    ASSERT_EQ(view->vtbl->onSize(view, &c.asked), kResultOk);
    EXPECT_TRUE(host->pump_until(
        [&] {
          const auto k = host->children();
          return k.size() == 1 && k[0].width == c.width && k[0].height == c.height;
        },
        5s))
        << "the embedded window is not " << c.width << " by " << c.height;
  }
  ASSERT_EQ(view->vtbl->getSize(view, &r), kResultOk);
  EXPECT_EQ(r.right, 1800);

  ASSERT_EQ(view->vtbl->removed(view), kResultOk);
  EXPECT_EQ(host->timers(), 0u);
  EXPECT_TRUE(host->pump_until([&] { return processes_with_marker(kMarkName, mark).empty(); }, 2s))
      << "the helper (or a process it started) outlived removed() by 2 s";
  EXPECT_EQ(instances_line(port), "connections=0 editorOpen=0\n");
  EXPECT_EQ(view->vtbl->setFrame(view, nullptr), kResultOk);
  EXPECT_EQ(view->vtbl->release(view), 0u);
}

// An editor whose helper's reader thread cannot be made fails to attach, and leaves no socket, helper
// or thread behind, however often the host tries.
TEST_F(EditorWindow, AnAttachRefusedAThreadLeavesNothingBehind) {
  const auto count = [](const char* folder) {
    const auto it = std::filesystem::directory_iterator(folder);
    return std::distance(std::filesystem::begin(it), std::filesystem::end(it));
  };
  auto inst = Instance::create(*module_);
  ASSERT_TRUE(inst);
  std::string error;
  auto host = X11EditorHost::open(2100, 1300, &error);
  ASSERT_TRUE(host) << error;
  const auto attach = [&](bool refuse) {
    IPlugView* view = create_view(*inst, "editor");
    EXPECT_EQ(view->vtbl->setFrame(view, host->frame()), kResultOk);
    if (refuse) vesk::test::refuse_threads(1);
    const tresult r = view->vtbl->attached(view, reinterpret_cast<void*>(host->window()), "X11EmbedWindowID");
    vesk::test::refuse_threads(0);
    view->vtbl->removed(view);
    view->vtbl->setFrame(view, nullptr);
    view->vtbl->release(view);
    return r;
  };
  // Once in full first: the process's socket, log and run-loop threads start with the first editor.
  ASSERT_EQ(attach(false), kResultOk);
  host->pump(500ms);
  const auto handles = count("/proc/self/fd");
  const auto threads = count("/proc/self/task");
  for (int i = 0; i < 20; ++i) EXPECT_NE(attach(true), kResultOk);
  host->pump(200ms);
  // At most as many: the first editor's helper may still be leaving when they are first counted.
  EXPECT_LE(count("/proc/self/fd"), handles);
  EXPECT_LE(count("/proc/self/task"), threads);
}

// A host that closes and releases the view from inside an edit notice the view's timer delivers:
// the timer's work after the notice must not read the view the host let go.
struct ClosingHandler {
  const IComponentHandlerVtbl* vtbl;
  IPlugView* view = nullptr;  // closed at the first notice
  int calls = 0;
  static ClosingHandler* of(IComponentHandler* h) { return reinterpret_cast<ClosingHandler*>(h); }
  static tresult notice(IComponentHandler* self) noexcept {
    ClosingHandler* h = of(self);
    ++h->calls;
    if (IPlugView* v = std::exchange(h->view, nullptr)) {
      v->vtbl->removed(v);
      v->vtbl->release(v);
    }
    return kResultOk;
  }
  static tresult query(IComponentHandler*, const char*, void** obj) noexcept {
    if (obj != nullptr) *obj = nullptr;
    return kNoInterface;
  }
  static std::uint32_t ref(IComponentHandler*) noexcept { return 1; }
  static tresult begin(IComponentHandler* self, ParamID) noexcept { return notice(self); }
  static tresult perform(IComponentHandler* self, ParamID, ParamValue) noexcept { return notice(self); }
  static tresult end(IComponentHandler* self, ParamID) noexcept { return notice(self); }
  static tresult restart(IComponentHandler* self, std::int32_t) noexcept { return notice(self); }
};
const IComponentHandlerVtbl kClosingHandlerVtbl = {ClosingHandler::query, ClosingHandler::ref, ClosingHandler::ref,
                                                   ClosingHandler::begin, ClosingHandler::perform,
                                                   ClosingHandler::end,   ClosingHandler::restart};

TEST_F(EditorWindow, AHostClosingTheViewInsideAnEditNoticeLeavesTheTimerNothingFreed) {
  auto inst = Instance::create(*module_);
  ASSERT_TRUE(inst);
  std::string error;
  auto host = X11EditorHost::open(2100, 1300, &error);
  ASSERT_TRUE(host) << error;
  IPlugView* view = create_view(*inst, "editor");
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->vtbl->setFrame(view, host->frame()), kResultOk);
  ASSERT_EQ(view->vtbl->attached(view, reinterpret_cast<void*>(host->window()), "X11EmbedWindowID"), kResultOk);
  ClosingHandler handler{&kClosingHandlerVtbl, view};
  IEditController* ec = inst->controller();
  ASSERT_EQ(ec->vtbl->setComponentHandler(ec, reinterpret_cast<IComponentHandler*>(&handler)), kResultOk);
  const test::KeptOnDelete kept(view);
  // A page's gesture: its notices wait for the view's timer, which the host's run loop runs.
  const auto port = reinterpret_cast<std::uint16_t (*)()>(::dlsym(module_->handle(), "zintra_plugin_yoln_port"))();
  const auto gesture = test::run_command(test::shell_word(VESK_WS_PYTHON) + " " + test::shell_word(VESK_EDIT_CLIENT) + " " +
                                         std::to_string(port) + " " + kToken + " a_f_cutoff 3000");
  EXPECT_EQ(gesture.output.rfind("id=", 0), 0u) << gesture.output;
  EXPECT_TRUE(host->pump_until([&] { return kept.deleted(); }, 10s)) << "the view was never let go";
  host->pump(200ms);
  EXPECT_GE(handler.calls, 1);
  inst->set_handler(true);
}

// A host application's open panel whose picker thread cannot be made is answered at once, as
// cancelled; the next one gets its thread and its answer.
TEST_F(EditorWindow, APickRefusedItsThreadIsAnsweredAndTheNextRuns) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no desktop portal: a panel answers as cancelled
  ::unsetenv("XDG_RUNTIME_DIR");
  using Done = void (*)(void*, const char* const*, std::size_t);
  using PickOpen = void (*)(const char*, bool, bool, Done, void*);
  const auto pick_open = reinterpret_cast<PickOpen>(::dlsym(module_->handle(), "zintra_pick_open"));
  ASSERT_NE(pick_open, nullptr);
  const Done answer = [](void* ctx, const char* const* paths, std::size_t n) {
    static_cast<std::promise<std::size_t>*>(ctx)->set_value(paths == nullptr ? n : n + 1000);
  };
  std::promise<std::size_t> refused;
  vesk::test::refuse_threads(1);
  pick_open(nullptr, false, false, answer, &refused);
  vesk::test::refuse_threads(0);
  auto first = refused.get_future();
  ASSERT_EQ(first.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(first.get(), 0u);
  std::promise<std::size_t> next;
  pick_open(nullptr, false, false, answer, &next);
  auto second = next.get_future();
  ASSERT_EQ(second.wait_for(20s), std::future_status::ready) << "the next panel was never answered";
  EXPECT_EQ(second.get(), 0u);
}

// A host that dies with its editor open takes the helper (and the processes it started) with it.
// What editor_hold_host prints, up to "page shown" (or 40 s), run with `args` from the folder `from`.
std::string hold_host_says(const std::vector<std::string>& args, const std::string& from = {}) {
  std::vector<char*> argv{const_cast<char*>("editor_hold_host")};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::dup2(out[1], 1);
    if (!from.empty() && ::chdir(from.c_str()) != 0) ::_exit(126);
    ::execv(VESK_EDITOR_HOLD_HOST, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string said;
  char c = 0;
  // The host prints "page shown" within its 30 s, else it goes on pumping silently.
  const auto start = std::chrono::steady_clock::now();
  while (said.find("page shown") == std::string::npos && std::chrono::steady_clock::now() - start < 40s) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 200) == 1 && ::read(out[0], &c, 1) == 1) said += c;
    else if ((p.revents & POLLHUP) != 0) break;
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(out[0]);
  return said;
}

// A bundle installed under a folder whose name is no UTF-8 (a Latin-1 home folder): the page is
// still served from its pack. The folder's path went to the window helper as JSON text, which
// replaced the byte, so the helper served a folder that does not exist and showed only the notice
// of missing editor files.
TEST_F(EditorWindow, ABundleUnderAFolderWhoseNameIsNoUtf8ShowsItsPage) {
  const std::filesystem::path base = std::filesystem::temp_directory_path() / ("vesk58-caf\xe9-" + random_mark());
  std::filesystem::create_directories(base);
  const std::filesystem::path copy = base / "Vesk58.vst3";
  std::filesystem::copy(built_bundle_path(), copy, std::filesystem::copy_options::recursive);
  const std::string said = hold_host_says({copy.string()});
  std::filesystem::remove_all(base);
  EXPECT_NE(said.find("editor open"), std::string::npos) << said;
  EXPECT_NE(said.find("page shown"), std::string::npos) << said;
}

// A host that loads the bundle by a relative path and then changes its working folder: the bundle's
// own files (the editor helper, the UI pack) are still found, from where the bundle was loaded.
TEST_F(EditorWindow, ABundleLoadedByARelativePathShowsItsPageAfterTheHostMoves) {
  const std::filesystem::path bundle = built_bundle_path();
  const std::string said = hold_host_says({bundle.filename().string(), "/"}, bundle.parent_path().string());
  EXPECT_NE(said.find("editor open"), std::string::npos) << said;
  EXPECT_NE(said.find("page shown"), std::string::npos) << said;
}

// A host's run loop that touches the view while the view's last release unregisters the view's
// timer: the teardown must run once (before the mend it ran twice and crashed on freed memory).
struct ReentryLoop;
struct ReentryFrame {
  const IPlugFrameVtbl* vtbl;
  ReentryLoop* loop;
  int refs = 1;
};
struct ReentryLoop {
  const IRunLoopVtbl* vtbl;
  IPlugView* view = nullptr;
  int refs = 1, registered = 0, unregistered = 0;
};
tresult rf_query(IPlugFrame* s, const char* iid, void** o) noexcept {
  auto* f = reinterpret_cast<ReentryFrame*>(s);
  if (iid_equal(iid, kIRunLoopIid)) {
    ++f->loop->refs;
    *o = f->loop;
    return kResultOk;
  }
  *o = nullptr;
  return kNoInterface;
}
std::uint32_t rf_add(IPlugFrame* s) noexcept { return ++reinterpret_cast<ReentryFrame*>(s)->refs; }
std::uint32_t rf_release(IPlugFrame* s) noexcept { return --reinterpret_cast<ReentryFrame*>(s)->refs; }
tresult rf_resize(IPlugFrame*, IPlugView*, ViewRect*) noexcept { return kResultOk; }
const IPlugFrameVtbl kReentryFrameVtbl = {rf_query, rf_add, rf_release, rf_resize};
tresult rl_query(IRunLoop* s, const char*, void** o) noexcept {
  ++reinterpret_cast<ReentryLoop*>(s)->refs;
  *o = s;
  return kResultOk;
}
std::uint32_t rl_add(IRunLoop* s) noexcept { return ++reinterpret_cast<ReentryLoop*>(s)->refs; }
std::uint32_t rl_release(IRunLoop* s) noexcept { return --reinterpret_cast<ReentryLoop*>(s)->refs; }
tresult rl_handler(IRunLoop*, IEventHandler*, int) noexcept { return kResultOk; }
tresult rl_unhandler(IRunLoop*, IEventHandler*) noexcept { return kResultOk; }
tresult rl_register(IRunLoop* s, ITimerHandler*, std::uint64_t) noexcept {
  ++reinterpret_cast<ReentryLoop*>(s)->registered;
  return kResultOk;
}
tresult rl_unregister(IRunLoop* s, ITimerHandler*) noexcept {
  auto* l = reinterpret_cast<ReentryLoop*>(s);
  if (++l->unregistered == 1) {  // the host takes and drops a reference of the view it is told about
    l->view->vtbl->addRef(l->view);
    l->view->vtbl->release(l->view);
  }
  return kResultOk;
}
const IRunLoopVtbl kReentryLoopVtbl = {rl_query,   rl_add,      rl_release,   rl_handler,
                                      rl_unhandler, rl_register, rl_unregister};

TEST_F(EditorWindow, AHostTouchingTheViewWhileItsLastReleaseStopsTheTimerTearsItDownOnce) {
  std::string error;
  auto inst = Instance::create(*module_, &error, true);
  ASSERT_NE(inst, nullptr) << error;
  auto host = X11EditorHost::open(2400, 1500, &error);
  ASSERT_NE(host, nullptr) << error;
  ReentryLoop loop{&kReentryLoopVtbl};
  ReentryFrame frame{&kReentryFrameVtbl, &loop};
  IPlugView* view = create_view(*inst, "editor");
  ASSERT_NE(view, nullptr);
  loop.view = view;
  EXPECT_EQ(view->vtbl->setFrame(view, reinterpret_cast<IPlugFrame*>(&frame)), kResultOk);
  ASSERT_EQ(view->vtbl->attached(view, reinterpret_cast<void*>(host->window()), kPlatformTypeX11EmbedWindowID), kResultOk);
  ASSERT_EQ(loop.registered, 1);
  host->pump(500ms);
  EXPECT_EQ(view->vtbl->release(view), 0u);  // released while attached
  EXPECT_EQ(loop.unregistered, 1);           // the timer went once
  EXPECT_EQ(loop.refs, 1);                   // the run loop was released once
  EXPECT_EQ(frame.refs, 1);                  // and the frame once
}

// A run loop that keeps its reference to a timer handler until its next turn, as a reference count
// allows: it takes one in registerTimer and drops it after unregisterTimer has returned.
struct HoldingLoop;
struct HoldingFrame {
  const IPlugFrameVtbl* vtbl;
  HoldingLoop* loop;
  int refs = 1;
};
struct HoldingLoop {
  const IRunLoopVtbl* vtbl;
  int refs = 1;
  bool hold_past_unregister = true;
  ITimerHandler* timer = nullptr;  // registered
  ITimerHandler* held = nullptr;   // unregistered, its reference not yet dropped
  std::uint32_t add_ref_result = 0;
};
tresult hf_query(IPlugFrame* s, const char* iid, void** o) noexcept {
  auto* f = reinterpret_cast<HoldingFrame*>(s);
  if (std::memcmp(iid, kIRunLoopIid.bytes, 16) == 0) {
    ++f->loop->refs;
    *o = f->loop;
    return kResultOk;
  }
  *o = nullptr;
  return kNoInterface;
}
std::uint32_t hf_add(IPlugFrame* s) noexcept { return ++reinterpret_cast<HoldingFrame*>(s)->refs; }
std::uint32_t hf_release(IPlugFrame* s) noexcept { return --reinterpret_cast<HoldingFrame*>(s)->refs; }
const IPlugFrameVtbl kHoldingFrameVtbl = {hf_query, hf_add, hf_release, rf_resize};
tresult hl_query(IRunLoop* s, const char*, void** o) noexcept {
  ++reinterpret_cast<HoldingLoop*>(s)->refs;
  *o = s;
  return kResultOk;
}
std::uint32_t hl_add(IRunLoop* s) noexcept { return ++reinterpret_cast<HoldingLoop*>(s)->refs; }
std::uint32_t hl_release(IRunLoop* s) noexcept { return --reinterpret_cast<HoldingLoop*>(s)->refs; }
tresult hl_register(IRunLoop* s, ITimerHandler* t, std::uint64_t) noexcept {
  auto* l = reinterpret_cast<HoldingLoop*>(s);
  l->add_ref_result = t->vtbl->addRef(t);
  l->timer = t;
  return kResultOk;
}
tresult hl_unregister(IRunLoop* s, ITimerHandler* t) noexcept {
  auto* l = reinterpret_cast<HoldingLoop*>(s);
  if (l->timer == t) l->timer = nullptr;
  if (l->hold_past_unregister) {
    l->held = t;
  } else {
    t->vtbl->release(t);
  }
  return kResultOk;
}
const IRunLoopVtbl kHoldingLoopVtbl = {hl_query,     hl_add,      hl_release,   rl_handler,
                                       rl_unhandler, hl_register, hl_unregister};

TEST_F(EditorWindow, ARunLoopHoldingTheViewsTimerHandlerPastTheViewReleasesALiveObject) {
  std::string error;
  auto inst = Instance::create(*module_, &error);
  ASSERT_NE(inst, nullptr) << error;
  auto host = X11EditorHost::open(2100, 1300, &error);
  ASSERT_NE(host, nullptr) << error;
  HoldingLoop loop{&kHoldingLoopVtbl};
  HoldingFrame frame{&kHoldingFrameVtbl, &loop};
  IPlugView* view = create_view(*inst, "editor");
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->vtbl->setFrame(view, reinterpret_cast<IPlugFrame*>(&frame)), kResultOk);
  ASSERT_EQ(view->vtbl->attached(view, reinterpret_cast<void*>(host->window()), kPlatformTypeX11EmbedWindowID), kResultOk);
  ASSERT_NE(loop.timer, nullptr);
  // The handler counts its references: the view's and now the run loop's.
  EXPECT_EQ(loop.add_ref_result, 2u);
  // A handler without a count of its own would be freed with the view: hand it back at once then,
  // so that this test fails without touching freed memory.
  if (loop.add_ref_result < 2) loop.hold_past_unregister = false;
  EXPECT_EQ(view->vtbl->release(view), 0u);
  EXPECT_EQ(loop.timer, nullptr);  // unregistered by the view's last release
  EXPECT_EQ(loop.refs, 1);
  EXPECT_EQ(frame.refs, 1);
  if (loop.held != nullptr) {
    loop.held->vtbl->onTimer(loop.held);                   // a late turn of a view that is gone does nothing
    EXPECT_EQ(loop.held->vtbl->release(loop.held), 0u);    // the run loop's reference was the last one
  }
}

TEST_F(EditorWindow, AHostCrashLeavesNoHelperBehind) {
  const std::string mark = random_mark();
  ::setenv(kMarkName, mark.c_str(), 1);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], 1);
    ::execl(VESK_EDITOR_HOLD_HOST, "editor_hold_host", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string said;
  char c = 0;
  while (said.find("editor open") == std::string::npos && ::read(out[0], &c, 1) == 1) said += c;
  ASSERT_NE(said.find("editor open"), std::string::npos) << said;
  EXPECT_FALSE(processes_with_marker(kMarkName, mark).empty());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(out[0]);
  const auto start = std::chrono::steady_clock::now();
  while (!processes_with_marker(kMarkName, mark).empty() && std::chrono::steady_clock::now() - start < 5s)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(processes_with_marker(kMarkName, mark).empty()) << "a helper outlived its host by 5 s";
}

}  // namespace
}  // namespace vesk::testhost
