/*
 * Plays the host for a plug-in's editor view on a virtual X11 screen, and clicks on and reads that
 * screen. For a private screen Xvfb::start comes first, because it sets the DISPLAY that open()
 * connects to, and the server must outlive the host, whose destructor still talks to it. The view
 * is given frame(), finds the run loop by querying it, and registers handlers and timers that land
 * in the lists of Impl. Only pump() calls those back, so they stay silent while the caller is not
 * pumping.
 */
#include "x11_editor_host.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace vesk::testhost {

using namespace vesk::platform::vst3;
using Clock = std::chrono::steady_clock;

// ---- Xvfb ----------------------------------------------------------------------------------

std::unique_ptr<Xvfb> Xvfb::start(int width, int height, std::string* error) {
  int fds[2];
  // Close-on-exec keeps both ends out of other programs this process starts; the dup2 action below
  // lets just the write end through, to Xvfb.
  if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  // For 1280 by 800 this gives "1280x800x24". The 24-bit depth matters to pixels(), which reads
  // each pixel as 0xRRGGBB.
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const std::string fd_text = std::to_string(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);  // keeps it open across exec
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // With -displayfd the server picks a free display number itself and writes it to the pipe, so
  // parallel runs do not clash. With -noreset it keeps its state when the last client disconnects.
  const char* argv[] = {"Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                        "-noreset", nullptr};
  pid_t pid = -1;
  const int err = ::posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // posix_spawnp returns the error number instead of setting errno, hence strerror(err).
  if (err != 0) {
    ::close(fds[0]);
    if (error != nullptr) *error = std::string("Xvfb cannot start: ") + std::strerror(err);
    return nullptr;
  }
  std::string number;
  char c = 0;
  // The server writes its number and a newline once it accepts clients, so "99\n" yields "99". The
  // 10 s limit applies to each byte. As the parent has closed its own write end, a server that
  // exits early gives end of file here instead of a full wait.
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    if (error != nullptr) *error = "Xvfb gave no display number";
    return nullptr;
  }
  auto x = std::unique_ptr<Xvfb>(new Xvfb);
  x->pid_ = pid;
  // DISPLAY is set for the whole process, so later XOpenDisplay(nullptr) calls and child processes
  // find this server.
  x->display_ = ":" + number;
  ::setenv("DISPLAY", x->display_.c_str(), 1);
  return x;
}

Xvfb::~Xvfb() {
  // Without this guard a pid_ of -1 would make kill() signal every process the user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

// ---- the frame and its run loop ------------------------------------------------------------

struct X11EditorHost::Impl {
  // The table pointer comes first because the plug-in sees the slot as an IPlugFrame and looks for
  // its vtbl there. The owner behind it leads the callbacks back to the Impl, which therefore must
  // not move; the host keeps it on the heap.
  struct FrameSlot {
    const IPlugFrameVtbl* vtbl;
    Impl* owner;
  };
  struct LoopSlot {
    const IRunLoopVtbl* vtbl;
    Impl* owner;
  };
  // next is the moment the timer falls due; pump() advances it before calling the handler.
  struct Timer {
    ITimerHandler* handler;
    std::chrono::milliseconds every;
    Clock::time_point next;
  };
  FrameSlot frame{};
  LoopSlot loop{};
  Display* display = nullptr;
  ::Window window = 0;
  std::vector<std::pair<IEventHandler*, int>> handlers;
  std::vector<Timer> timers;
  int resize_requests = 0;
};

namespace {

using Impl = X11EditorHost::Impl;

// Turns the interface pointer a callback receives back into its slot. Any type other than
// IPlugFrame is taken for a LoopSlot, so it may be used with these two interfaces only.
template <class Slot>
Impl* owner(Slot* self) {
  return reinterpret_cast<typename std::conditional_t<std::is_same_v<Slot, IPlugFrame>, Impl::FrameSlot,
                                                      Impl::LoopSlot>*>(self)
      ->owner;
}

// The frame is also the way to the run loop: asking it for IRunLoop returns the second slot of the
// same Impl. An unknown id clears *obj, so the caller is not left with a stale pointer.
tresult frame_query(IPlugFrame* self, const char* iid, void** obj) noexcept {
  if (obj == nullptr) return kNoInterface;
  Impl* m = owner(self);
  if (iid_equal(iid, kFUnknownIid) || iid_equal(iid, kIPlugFrameIid)) {
    *obj = &m->frame;
    return kResultOk;
  }
  if (iid_equal(iid, kIRunLoopIid)) {
    *obj = &m->loop;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}
// The count is constant because X11EditorHost owns the frame; a release by the view frees nothing.
std::uint32_t frame_ref(IPlugFrame*) noexcept { return 1; }
// Answers the request at once: onSize runs inside this call, before the view gets its result. The
// host window keeps its size, and the call is counted even when view or rect is null.
tresult frame_resize(IPlugFrame* self, IPlugView* view, ViewRect* rect) noexcept {
  Impl* m = owner(self);
  ++m->resize_requests;
  if (view != nullptr && rect != nullptr) view->vtbl->onSize(view, rect);
  return kResultOk;
}
const IPlugFrameVtbl kFrameVtbl = {frame_query, frame_ref, frame_ref, frame_resize};

tresult loop_query(IRunLoop* self, const char* iid, void** obj) noexcept {
  if (obj == nullptr) return kNoInterface;
  if (iid_equal(iid, kFUnknownIid) || iid_equal(iid, kIRunLoopIid)) {
    *obj = self;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}
std::uint32_t loop_ref(IRunLoop*) noexcept { return 1; }
// One handler may be registered for several descriptors, each as an entry of its own; removal
// drops them all together.
tresult loop_add_handler(IRunLoop* self, IEventHandler* h, int fd) noexcept {
  if (h == nullptr || fd < 0) return kInvalidArgument;
  owner(self)->handlers.emplace_back(h, fd);
  return kResultOk;
}
tresult loop_remove_handler(IRunLoop* self, IEventHandler* h) noexcept {
  auto& v = owner(self)->handlers;
  const auto before = v.size();
  std::erase_if(v, [&](const auto& e) { return e.first == h; });
  return v.size() != before ? kResultOk : kInvalidArgument;
}
// The first tick comes one full interval after registration. Zero is refused, since such a timer
// would be due on every pass of pump().
tresult loop_add_timer(IRunLoop* self, ITimerHandler* h, std::uint64_t ms) noexcept {
  if (h == nullptr || ms == 0) return kInvalidArgument;
  const auto every = std::chrono::milliseconds(ms);
  owner(self)->timers.push_back({h, every, Clock::now() + every});
  return kResultOk;
}
tresult loop_remove_timer(IRunLoop* self, ITimerHandler* h) noexcept {
  auto& v = owner(self)->timers;
  const auto before = v.size();
  std::erase_if(v, [&](const Impl::Timer& t) { return t.handler == h; });
  return v.size() != before ? kResultOk : kInvalidArgument;
}
const IRunLoopVtbl kLoopVtbl = {loop_query,       loop_ref,       loop_ref,        loop_add_handler,
                                loop_remove_handler, loop_add_timer, loop_remove_timer};

// Xlib's default handler ends the process on a protocol error. With this one a failed request
// shows up as a zero status or a null image, which children() and pixels() check for.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::unique_ptr<X11EditorHost> X11EditorHost::open(int width, int height, std::string* error) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    if (error != nullptr) *error = "no X display";
    return nullptr;
  }
  XSetErrorHandler(ignore_x_errors);  // the plug-in's helper may destroy its window at any time
  auto host = std::unique_ptr<X11EditorHost>(new X11EditorHost);
  host->impl_ = std::make_unique<Impl>();
  Impl& m = *host->impl_;
  m.frame = {&kFrameVtbl, &m};
  m.loop = {&kLoopVtbl, &m};
  m.display = d;
  m.window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, 0, 0xFFFFFF);
  XSelectInput(d, m.window, SubstructureNotifyMask | StructureNotifyMask);
  XMapWindow(d, m.window);
  // Waits until the server has processed the creation and mapping, so that another client can use
  // the id from window() as soon as open() returns.
  XSync(d, False);
  return host;
}

X11EditorHost::~X11EditorHost() {
  if (!impl_ || impl_->display == nullptr) return;
  XDestroyWindow(impl_->display, impl_->window);
  XCloseDisplay(impl_->display);
}

unsigned long X11EditorHost::window() const { return impl_->window; }
IPlugFrame* X11EditorHost::frame() { return reinterpret_cast<IPlugFrame*>(&impl_->frame); }
int X11EditorHost::resize_requests() const { return impl_->resize_requests; }
std::size_t X11EditorHost::timers() const { return impl_->timers.size(); }
std::size_t X11EditorHost::handlers() const { return impl_->handlers.size(); }

// Makes at least one pass, even for a time of zero. Callbacks run on the calling thread, so a slow
// one can make the call last longer than asked.
void X11EditorHost::pump(std::chrono::milliseconds time) {
  Impl& m = *impl_;
  const auto end = Clock::now() + time;
  do {
    // The events themselves are dropped, but they must be drained: those Xlib has already read
    // into its queue would not wake poll(). XPending also flushes requests still waiting to be
    // sent.
    while (XPending(m.display) > 0) {
      XEvent e;
      XNextEvent(m.display, &e);
    }
    // Entry 0 is the X connection, so fds[i] belongs to handlers[i - 1] below.
    std::vector<pollfd> fds{{ConnectionNumber(m.display), POLLIN, 0}};
    for (const auto& [h, fd] : m.handlers) fds.push_back({fd, POLLIN, 0});
    // Sleeps until the end or the next timer, at most 50 ms. With 200 ms left and a timer due in
    // 16 ms it waits 16 ms; an overdue timer gives a negative wait, clamped to 0.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    for (const auto& t : m.timers)
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(t.next - Clock::now()));
    ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 50)));
    const auto handlers = m.handlers;  // a handler may unregister itself
    // Any event counts, so a hang-up or error on a descriptor reaches its handler too.
    for (std::size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents != 0) handlers[i - 1].first->vtbl->onFDIsSet(handlers[i - 1].first, handlers[i - 1].second);
    const auto now = Clock::now();
    // Due handlers are collected first because onTimer may add or remove timers, which would
    // invalidate a loop over m.timers.
    std::vector<ITimerHandler*> due;
    for (auto& t : m.timers)
      if (t.next <= now) {
        due.push_back(t.handler);
        // Counted from now, so missed ticks are not made up: a 20 ms timer due at 100 but seen at
        // 170 fires once and is next due at 190.
        t.next = now + t.every;
      }
    // Looks each handler up again, so one removed by an earlier callback of this pass is not
    // called.
    for (ITimerHandler* h : due)
      if (std::any_of(m.timers.begin(), m.timers.end(), [&](const Impl::Timer& t) { return t.handler == h; }))
        h->vtbl->onTimer(h);
  } while (Clock::now() < end);
}

// The condition is tested before the limit, so it still counts if the last pump made it true, and
// a limit of zero tests it once without pumping.
bool X11EditorHost::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= end) return false;
    pump(std::chrono::milliseconds(10));
  }
  return true;
}

// Positions are relative to the host window. A child that disappears between the query and the
// attribute call is skipped.
std::vector<ScreenRect> X11EditorHost::children() const {
  Impl& m = *impl_;
  ::Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  std::vector<ScreenRect> out;
  if (XQueryTree(m.display, m.window, &root, &parent, &kids, &n) == 0) return out;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(m.display, kids[i], &a) != 0) out.push_back({a.x, a.y, a.width, a.height});
  }
  if (kids != nullptr) XFree(kids);
  return out;
}

bool X11EditorHost::page_shown() const {
  constexpr std::uint32_t kHeader = 0x262a31;     // the page's header
  constexpr std::uint32_t kConnected = 0x1f6f43;  // the page's connection badge once connected
  // The band has 600 * 40 = 24000 pixels, so over 10000 means more than two fifths in exactly the
  // header colour. A failed read gives no pixels and thus false.
  const auto header = pixels({0, 0, 600, 40});
  return std::count(header.begin(), header.end(), kHeader) > 10000 &&
         std::count(header.begin(), header.end(), kConnected) > 50;
}

std::vector<std::uint32_t> X11EditorHost::pixels(const ScreenRect& r) const {
  Impl& m = *impl_;
  std::vector<std::uint32_t> out;
  // Reads the root window, so the result holds what is visible, including windows of other
  // clients. A rectangle reaching outside the screen makes the request fail and gives an empty
  // list.
  XImage* image = XGetImage(m.display, DefaultRootWindow(m.display), r.x, r.y, static_cast<unsigned>(r.width),
                            static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
  if (image == nullptr) return out;
  out.reserve(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height));
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) out.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
  XDestroyImage(image);
  return out;
}

// Each step is synced so that the press lands after the move. The loop does not run during the 30
// ms hold, so the caller has to pump afterwards for handlers to react.
void X11EditorHost::click(int x, int y) {
  Impl& m = *impl_;
  XTestFakeMotionEvent(m.display, -1, x, y, CurrentTime);
  XSync(m.display, False);
  XTestFakeButtonEvent(m.display, 1, True, CurrentTime);
  XSync(m.display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  XTestFakeButtonEvent(m.display, 1, False, CurrentTime);
  XSync(m.display, False);
}

bool X11EditorHost::save(const ScreenRect& r, const std::string& path) const {
  const auto px = pixels(r);
  if (px.empty()) return false;
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << r.width << " " << r.height << "\n255\n";
  for (std::uint32_t p : px) {
    // Splits 0x1f6f43 into the bytes 1f, 6f, 43, the order P6 expects.
    const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
    out.write(rgb, 3);
  }
  return static_cast<bool>(out);
}

std::vector<int> processes_with_marker(const std::string& name, const std::string& value) {
  std::vector<int> out;
  const std::string wanted = name + "=" + value;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (const dirent* e = ::readdir(proc)) {
    const int pid = std::atoi(e->d_name);
    // Names such as "self" convert to 0 and are skipped, as is the calling process, which may
    // carry the marker itself.
    if (pid <= 0 || pid == ::getpid()) continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/environ", std::ios::binary);
    // An unreadable file, or one whose process has just ended, reads as empty and does not match.
    const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    while (at < env.size()) {
      const auto end = env.find('\0', at);
      // Entries are separated by NUL and compared whole, so "M=7" does not match "M=77". In
      // "A=1\0M=7\0" the first entry ends at 3 and the next starts at 4.
      const std::string_view entry(env.data() + at, (end == std::string::npos ? env.size() : end) - at);
      if (entry == wanted) {
        // A zombie has no environment left to read, so this one still runs.
        out.push_back(pid);
        break;
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  ::closedir(proc);
  return out;
}

}  // namespace vesk::testhost
