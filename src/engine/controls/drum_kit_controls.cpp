/*
 * Holds the static control rows of a family of drum machines and the builders that add them to a
 * design's control list. A builder turns its rows into records with a provenance sentence, appends
 * the part or step records where the machine has them, and passes the whole list to
 * merge_controls, which drops same-key records from the caller's list and puts the new ones at the
 * end. The order of rows and of append calls is therefore the order of the finished controls. Four
 * of the tables are also handed out as plain rows.
 */
#include "engine/controls/drum_kit_controls.h"

#include <string>

#include "base/ascii_text.h"
#include "base/intern.h"
#include "engine/controls/control_rows.h"
#include "engine/controls/drum_parts.h"

namespace vesk::engine {
namespace {

// Passed with the Gaskel, Tolvik and Merrant rows. Like the other provenance sentences here it
// starts in lower case and has no full stop, because a control's note carries it in front of "; "
// and the help text.
constexpr std::string_view kSpecDefault =
    "the engine's own: the design's own surface states the span, and the service notes state none for the front "
    "panel, so the starting value is the spec's printed default";
// Passed with the Welmo rows only. It differs from kSpecDefault in its last clause: the starting
// value is the engine's figure, not a printed one, so a table with printed defaults should not use
// it.
constexpr std::string_view kEngineFigure =
    "the engine's own: the design's own surface states the span, and the service notes state none for the front "
    "panel, so the starting value is the engine's own figure";
// Passed with the Tobrin and Ostrel rows, where the range is modelled as well as the starting
// value; the sentences above claim a stated span.
constexpr std::string_view kModelled =
    "the engine's own: the service notes state no span for this front-panel control, so its range and starting value "
    "are modelled";
// Shared by both Pellik tables, so the band and pulse controls give the same account of
// themselves.
constexpr std::string_view kSchematics =
    "the engine's own: the design's own surface states the span, and the schematics state none for the front panel, "
    "so the starting value is the engine's own figure";
// Used twice in cadrel_controls: for the static rows, and written into the notes of the
// arrangement controls built there.
constexpr std::string_view kNoRange =
    "the engine's own: the service notes print no range for this control, so its range and starting value are "
    "modelled";
// Belongs to the Vintor rows. vintor_controls also rewrites the source text of these records, so
// the two sentences should be kept in agreement.
constexpr std::string_view kVintorProvenance =
    "the engine's own: the design's own panel prints the span, and the service notes state no span for the front "
    "panel, so the starting value is the spec's printed default";

// The voice_ rows act on whichever source "scan" has picked, so their meaning depends on another
// control of the table. Two rows share the caption LEVEL and are told apart by key and unit:
// voice_level is a linear share, while out_level is in decibels, where 0 is a gain of 1, -60 a
// gain of 0.001 and 6 a gain of about 2. voice_start runs to 4095 because it numbers 4096 words
// from 0.
const ControlRow kGaskelRows[] = {
    {"voice_start", "START", "words", 0, 4095, 0,
     "the start point of the selected source, one of the panel's four knobs: it writes through to that source's own "
     "start, so the machine's one set of knobs edits whichever source the scan knob has picked; the word the counter "
     "addresses first, and the spec prints its default at 0000"},
    {"voice_level", "LEVEL", "0 to 1", 0, 1, 1,
     "the level of the selected source, one of the panel's four knobs: it writes through to that source's own level, "
     "so the machine's one set of knobs edits whichever source the scan knob has picked; the data sheet prints its default "
     "at full"},
    {"voice_tune", "TUNE", "semitones", -24, 24, 0,
     "the pitch of the selected source, one of the panel's four knobs: it writes through to that source's own tune, "
     "two octaves either way, so the machine's one set of knobs edits whichever source the scan knob has picked"},
    {"voice_decay", "DECAY", "s", 0.01, 2, 2,
     "the length of the selected source, one of the panel's four knobs: it writes through to that source's own decay, "
     "the truncate point where its read-out stops; the data sheet prints its default at the longest"},
    {"scan", "SCAN", "positions", 1, 26, 15,
     "positions 1 to 26 select the source being edited, the n-th part of the kit (1 kick, 15 snare 2, 26 glass): the "
     "four knobs edit that source"},
    {"tempo", "TEMPO", "BPM", 40, 240, 120,
     "the pattern clock's tempo, in beats a minute; a host's clock gives its own tempo while it plays"},
    {"out_level", "LEVEL", "dB", -60, 6, 0,
     "the machine's output level, in decibels: the main DAC's word scaled at the mix"},
    {"program", "PROGRAM", "positions", 1, 8, 3, "positions 1 to 8 select the machine's eight programs"},
};

// The two pitch rows use different units: tune is in cents and voice_pitch in semitones, so a tune
// of 100 equals a voice_pitch of 1, and they can't be added without a conversion. The filter
// starts at its upper end, which leaves it fully open. By its help text the threshold is
// exclusive: at 0.2 a strike of 0.2 stays silent and a stronger one fires.
const ControlRow kTolvikRows[] = {
    {"tune", "TUNE", "cents", -100, 100, 0,
     "the whole kit's tuning, a semitone either way in cents: the machine's master clock trimmed"},
    {"tempo", "TEMPO", "BPM", 40, 240, 120,
     "the pattern clock's tempo, in beats a minute; a host's clock gives its own tempo while it plays"},
    {"mix", "MIX", "0 to 2", 0, 2, 1,
     "the mix's gain: one is the level the machine's own mixer sums the voices at, two doubles it"},
    {"threshold", "THRESHOLD", "0 to 1", 0, 1, 0.2,
     "the machine's trigger threshold: a strike no stronger than the threshold does not fire the drum, the way the "
     "machine's trigger input needs a change past its own threshold; the spec prints its default at 20%"},
    {"filter", "FILTER", "Hz", 200, 12000, 12000,
     "the output filter's cutoff, in hertz: the low-pass the mix passes through on its way out, fully open at its top"},
    {"voice_level", "LEVEL", "0 to 1", 0, 1, 0.8,
     "the selected voice's level: the panel's one set of knobs writes through to the voice being edited"},
    {"voice_pitch", "PITCH", "semitones", -12, 12, 0,
     "the selected voice's pitch, an octave either way: the panel's one set of knobs writes through to the voice "
     "being edited"},
    {"voice_decay", "DECAY", "s", 0.02, 2, 0.4,
     "the selected voice's decay, in seconds: the panel's one set of knobs writes through to the voice being edited"},
    {"pattern", "PATTERN", "positions", 1, 8, 3,
     "positions 1 to 8 select the machine's own pattern bank, the eight rows of lamps the panel prints"},
};

// Pads come first with a level and a ring time, then the synth voices with a tone and a decay,
// then the controls of the whole machine. The "synth_" prefix keeps the two sets apart, since
// snare, tom, clap and hat occur in both: snare_decay is the pad and synth_snare_decay the synth
// voice. The unit of swing says "0 to 1", but its range is 0.5 to 0.75, the place of the off-beat
// within its pair: 0.5 is halfway and straight, 0.75 is three quarters through, half a step late.
const ControlRow kWelmoRows[] = {
    {"kick_level", "KICK LEVEL", "0 to 1", 0, 1, 0.7, "the kick pad's share of the mix"},
    {"kick_decay", "KICK RING", "s", 0.02, 2, 0.4, "how long the kick pad's shell rings, in seconds"},
    {"snare_level", "SNARE LEVEL", "0 to 1", 0, 1, 0.7, "the snare pad's share of the mix"},
    {"snare_decay", "SNARE RING", "s", 0.02, 1, 0.2, "how long the snare pad's shell rings, in seconds"},
    {"tom_level", "TOM LEVEL", "0 to 1", 0, 1, 0.6, "the tom pad's share of the mix"},
    {"tom_decay", "TOM RING", "s", 0.02, 1, 0.4, "how long the tom pad's shell rings, in seconds"},
    {"clap_level", "CLAP LEVEL", "0 to 1", 0, 1, 0.5, "the clap pad's share of the mix"},
    {"clap_decay", "CLAP RING", "s", 0.02, 1, 0.3, "how long the clap pad's burst rings, in seconds"},
    {"hat_level", "HAT LEVEL", "0 to 1", 0, 1, 0.6, "the hat pad's share of the mix"},
    {"hat_decay", "HAT RING", "s", 0.02, 1, 0.15, "how long the hat pad's metal rings, in seconds"},
    {"synth_bass_tone", "BASS TONE", "0 to 1", 0, 1, 0.5,
     "the synth bass voice's tone: dark at nothing, bright at one"},
    {"synth_bass_decay", "BASS DECAY", "s", 0.04, 2, 0.6, "the synth bass voice's decay, in seconds"},
    {"synth_snare_tone", "SNARE TONE", "0 to 1", 0, 1, 0.5,
     "the synth snare voice's tone: dark at nothing, bright at one"},
    {"synth_snare_decay", "SNARE DECAY", "s", 0.04, 2, 0.6, "the synth snare voice's decay, in seconds"},
    {"synth_tom_tone", "TOM TONE", "0 to 1", 0, 1, 0.5, "the synth tom voice's tone: dark at nothing, bright at one"},
    {"synth_tom_decay", "TOM DECAY", "s", 0.04, 2, 0.6, "the synth tom voice's decay, in seconds"},
    {"synth_clap_tone", "CLAP TONE", "0 to 1", 0, 1, 0.5,
     "the synth clap voice's tone: dark at nothing, bright at one"},
    {"synth_clap_decay", "CLAP DECAY", "s", 0.04, 2, 0.6, "the synth clap voice's decay, in seconds"},
    {"synth_hat_tone", "HAT TONE", "0 to 1", 0, 1, 0.5, "the synth hat voice's tone: dark at nothing, bright at one"},
    {"synth_hat_decay", "HAT DECAY", "s", 0.04, 2, 0.6, "the synth hat voice's decay, in seconds"},
    {"synth_ride_tone", "RIDE TONE", "0 to 1", 0, 1, 0.5,
     "the synth ride voice's tone: dark at nothing, bright at one"},
    {"synth_ride_decay", "RIDE DECAY", "s", 0.04, 2, 0.6, "the synth ride voice's decay, in seconds"},
    {"synth_tone", "TONE", "0 to 1", 0, 1, 0.5, "the synth module's common tone, laid over each synth voice's own"},
    {"synth_level", "SYNTH LEVEL", "0 to 1", 0, 1, 0.66, "the synth module's share of the mix against the pads"},
    {"source", "SOURCE", "positions", 1, 3, 2,
     "positions (1, pads; 2, both; 3, synth): what the strikes sound, the pads, both, or the synth alone"},
    {"out_level", "OUT LEVEL", "0 to 2", 0, 2, 1, "the output's gain: one is the machine's own level, two doubles it"},
    {"tempo", "TEMPO", "BPM", 40, 240, 120,
     "the sequencer's tempo, in beats a minute; a host's clock gives its own tempo while it plays"},
    {"swing", "SWING", "0 to 1", 0.5, 0.75, 0.5,
     "the clock's swing: the off-beat steps of the machine's sequencer fall late in their pair, from 50% (straight) "
     "to 75%; the engine's own figure"},
    {"pattern", "PATTERN", "positions", 1, 8, 7,
     "positions 1 to 8 select the machine's own pattern bank, the eight memories the panel prints"},
};

// The two switches count from 0, so the value itself is the off or on state, unlike the selectors
// in other tables that start at 1. For shuffle, a sixteenth at the starting 124 BPM lasts 60 / 124
// / 4, about 0.121 s, so the delayed one comes about 0.040 s late.
const ControlRow kTobrinRows[] = {
    {"tempo", "TEMPO", "BPM", 40, 240, 124,
     "the sequencer's tempo, in beats a minute; a host's clock gives its own tempo while it plays"},
    {"shuffle", "SHUFFLE", "positions", 0, 1, 0,
     "positions (0, Off; 1, On): the second sixteenth of each pair is struck a third of a step late, the swing the "
     "engine's own"},
    {"volume", "VOLUME", "0 to 1", 0, 1, 0.8, "the kit's output level, a share of full"},
    {"wired", "WIRED", "positions", 0, 1, 0,
     "positions (0, Off; 1, On): off, the kit sounds in the plug-in's own output; on, each voice goes out on its own "
     "bus of the host process's wire and the voice's own output is silent"},
};

// Most rows use the printed scale of 0 to 10 and not a share of full, so code that needs a share
// has to divide by 10: the starting tone of 5 is 0.5. The tempo stops at 200 where the other
// tables go to 240. The program names in the pattern help are in position order, with WALTZ at 1,
// ROCK-1 at 15 and FILL IN at 21, so adding or moving one changes the range or what a stored
// position selects.
const ControlRow kVintorRows[] = {
    {"voice_bass", "BASS", "0 to 10", 0, 10, 10,
     "the bass drum card's level: the data sheet's printed scale of 0 to 10, and its printed default at 10"},
    {"voice_snare", "SNARE", "0 to 10", 0, 10, 10,
     "the snare card's level: the data sheet's printed scale of 0 to 10, and its printed default at 10"},
    {"voice_rim", "RIM", "0 to 10", 0, 10, 10,
     "the rim shot card's level: the data sheet's printed scale of 0 to 10, and its printed default at 10"},
    {"voice_clap", "CLAP", "0 to 10", 0, 10, 10,
     "the clap card's level: the data sheet's printed scale of 0 to 10, and its printed default at 10"},
    {"out_volume", "VOLUME", "0 to 10", 0, 10, 10,
     "the machine's output level: the spec's own printed scale of 0 to 10, and its printed default at 10, where 10 is "
     "the level the mixing amplifier sums the voice cards at. The front panel's own knob for it is the volume pot "
     "(029-410, 10 KB), which the compiled circuit carries to the fade circuit and to the amplifier's volume input"},
    {"out_tone", "TONE", "0 to 10", 0, 10, 5,
     "the output's tone, dark at 0 and bright at 10: the data sheet's printed scale, and its printed default at 5"},
    {"out_decay", "DECAY", "0 to 10", 0, 10, 4,
     "how long every voice rings, short at 0 and long at 10: the data sheet's printed scale, and its printed default at "
     "4"},
    {"tempo", "TEMPO", "BPM", 40, 200, 120,
     "the rhythm clock's tempo, in beats a minute, 40 to 200 as the panel prints it; a host's clock gives its own "
     "tempo while it plays"},
    {"pattern", "PATTERN", "positions", 1, 21, 1,
     "positions 1 to 21 select the machine's twenty-one programs: WALTZ, SHUFFLE, SLOW ROCK, SWING, FOX TROT, TANGO, "
     "BOOGIE, ENKA, BOSSA NOVA, SAMBA, MAMBO, CHA CHA, BEGUINE, RHUMBA, ROCK-1 to ROCK-4, DISCO-1, DISCO-2 and FILL "
     "IN"},
    {"accent", "ACCENT", "0 to 10", 0, 10, 5,
     "how much louder an accented step is: the data sheet's printed scale of 0 to 10, and its printed default at 5"},
};

const ControlRow kOstrelRows[] = {
    {"tempo", "TEMPO", "BPM", 40, 240, 120,
     "the sequencer's tempo, in beats a minute; a host's clock gives its own tempo while it plays"},
    {"volume", "VOLUME", "0 to 1", 0, 1, 0.8, "the kit's output level, a share of full"},
    {"bass_swap", "BASS", "positions", 0, 1, 0,
     "positions (0, bass drum; 1, low conga): the bass drum's note sounds the low conga's voice and the low conga's "
     "note the bass drum's"},
    {"voice_level", "LEVEL", "0 to 1", 0, 1, 1, "the kit's level, a share of full laid over every voice's own level"},
    {"voice_tune", "TUNE", "cents", -100, 100, 0, "the whole kit's tuning, a semitone either way in cents"},
    {"voice_decay", "DECAY", "s", 0.01, 2, 0.5,
     "the kit's nominal decay, in seconds: every voice's own decay is scaled against it, so the knob turns the whole "
     "kit's length together while the field keeps each voice's proportion; at its own start (half a second) it "
     "changes nothing"},
};

// The pitch ranges meet without overlapping: low ends at 120 Hz where mid begins, and mid ends at
// 900 Hz where high begins, so no setting can put the bands out of order. The starting ring times
// shorten as the bands rise: 0.4, 0.18 and 0.09 s. osc_width stops at 0.05 and 0.95 although its
// unit says "0 to 1", because at 0 or 1 the pulse would hold one level and have no edges left to
// sound.
const ControlRow kPellikBandRows[] = {
    {"low_pitch", "LOW PITCH", "Hz", 40, 120, 60, "the low band's ringing pitch, in hertz"},
    {"low_decay", "LOW DECAY", "s", 0.02, 2, 0.4, "how long the low band rings, in seconds"},
    {"mid_pitch", "MID PITCH", "Hz", 120, 900, 300, "the middle band's ringing pitch, in hertz"},
    {"mid_decay", "MID DECAY", "s", 0.01, 1.2, 0.18, "how long the middle band rings, in seconds"},
    {"high_pitch", "HIGH PITCH", "Hz", 900, 6000, 2000, "the high band's ringing pitch, in hertz"},
    {"high_decay", "HIGH DECAY", "s", 0.005, 0.4, 0.09, "how long the high band rings, in seconds"},
    {"osc_width", "SHAPE", "0 to 1", 0.05, 0.95, 0.5,
     "the pulse generator's shape: the share of its cycle the pulse is high"},
    {"out_level", "LEVEL", "0 to 2", 0, 2, 1, "the output's gain: one is the machine's own level, two doubles it"},
};

// Kept apart from the band rows because pellik_pulse_rows hands this table out alone;
// pellik_controls joins the two. The starting tune of 240 Hz lies in the mid band's range. At that
// tune and an osc_width of 0.5 the pulse is high for half of 1/240 s, about 2.1 ms.
const ControlRow kPellikPulseRows[] = {
    {"osc_tune", "TUNE", "Hz", 40, 2400, 240,
     "the pulse generator's own tune: the frequency the machine's pulse runs at, and the band it rings in most; the "
     "engine's own figure, the design's own surface states the span and no default"},
    {"noise_colour", "COLOUR", "0 to 1", 0, 1, 0.35, "the noise source's colour: dark at nothing, bright at one"},
    {"noise_mix", "MIX", "0 to 1", 0, 1, 0.3, "the noise source's share against the pulse"},
};

// The sliders whose keys start with "voice_" edit the pad that "voice" selects, numbered from 1.
// pad_strike also numbers pads from 1 but keeps 0 for no pad, so the two ranges differ at the
// lower end. kit_hold and pattern_hold share the caption HOLD and only the key tells them apart:
// the first is a time in seconds, the second a switch. There is no tempo row; merrant_controls
// adds that control with a note of its own.
const ControlRow kMerrantRows[] = {
    {"voice_level", "LEVEL", "0 to 1", 0, 1, 0.8,
     "the selected pad's level: the panel's sliders write through to the pad being edited"},
    {"voice_pitch", "PITCH", "semitones", -24, 24, 0,
     "the selected pad's pitch, two octaves either way: the panel's sliders write through to the pad being edited"},
    {"voice_decay", "DECAY", "s", 0.02, 2, 0.4,
     "the selected pad's decay, in seconds: the panel's sliders write through to the pad being edited"},
    {"voice_noise", "NOISE", "0 to 1", 0, 1, 0.1,
     "the selected pad's noise share: the panel's sliders write through to the pad being edited"},
    {"voice", "VOICE", "positions", 1, 12, 2,
     "positions 1 to 12 select the pad being edited, the n-th part of the kit (2, the snare, to begin with): the four "
     "voice sliders edit that part"},
    {"kit_snap", "SNAP", "0 to 1", 0, 1, 0.5,
     "how sharply every voice starts: a soft onset at nothing, the card's full click at one"},
    {"kit_tune", "TUNE", "cents", -100, 100, 0, "the whole kit's tuning, a semitone either way in cents"},
    {"kit_hold", "HOLD", "s", 0.05, 2, 0.5,
     "how long the kit rings: the kit's nominal ring time, which every voice's own decay is scaled against, so the "
     "knob turns the whole kit's length together while each voice keeps its proportion; the spec prints its default "
     "at 500 ms, and at that start it leaves the kit where it is"},
    {"out_mix", "MIX", "dB", -60, 6, 0, "the mix's output level, in decibels"},
    {"pattern_hold", "HOLD", "positions", 0, 1, 0,
     "positions (0, off; 1, on): the step the pattern stood on repeats on every sixteenth"},
    {"pattern_fill", "FILL", "positions", 0, 1, 0,
     "positions (0, off; 1, on): the kit plays its own fill (high, middle and low toms descending to the snare) in "
     "place of the pattern"},
    {"pad_strike", "STRIKE", "positions", 0, 12, 0,
     "positions 0 to 12: 0 no pad; n strikes pad n once at its own note, after which the panel sets it back to 0"},
    {"program", "PROGRAM", "positions", 1, 8, 7, "positions 1 to 8 select the machine's own eight programs"},
};

// The Cadrel's song controls, written one by one: the mix, the rhythm and sound selectors, the root
// and the four part switches; the arrangement follows them.
const ControlRow kCadrelRows[] = {
    {"tempo", "TEMPO", "BPM", 40, 240, 120, "the song's tempo in beats a minute; a step is an eighth note"},
    {"swing", "SWING", "0 to 1", 0, 0.7, 0,
     "how far every second step is delayed, up to a third of a step at the greatest"},
    {"mix_drum", "DRUM LEVEL", "0 to 1", 0, 1, 1, "the level of the drum part's hits and of the pads and keys"},
    {"mix_bass", "BASS LEVEL", "0 to 1", 0, 1, 0.8, "the level of the bass line"},
    {"mix_chord", "CHORD LEVEL", "0 to 1", 0, 1, 0.7, "the level of the chord stabs"},
    {"mix_acc", "ACCENT LEVEL", "0 to 1", 0, 1, 0.5, "the level of the accent part's clap and cowbell"},
    {"rhythm", "RHYTHM", "positions", 0, 10, 0,
     "positions (0, rock 1; 1, rock 2; 2, funk; 3, soul; 4, disco; 5, bossa; 6, samba; 7, reggae; 8, swing; 9, march; "
     "10, pop): the song's rhythm"},
    {"sound", "SOUND", "positions", 0, 7, 1,
     "positions (0, bass drum; 1, snare; 2, clap; 3, hi hat; 4, low tom; 5, mid tom; 6, hi tom; 7, cowbell): the sound "
     "the keyboard plays"},
    {"root", "ROOT", "semitones", 0, 11, 0,
     "the key the bass and the chord play in, C at nothing; a key struck on the keyboard sets it too"},
    {"run", "PLAY", "positions", 0, 1, 0,
     "the song runs on its own clock (1) when no host is keeping time; a host's transport runs it either way"},
    {"part_drum", "DRUM PART", "positions", 0, 1, 1,
     "the drum part plays (1) or is muted (0), whatever the arrangement says"},
    {"part_bass", "BASS PART", "positions", 0, 1, 1,
     "the bass part plays (1) or is muted (0), whatever the arrangement says"},
    {"part_chord", "CHORD PART", "positions", 0, 1, 1,
     "the chord part plays (1) or is muted (0), whatever the arrangement says"},
    {"part_acc", "ACC PART", "positions", 0, 1, 1,
     "the acc part plays (1) or is muted (0), whatever the arrangement says"},
};

// The song's starting arrangement: for each part, whether it plays in sections 1 to 11.
struct Arrangement {
  // Goes into the control key as it stands and into the caption in capitals. The names match the
  // endings of the part_ switches in kCadrelRows, so "bass" here goes with "part_bass" there.
  std::string_view part;
  // One character for each section, the first being section 1; '1' plays and any other character
  // rests. The length decides how many controls the part gets.
  std::string_view sections;
};
// Four parts of eleven sections give 44 controls. Read by column, section 1 starts with drum and
// chord alone, section 4 has drum and accent, and section 11 is the one where all four play. The
// strings should stay equally long, as the notes made from them speak of "the song's eleven".
constexpr Arrangement kArrangement[] = {
    {"drum", "11111111111"}, {"bass", "01101101101"}, {"chord", "10101010101"}, {"acc", "00010001001"}};

// This is the whole note of the Merrant's tempo control, so unlike the provenance sentences above
// it already contains the help text and the range. The 40 to 240 in it has to follow the min and
// max set in merrant_controls.
constexpr std::string_view kMerrantTempoNote =
    "the engine's own: the tempo the panel's Start steps the twelve lanes at, in beats a minute, 40 to 240; a host's "
    "clock gives its own tempo while it plays";

// Moves the records across, so their texts and page lists are not copied. Taking the second list
// by value lets callers pass a function's result directly, and it means the source can't be the
// same list as the target. The order within the added list is kept.
void append(std::vector<ControlSpec>& to, std::vector<ControlSpec> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

// The spans handed out here view static arrays and stay valid for the life of the process. They
// carry the bare rows only: the provenance sentence is added by the builder, so a caller that
// makes controls from them has to supply its own.
std::span<const ControlRow> welmo_rows() { return kWelmoRows; }
std::span<const ControlRow> vintor_rows() { return kVintorRows; }
// The band and pulse rows are separate here, while pellik_controls puts them in one list, bands
// first.
std::span<const ControlRow> pellik_band_rows() { return kPellikBandRows; }
std::span<const ControlRow> pellik_pulse_rows() { return kPellikPulseRows; }

// Calling a builder again on the same list leaves no duplicates, since merge_controls removes the
// records with the same keys first; the controls move to the end of the list.
void gaskel_controls(std::vector<ControlSpec>& controls) {
  std::vector<ControlSpec> added = make_controls(kGaskelRows, kSpecDefault);
  // The records for the single parts follow the panel's own, so the shared knobs come before the
  // controls they write through to.
  append(added, gaskel_part_rows());
  merge_controls(controls, std::move(added));
}

void tolvik_controls(std::vector<ControlSpec>& controls) {
  std::vector<ControlSpec> added = make_controls(kTolvikRows, kSpecDefault);
  append(added, tolvik_part_rows());
  // The local list is not used after this, so it is moved into the by-value parameter rather than
  // copied.
  merge_controls(controls, std::move(added));
}

// The rows already name every pad and synth voice, so there are no part records to append and the
// new list goes straight into the merge.
void welmo_controls(std::vector<ControlSpec>& controls) {
  merge_controls(controls, make_controls(kWelmoRows, kEngineFigure));
}

// Joins the static song rows with arrangement controls made from kArrangement, one switch for each
// part and section. The arrangement only supplies starting values: after this the eleven switches
// of a part are ordinary controls that can be set one by one.
void cadrel_controls(std::vector<ControlSpec>& controls) {
  std::vector<ControlSpec> added = make_controls(kCadrelRows, kNoRange);
  for (const Arrangement& a : kArrangement) {
    // The concatenations below need a std::string; the table holds only views.
    const std::string part(a.part);
    const std::string caption = ascii_upper(part);
    // Counts from 1 because the number appears in the key, the caption and the note; the lookup in
    // the section string takes one off again.
    for (std::size_t n = 1; n <= a.sections.size(); ++n) {
      const std::string section = std::to_string(n);
      // The key is put together at run time and a record holds only a view of it, so it is
      // interned to outlive this statement. For part "bass" and n = 2 the key is "arr_bass_2", the
      // caption "BASS PART SECTION 2", and the character at index 1 of "01101101101" is '1', so
      // the control starts at 1.0.
      ControlFields f{.key = intern_key("arr_" + part + "_" + section),
                      .label = caption + " PART SECTION " + section, .unit = "positions", .min = 0, .max = 1,
                      .default_value = a.sections[n - 1] == '1' ? 1.0 : 0.0};
      // Reads the caption just set in f, so it has to stay after the initialiser and before f is
      // moved away. Source and note are written out by hand in the same form that plain_fields
      // gives to table rows.
      f.source = "no " + f.label + " found in the manual model";
      f.note = std::string(kNoRange) + "; the " + part + " part plays (1) or rests (0) in section " + section +
               " of the song's eleven";
      added.push_back(make_control(std::move(f)));
    }
  }
  merge_controls(controls, std::move(added));
}

// Three groups in a fixed order: the machine's own rows, the records of its parts, then those of
// its steps.
void tobrin_controls(std::vector<ControlSpec>& controls) {
  std::vector<ControlSpec> added = make_controls(kTobrinRows, kModelled);
  append(added, tobrin_part_rows());
  append(added, tobrin_step_rows());
  merge_controls(controls, std::move(added));
}

void vintor_controls(std::vector<ControlSpec>& controls) {
  std::vector<ControlSpec> added = make_controls(kVintorRows, kVintorProvenance);
  // Replaces the source text of every new record with one that speaks of a knob. It runs before
  // the merge, so it touches only the records made here and not those already in the caller's
  // list.
  for (ControlSpec& c : added)
    c.source = "no " + c.label +
               " knob found in the manual model: the service notes state each voice's own pitch, fall and level, and "
               "no span for any of the machine's knobs";
  merge_controls(controls, std::move(added));
}

// The kit-wide level, tune and decay rows come first and the records of the single parts follow,
// in one merge so that they stay together at the end of the list.
void ostrel_controls(std::vector<ControlSpec>& controls) {
  std::vector<ControlSpec> added = make_controls(kOstrelRows, kModelled);
  append(added, ostrel_part_rows());
  merge_controls(controls, std::move(added));
}

// Both tables go into one list before the merge. Merging them separately would give the same order
// only as long as they share no key, since the second merge would remove a band control of the
// same name.
void pellik_controls(std::vector<ControlSpec>& controls) {
  std::vector<ControlSpec> added = make_controls(kPellikBandRows, kSchematics);
  append(added, make_controls(kPellikPulseRows, kSchematics));
  merge_controls(controls, std::move(added));
}

void merrant_controls(std::vector<ControlSpec>& controls) {
  std::vector<ControlSpec> added = make_controls(kMerrantRows, kSpecDefault);
  append(added, merrant_part_rows());
  // Tempo is built by hand because its note is a complete sentence and not a provenance followed
  // by help. It stands between the part and the step records, and this position is kept in the
  // finished list. The key is a literal, so it needs no interning.
  added.push_back(make_control(ControlFields{.key = "tempo", .label = "TEMPO", .unit = "BPM", .min = 40, .max = 240,
                                             .default_value = 120, .source = "no tempo found in the manual model",
                                             .note = std::string(kMerrantTempoNote)}));
  append(added, merrant_step_rows());
  merge_controls(controls, std::move(added));
}

}  // namespace vesk::engine
