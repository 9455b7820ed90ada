#pragma once
// The engine's slot records for the voice models other than the product's own, in their starting
// forms. The generic voice's records are the generic voice's own (engine/generic). Each model's own code extends its record; the engine only
// holds them and reads the few fields named here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/generic/voice_record.h"
#include "engine/modular/modular_voice.h"
#include "engine/voices/gorrin/gorrin_control_surface.h"
#include "engine/voices/ovrisk/ovrisk_tape_loop.h"
#include "engine/voices/varnik/varnik_sequencer.h"

namespace vesk::engine {

/// A kit slot: its parts' active flags and, where it has one, its sequencer.
struct KitSlot {
  std::vector<bool> parts_active;
  bool running = false;
  bool step_current = false;
  std::uint64_t step = 0;
  std::optional<double> window_end;
};

/// The Cadrel slot: sequencer position, three timing values and its running flag.
struct CadrelSlot {
  std::vector<bool> parts_active;
  bool running = false;
  std::optional<std::int64_t> step;
  double position = 0.0;
  double timing[3] = {0.0, 0.0, 0.0};
};

/// A slot that holds a list of sounding voices.
struct VoiceListSlot {
  std::uint64_t voice_count = 0;
};

/// The Durvel family's block-render state.
struct DurvelFamilySlot {
  std::uint64_t counters = 0;
  bool flags = false;
  std::optional<double> value;
};

/// The Gorrin slot: its optional voice, sample rate and optional run record.
struct GorrinSlot {
  std::optional<VoiceRecord> voice;
  double sample_rate = 0.0;
  bool run_present = false;
  std::optional<GorrinControlSurface> surface;  ///< the pitch constants, taken when the engine is built
};

/// The Nalvi slot: the right channel of its last block and three starting values.
struct NalviSlot {
  std::uint64_t voice_count = 0;
  std::vector<float> right;
  std::uint8_t value_u8 = 5;
  double value_f64 = 60.0;
  std::uint32_t value_u32 = 0x2545F491u;
};

/// The Lindqar slot.
struct LindqarSlot {
  std::uint64_t voice_count = 0;
  bool optional_present = false;
  double value = 1.0;
};

/// The Fennok slot: 64 sample buffers, the right channel and the note velocity.
struct FennokSlot {
  std::uint64_t voice_count = 0;
  std::vector<std::vector<float>> buffers = std::vector<std::vector<float>>(64);
  std::vector<float> right;
  double note_velocity = 1.0;
};

/// The Varnik slot: its recording sequencer.
using VarnikSlot = VarnikSequencer;

/// The Ovrisk slot: its tape loop.
using OvriskSlot = OvriskTape;

/// The host's transport, written before each block.
struct HostTransport {
  double tempo = 120.0;
  bool position_usable = false;
  double position = 0.0;
};

/// The metronome tick the block render mixes in.
struct Metronome {
  std::uint64_t remaining = 0;
  double frequency = 0.0;
  double level = 0.0;
  std::uint64_t elapsed = 0;
};

}  // namespace vesk::engine
