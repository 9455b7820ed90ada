// About, preferences, editor sessions and MIDI learn.
#include <cmath>
#include <mutex>

#include "base/json_depth.h"
#include "base/json_writer.h"
#include "base/number_text.h"
#include "host/document/host_document.h"
#include "host/document/plugin_state.h"
#include "host/document/session_store.h"
#include "host/files/file_io.h"
#include "host/files/json_params.h"
#include "host/files/user_folders.h"
#include "host/files/user_methods.h"

namespace vesk::host::files {
namespace {

using Json = nlohmann::json;

// Passed as the size limit when the preferences are read; if that read gives no text, prefs_read
// answers 1.0.
constexpr std::uint64_t kPrefsFileCap = 65536;

// Guards g_about, which is written at most once and copied out by about_info.
std::mutex g_about_mu;
AboutProvider g_about;

// The slug check admits neither "/" nor ".", so an id such as "../x" gives no path and the file
// stays one folder below the given one.
std::optional<std::string> prefs_path(const std::string& folder, std::string_view product_id) {
  if (!product_slug_valid(product_id)) return std::nullopt;
  return folder + "/" + std::string(product_id) + "/prefs.json";
}

// NaN and both infinities give 1.0, because std::clamp would pass a NaN through. Finite values go
// to the nearer bound: 0.5 becomes 0.75 and 3 becomes 2.0.
double zoom_clamp(double z) noexcept { return std::isfinite(z) ? std::clamp(z, 0.75, 2.0) : 1.0; }

// Marks one parameter as waiting for a controller. The key must name a parameter of the descriptor
// outside the "service" group. A second start replaces the first key, as the entry holds a single
// pending one.
ServiceOutcome learn_start(HostDocument& doc, const Json& params) {
  const Json* key = json_member(params, "key");
  if (key == nullptr || !key->is_string()) return std::string("missing param `key`");
  const std::string k = key->get<std::string>();
  const ParamSpec* p = doc.descriptor().find_param(k);
  if (p == nullptr) return "no parameter " + k;
  if (p->group == "service") return k + " is a service of the plug-in, not a control a controller moves";
  session_update(doc.instance_id(), [&](SessionEntry& e) { e.pending = k; }, true);
  return Json{{"pending", k}};
}

// Drops the bindings that match either the cc or the key, and the pending key in any case. With
// {"cc": 7, "key": "gain"}, the binding on 7 goes and so does any binding to "gain"; with neither
// member, just the pending key is dropped.
ServiceOutcome learn_clear(HostDocument& doc, const Json& params) {
  std::optional<std::string> key;
  if (const Json* k = json_member(params, "key"); k != nullptr && k->is_string()) key = k->get<std::string>();
  std::optional<std::uint8_t> cc;
  if (const Json* c = json_member(params, "cc"); c != nullptr) {
    // Signed and unsigned JSON integers are separate types in the library, so both are tested. A
    // negative or fractional number leaves cc empty and matches nothing.
    if (c->is_number_unsigned()) cc = static_cast<std::uint8_t>(c->get<std::uint64_t>() & 0xFF);
    else if (c->is_number_integer() && c->get<std::int64_t>() >= 0) cc = static_cast<std::uint8_t>(c->get<std::int64_t>() & 0xFF);
  }
  session_update(doc.instance_id(), [&](SessionEntry& e) {
    e.pending.reset();
    std::erase_if(e.learn, [&](const auto& b) { return (cc && b.first == *cc) || (key && b.second == *key); });
  }, true);
  return session_view(doc.instance_id());
}

// Replaces the stored editor object as a whole, with no merge. Size and depth are checked before
// the copy, so a refused object leaves the entry as it was.
ServiceOutcome session_set(HostDocument& doc, const Json& params) {
  const Json* editor = json_member(params, "editor");
  if (editor == nullptr || !editor->is_object()) return std::string("missing object param `editor`");
  if (json_text_len(*editor) > kEditorSessionCap) return std::string("the editor's session is over 64 KB");
  // Deeper, it would make the whole saved state too deep for its own restore.
  if (json_nests_deeper_than(*editor, kEditorSessionDepth))
    return "the editor's session nests deeper than " + std::to_string(kEditorSessionDepth) + " levels";
  // Copied ahead of the update, so the callback has only a move to do.
  Json copy = *editor;
  session_update(doc.instance_id(), [&](SessionEntry& e) { e.editor = std::move(copy); }, false);
  return Json{{"ok", true}};
}

}  // namespace

void about_provider_install(AboutProvider provider) {
  std::lock_guard lock(g_about_mu);
  // The first provider stays and a later one is dropped. An empty function does not take the slot.
  if (!g_about) g_about = std::move(provider);
}

Json about_info(const PluginDescriptor& d) {
  Json about{{"id", d.id}, {"name", d.name}, {"vendor", d.vendor}, {"version", d.version}, {"url", d.url}};
  // The provider is copied under the lock and called after its release: one that itself calls
  // about_info or about_provider_install would otherwise lock a non-recursive mutex twice.
  AboutProvider provider;
  {
    std::lock_guard lock(g_about_mu);
    provider = g_about;
  }
  if (provider) {
    // An answer that is not an object is ignored. A member with a built-in name wins, so a
    // provider's "version" replaces the descriptor's.
    const Json extra = provider();
    if (extra.is_object())
      for (const auto& [k, v] : extra.items()) about[k] = v;
  }
  return about;
}

double prefs_read(const std::string& folder, std::string_view product_id) {
  const auto path = prefs_path(folder, product_id);
  if (!path) return 1.0;
  auto text = file_read_regular(*path, kPrefsFileCap);
  const auto* bytes = std::get_if<std::string>(&text);
  if (bytes == nullptr) return 1.0;
  // With exceptions turned off, broken JSON gives a discarded value, which is not an object and so
  // falls to 1.0 below.
  const Json doc = Json::parse(*bytes, nullptr, false);
  if (!doc.is_object()) return 1.0;
  const auto it = doc.find("zoom");
  if (it == doc.end() || !it->is_number()) return 1.0;
  // Clamped on reading too, since the file may hold any number: a stored 5 reads as 2.0.
  return zoom_clamp(it->get<double>());
}

// Answers the value after clamping, so the caller learns what was stored: asking for 3 gives 2.0.
// The folder is made first, as the file goes inside it.
std::variant<double, std::string> prefs_write(const std::string& folder, std::string_view product_id, double zoom) {
  const auto path = prefs_path(folder, product_id);
  if (!path) return std::string("unsafe product id");
  const double z = zoom_clamp(zoom);
  if (auto made = folders_make(folder + "/" + std::string(product_id)); !made)
    return "cannot make the preferences folder: " + made.error();
  const std::string text = "{\n  \"zoom\": " + json_float_text(z) + "\n}";
  if (const auto err = file_replace(*path, text)) return "cannot write preferences: " + err->text;
  return z;
}

Json session_view(std::string_view instance_id) {
  // One entry held as a local value, so all three members of the answer come from the same read.
  const SessionEntry e = session_entry(instance_id);
  Json learn = Json::array();
  for (const auto& [cc, key] : e.learn) learn.push_back(Json{{"cc", cc}, {"key", key}});
  return Json{{"editor", e.editor}, {"learn", std::move(learn)}, {"pending", e.pending ? Json(*e.pending) : Json(nullptr)}};
}

// Picks the service by exact name. A string outcome is a failure text, while NotHandled marks a
// name outside this family, so a caller can tell the two apart.
ServiceOutcome session_command(HostDocument& doc, std::string_view method, const Json& params) {
  const std::string& product = doc.descriptor().id;
  if (method == "about-get") return about_info(doc.descriptor());
  if (method == "prefs-get") return Json{{"zoom", prefs_read(preferences_folder(), product)}};
  if (method == "prefs-set") {
    const Json* zoom = json_member(params, "zoom");
    if (zoom == nullptr || !zoom->is_number()) return std::string("missing number param `zoom`");
    auto stored = prefs_write(preferences_folder(), product, zoom->get<double>());
    if (auto* text = std::get_if<std::string>(&stored)) return std::move(*text);
    return Json{{"zoom", std::get<double>(stored)}};
  }
  if (method == "session-get") return session_view(doc.instance_id());
  if (method == "session-set") return session_set(doc, params);
  if (method == "learn-start") return learn_start(doc, params);
  if (method == "learn-cancel") {
    // Stops the waiting and leaves the learned bindings in place, unlike "learn-clear".
    session_update(doc.instance_id(), [](SessionEntry& e) { e.pending.reset(); }, true);
    return Json{{"pending", nullptr}};
  }
  if (method == "learn-clear") return learn_clear(doc, params);
  return NotHandled{};
}

}  // namespace vesk::host::files
