/*
 * Turns pick requests into jobs for one detached thread, started by the first request, which runs
 * them in the order posted, so a showing panel holds up later panels but not the callers.
 * PickHook::pick maps a request's kind to pick_open or pick_save; their job asks `wanted` once
 * more, fetches the backend and ends in finish. The queue, the start flag and the backend share
 * one mutex, which is not held while a job runs. DropHandler stays apart from the queue and works
 * on its caller's thread.
 */
#include "host/files/file_pickers.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/ascii_text.h"
#include "base/unicode.h"
#include "host/files/user_folders.h"
#include "host/log/boundary_guard.h"

namespace vesk::host::files {
namespace {

// The process's picker: one thread, panels one after another.
struct PickState {
  std::mutex mu;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool started = false;
  std::shared_ptr<PanelBackend> backend;

  void post(std::function<void()> job) {
    std::unique_lock lock(mu);
    if (!started) {
      // The thread first: one refused leaves no job queued (the caller answers this one) and the
      // next request tries again.
      std::thread([this] { run(); }).detach();
      started = true;
    }
    // A thread started above first needs `mu`, held here until return, so it finds this job queued
    // and cannot miss the wake-up.
    jobs.push_back(std::move(job));
    wake.notify_one();
  }

  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu);
        wake.wait(lock, [&] { return !jobs.empty(); });
        // The job is moved out and the lock dropped before it runs: it calls panels(), which takes
        // `mu` again, and post must get through while a panel shows.
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      run_at_boundary("file panel", job);
    }
  }

  // Makes the portal backend on first use, or after a null install. The caller gets its own
  // shared_ptr, so replacing the backend does not destroy one whose panel is still showing.
  std::shared_ptr<PanelBackend> panels() {
    std::lock_guard lock(mu);
    if (!backend) backend = portal_backend();
    return backend;
  }
};

PickState& pick_state() {
  // Never deleted, so no destructor at exit takes the mutex and queue from under the detached
  // thread.
  static PickState* s = new PickState;  // lives for the process, like its thread
  return *s;
}

// Runs the completion once, with none for an empty choice.
void finish(const PathsDone& done, std::optional<std::vector<std::string>> paths) {
  if (paths && paths->empty()) paths.reset();
  if (done) done(std::move(paths));
}

}  // namespace

void panel_backend_install(std::shared_ptr<PanelBackend> backend) {
  PickState& s = pick_state();
  std::lock_guard lock(s.mu);
  s.backend = std::move(backend);
}

// For example " .WAV,,flac" gives "wav" and "flac": the empty piece between the commas is dropped.
std::vector<std::string> pick_types_clean(std::string_view types) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // `pos` may equal the size after a trailing comma; substr accepts that and yields an empty last
  // piece.
  while (pos <= types.size()) {
    const auto comma = types.find(',', pos);
    std::string_view piece = trim_white_space(types.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    while (!piece.empty() && piece.front() == '.') piece.remove_prefix(1);
    std::string clean;
    for (const char c : piece) clean += ascii_lower(c);
    if (!clean.empty()) out.push_back(std::move(clean));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return out;
}

std::string pick_extension_clean(std::string_view extension) {
  while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  std::string out;
  for (const char c : extension) out += ascii_lower(c);
  return out;
}

std::string save_default_name(const std::optional<std::string>& name) {
  if (name) {
    const std::string_view last = path_last_component(*name);
    // "." and ".." name folders, not files, so they fall back too.
    if (!last.empty() && last != "." && last != "..") return std::string(last);
  }
  return "Untitled";
}

void pick_open(std::string_view types, bool multiple, bool folders, PathsDone done, PanelWanted wanted) {
  PickState& s = pick_state();
  // The types are cleaned into owned strings before queueing, as the caller's view may be gone
  // when the job runs.
  s.post([&s, types = pick_types_clean(types), multiple, folders, done = std::move(done), wanted = std::move(wanted)] {
    // Panels queue behind one another, so the one that asked may have gone meanwhile.
    if (wanted && !wanted()) return finish(done, std::nullopt);
    auto backend = s.panels();
    finish(done, backend ? backend->open(folders ? std::vector<std::string>{} : types, multiple, folders, wanted)
                         : std::nullopt);
  });
}

void pick_save(std::string_view default_name, std::string_view extension, PathsDone done, PanelWanted wanted) {
  PickState& s = pick_state();
  // The name and extension are copied for the same reason.
  s.post([&s, name = std::string(default_name), ext = pick_extension_clean(extension), done = std::move(done),
          wanted = std::move(wanted)] {
    if (wanted && !wanted()) return finish(done, std::nullopt);
    auto backend = s.panels();
    std::optional<std::vector<std::string>> paths;
    if (backend)
      if (auto path = backend->save(name, ext, wanted)) paths = std::vector<std::string>{std::move(*path)};
    finish(done, std::move(paths));
  });
}

void PickHook::pick(const PickRequest& request, PickCompletion done) {
  // Captures a weak_ptr copy rather than `this`, so a waiting panel neither keeps the instance
  // alive nor depends on the hook.
  const PanelWanted wanted = [instance = instance_] {
    const auto alive = instance.lock();
    return alive && alive->editors_open() > 0;
  };
  // Answers at once on the caller's thread, so `done` must cope with running there as well as on
  // the picker thread.
  if (!wanted()) {
    if (done) done(std::nullopt);
    return;
  }
  // Texts with a NUL cannot cross a C boundary whole: they count as empty.
  const auto c_text = [](std::string s) { return s.find('\0') == std::string::npos ? s : std::string(); };
  switch (request.kind) {
    case PickRequest::Kind::Sound: return pick_open("json", request.multiple, false, std::move(done), wanted);
    case PickRequest::Kind::Material:
      return pick_open("wav,flac,aif,aiff,aifc,sfz", request.multiple, false, std::move(done), wanted);
    case PickRequest::Kind::Tuning: return pick_open("scl,kbm,tun", request.multiple, false, std::move(done), wanted);
    case PickRequest::Kind::Folder: return pick_open("", request.multiple, true, std::move(done), wanted);
    case PickRequest::Kind::SaveSound:
      return pick_save(c_text(save_default_name(request.name)), "json", std::move(done), wanted);
    case PickRequest::Kind::SaveMaterial:
      return pick_save(c_text(save_default_name(request.name)), "wav", std::move(done), wanted);
  }
  // Reached only by a kind without a case; the cases all return, so `done` has not been moved from
  // here.
  if (done) done(std::nullopt);
}

void pick_hook_install(const std::shared_ptr<HostDocument>& instance) {
  if (!instance || instance->file_picker_get()) return;
  // The hook refers back weakly, so the instance can hold it without an ownership cycle.
  instance->file_picker_install(std::make_shared<PickHook>(instance));
}

bool DropHandler::enter(const std::vector<std::string>& paths) noexcept {
  const bool hovering = !paths.empty();
  hovering_.store(hovering, std::memory_order_release);
  return hovering;
}

bool DropHandler::drop(std::vector<std::string> paths, double x, double y) {
  // Cleared before the empty check, so a drop without paths ends the hover too.
  hovering_.store(false, std::memory_order_release);
  if (paths.empty()) return false;
  if (route_) run_at_boundary("drag-drop", [&] { route_(std::move(paths), x, y); });
  // Blocked even when there is no route.
  return true;
}

}  // namespace vesk::host::files
