#include "host/window/editor_window.h"

#include <algorithm>

#include "host/document/host_document.h"
#include "host/files/file_pickers.h"
#include "host/files/user_folders.h"
#include "host/log/host_log.h"
#include "host/editor/yoln_socket.h"
#include "host/window/editor_assets.h"
#include "host/window/editor_scripts.h"

namespace vesk::host {
namespace {

constexpr std::string_view kLog = "zintra_plugin_host::editor";

}  // namespace

EditorSize editor_size_rule(bool granted, std::uint32_t min_width, std::uint32_t min_height, std::uint32_t width,
                            std::uint32_t height) noexcept {
  if (granted) return {std::clamp<std::uint32_t>(width, 1024, 2560), std::clamp<std::uint32_t>(height, 640, 1600)};
  return {std::max(width, min_width), std::max(height, min_height)};
}

Editor::Editor(std::shared_ptr<EditorState> state, std::shared_ptr<HostDocument> instance)
    : state_(std::move(state)), instance_(std::move(instance)) {}

Editor& Editor::operator=(Editor&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
    instance_ = std::move(other.instance_);
  }
  return *this;
}

Editor::~Editor() { close(); }

void Editor::close() noexcept {
  if (!state_ || !instance_) return;
  try {
    state_->view.reset();  // the web view goes first, then the count
    instance_->editor_window_closed();
    host_log(LogLevel::Info, kLog, "editor removed instance=" + state_->instance_id);
  } catch (...) {
  }
  state_.reset();
  instance_.reset();
}

Result<Editor> editor_open(std::uintptr_t parent, const std::shared_ptr<HostDocument>& instance, std::uint32_t width,
                           std::uint32_t height, std::uint32_t min_width, std::uint32_t min_height,
                           const EditorViewBuilder& build) {
  // Granted: the instance has its engine state half and is not closing. The half's instance cell is
  // read with one acquire load; the strong handle we were given keeps the document from closing.
  const bool granted = instance->state_half_present();
  const EditorSize size = editor_size_rule(granted, min_width, min_height, width, height);
  if (parent == 0) return fail("host passed a null parent view");
  const auto socket = editor::YolnSocket::ensure();
  if (!socket) return fail("the plug-in's Yoln socket is not available, so there is no editor");
  if (!socket->instance_find(instance->instance_id())) socket->instance_register(instance);

  const PluginDescriptor& d = instance->descriptor();
  const std::uint8_t format = static_cast<std::uint8_t>(instance->format());
  EditorViewSettings settings;
  settings.parent = parent;
  settings.url = std::string("dezizovazodi://ui/") + (format == 1 ? "au.html" : "vst.html");
  settings.format = format;
  settings.width = size.width;
  settings.height = size.height;
  settings.drops = granted;
  BootstrapValues values;
  values.instance = instance->instance_id();
  values.port = socket->port();
  values.token = socket->token();
  values.format = std::string(format_name(instance->format()));
  values.host = instance->doc_host_name();
  values.name = d.name;
  values.product = d.id;
  values.kind = std::string(plugin_kind_text(d.kind));
  settings.init_script = editor_init_script(values);

  auto view = build(settings);
  if (!view) return fail(view.error());
  host_log(LogLevel::Info, kLog,
           "editor attached instance=" + instance->instance_id() + " url=" + settings.url +
               " w=" + std::to_string(size.width) + " h=" + std::to_string(size.height));
  auto state = std::make_shared<EditorState>();
  state->instance_id = instance->instance_id();
  state->view = std::move(*view);
  state->width = size.width;
  state->height = size.height;
  state->granted = granted;
  state->min_width = min_width;
  state->min_height = min_height;
  // Only after a successful build, so a failed open leaves no hook behind. Installed granted or
  // not: the sample library's folder pick is a plug-in method and asks every instance for its hook.
  files::pick_hook_install(instance);
  instance->editor_opened();
  return Editor(std::move(state), instance);
}

void editor_resize(EditorState& state, std::uint32_t width, std::uint32_t height) {
  const EditorSize size = editor_size_rule(state.granted, state.min_width, state.min_height, width, height);
  state.width = size.width;
  state.height = size.height;
  if (state.view) state.view->set_size(size.width, size.height);
  if (state.granted && state.view) state.view->run_script(resize_script(size.width, size.height));
}

}  // namespace vesk::host
