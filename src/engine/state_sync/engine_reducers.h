#pragma once
// The five reducers through which the engine's state changes, one per kind of command: panel
// values, the stored sequence, patch cords, held notes and the vintage. Each reads only the
// command's payload; every call that succeeds raises the state's change count by one, and every
// call that fails leaves the state exactly as it was.

#include <memory>
#include <string>

#include "engine/state_sync/state_snapshot.h"
#include "state/reducer.h"
#include "state/state_store.h"

namespace vesk::engine {

/// The store over the engine's state.
using SnapshotStore = state::StateStore<StateSnapshot>;
/// A reducer over the engine's state.
using SnapshotReducer = state::Reducer<StateSnapshot>;

/// CT: panel.set: stores "value" under "key"; revert restores "previous" or removes the key.
std::unique_ptr<SnapshotReducer> make_panel_reducer();
/// CT: sequence.set: replaces the sequence by "steps"; revert by "previous" (empty when missing).
std::unique_ptr<SnapshotReducer> make_sequence_reducer();
/// CT: patch.connect (connecting) and patch.disconnect: adds or removes the cord "from"-"to".
std::unique_ptr<SnapshotReducer> make_patch_reducer(bool connecting);
/// CT: note.on (striking) and note.off: holds or releases "note"; never reverts.
std::unique_ptr<SnapshotReducer> make_note_reducer(bool striking);
/// CT: vintage.set: replaces the vintage; revert restores "previous" (none when missing or null).
std::unique_ptr<SnapshotReducer> make_vintage_reducer();

/// CT: registers a panel reducer under `type`.
void register_panel_reducer(SnapshotStore& store, std::string type);
/// CT: registers a sequence reducer under `type`.
void register_sequence_reducer(SnapshotStore& store, std::string type);
/// CT: registers a patch reducer under `type`.
void register_patch_reducer(SnapshotStore& store, std::string type, bool connecting);
/// CT: registers a note reducer under `type`.
void register_note_reducer(SnapshotStore& store, std::string type, bool striking);
/// CT: registers a vintage reducer under `type`.
void register_vintage_reducer(SnapshotStore& store, std::string type);
/// CT: registers all seven engine command types' reducers: panel.set, sequence.set,
/// patch.connect, patch.disconnect, note.on, note.off, vintage.set.
void register_engine_reducers(SnapshotStore& store);

}  // namespace vesk::engine
