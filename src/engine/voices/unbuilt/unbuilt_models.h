#pragma once
// The rows of the voice models whose voices are not built in this build: the drum-machine kits, the
// keyboard synthesizers other than the product's own, and the keyboard designs whose own voice
// readers play the engine's generic voice records. Each keeps its place in the table and the slot,
// the sequencer flags, the counts and the texts the engine's entries read; its voices are silent.
// Building a model replaces its row here with the model's own files.

#include "engine/core/voice_model.h"

namespace vesk::engine {

/// Any: the kit rows (Tobrin, Cadrel, Ostrel, Tolvik, Merrant, Welmo, Gaskel, Vintor, Pellik).
const VoiceModel& tobrin_voice_model();
const VoiceModel& cadrel_voice_model();
const VoiceModel& ostrel_voice_model();
const VoiceModel& tolvik_voice_model();
const VoiceModel& merrant_voice_model();
const VoiceModel& welmo_voice_model();
const VoiceModel& gaskel_voice_model();
const VoiceModel& vintor_voice_model();
const VoiceModel& pellik_voice_model();
/// Any: the keyboard rows with voices of their own (Pelloran, Kestro, Hestel, Belvo, Lindqar, Nalvi,
/// Ulvet, Fennok) and the Durvel family.
const VoiceModel& pelloran_voice_model();
const VoiceModel& kestro_voice_model();
const VoiceModel& hestel_voice_model();
const VoiceModel& belvo_voice_model();
const VoiceModel& lindqar_voice_model();
const VoiceModel& nalvi_voice_model();
const VoiceModel& ulvet_voice_model();
const VoiceModel& fennok_voice_model();
const VoiceModel& durvel_voice_model();
/// Any: the keyboard rows that play the generic voice records through their own voice readers
/// (Mosvar, Morvah, Fyrnel, Hollin, Orlem, the partials design and the two generic designs with a
/// second oscillator or a sub-oscillator).
const VoiceModel& mosvar_voice_model();
const VoiceModel& morvah_voice_model();
const VoiceModel& fyrnel_voice_model();
const VoiceModel& hollin_voice_model();
const VoiceModel& orlem_voice_model();
const VoiceModel& partials_voice_model();
const VoiceModel& second_oscillator_voice_model();
const VoiceModel& sub_oscillator_voice_model();

}  // namespace vesk::engine
