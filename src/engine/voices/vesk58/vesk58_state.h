#pragma once
// The product voice's state inside the engine: its voices (at most 16), the held keys, the transport
// values the engine hands over, the effect chain and the block buffers. Everything the audio thread
// touches is sized by vesk58_prepare, so blocks, notes and voice turnover allocate nothing.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/voices/vesk58/effect_chain.h"
#include "engine/voices/vesk58/helvix_part.h"
#include "engine/voices/vesk58/helvix_values.h"
#include "engine/voices/vesk58/mod_matrix.h"
#include "engine/voices/vesk58/rack_setup.h"
#include "engine/voices/vesk58/settings.h"
#include "engine/voices/vesk58/sound_load.h"
#include "engine/voices/vesk58/voice_osc.h"
#include "engine/voices/vesk58/voice_run_scratch.h"
#include "helvix/mod/mod_state.h"
#include "helvix/play/voice_glide.h"

namespace vesk::engine::vesk58 {

inline constexpr std::size_t kMaxVoices = 16;
/// Held keys kept at once; a further key pushes out the oldest.
inline constexpr std::size_t kMaxHeldNotes = 128;
/// Block length prepared when the host names none.
inline constexpr std::size_t kDefaultMaxFrames = 4096;

/// Which sections the loaded design models (its model components).
struct Vesk58Model {
  bool console = true;     ///< the send effects and the master filter
  bool helvix = true;      ///< Helvix sources and filters
  bool modulation = true;  ///< the modulation section
  bool effects = true;     ///< the effect racks and the pattern players
};

/// A voice's modulation record: present while the modulation matrix exists. The value list is sized
/// when the state is built and kept across notes, so starting a voice allocates nothing.
struct Vesk58VoiceMod {
  helvix::ModVoiceState voice = helvix::mod_voice_state_new();
  helvix::ModOutput values;  ///< the voice's modulated Helvix values (NaN: not modulated)
  helvix::GlideState glide;
  double vibrato_phase = 0.0;  ///< the motion vibrato of the own routes
  /// Any: the key was released (the matrix's held count no longer has it).
  bool released() const noexcept { return voice.key_released; }
};

/// A voice filter stage's coefficients; h, g h and g^2 h serve both integrator updates.
struct SvfCoeffs {
  double g = 0, k = 1, h = 1, gh = 0, ggh = 0;
};
/// The coefficients a voice filter channel used last, with what they were made from.
struct SvfCache {
  double offset = std::numeric_limits<double>::quiet_NaN(), cutoff = 0, res = 0, rate = 0;
  SvfCoeffs c;
};

/// One sounding voice.
struct Vesk58Voice {
  VoiceOscState osc;
  std::uint64_t part = 0;     ///< 0 part a, 1 part b
  std::uint64_t note_id = 0;  ///< the note counter when the note started or moved
  /// The note serial the voice's modulation counts its note by: the parts a note-on starts share it
  /// (their alternate value, their note-random value), where each part has a note id of its own.
  std::uint64_t mod_serial = 0;
  double note = 60;           ///< the note played
  /// The pattern note (its negative id) that started or took the voice last; 0 for a key's note.
  std::int32_t pattern_note = 0;
  double peak = 0;            ///< largest magnitude written in the last block
  std::array<double, 8> filter_states{};  ///< left stage 1, left stage 2, right stage 1, right stage 2
  SvfCache filter_cache[2];  ///< left, right: coefficients are remade only when their inputs change
  bool has_mod = false;
  Vesk58VoiceMod mod;
  bool has_own_settings = false;
  PartSettings own_settings;  ///< the part's settings after the voice's own modulation routes
  std::uint64_t helvix_note_id = 0;  ///< the note id the Helvix side plays (kept by a legato takeover)
  bool helvix_released = false;  ///< the Helvix side had its note-off
  bool has_helvix_settings = false;
  HelvixPartSettings helvix_settings;  ///< modulated Helvix settings of the current grid step
  bool has_own_derived = false;
  PartDerived own_derived;    ///< block constants of own_settings (when they differ from the part's)
};

/// A loaded Sound on its way to the audio side (null: the Sound was taken out).
struct SoundTake {
  SoundLoadRef load;
};

/// The controls the XY pad's morph sets, by control index (empty: the panel plays as it stands).
struct XyOverrides {
  std::vector<std::pair<std::uint32_t, double>> set;
};

/// The block values the audio side played with (before the XY morph's overrides), handed to the
/// control side through a triple buffer: one writer (the audio side), one reader (the control side);
/// neither waits, locks or allocates.
class PlayedValues {
 public:
  /// OFF: room for `count` values; nothing published yet.
  void resize(std::size_t count);
  /// RT: hands the values over when they differ (bit for bit) from those handed over last; values
  /// longer than the room are not handed over.
  void publish(PanelValues values) noexcept;
  /// CT: the newest values handed over (empty before the first); `fresh` tells whether they arrived
  /// since the last read. They stay valid until the next read.
  PanelValues read(bool& fresh) noexcept;

 private:
  static constexpr std::uint32_t kFresh = 4;  // set in middle_ when the middle buffer is newer than front_
  std::size_t count_ = 0;
  std::vector<double> last_;        // writer: the values handed over last
  std::size_t last_size_ = 0;
  bool has_last_ = false;
  std::vector<double> storage_;     // three buffers of count_ values
  std::array<std::size_t, 3> sizes_{};  // each buffer's value count, owned with its buffer
  std::uint32_t back_ = 0;              // writer's buffer
  std::atomic<std::uint32_t> middle_{1};  // buffer index | kFresh
  std::uint32_t front_ = 2;               // reader's buffer
};

/// The output tone-tilt filter.
struct TiltState {
  bool prepared = false;
  float s_left = 0, s_right = 0;
  double k = 0;
  double rate = 0;  ///< the rate k (and the coefficients) were made for
  float a = 1, b = 0, c = 0;
  float last_db = 0;
};

/// What lets a block of silence pass cheaply: the values (after the XY morph) the last block (or the
/// last full chunk) played, when it ended with no voice sounding and no pattern playing, and what it
/// read from them. Any other block forgets it.
struct SleepMemo {
  bool valid = false;
  bool light = false;          ///< the light path rendered it (no modulation matrix, no racks)
  std::vector<double> values;  ///< room for the control table, sized with the modulation matrix
  std::size_t count = 0;       ///< values held
  ControlsSnapshot snap;       ///< the chunk's controls, after the quick controls
  bool racks = false;          ///< the rack section ran (in chunks of at most 512 frames)
  bool racked[2] = {false, false};
  bool aux_on = false;
  int master_on = 2;
  float a_lay_send = 0, b_lay_send = 0, tone_tilt_db = 0;
  std::uint64_t passes = 0;  ///< blocks passed over so far
};

/// The product voice's state.
struct Vesk58State {
  bool has_output_pitch = false;
  double output_pitch_hz = 0;  ///< oscillator 1 of the newest voice, written by the output stage
  bool has_last_note[2] = {false, false};
  double last_note[2] = {0, 0};  ///< where a part's next glide starts
  TiltState tilt;
  std::unique_ptr<Vesk58Fx> fx;  ///< the voice's own effect chain

  std::array<Vesk58Voice, kMaxVoices> voices{};
  std::size_t voice_count = 0;
  std::array<double, kMaxHeldNotes> held_notes{};  ///< oldest first, each at most once
  std::size_t held_count = 0;

  double tempo_bpm = 120.0;
  double beat_position = std::numeric_limits<double>::quiet_NaN();
  std::uint8_t transport_playing = 0;
  // The loaded Sound. The control side keeps its records (sound, materials) and hands the Sound to the
  // audio side through sound_handoff; the audio side reads it through sound_rt once taken.
  SoundLoadRef sound;        ///< control side: the loaded Sound, or none
  MaterialLoad materials;    ///< control side: the loaded Sound's materials
  std::shared_ptr<helvix::HandoffShared<SoundTake>> sound_handoff =
      std::make_shared<helvix::HandoffShared<SoundTake>>(8);
  helvix::HandoffBox<SoundTake>* sound_box = nullptr;  ///< audio side: the Sound taken last
  const SoundLoad* sound_rt = nullptr;                 ///< audio side: the Sound in force, or none
  bool sound_loaded = false;  ///< audio side: a Sound is in force
  // The XY pad's morph: computed on the control side, applied by the audio side over a copy of the
  // block's values (xy_values, sized with the control table).
  std::vector<std::string> control_names;    ///< the control table's keys, by index
  std::vector<double> control_defaults;      ///< their starting values
  std::shared_ptr<helvix::HandoffShared<XyOverrides>> xy_handoff =
      std::make_shared<helvix::HandoffShared<XyOverrides>>(8);
  helvix::HandoffBox<XyOverrides>* xy_box = nullptr;  ///< audio side: the overrides in force
  std::vector<double> xy_values;
  std::vector<std::pair<std::uint32_t, double>> xy_published;  ///< control side: the overrides sent last
  PlayedValues xy_played;  ///< the values the morph starts from: written by the audio side, read by the control side
  bool xy_sound_changed = true;  ///< control side: a Sound was loaded since the overrides were computed
  ~Vesk58State() {
    delete sound_box;
    delete xy_box;
  }
  std::uint64_t note_counter = 0;
  double sample_rate = 0.0;  ///< every reader takes 44100 while it is not above 0
  std::uint64_t mode = 0;    ///< keyboard mode at the last note on
  double next_velocity = 1.0;
  bool has_mod_matrix = false;  ///< the matrix is in use (the full path); it is built with the slot
  std::unique_ptr<Vesk58ModMatrix> mod_matrix;
  double split_note = 60.0;
  std::uint8_t new_key = 0;

  // The rack section (racks and pattern players) and the Helvix side, built when the rate is set.
  std::unique_ptr<Vesk58Racks> racks;
  bool racks_ready = false;  ///< the rack section is in use (the full path made sure of the racks)
  bool racks_ran = false;      ///< the racks ran since they were built or started afresh
  bool racks_dropped = false;  ///< the light path let them go since: the full path starts them afresh
  std::unique_ptr<helvix::PatternOutput> pattern_events;
  std::unique_ptr<HelvixSection> helvix;
  bool helvix_possible = false;  ///< the design can reach the Helvix side (its controls are not switched off)
  bool rack_units_possible = true;  ///< a rack slot can place a unit (the slot controls are not all switched off)
  HelvixValueMap helvix_values;  ///< panel controls onto Helvix rows

  Vesk58Model model;
  // Block buffers, sized by vesk58_prepare: part a left/right, part b left/right, then the buses.
  std::size_t max_frames = 0;
  std::vector<float> part_buffers;   // 4 x max_frames
  PartDerived part_derived[2];       // the parts' block constants, kept so settled settings reuse them
  std::vector<float> right_channel;  // the last block's right channel (capacity max_frames)
  std::size_t right_frames = 0;
  std::uint64_t oversized_blocks = 0;  // blocks cut to the prepared length by vesk58_render
  std::vector<float> left_channel;   // the last block's left channel, for the engine's list result
  Vesk58FxBuffers fx_buffers;
  /// The voices' run rows (made with the state, so that the audio thread's stack does not hold them).
  std::unique_ptr<VoiceRunScratch> run_scratch = std::make_unique<VoiceRunScratch>();
  SleepMemo sleep;  ///< audio side: the last full chunk, when it ended in silence
};

/// CT: a new state with the starting values (no voices, tempo 120, velocity 1, split 60, mode 0).
std::unique_ptr<Vesk58State> vesk58_state_new(const Vesk58Model& model = {});
/// CT: sizes the block buffers for blocks of up to max_frames and builds the effect chain at the rate
/// (positive finite rates only; the voice also takes the rate as its own).
void vesk58_prepare(Vesk58State& state, double sample_rate, std::size_t max_frames);
/// Seed of the voice's racks (the letters FXRC).
inline constexpr std::uint32_t kRackSeed = 0x46585243u;
/// Seed of the voice's modulation (the letters VESK).
inline constexpr std::uint32_t kModSeed = 0x5645534Bu;
/// CT: builds the modulation matrix and the Helvix value map for the engine's controls (the slot calls
/// this once); `switched_off` lists the controls whose build feature is off.
void vesk58_setup_modulation(Vesk58State& state, const ControlTable& controls,
                             std::span<const std::string_view> switched_off);
/// CT: a routing change reaches the audio side only through here: frees the routings the audio side
/// retired, compiles the routing it asked for and hands it over (it plays the old one until then).
/// vesk58_prepare calls it; a control side that changes routes calls it after the change.
void vesk58_mod_refresh(Vesk58State& state);
/// CT: as above for the routing in `values` as the control side reads it (no wait for the audio side).
void vesk58_mod_refresh(Vesk58State& state, const Vesk58Panel& panel, PanelValues values);
/// RT: marks a voice's modulation released and lowers the matrix's held count.
void mark_mod_released(Vesk58ModMatrix& matrix, Vesk58VoiceMod& mod) noexcept;
/// RT: a voice's modulation record that still counts as held stops counting (a release, or a start
/// that reuses or steals the voice and drops the record).
void vesk58_mod_let_go(Vesk58State& state, Vesk58Voice& voice) noexcept;
/// Any: the rate the voice renders at (44100 until a rate is known).
inline double vesk58_rate(const Vesk58State& state) noexcept {
  return state.sample_rate > 0.0 ? state.sample_rate : 44100.0;
}

/// RT: puts a Sound the control side handed over in force: its Pattern slots into the players (when
/// the racks exist), its curves and scale for voice starts. Nothing when none is pending.
void vesk58_take_sound(Vesk58State& state) noexcept;

/// CT: the XY pad's morph for the values: when a Sound is loaded and xy_mode reads at least 0.5, the
/// controls the morph between the corner Variations at (xy_x, xy_y) changes are handed to the audio
/// side; otherwise none. Nothing is handed over when the result did not change.
void vesk58_xy_refresh(Vesk58State& state, const Vesk58Panel& panel, PanelValues values);
/// CT: the same for the values the audio side played last (vesk58_xy_morph_values hands them over); runs
/// beside the render, and works only when those values or the loaded Sound changed since the last call.
void vesk58_xy_refresh(Vesk58State& state, const Vesk58Panel& panel);
/// RT: the block's values with the XY morph's controls set over them (the values as given when there
/// are none, or when the values are longer than the prepared copy). Hands the values as given to the
/// control side, which computes the morph from them.
PanelValues vesk58_xy_morph_values(Vesk58State& state, PanelValues values) noexcept;

/// Any: the parts a note plays: DUAL both, SPLIT b below the split, otherwise a. Returns the count.
int parts_for_note(std::uint64_t mode, double note, double split, int out[2]) noexcept;
/// Any: whether a held note routes to the part with the state's stored mode and split.
bool note_routes_to_part(const Vesk58State& state, double note, int part) noexcept;
/// Any: a voice sounds while its key is held or its amp envelope has not finished.
bool voice_is_live(const Vesk58Voice& voice) noexcept;
/// RT: releases a voice: gate off, envelopes to release, its modulation marked released.
void vesk58_release_voice(Vesk58State& state, Vesk58Voice& voice) noexcept;
/// RT: releases every held voice and forgets the held keys; voices ring out through their releases.
void vesk58_reset(Vesk58State& state) noexcept;

/// RT: removes every entry equal to the note from the held keys.
void held_notes_remove(Vesk58State& state, double note) noexcept;
/// RT: removes the note and appends it as the newest held key.
void held_notes_press(Vesk58State& state, double note) noexcept;

}  // namespace vesk::engine::vesk58
