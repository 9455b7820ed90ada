// vesk58-editor-window: the editor's web view, in a process of its own so that no GUI toolkit ever
// loads into a host. The plug-in starts it with one end of a socket pair as descriptor 3, sends the
// "open" message (the host's X11 window, size, page address, start script, format) and then
// "size", "script" and "close" messages; the helper sends back its log lines. It serves the UI
// folder of the bundle it lives in, found as the plug-in finds it (it sits beside the library): a
// path's bytes need not be UTF-8, and the link's JSON text could not carry them. It embeds a
// window into the host's (XEmbed), serves the page's files from the sealed pack on the
// `dezizovazodi` scheme, lets the page navigate only within that scheme, and ends when the pair
// reads end-of-file (the view was removed, or the host died) or the host's window goes away.
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "host/files/user_folders.h"
#include "host/log/host_log.h"
#include "host/window/editor_assets.h"

namespace {

using Json = nlohmann::json;
constexpr int kLinkFd = 3;
constexpr std::string_view kLog = "zintra_plugin_host::editor";
constexpr std::string_view kScheme = "dezizovazodi";

struct Window {
  std::string folder;
  std::uint8_t format = 0;
  GtkWidget* plug = nullptr;
  WebKitWebView* view = nullptr;
  std::string buffer;  // unread bytes of the link
  std::uint32_t width = 1, height = 1;  // the size the plug-in asked for
  int checks = 0;
  bool opening = false;
  bool sized = false;  // a size came after the open message
  guint check_source = 0;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};
Window g;

void send_line(const Json& message) {
  const std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::send(kLinkFd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

const char* level_text(vesk::host::LogLevel level) {
  switch (level) {
    case vesk::host::LogLevel::Trace: return "trace";
    case vesk::host::LogLevel::Debug: return "debug";
    case vesk::host::LogLevel::Info: return "info";
    case vesk::host::LogLevel::Warn: return "warn";
    case vesk::host::LogLevel::Error: return "error";
    case vesk::host::LogLevel::Off: return "off";
  }
  return "info";
}

void log(vesk::host::LogLevel level, const std::string& message) { vesk::host::host_log(level, kLog, message); }

[[noreturn]] void leave(int code) {
  // The web content processes notice that their parent has gone and end with it.
  ::_exit(code);
}

// ---- the scheme ----------------------------------------------------------------------------

void serve(WebKitURISchemeRequest* request, gpointer) {
  const vesk::host::AssetResponse r =
      vesk::host::editor_asset_serve(g.folder, g.format, webkit_uri_scheme_request_get_uri(request));
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  if (!r.cache_control.empty()) soup_message_headers_append(headers, "Cache-Control", r.cache_control.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool in_scheme(const char* uri) {
  const std::string_view u = uri != nullptr ? uri : "";
  return u.size() > kScheme.size() && u.substr(0, kScheme.size()) == kScheme && u[kScheme.size()] == ':';
}

// Only pages of the editor's own scheme are ever shown: a clicked or dropped link elsewhere, a
// new window or a download is refused, so no other page runs where the socket's token is known.
gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_ignore(decision);  // would be a download
      return TRUE;
    }
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && in_scheme(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  log(vesk::host::LogLevel::Warn, "editor navigation refused (only the editor's own pages are shown)");
  return TRUE;
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g.started);
  log(vesk::host::LogLevel::Debug, "editor page loaded ms=" + std::to_string(ms.count()));
  send_line(Json{{"state", "loaded"}, {"ms", ms.count()}});
}

gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  log(vesk::host::LogLevel::Error, std::string("editor page failed to load uri=") + (uri ? uri : "") +
                                       " error=" + (error ? error->message : ""));
  return FALSE;
}

void web_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  log(vesk::host::LogLevel::Error, "the editor's web content process ended reason=" + std::to_string(reason));
}

// ---- the window ----------------------------------------------------------------------------

// Hosts differ in how much of XEmbed they follow, and none maps or sizes the child for us: the
// window is mapped and sized here, and the size is checked again shortly after, since the toolkit's
// own geometry handling of a toplevel may still apply an older size.
void apply_size() {
  GdkWindow* window = g.plug != nullptr ? gtk_widget_get_window(g.plug) : nullptr;
  if (window == nullptr) return;
  GdkDisplay* display = gdk_window_get_display(window);
  Display* x = gdk_x11_display_get_xdisplay(display);
  const ::Window id = gdk_x11_window_get_xid(window);
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes a{};
  if (XGetWindowAttributes(x, id, &a) == 0 || a.x != 0 || a.y != 0 || static_cast<std::uint32_t>(a.width) != g.width ||
      static_cast<std::uint32_t>(a.height) != g.height || a.map_state == IsUnmapped) {
    XMoveResizeWindow(x, id, 0, 0, g.width, g.height);
    XMapWindow(x, id);
  }
  XFlush(x);
  gdk_x11_display_error_trap_pop_ignored(display);
}

void place(std::uint32_t width, std::uint32_t height) {
  g.width = std::max<std::uint32_t>(width, 1);
  g.height = std::max<std::uint32_t>(height, 1);
  g.sized = true;
  if (g.plug == nullptr) return;  // still waiting for the host's window: the open uses this size
  gtk_window_resize(GTK_WINDOW(g.plug), static_cast<gint>(g.width), static_cast<gint>(g.height));
  apply_size();
  g.checks = 10;
  if (g.check_source == 0)
    g.check_source = g_timeout_add(50, +[](gpointer) -> gboolean {
      apply_size();
      if (--g.checks > 0) return G_SOURCE_CONTINUE;
      g.check_source = 0;
      return G_SOURCE_REMOVE;
    }, nullptr);
}

bool parent_exists(std::uint64_t parent) {
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attributes{};
  const Status found = XGetWindowAttributes(gdk_x11_display_get_xdisplay(display), static_cast<::Window>(parent),
                                            &attributes);
  gdk_x11_display_error_trap_pop_ignored(display);
  return parent != 0 && found != 0;
}

void open(const Json& m) {
  // A host may create its window on the server a moment after it hands the id over: wait a little.
  const auto wanted = m.value("parent", std::uint64_t{0});
  static int tries = 0;
  if (!parent_exists(wanted)) {
    if (++tries > 40) {
      log(vesk::host::LogLevel::Error,
          "the host's window does not exist on this display window=" + std::to_string(wanted));
      leave(3);
    }
    auto* later = new Json(m);
    g_timeout_add(25, +[](gpointer data) -> gboolean {
      auto* again = static_cast<Json*>(data);
      open(*again);
      delete again;
      return G_SOURCE_REMOVE;
    }, later);
    return;
  }
  g.folder = vesk::host::files::ui_folder_find();
  g.format = m.value("format", std::uint8_t{0});
  const auto parent = m.value("parent", std::uint64_t{0});
  auto width = m.value("width", std::uint32_t{0});
  auto height = m.value("height", std::uint32_t{0});
  const std::string url = m.value("url", std::string());
  const std::string script = m.value("script", std::string());

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kScheme.data(), serve, nullptr, nullptr);
  // A secure, CORS-enabled scheme gives its pages the origin "dezizovazodi://ui" (not an opaque
  // one), which the editor socket admits.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme.data());
  g_signal_connect(context, "download-started", G_CALLBACK(download_started), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* start = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, start);
  webkit_user_script_unref(start);

  g.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                        content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(g.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (const char* gpu = std::getenv("VESK_EDITOR_NO_GPU"); gpu != nullptr && gpu[0] == '1')
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GdkRGBA background{0.11, 0.12, 0.14, 1.0};  // the page's own colour while it loads
  webkit_web_view_set_background_color(g.view, &background);
  g_signal_connect(g.view, "decide-policy", G_CALLBACK(decide), nullptr);
  g_signal_connect(g.view, "load-changed", G_CALLBACK(load_changed), nullptr);
  g_signal_connect(g.view, "load-failed", G_CALLBACK(load_failed), nullptr);
  g_signal_connect(g.view, "web-process-terminated", G_CALLBACK(web_process_ended), nullptr);

  g.plug = gtk_plug_new(static_cast<::Window>(parent));
  g_signal_connect(g.plug, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { leave(0); }), nullptr);
  gtk_container_add(GTK_CONTAINER(g.plug), GTK_WIDGET(g.view));
  if (g.sized) {
    width = g.width;
    height = g.height;
  }
  gtk_window_set_default_size(GTK_WINDOW(g.plug), static_cast<gint>(width), static_cast<gint>(height));
  gtk_widget_show_all(g.plug);
  place(width, height);
  webkit_web_view_load_uri(g.view, url.c_str());
  const auto plug_window = gtk_widget_get_window(g.plug);
  send_line(Json{{"state", "embedded"},
                 {"window", plug_window != nullptr ? static_cast<std::uint64_t>(gdk_x11_window_get_xid(plug_window)) : 0}});
}

void command(const Json& m) {
  if (const auto it = m.find("open"); it != m.end() && it->is_object() && g.plug == nullptr && !g.opening) {
    g.opening = true;
    open(*it);
  } else if (const auto size = m.find("size"); size != m.end() && size->is_array() && size->size() == 2) {
    place((*size)[0].get<std::uint32_t>(), (*size)[1].get<std::uint32_t>());
  } else if (const auto script = m.find("script"); script != m.end() && script->is_string() && g.view != nullptr) {
    webkit_web_view_evaluate_javascript(g.view, script->get_ref<const std::string&>().c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  } else if (m.contains("close")) {
    leave(0);
  }
}

gboolean link_readable(gint fd, GIOCondition, gpointer) {
  char chunk[8192];
  const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
  if (n <= 0) leave(0);  // the view was removed, or the host has gone
  g.buffer.append(chunk, static_cast<std::size_t>(n));
  for (auto nl = g.buffer.find('\n'); nl != std::string::npos; nl = g.buffer.find('\n')) {
    const Json m = Json::parse(std::string_view(g.buffer).substr(0, nl), nullptr, false);
    g.buffer.erase(0, nl + 1);
    if (m.is_object()) {
      try {
        command(m);
      } catch (const std::exception& e) {
        log(vesk::host::LogLevel::Warn, std::string("editor window command refused error=") + e.what());
      }
    }
  }
  if (g.buffer.size() > (16u << 20)) leave(4);  // no message of the plug-in is this long
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  // The link is ours alone: the web processes the toolkit starts must not hold it open.
  (void)::fcntl(kLinkFd, F_SETFD, FD_CLOEXEC);
  vesk::host::set_host_log_sink([](vesk::host::LogLevel level, std::string_view target, std::string_view message) {
    send_line(Json{{"log", level_text(level)}, {"target", std::string(target)}, {"message", std::string(message)}});
  });
  // Always X11: the host's window is an X11 window even in a Wayland session.
  ::setenv("GDK_BACKEND", "x11", 1);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    log(vesk::host::LogLevel::Error, "the editor window cannot reach the X display");
    return 2;
  }
  g_unix_fd_add(kLinkFd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), link_readable, nullptr);
  gtk_main();
  return 0;
}
