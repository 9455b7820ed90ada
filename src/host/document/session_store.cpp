#include "host/document/session_store.h"

#include <charconv>
#include <mutex>
#include <stdexcept>

#include "host/document/midi_learn.h"

namespace vesk::host {
namespace {

struct Stored {
  SessionEntry entry;
  std::shared_ptr<MidiLearn> learn;
};

struct Sessions {
  std::mutex mu;
  std::map<std::string, Stored, std::less<>> by_key;
};

Sessions& sessions() {
  static Sessions* s = new Sessions;  // lives for the process; never torn down under a late user
  return *s;
}

// Rewrites the audio side's learn from the entry; store locked. A controller the audio thread learns
// while its bindings are rewritten would be overwritten by the entry that does not hold it yet, so
// what it learned meanwhile is taken in and written again until nothing more has come.
void learn_settle_locked(Stored& e, bool pending_changed) {
  if (!e.learn) return;
  e.learn->rebuild(e.entry, pending_changed);
  while (e.learn->notices_apply(e.entry)) e.learn->rebuild(e.entry, false);
}

// The entry with what its audio thread learned taken in; store locked.
Stored& stored_locked(Sessions& s, std::string_view key) {
  auto it = s.by_key.find(key);
  if (it == s.by_key.end()) it = s.by_key.emplace(std::string(key), Stored{}).first;
  Stored& e = it->second;
  if (e.learn && e.learn->notices_apply(e.entry)) learn_settle_locked(e, false);
  return e;
}

std::optional<std::uint8_t> controller_name(std::string_view name) {
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  unsigned v = 0;
  const auto r = std::from_chars(name.data(), name.data() + name.size(), v);
  if (name.empty() || r.ec != std::errc{} || r.ptr != name.data() + name.size()) return std::nullopt;
  if (!learn_controller_learnable(v)) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

}  // namespace

SessionEntry session_entry(std::string_view key) {
  Sessions& s = sessions();
  std::lock_guard lock(s.mu);
  return stored_locked(s, key).entry;
}

void session_update(std::string_view key, const std::function<void(SessionEntry&)>& change, bool pending_changed) {
  Sessions& s = sessions();
  std::lock_guard lock(s.mu);
  Stored& e = stored_locked(s, key);
  change(e.entry);
  learn_settle_locked(e, pending_changed);
}

void session_forget(std::string_view key) noexcept {
  Sessions& s = sessions();
  std::lock_guard lock(s.mu);
  if (const auto it = s.by_key.find(key); it != s.by_key.end()) s.by_key.erase(it);
}

std::shared_ptr<MidiLearn> session_midi_learn(std::string_view key, std::shared_ptr<const PluginDescriptor> descriptor) {
  Sessions& s = sessions();
  std::lock_guard lock(s.mu);
  Stored& e = stored_locked(s, key);
  if (!e.learn) {
    e.learn = std::make_shared<MidiLearn>(std::move(descriptor));
    learn_settle_locked(e, true);
  }
  return e.learn;
}

std::optional<nlohmann::json> session_saved_form(const SessionEntry& entry) {
  const bool editor = entry.editor.is_object() && !entry.editor.empty();
  if (!editor && entry.learn.empty()) return std::nullopt;
  nlohmann::json learn = nlohmann::json::object();
  for (const auto& [cc, k] : entry.learn) learn[std::to_string(cc)] = k;
  return nlohmann::json{{"editor", editor ? entry.editor : nlohmann::json::object()}, {"learn", std::move(learn)}, {"v", 1}};
}

std::map<std::uint8_t, std::string> learn_map_read(const nlohmann::json& learn) {
  std::map<std::uint8_t, std::string> out;
  if (!learn.is_object()) return out;
  for (const auto& [name, value] : learn.items()) {  // key order
    const auto cc = controller_name(name);
    if (!cc || !value.is_string() || value.get_ref<const std::string&>().size() > 128) continue;
    out[*cc] = value.get<std::string>();
  }
  return out;
}

std::string session_save_into_state(std::string_view key, PluginState state) {
  const auto saved = session_saved_form(session_entry(key));
  if (saved) state.ext["session"] = *saved;
  else state.ext.erase("session");
  std::string out;
  plugin_state_write(state, out);
  if (out.empty()) throw std::runtime_error("the state could not be written");
  return out;
}

void session_load_saved(std::string_view key, const nlohmann::json* session) {
  SessionEntry fresh;
  if (session != nullptr && session->is_object()) {
    if (const auto e = session->find("editor"); e != session->end() && e->is_object() &&
                                                json_text_len(*e) <= kEditorSessionCap)
      fresh.editor = *e;
    if (const auto l = session->find("learn"); l != session->end()) fresh.learn = learn_map_read(*l);
  }
  // A restore replaces the whole entry: the waiting key goes, and a state without a session clears it.
  session_update(key, [&](SessionEntry& entry) { entry = std::move(fresh); }, true);
}

}  // namespace vesk::host
