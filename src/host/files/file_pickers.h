#pragma once
// Native file panels and file drops. Panels run one after another on the process's picker thread
// (the stand-in for a main queue on this system) through a panel backend: on Linux the desktop's
// file chooser through the XDG desktop portal when the session offers one, else every panel
// answers as cancelled. Every path that comes out of a panel or a drop reaches a page only as a
// file token.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/document/host_document.h"

namespace vesk::host::files {

/// Whether the panel is still wanted (its instance is there with an editor open); empty: always.
using PanelWanted = std::function<bool()>;

/// Shows open and save panels; answers the chosen paths, or none when cancelled.
class PanelBackend {
 public:
  virtual ~PanelBackend() = default;
  /// CT (the picker thread): an open panel for files of the types (none: all), or folders; closed as
  /// cancelled once `wanted` says no.
  virtual std::optional<std::vector<std::string>> open(const std::vector<std::string>& types, bool multiple,
                                                       bool folders, const PanelWanted& wanted) = 0;
  /// CT (the picker thread): a save panel proposing the name, for the extension (empty: any); closed
  /// as cancelled once `wanted` says no.
  virtual std::optional<std::string> save(const std::string& default_name, const std::string& extension,
                                          const PanelWanted& wanted) = 0;
};

/// CT: the desktop's file chooser through the XDG desktop portal (libdbus-1 is loaded at run time;
/// without it, or without a session bus offering the portal, every panel is cancelled).
std::shared_ptr<PanelBackend> portal_backend();
/// CT: makes panels run through this backend (tests install a stand-in); null restores the portal.
void panel_backend_install(std::shared_ptr<PanelBackend> backend);

/// The end of a pick: the paths, or none (cancelled or nothing chosen).
using PathsDone = std::function<void(std::optional<std::vector<std::string>>)>;
/// CT: the type list cleaned: split at ",", trimmed, leading dots removed, ASCII lower-cased, empties dropped.
std::vector<std::string> pick_types_clean(std::string_view types);
/// CT: an extension without leading dots, ASCII lower-cased.
std::string pick_extension_clean(std::string_view extension);
/// CT: the last component of the name taken as a path, else "Untitled".
std::string save_default_name(const std::optional<std::string>& name);
/// CT: queues an open panel and returns at once; `done` runs once on the picker thread. A panel no
/// longer wanted when its turn comes is not shown (none), and one showing is closed once it is not.
void pick_open(std::string_view types, bool multiple, bool folders, PathsDone done, PanelWanted wanted = {});
/// CT: queues a save panel and returns at once; `done` runs once with one path or none, and `wanted`
/// as for pick_open.
void pick_save(std::string_view default_name, std::string_view extension, PathsDone done, PanelWanted wanted = {});

/// The instance's panel object: holds the instance weakly and shows no panel once it is gone or
/// has no open editor (asked again when a queued panel's turn comes, and while it shows).
class PickHook final : public FilePicker {
 public:
  explicit PickHook(const std::shared_ptr<HostDocument>& instance) : instance_(instance) {}
  void pick(const PickRequest& request, PickCompletion done) override;

 private:
  std::weak_ptr<HostDocument> instance_;
};
/// CT: installs a PickHook on the instance unless it has a picker already (the editor window
/// calls it when it opens).
void pick_hook_install(const std::shared_ptr<HostDocument>& instance);

/// The drag-and-drop state of one web view.
class DropHandler {
 public:
  using Route = std::function<void(std::vector<std::string> paths, double x, double y)>;
  explicit DropHandler(Route route) : route_(std::move(route)) {}
  /// CT: a drag enters: hovering when it carries paths; the answer blocks the view's own handling.
  bool enter(const std::vector<std::string>& paths) noexcept;
  /// CT: a drag moves.
  bool over() const noexcept { return hovering_.load(std::memory_order_acquire); }
  /// CT: files are dropped: routed with the position; false (not blocked) without paths.
  bool drop(std::vector<std::string> paths, double x, double y);
  /// CT: the drag leaves: answers whether it was hovering.
  bool leave() noexcept { return hovering_.exchange(false, std::memory_order_acq_rel); }

 private:
  Route route_;
  std::atomic<bool> hovering_{false};
};

}  // namespace vesk::host::files
