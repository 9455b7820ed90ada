#pragma once
// The process-wide store of editor sessions, one entry per instance id: the page's own session
// object, the MIDI learn bindings and the parameter waiting to be learned. An entry lives as long as
// its instance's document and travels inside the state saved through the host (ext "session":
// editor, learn, v).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/document/plugin_state.h"

namespace vesk::host {

class MidiLearn;

/// One instance's editor session.
struct SessionEntry {
  std::optional<std::string> pending;        ///< the parameter key waiting for a controller
  nlohmann::json editor;                     ///< null, or an object of at most 64 KB as compact JSON
  std::map<std::uint8_t, std::string> learn;  ///< controller -> parameter key
};

/// The largest editor session, as compact JSON.
inline constexpr std::size_t kEditorSessionCap = 65536;
/// The deepest editor session: the saved state holds it three levels below its top, and the state's
/// reader takes 128 levels.
inline constexpr int kEditorSessionDepth = 125;

/// CT: a copy of the instance's entry (created empty when new), with what its audio thread learned.
SessionEntry session_entry(std::string_view key);
/// CT: changes the instance's entry under the store's lock (created empty when new) and brings its
/// realtime MIDI learn up to date; `pending_changed` when the change set or cleared the waiting key.
void session_update(std::string_view key, const std::function<void(SessionEntry&)>& change, bool pending_changed);
/// CT: forgets the instance's entry (its document is gone); the realtime MIDI learn lives on with
/// whoever still holds it.
void session_forget(std::string_view key) noexcept;
/// CT: the realtime MIDI learn of the instance, made with the descriptor the first time (which
/// also creates the entry, so the audio thread never has to).
std::shared_ptr<MidiLearn> session_midi_learn(std::string_view key, std::shared_ptr<const PluginDescriptor> descriptor);

/// CT: the saved form of a session: {"editor", "learn", "v": 1}, or none when the editor object is
/// empty and nothing is learned.
std::optional<nlohmann::json> session_saved_form(const SessionEntry& entry);
/// CT: the learn map of a saved "learn" object: learnable controller numbers in decimal ("+" allowed)
/// with string values of at most 128 bytes; other members are skipped, later ones win.
std::map<std::uint8_t, std::string> learn_map_read(const nlohmann::json& learn);
/// CT: the state's canonical text with the key's session under ext "session". Throws when the
/// state cannot be written, so a failed save is never handed to the host as an empty state.
std::string session_save_into_state(std::string_view key, PluginState state);
/// CT: replaces the key's whole entry with a restored state's session (none or a non-object: an
/// empty session); an editor over 64 KB is dropped, the bindings kept.
void session_load_saved(std::string_view key, const nlohmann::json* session);

}  // namespace vesk::host
