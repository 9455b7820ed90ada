#pragma once
// The engine's slot records for the voice models other than the product's own, in their starting
// forms, and the generic voice's records. Each model's own code extends its record; the engine only
// holds them and reads the few fields named here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::engine {

/// A generic-voice envelope: stage 0 idle, 1 attack, 2 decay, 3 release.
struct Envelope {
  std::uint8_t stage = 0;
  double level = 0.0;
  double counter = 0.0;
  double attack_samples = 0.0;
  double decay_tau = 0.0;
  double sustain = 0.0;
  bool release_set = false;
  double release_tau = 0.0;
  double release_start = 0.0;
  double attack_start = 0.0;
};

/// One note of the generic IR-driven voice.
struct VoiceRecord {
  double note = 0.0;
  bool held = false;
  Envelope envelope;
  Envelope envelope2;
  bool amp_on_envelope2 = false;
};

/// One voice of a modular patch.
struct ModularVoice {
  double note = 60.0;
  bool gate = false;
  bool free_running = false;
  double sample_rate = 0.0;
  std::vector<std::string> cord_problems;
};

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

/// The Varnik slot: eight tracks of patterns and the held-note entries.
struct VarnikSlot {
  std::vector<std::vector<std::vector<double>>> tracks = std::vector<std::vector<std::vector<double>>>(8);
  std::vector<std::uint64_t> held;
  double position = 0.0;
};

/// The Ovrisk slot: two sample buffers and three numbers.
struct OvriskSlot {
  std::vector<float> buffers[2];
  double numbers[3] = {0.0, 0.0, 0.0};
};

/// A pattern started by play_pattern.
struct PatternRun {
  std::uint64_t step = 0;
};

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
