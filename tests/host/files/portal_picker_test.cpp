// The desktop's file chooser over D-Bus, against a private session bus (dbus-daemon) on which
// the test itself plays the XDG desktop portal.
#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "host/files/file_pickers.h"
#include "user_files_support.h"

namespace vesk::host::files {
namespace {

// A dbus-daemon of the test's own; its address, or empty when none could be started.
struct PrivateBus {
  // Stays -1 when the pipe or the fork fails, so the destructor then has no child to stop.
  pid_t pid = -1;
  std::string address;
  PrivateBus() {
    int out[2];
    if (::pipe(out) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    char buf[512];
    // Waits until the daemon prints its address. If it cannot be executed, the child exits with
    // 127 and the read returns 0, which leaves `address` empty. That end of file arrives only
    // because the parent has closed its own copy of the write end.
    const ssize_t n = ::read(out[0], buf, sizeof buf - 1);
    ::close(out[0]);
    if (n > 0) address.assign(buf, static_cast<std::size_t>(n));
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
  }
  ~PrivateBus() {
    // The check matters: kill with a pid of -1 would signal every process this user may signal.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// The portal: answers OpenFile and SaveFile with a Response signal on the request's handle,
// choosing `uris` (none: the user cancelled). Records the options it was given.
struct FakePortal {
  DBusConnection* bus = nullptr;
  std::atomic<bool> stop{false};
  std::thread thread;
  // The test thread fills this between requests and `serve` reads it on its own thread without a
  // lock, so change it only while no request is waiting for an answer.
  std::vector<std::string> uris;
  std::string method, filter, current_name;
  bool multiple = false, directory = false;
  std::atomic<bool> silent{false};  // the user leaves the panel up
  std::atomic<int> closes{0};       // Request.Close calls on a request of ours
  std::string last_handle;

  // Takes the portal's well-known name before the serving thread starts. On any failure `bus` is
  // null and no thread runs, which the test checks before it goes on.
  explicit FakePortal(const std::string& address) {
    DBusError err;
    dbus_error_init(&err);
    bus = dbus_connection_open_private(address.c_str(), &err);
    if (bus == nullptr || !dbus_bus_register(bus, &err) ||
        dbus_bus_request_name(bus, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      dbus_error_free(&err);
      bus = nullptr;
      return;
    }
    thread = std::thread([this] { serve(); });
  }
  ~FakePortal() {
    stop = true;
    // The thread uses `bus` until it ends, so it is joined before the connection is closed. The
    // wait is short because `serve` looks at `stop` after each read of at most 50 ms.
    if (thread.joinable()) thread.join();
    if (bus != nullptr) {
      // A private connection has to be closed by its owner before the last reference is dropped.
      dbus_connection_close(bus);
      dbus_connection_unref(bus);
    }
  }

  // Walks the options dictionary, where each entry is a string key followed by a variant. An
  // option the request leaves out keeps the value an earlier request gave it.
  void read_options(DBusMessageIter* dict, std::string& token) {
    while (dbus_message_iter_get_arg_type(dict) == DBUS_TYPE_DICT_ENTRY) {
      DBusMessageIter entry, variant;
      dbus_message_iter_recurse(dict, &entry);
      const char* key = nullptr;
      dbus_message_iter_get_basic(&entry, &key);
      dbus_message_iter_next(&entry);
      dbus_message_iter_recurse(&entry, &variant);
      const std::string k = key;
      const int type = dbus_message_iter_get_arg_type(&variant);
      if (type == DBUS_TYPE_STRING) {
        // The string belongs to the message, so it is copied before `serve` releases the message.
        const char* v = nullptr;
        dbus_message_iter_get_basic(&variant, &v);
        if (k == "handle_token") token = v;
        if (k == "current_name") current_name = v;
      } else if (type == DBUS_TYPE_BOOLEAN) {
        dbus_bool_t b = FALSE;
        dbus_message_iter_get_basic(&variant, &b);
        if (k == "multiple") multiple = b;
        if (k == "directory") directory = b;
      } else if (k == "filters") {
        // Only the type signature of the filters is kept, not their contents; libdbus allocates
        // that string, so it is freed here.
        char* sig = dbus_message_iter_get_signature(&variant);
        filter = sig;
        dbus_free(sig);
      }
      dbus_message_iter_next(dict);
    }
  }

  void serve() {
    while (!stop) {
      dbus_connection_read_write(bus, 50);
      while (DBusMessage* msg = dbus_connection_pop_message(bus)) {
        if (dbus_message_is_method_call(msg, "org.freedesktop.portal.FileChooser", "OpenFile") ||
            dbus_message_is_method_call(msg, "org.freedesktop.portal.FileChooser", "SaveFile")) {
          method = dbus_message_get_member(msg);
          DBusMessageIter args, dict;
          dbus_message_iter_init(msg, &args);
          dbus_message_iter_next(&args);  // parent window
          dbus_message_iter_next(&args);  // title
          dbus_message_iter_recurse(&args, &dict);
          std::string token;
          read_options(&dict, token);
          // Builds the request path from the caller's unique name and its token: `:1.42` loses the
          // colon and becomes `1_42`, so token `t` gives a path ending in `request/1_42/t`.
          std::string sender = dbus_message_get_sender(msg) + 1;
          for (char& c : sender)
            if (c == '.') c = '_';
          const std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
          DBusMessage* reply = dbus_message_new_method_return(msg);
          const char* h = handle.c_str();
          dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &h, DBUS_TYPE_INVALID);
          // The method return is queued before the Response signal, so the caller learns the
          // handle first.
          dbus_connection_send(bus, reply, nullptr);
          dbus_message_unref(reply);
          last_handle = handle;
          if (!silent) respond(handle);
        } else if (dbus_message_is_method_call(msg, "org.freedesktop.portal.Request", "Close")) {
          // Counts a Close only when it names the latest request's path.
          if (const char* path = dbus_message_get_path(msg); path != nullptr && last_handle == path) ++closes;
        }
        dbus_message_unref(msg);
      }
    }
  }

  void respond(const std::string& handle) {
    DBusMessage* sig = dbus_message_new_signal(handle.c_str(), "org.freedesktop.portal.Request", "Response");
    DBusMessageIter args, dict, entry, variant, list;
    dbus_message_iter_init_append(sig, &args);
    // Response code 0 means the user chose, 1 that they cancelled; a cancelled answer still
    // carries an empty `uris` array.
    const dbus_uint32_t code = uris.empty() ? 1 : 0;
    dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &code);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    const char* key = "uris";
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &list);
    for (const std::string& u : uris) {
      const char* s = u.c_str();
      dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &s);
    }
    // Containers close in the reverse of the order they were opened: list, variant, entry,
    // dictionary.
    dbus_message_iter_close_container(&variant, &list);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dict, &entry);
    dbus_message_iter_close_container(&args, &dict);
    dbus_connection_send(bus, sig, nullptr);
    // Sending only queues a message; the flush writes it out now, along with the method return
    // queued before it.
    dbus_connection_flush(bus);
    dbus_message_unref(sig);
  }
};

TEST(PortalPicker, AsksTheDesktopPortalAndReadsItsAnswer) {
  test::TempHome home;
  // Declared before `desktop`, so it is destroyed after it and the bus outlives the fake portal's
  // connection.
  PrivateBus daemon;
  if (daemon.address.empty()) GTEST_SKIP() << "no dbus-daemon on this machine";
  home.set("DBUS_SESSION_BUS_ADDRESS", daemon.address);
  auto portal = portal_backend();
  // No portal on the bus yet: cancelled.
  EXPECT_EQ(portal->open({"wav"}, false, false, {}), std::nullopt);
  FakePortal desktop(daemon.address);
  ASSERT_NE(desktop.bus, nullptr);
  // The expected answer below has two paths: `%20` is decoded to a space and the `https` entry is
  // dropped because it is not a local file.
  desktop.uris = {"file:///music/Kick%20Hard.wav", "file:///music/snare.wav", "https://elsewhere/x.wav"};
  EXPECT_EQ(portal->open({"wav", "flac"}, true, false, {}), (std::vector<std::string>{"/music/Kick Hard.wav", "/music/snare.wav"}));
  EXPECT_EQ(desktop.method, "OpenFile");
  EXPECT_TRUE(desktop.multiple);
  // An array of filters, each a name with an array of (number, string) pairs.
  EXPECT_EQ(desktop.filter, "a(sa(us))");
  desktop.uris = {"file:///music/samples"};
  EXPECT_EQ(portal->open({}, false, true, {}), (std::vector<std::string>{"/music/samples"}));
  EXPECT_TRUE(desktop.directory);
  desktop.uris = {"file:///songs/Lead.json"};
  EXPECT_EQ(portal->save("Lead.json", "json", {}), "/songs/Lead.json");
  EXPECT_EQ(desktop.method, "SaveFile");
  EXPECT_EQ(desktop.current_name, "Lead.json");
  desktop.uris.clear();  // the user cancels
  EXPECT_EQ(portal->open({"wav"}, false, false, {}), std::nullopt);
  // A panel left up while its instance goes is closed, and the pick answers as cancelled.
  desktop.silent = true;
  std::atomic<bool> wanted{true};
  std::thread instance_goes([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    wanted = false;
  });
  // The callback turns false after about 300 ms; with no Response coming, that is what ends this
  // pick.
  EXPECT_EQ(portal->open({"wav"}, false, false, [&] { return wanted.load(); }), std::nullopt);
  instance_goes.join();
  // The pick can return before the fake portal's thread has handled the Close, so this waits up to
  // two seconds (200 times 10 ms) for the count to move.
  for (int i = 0; i < 200 && desktop.closes == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(desktop.closes.load(), 1);
}

}  // namespace
}  // namespace vesk::host::files
