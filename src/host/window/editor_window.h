#pragma once
// The editor window: a web view showing the editor page inside the host's window. Opening works
// out the size, makes sure the editor socket runs and knows the instance, builds the page's start
// script and asks a view builder for the web view; resizing applies the size rules and closing
// lowers the instance's editor count. Everything here runs on the host's main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace vesk::host {

class HostDocument;

/// The created web view, as the editor window uses it.
class EditorView {
 public:
  virtual ~EditorView() = default;
  /// CT: evaluates a script in the page; its result and errors are ignored.
  virtual void run_script(const std::string& script) = 0;
  /// CT: sets the view's bounds to (0, 0, width, height); errors are ignored.
  virtual void set_size(std::uint32_t width, std::uint32_t height) = 0;
};

/// What a web view is built from.
struct EditorViewSettings {
  std::uintptr_t parent = 0;  ///< the host's view: an X11 window id, or an NSView
  std::string url;            ///< "dezizovazodi://ui/vst.html" or ".../au.html"
  std::string init_script;    ///< for the main frame, at the start of each document
  std::uint8_t format = 0;    ///< the instance's format byte
  std::uint32_t width = 0, height = 0;
  bool drops = false;  ///< install the drop handler
};

/// CT: builds the web view as a child of the parent; the view or an error text.
using EditorViewBuilder = std::function<Result<std::unique_ptr<EditorView>>(const EditorViewSettings&)>;

/// An editor's own size and its view, shared within the main thread.
struct EditorState {
  std::string instance_id;
  std::unique_ptr<EditorView> view;
  std::uint32_t width = 0, height = 0;
  bool granted = false;  ///< the instance had its engine state half, not closing, at open (fixed)
  std::uint32_t min_width = 0, min_height = 0;  ///< the plug-in's minimum editor size
};

/// A size after the rules: with granted 1024..2560 by 640..1600, else at least the minimum.
struct EditorSize {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const EditorSize&, const EditorSize&) = default;
};
/// Any: the size rule.
EditorSize editor_size_rule(bool granted, std::uint32_t min_width, std::uint32_t min_height, std::uint32_t width,
                            std::uint32_t height) noexcept;

/// An open editor; dropping it closes it. It keeps the instance alive.
class Editor {
 public:
  Editor(std::shared_ptr<EditorState> state, std::shared_ptr<HostDocument> instance);
  Editor(Editor&&) noexcept = default;
  Editor& operator=(Editor&& other) noexcept;
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;
  ~Editor();
  EditorState& state() const { return *state_; }

 private:
  void close() noexcept;
  std::shared_ptr<EditorState> state_;
  std::shared_ptr<HostDocument> instance_;
};

/// CT: opens the editor page in a web view inside `parent`, at the size given (after the rules),
/// with the plug-in's minimum editor size. Error texts: "host passed a null parent view", "the
/// plug-in's Yoln socket is not available, so there is no editor", or the builder's failure.
Result<Editor> editor_open(std::uintptr_t parent, const std::shared_ptr<HostDocument>& instance, std::uint32_t width,
                           std::uint32_t height, std::uint32_t min_width, std::uint32_t min_height,
                           const EditorViewBuilder& build);
/// CT: applies the size rules, stores the size, resizes the view and, when granted, tells the page.
void editor_resize(EditorState& state, std::uint32_t width, std::uint32_t height);

}  // namespace vesk::host
