// The desktop's file chooser through the XDG desktop portal (org.freedesktop.portal.FileChooser)
// on the session bus. libdbus-1 is loaded at run time, so the plug-in needs nothing a desktop may
// lack: without the library, a session bus or the portal, every panel answers as cancelled.
#include <dbus/dbus.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "base/ids.h"
#include "base/hashes.h"
#include "host/files/file_pickers.h"
#include "host/log/host_log.h"

namespace vesk::host::files {
namespace {

constexpr std::string_view kLog = "zintra_plugin_host::editor";
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooser = "org.freedesktop.portal.FileChooser";

// The libdbus-1 entry points the chooser uses, looked up once.
struct DBusApi {
// Naming the function inside decltype only takes its type from the header and never evaluates it,
// so the plug-in gets no link-time dependency on libdbus-1. The leading :: reaches the global
// function instead of the member of the same name.
#define VESK_DBUS_FN(name) decltype(&::name) name = nullptr;
  // Keep this list in step with the one in dbus_api(): an entry declared here but not loaded there
  // would stay null while ok still says the table can be used.
  VESK_DBUS_FN(dbus_error_init)
  VESK_DBUS_FN(dbus_error_free)
  VESK_DBUS_FN(dbus_error_is_set)
  VESK_DBUS_FN(dbus_bus_get_private)
  VESK_DBUS_FN(dbus_connection_close)
  VESK_DBUS_FN(dbus_connection_unref)
  VESK_DBUS_FN(dbus_connection_set_exit_on_disconnect)
  VESK_DBUS_FN(dbus_bus_get_unique_name)
  VESK_DBUS_FN(dbus_bus_name_has_owner)
  VESK_DBUS_FN(dbus_bus_add_match)
  VESK_DBUS_FN(dbus_message_new_method_call)
  VESK_DBUS_FN(dbus_message_unref)
  VESK_DBUS_FN(dbus_message_iter_init_append)
  VESK_DBUS_FN(dbus_message_iter_append_basic)
  VESK_DBUS_FN(dbus_message_iter_open_container)
  VESK_DBUS_FN(dbus_message_iter_close_container)
  VESK_DBUS_FN(dbus_connection_send_with_reply_and_block)
  VESK_DBUS_FN(dbus_connection_send)
  VESK_DBUS_FN(dbus_connection_flush)
  VESK_DBUS_FN(dbus_connection_read_write)
  VESK_DBUS_FN(dbus_connection_pop_message)
  VESK_DBUS_FN(dbus_connection_get_is_connected)
  VESK_DBUS_FN(dbus_message_is_signal)
  VESK_DBUS_FN(dbus_message_get_path)
  VESK_DBUS_FN(dbus_message_iter_init)
  VESK_DBUS_FN(dbus_message_iter_get_arg_type)
  VESK_DBUS_FN(dbus_message_iter_get_basic)
  VESK_DBUS_FN(dbus_message_iter_next)
  VESK_DBUS_FN(dbus_message_iter_recurse)
#undef VESK_DBUS_FN
  bool ok = false;
};

// The static is filled once, on the first call, and a second thread arriving meanwhile waits for
// it. A failed load is remembered too, so a library installed later is not noticed while this code
// stays loaded. The library handle is never closed, which keeps the pointers valid. Check ok
// before calling through the table.
const DBusApi& dbus_api() {
  static const DBusApi api = [] {
    DBusApi a;
    // RTLD_NOW makes a library with unresolvable symbols fail here instead of at some later call;
    // RTLD_LOCAL keeps its symbols from resolving references in libraries loaded afterwards.
    void* lib = ::dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return a;
    bool all = true;
// One missing symbol clears the flag for good, so a library that lacks a single function counts
// the same as no library.
#define VESK_DBUS_LOAD(name)                                             \
  a.name = reinterpret_cast<decltype(a.name)>(::dlsym(lib, #name));      \
  all = all && a.name != nullptr;
    VESK_DBUS_LOAD(dbus_error_init)
    VESK_DBUS_LOAD(dbus_error_free)
    VESK_DBUS_LOAD(dbus_error_is_set)
    VESK_DBUS_LOAD(dbus_bus_get_private)
    VESK_DBUS_LOAD(dbus_connection_close)
    VESK_DBUS_LOAD(dbus_connection_unref)
    VESK_DBUS_LOAD(dbus_connection_set_exit_on_disconnect)
    VESK_DBUS_LOAD(dbus_bus_get_unique_name)
    VESK_DBUS_LOAD(dbus_bus_name_has_owner)
    VESK_DBUS_LOAD(dbus_bus_add_match)
    VESK_DBUS_LOAD(dbus_message_new_method_call)
    VESK_DBUS_LOAD(dbus_message_unref)
    VESK_DBUS_LOAD(dbus_message_iter_init_append)
    VESK_DBUS_LOAD(dbus_message_iter_append_basic)
    VESK_DBUS_LOAD(dbus_message_iter_open_container)
    VESK_DBUS_LOAD(dbus_message_iter_close_container)
    VESK_DBUS_LOAD(dbus_connection_send_with_reply_and_block)
    VESK_DBUS_LOAD(dbus_connection_send)
    VESK_DBUS_LOAD(dbus_connection_flush)
    VESK_DBUS_LOAD(dbus_connection_read_write)
    VESK_DBUS_LOAD(dbus_connection_pop_message)
    VESK_DBUS_LOAD(dbus_connection_get_is_connected)
    VESK_DBUS_LOAD(dbus_message_is_signal)
    VESK_DBUS_LOAD(dbus_message_get_path)
    VESK_DBUS_LOAD(dbus_message_iter_init)
    VESK_DBUS_LOAD(dbus_message_iter_get_arg_type)
    VESK_DBUS_LOAD(dbus_message_iter_get_basic)
    VESK_DBUS_LOAD(dbus_message_iter_next)
    VESK_DBUS_LOAD(dbus_message_iter_recurse)
#undef VESK_DBUS_LOAD
    a.ok = all;
    return a;
  }();
  return api;
}

// A session bus is there to be used only when the session names one: libdbus would otherwise try
// to launch a bus of its own.
bool session_bus_named() {
  // An address that is set but empty counts as unset and falls through to the runtime directory.
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a != nullptr && a[0] != '\0') return true;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r != nullptr && r[0] == '/') {
    struct stat st {};
    const std::string bus = std::string(r) + "/bus";
    // With XDG_RUNTIME_DIR=/run/user/1000 this looks at /run/user/1000/bus. An ordinary file or a
    // directory of that name does not count, since only a socket can be a bus.
    return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }
  return false;
}

// Percent-decoding of a file:// URI's path; none for other schemes.
std::optional<std::string> uri_path(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!uri.starts_with(kScheme)) return std::nullopt;
  uri.remove_prefix(kScheme.size());
  const auto slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  uri.remove_prefix(slash);  // an authority ("localhost") is dropped
  std::string out;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    // Both hex digits must lie inside the string. For "%20" the digits give 2 * 16 + 0 = 32, a
    // space, and i skips the two digits while the loop steps over the last of the three
    // characters. A malformed escape such as "%zz", or a "%4" at the end, is copied as it stands.
    if (uri[i] == '%' && i + 2 < uri.size()) {
      const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      const int hi = hex(uri[i + 1]), lo = hex(uri[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += uri[i];
  }
  // A decoded "%00" would cut the path short wherever it is later used as a C string, so the whole
  // URI is refused.
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

// Both panels go the same way: a lambda adds the options special to that panel, call() owns the
// connection, and run() sends the request and waits for its answer. The calling thread is blocked
// until the panel is answered or given up. No connection or request outlives a call, so nothing
// but the function table is shared between picks.
class PortalBackend final : public PanelBackend {
 public:
  // No value means cancelled or failed. An accepted panel whose answer holds no usable file URI
  // gives an empty list instead, so callers can meet both.
  std::optional<std::vector<std::string>> open(const std::vector<std::string>& types, bool multiple, bool folders,
                                               const PanelWanted& wanted) override {
    return call("OpenFile", folders ? "Choose a folder" : "Open", wanted, [&](DBusMessageIter* options) {
      add_bool(options, "multiple", multiple);
      if (folders) add_bool(options, "directory", true);
      if (!types.empty()) add_filters(options, types);
    });
  }
  std::optional<std::string> save(const std::string& default_name, const std::string& extension,
                                  const PanelWanted& wanted) override {
    // Capturing by reference is fine here, because call() runs the lambda, if at all, before it
    // returns.
    auto paths = call("SaveFile", "Save", wanted, [&](DBusMessageIter* options) {
      add_string(options, "current_name", default_name);
      if (!extension.empty()) add_filters(options, {extension});
    });
    // An accepted panel without a usable path is folded into the cancelled answer, which also
    // keeps front() from being called on an empty list.
    if (!paths || paths->empty()) return std::nullopt;
    return paths->front();
  }

 private:
  // Refers to a function-local static, so it stays valid for the backend's whole life; creating
  // the first backend is what triggers the library load.
  const DBusApi& d_ = dbus_api();

  // Appends one key with its variant to an open a{sv} dictionary. What value() appends must match
  // signature exactly, such as one boolean for "b". Containers close innermost first, and dict
  // must not be used for another entry until this one is closed.
  void add_entry(DBusMessageIter* dict, const char* key, const char* signature,
                 const std::function<void(DBusMessageIter*)>& value) {
    DBusMessageIter entry, variant;
    d_.dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    d_.dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    d_.dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    value(&variant);
    d_.dbus_message_iter_close_container(&entry, &variant);
    d_.dbus_message_iter_close_container(dict, &entry);
  }
  void add_bool(DBusMessageIter* dict, const char* key, bool v) {
    add_entry(dict, key, "b", [&](DBusMessageIter* it) {
      // D-Bus booleans are read as 32-bit values, so the address of a one-byte bool must not be
      // passed in their place.
      const dbus_bool_t b = v ? TRUE : FALSE;
      d_.dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &b);
    });
  }
  void add_string(DBusMessageIter* dict, const char* key, const std::string& v) {
    add_entry(dict, key, "s", [&](DBusMessageIter* it) {
      // For strings, libdbus wants the address of the pointer, not the pointer itself. It copies
      // the text into the message, so v need only live through this call.
      const char* s = v.c_str();
      d_.dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &s);
    });
  }
  // One filter "Files" with a glob per type: a(sa(us)).
  void add_filters(DBusMessageIter* dict, const std::vector<std::string>& types) {
    // For the types "wav" and "mid" the value becomes [("Files", [(0, "*.wav"), (0, "*.mid")])].
    // Types are given without a dot, since one is added here.
    add_entry(dict, "filters", "a(sa(us))", [&](DBusMessageIter* it) {
      DBusMessageIter list, filter, globs;
      d_.dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "(sa(us))", &list);
      d_.dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &filter);
      const char* label = "Files";
      d_.dbus_message_iter_append_basic(&filter, DBUS_TYPE_STRING, &label);
      d_.dbus_message_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &globs);
      for (const std::string& t : types) {
        DBusMessageIter glob;
        d_.dbus_message_iter_open_container(&globs, DBUS_TYPE_STRUCT, nullptr, &glob);
        const dbus_uint32_t kind = 0;
        const std::string pattern = "*." + t;
        const char* p = pattern.c_str();
        d_.dbus_message_iter_append_basic(&glob, DBUS_TYPE_UINT32, &kind);
        d_.dbus_message_iter_append_basic(&glob, DBUS_TYPE_STRING, &p);
        d_.dbus_message_iter_close_container(&globs, &glob);
      }
      d_.dbus_message_iter_close_container(&filter, &globs);
      d_.dbus_message_iter_close_container(&list, &filter);
      d_.dbus_message_iter_close_container(it, &list);
    });
  }

  // The URIs of a Response signal's results, when its response code is 0 (chosen).
  std::optional<std::vector<std::string>> response_paths(DBusMessage* msg) {
    DBusMessageIter it;
    if (!d_.dbus_message_iter_init(msg, &it) || d_.dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32) return std::nullopt;
    // Starts as a non-zero code, so only a 0 actually read from the message counts as chosen.
    dbus_uint32_t code = 1;
    d_.dbus_message_iter_get_basic(&it, &code);
    if (code != 0 || !d_.dbus_message_iter_next(&it) || d_.dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
      return std::nullopt;
    std::vector<std::string> paths;
    DBusMessageIter dict;
    d_.dbus_message_iter_recurse(&it, &dict);
    // At the end of a container the argument type is DBUS_TYPE_INVALID, which ends this loop and
    // the inner one, and also makes empty containers pass through without a step.
    while (d_.dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY) {
      DBusMessageIter entry, variant, uris;
      d_.dbus_message_iter_recurse(&dict, &entry);
      const char* key = nullptr;
      d_.dbus_message_iter_get_basic(&entry, &key);
      d_.dbus_message_iter_next(&entry);
      if (key != nullptr && std::string_view(key) == "uris" && d_.dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
        d_.dbus_message_iter_recurse(&entry, &variant);
        if (d_.dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_ARRAY) {
          d_.dbus_message_iter_recurse(&variant, &uris);
          while (d_.dbus_message_iter_get_arg_type(&uris) == DBUS_TYPE_STRING) {
            const char* uri = nullptr;
            // The pointer leads into the message's own memory. uri_path() returns a decoded copy,
            // so the paths outlive the message; URIs it refuses are left out while the others are
            // kept.
            d_.dbus_message_iter_get_basic(&uris, &uri);
            if (uri != nullptr)
              if (auto p = uri_path(uri)) paths.push_back(std::move(*p));
            d_.dbus_message_iter_next(&uris);
          }
        }
      }
      d_.dbus_message_iter_next(&dict);
    }
    return paths;
  }

  // Asks the portal to close the request's panel; its answer is not awaited.
  void close_request(DBusConnection* bus, const std::string& handle) {
    DBusMessage* msg = d_.dbus_message_new_method_call(kPortal, handle.c_str(), "org.freedesktop.portal.Request", "Close");
    if (msg == nullptr) return;
    (void)d_.dbus_connection_send(bus, msg, nullptr);
    // Sending only queues the message. The connection is closed soon after run() returns, so
    // without the flush the request to close might never leave.
    d_.dbus_connection_flush(bus);
    d_.dbus_message_unref(msg);
  }

  // Owns the connection for one pick, so run() can return from any point without cleaning it up. A
  // private connection keeps this traffic, and the close at the end, apart from other libdbus
  // users in the process.
  std::optional<std::vector<std::string>> call(const char* method, const char* title, const PanelWanted& wanted,
                                                const std::function<void(DBusMessageIter*)>& options) {
    if (!d_.ok || !session_bus_named()) return std::nullopt;
    DBusError err;
    d_.dbus_error_init(&err);
    DBusConnection* bus = d_.dbus_bus_get_private(DBUS_BUS_SESSION, &err);
    if (bus == nullptr) {
      d_.dbus_error_free(&err);
      return std::nullopt;
    }
    // Connections from dbus_bus_get_private end the process by default when the bus goes away,
    // which would take the whole host down with them.
    d_.dbus_connection_set_exit_on_disconnect(bus, FALSE);
    std::optional<std::vector<std::string>> result;
    if (d_.dbus_bus_name_has_owner(bus, kPortal, nullptr)) result = run(bus, method, title, wanted, options);
    else host_log(LogLevel::Info, kLog, "no desktop file chooser on the session bus; the pick answers cancelled");
    // A private connection has to be closed explicitly before its last reference is dropped.
    d_.dbus_connection_close(bus);
    d_.dbus_connection_unref(bus);
    return result;
  }

  std::optional<std::vector<std::string>> run(DBusConnection* bus, const char* method, const char* title,
                                               const PanelWanted& wanted,
                                               const std::function<void(DBusMessageIter*)>& options) {
    // The request's object path is known before the call (from our unique name and a token of
    // our own), so the answer cannot arrive before we listen for it.
    std::uint8_t r[8] = {};
    (void)random_bytes(r);
    const std::string token = "vesk" + hex_lower(r, sizeof r);
    // The portal derives the request path from the caller's unique name without its colon and with
    // dots turned into underscores: ":1.42" becomes "1_42", giving ".../request/1_42/" followed by
    // the token.
    std::string sender = d_.dbus_bus_get_unique_name(bus) != nullptr ? d_.dbus_bus_get_unique_name(bus) : "";
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender)
      if (c == '.') c = '_';
    const std::string handle = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    const std::string rule = "type='signal',interface='org.freedesktop.portal.Request',member='Response',path='" + handle + "'";
    DBusError err;
    d_.dbus_error_init(&err);
    // Passing an error makes this wait for the bus to confirm the rule, so it is in force before
    // the method call goes out.
    d_.dbus_bus_add_match(bus, rule.c_str(), &err);
    if (d_.dbus_error_is_set(&err)) {
      d_.dbus_error_free(&err);
      return std::nullopt;
    }
    DBusMessage* msg = d_.dbus_message_new_method_call(kPortal, kPortalPath, kChooser, method);
    if (msg == nullptr) return std::nullopt;
    DBusMessageIter args, dict;
    d_.dbus_message_iter_init_append(msg, &args);
    const char* parent = "";
    d_.dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent);
    d_.dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &title);
    d_.dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    // Must be the same token that ends the handle above, or the answer would come from a path
    // nobody listens on.
    add_string(&dict, "handle_token", token);
    add_bool(&dict, "modal", true);
    options(&dict);
    d_.dbus_message_iter_close_container(&args, &dict);
    // The 30 seconds cover only the portal's reply that it has taken the request, not the user's
    // choice. A Response arriving meanwhile stays queued on the connection and is found by the
    // loop below.
    DBusMessage* reply = d_.dbus_connection_send_with_reply_and_block(bus, msg, 30000, &err);
    d_.dbus_message_unref(msg);
    if (reply == nullptr) {
      d_.dbus_error_free(&err);
      return std::nullopt;
    }
    d_.dbus_message_unref(reply);
    // The user may take as long as they like; the wait ends with the answer, the bus, or the panel's
    // instance going (its panel is closed then: left up, it would hold every later panel behind it).
    while (d_.dbus_connection_read_write(bus, 250) && d_.dbus_connection_get_is_connected(bus)) {
      // Each read waits at most 250 ms, so wanted() is asked about four times a second on a quiet
      // bus. An empty function means the wait is never abandoned this way.
      if (wanted && !wanted()) {
        close_request(bus, handle);
        return std::nullopt;
      }
      // One read can bring in several messages, so the queue is emptied before waiting again. Each
      // popped message belongs to this loop and must be released, also when it is some other
      // signal.
      while (DBusMessage* in = d_.dbus_connection_pop_message(bus)) {
        const char* path = d_.dbus_message_get_path(in);
        if (d_.dbus_message_is_signal(in, "org.freedesktop.portal.Request", "Response") && path != nullptr && handle == path) {
          auto paths = response_paths(in);
          d_.dbus_message_unref(in);
          return paths;
        }
        d_.dbus_message_unref(in);
      }
    }
    // Reached when the connection to the bus is lost while the panel is still unanswered.
    return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<PanelBackend> portal_backend() { return std::make_shared<PortalBackend>(); }

}  // namespace vesk::host::files
