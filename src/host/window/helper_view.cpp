#include "host/window/helper_view.h"

#include "host/files/json_params.h"
#include "host/files/user_folders.h"

#include "host/window/editor_assets.h"

#if defined(__linux__)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/log/host_log.h"

extern char** environ;
#endif

namespace vesk::host {
#if defined(__linux__)
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kLog = "zintra_plugin_host::editor";

// What the plug-in's side shares with the thread that reads the helper's reports and reaps it.
struct HelperLink {
  int fd = -1;  // our end of the pair; closed by whichever of the view and the reader ends last
  pid_t pid = -1;
  std::mutex mu;
  bool view_done = false, reader_done = false;
  std::atomic<bool> closing{false};
  std::atomic<std::int64_t> kill_at_ms{0};  // steady-clock deadline once closing
};

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

LogLevel level_of(std::string_view text) {
  if (text == "error") return LogLevel::Error;
  if (text == "warn") return LogLevel::Warn;
  if (text == "debug") return LogLevel::Debug;
  if (text == "trace") return LogLevel::Trace;
  return LogLevel::Info;
}

// One report line of the helper: its log lines reach the host's log.
void report(std::string_view line) {
  const Json msg = Json::parse(line, nullptr, false);
  if (!msg.is_object()) return;
  // A member of another type is read as absent: nothing the helper writes may end the host.
  if (const auto log = files::json_string_member(msg, "log"))
    host_log(level_of(*log), files::json_string_member(msg, "target").value_or(std::string(kLog)),
             files::json_string_member(msg, "message").value_or(std::string()));
}

// Reads reports until the helper closes its end, kills it when it overstays a close, and reaps it.
void reader(std::shared_ptr<HelperLink> link) {
  std::string buffer;
  char chunk[4096];
  bool killed = false;
  while (true) {
    pollfd p{link->fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      const ssize_t n = ::recv(link->fd, chunk, sizeof chunk, 0);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
      if (n > 0) {
        buffer.append(chunk, static_cast<std::size_t>(n));
        for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
          report(std::string_view(buffer).substr(0, nl));
          buffer.erase(0, nl + 1);
        }
        if (buffer.size() > (1u << 20)) buffer.clear();  // a line this long is no report of ours
      }
    }
    if (!killed && link->closing.load() && now_ms() >= link->kill_at_ms.load()) {
      ::kill(link->pid, SIGKILL);
      killed = true;
    }
  }
  {
    std::lock_guard lock(link->mu);
    link->reader_done = true;
    if (link->view_done) ::close(link->fd);
  }
  // The helper has closed its end, so it is leaving; a close that it ignores is ended by the kill.
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(link->pid, &status, killed ? 0 : WNOHANG);
    if (r == link->pid || (r < 0 && errno != EINTR)) break;  // ECHILD: the host reaped it already
    if (r == 0) {
      if (link->closing.load() && now_ms() >= link->kill_at_ms.load()) {
        ::kill(link->pid, SIGKILL);
        killed = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
}

// The environment of the helper: the host's, without its library overrides (a host's bundled
// toolkit libraries must not reach ours), with X11 forced.
std::vector<std::string> helper_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("LD_PRELOAD=") || entry.starts_with("LD_LIBRARY_PATH=") || entry.starts_with("GDK_BACKEND="))
      continue;
    env.emplace_back(entry);
  }
  env.emplace_back("GDK_BACKEND=x11");
  return env;
}

class HelperView final : public EditorView {
 public:
  explicit HelperView(std::shared_ptr<HelperLink> link) : link_(std::move(link)) {}
  ~HelperView() override {
    send(Json{{"close", true}});
    link_->kill_at_ms.store(now_ms() + kHelperExitGraceMs);
    link_->closing.store(true);
    std::lock_guard lock(link_->mu);
    link_->view_done = true;
    if (link_->reader_done) ::close(link_->fd);
    else ::shutdown(link_->fd, SHUT_WR);  // end-of-file for the helper; the reader thread reaps it
  }
  void run_script(const std::string& script) override { send(Json{{"script", script}}); }
  void set_size(std::uint32_t width, std::uint32_t height) override { send(Json{{"size", {width, height}}}); }
  bool send(const Json& message) {
    std::lock_guard lock(link_->mu);
    if (link_->reader_done) return false;  // the helper has gone
    const std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::size_t done = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(200);
    while (done < line.size()) {
      const ssize_t n = ::send(link_->fd, line.data() + done, line.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && Clock::now() < deadline) {
        pollfd p{link_->fd, POLLOUT, 0};
        ::poll(&p, 1, 20);
      } else {
        return false;  // the helper is gone or stuck: the message is dropped
      }
    }
    return true;
  }

 private:
  std::shared_ptr<HelperLink> link_;
};

Result<std::unique_ptr<EditorView>> helper_view_start(const EditorViewSettings& s) {
  const std::string program = editor_helper_path();
  if (::access(program.c_str(), X_OK) != 0)
    return fail("the editor window helper is missing from the bundle (" + program + ")");
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return fail(std::string("no socket pair for the editor window helper: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);  // nothing else of the host's reaches it
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::vector<std::string> env = helper_environment();
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pair[1]);
  if (err != 0) {
    ::close(pair[0]);
    return fail(std::string("the editor window helper could not start: ") + std::strerror(err));
  }
  auto link = std::make_shared<HelperLink>();
  link->fd = pair[0];
  link->pid = pid;
  auto view = std::make_unique<HelperView>(link);
  // The start script carries the socket's token: it travels over the pair, never on a command line.
  Json open{{"parent", static_cast<std::uint64_t>(s.parent)},
            {"width", s.width},
            {"height", s.height},
            {"url", s.url},
            {"script", s.init_script},
            {"format", s.format}};
  view->send(Json{{"open", std::move(open)}});
  try {
    std::thread(reader, link).detach();
  } catch (...) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    {
      // No reader will close the pair's end: the view, dropped below, does.
      std::lock_guard lock(link->mu);
      link->reader_done = true;
    }
    return fail("no thread for the editor window helper");
  }
  return std::unique_ptr<EditorView>(std::move(view));
}

}  // namespace
#endif

std::string editor_helper_path() {
  const auto lib = files::bundle_folder();
  std::string folder = lib ? *lib : std::string();
  const auto slash = folder.find_last_of('/');
  folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
  return folder + "/" + std::string(kEditorHelperName);
}

#if defined(__linux__)
EditorViewBuilder helper_view_builder() { return helper_view_start; }
#else
// The macOS web view layer is not part of this build.
EditorViewBuilder helper_view_builder() {
  return [](const EditorViewSettings&) -> Result<std::unique_ptr<EditorView>> {
    return fail("this build has no web view layer for this platform");
  };
}
#endif

}  // namespace vesk::host
