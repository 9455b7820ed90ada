/*
 * Supplies the fixed sentences that tell, for a numeric kind, what the manual states and what the
 * engine does in its place. Two switches hold the texts, and they differ on a kind they do not
 * list: component_kind_note falls back to a general sentence, while stage_kind_notes answers
 * nullopt. The texts of stage_kind_notes pass through collapse_whitespace on the way out; those of
 * component_kind_note are returned as written. Nothing is shared between calls, so they can come
 * in any order. The figures in the sentences are plain text, not read from the engine, so a change
 * to the engine's ranges or laws has to be repeated here by hand.
 */
#include "engine/stages/stage_notes.h"

#include "base/unicode.h"

namespace vesk::engine {

// Each branch returns directly, and the default covers the remaining values, so the caller gets at
// least one sentence for any kind. Kind 7, for example, has no case here and gets the general
// sentence, although stage_kind_notes has a text of its own for it.
std::vector<std::string> component_kind_note(std::uint8_t kind) {
  switch (kind) {
    case 0:
      return {"the manual draws the WAVE FORM selector's three glyphs and names none of them; the engine renders a ramp, a pulse and a triangle for the three positions and names them itself",
              "the manual states the VCO output as a ramp between 12 V and 5.5 V; the engine renders a unit-amplitude ramp and does not model the voltage levels",
              "the engine's oscillator is not band-limited; a rendered note carries harmonics up to the Nyquist frequency"};
    case 1:
      return {"the manual draws the VCF as a transistor ladder and an amplifier but does not give the ladder's transfer function, so the engine uses a four-pole state-variable low-pass, not the ladder",
              "the manual states no cutoff frequency range and no resonance law; the engine's cutoff range and its resonance depth are the engine's own and are labelled as modelled in the parameter surface"};
    case 2:
      return {"the manual states the decay curve's end points (100% and 10%) and the two decay times but no attack time; the engine ramps the attack over the manual's stated 9 ms gate pulse width and says so",
              "the engine's envelope is a single decay stage; the manual's envelope circuit's transistor and diode network is not modelled"};
    case 3:
      return {"the manual states the modulation section's rate range and its sinusoidal waveshape and no depth; the engine renders a sine at the stated rate and moves the pitch by up to half a semitone at full depth, a depth that is the engine's own and is labelled as modelled",
              "the manual's modulation also reaches the filter and is delayed after a key; the engine moves the pitch only and does not model the delay"};
    case 4:
      return {"the manual states that an accent path exists and gives the accent control's resistance, but states no accent depth; the depth the engine applies is the engine's own and is labelled as modelled"};
    // Kinds 5 and 6 share one text by falling through, so an edit to it changes the answer for
    // both.
    case 5:
    case 6:
      return {"the manual draws the VCA as a variable-gain amplifier controlled by the envelope generator; the engine uses a linear gain and does not model the amplifier's transfer curve"};
    case 10:
      return {"the manual describes the sequencer as a microprocessor reading a pattern memory; the engine renders a step clock with the manual's step count, tempo range and per-step attributes and does not simulate the processor",
              "the manual states the number of steps per measure as a range; the engine renders the top of that range unless it is told otherwise"};
    case 11:
      return {"the manual describes the clock as a divider chain driven by a panel oscillator; the engine renders a divider's output rate and does not model the oscillator or the dividers"};
    case 31:
      return {"the manual prints the part and its value; the engine instantiates the part as a structural element of the netlist and does not simulate the surrounding analogue network, because the manual gives no transfer function for it"};
    case 32:
      return {"the manual prints this as a drawing, a parts list, a diagnosis or a correction; it carries no signal and the engine instantiates it as a documentary block"};
    default:
      return {"the manual draws this block; the engine instantiates it as a structural element of the netlist and does not simulate its internals"};
  }
}

// A listed kind fills texts and breaks out to the shared return at the end; an unlisted one leaves
// from the default. A present result therefore holds at least one sentence, and nullopt is the
// only way of saying there is none. Kinds 4, 10, 31 and 32 have a text in component_kind_note but
// get nullopt here.
std::optional<std::vector<std::string>> stage_kind_notes(std::uint8_t kind) {
  std::vector<std::string> texts;
  switch (kind) {
    // The figures work out as follows: 11 + 5r runs from 11 harmonics at r = 0 to 46 at r = 7, and
    // 64 >> mip gives 64, 32, 16, 8, 4, 2 and 1 over seven levels counted from mip 0. The first
    // level thus cuts nothing from even the richest table.
    case 0:
      texts = {"the manual's model names three digitally controlled oscillator channels (DC01 to DC03) and three waveform generators selected by a CU SELECT (pages 4 and 7) and lists the waveform shapes and the tuning range among its unknowns; it states no waveform level and no wavetable. The engine's oscillators read one wave of a table of 64 waves in each of 32 tables, content the engine makes up (the law is in every render's report; table 1 is the law the study's drawing draws), so the waveforms are the engine's own",
               "the engine's oscillators are band-limited: a wave is a sum of at most 11 + 5r harmonics (r from 0 to 7 for the table) cut to 64 >> mip harmonics in seven levels, and the level a note reads is the first whose harmonics the sample rate holds below 0.45 of itself at that pitch. A cycle is 2048 samples read by linear interpolation, and two neighbouring waves are blended linearly: that interpolation is not filtered, so its images are not removed",
               "the arrangement of the three oscillators (the first on the key, the second detuned by the detune control, the third an octave below, the stereo spread) and the pitch the LFO and the glide move are the engine's own; the manual states no tuning range, no detune and no glide"};
      break;
    // Each biquad section gives two poles and 12 dB/oct, which is why the pair makes 24 and the
    // first alone is the 12 dB/oct tap. Five octaves is a factor of 32, so a full upward sweep
    // from 500 Hz just reaches the 16 kHz top of the cutoff span.
    case 1:
      texts = {"the manual's model names a transistor-ladder low-pass of 24 dB/oct (page 4, with a disputed reading of 4 dB/oct on the same page) with temperature compensation, a logarithmic converter and a resonance control (pages 4, 6 and 8) but gives no transfer function for the ladder; the engine's filter is two biquad low-pass sections in series on each of the left and the right (four poles, 24 dB/oct), the first alone being a 12 dB/oct tap of the engine's own, and not the transistor ladder",
               "the manual lists the cutoff and resonance ranges among its unknowns; the engine's cutoff span (20 Hz to 16 kHz), its resonance law (a quality from 0.707 to 4, short of self-oscillation), the reach of the filter envelope (five octaves), the key follow and the drive (a soft clip ahead of the filter) are the engine's own; the temperature compensation and the logarithmic converter are not modelled"};
      break;
    // Decay and release times are both measured to a tenth, but of different distances. With a
    // sustain of 0.5, a decay from 1 stands at 0.55 after the decay time, a tenth of the way above
    // the sustain; a release from 0.5 stands at 0.05 after the release time.
    case 2:
      texts = {"the manual's model names no envelope: it states that the control voltages come from the CPU's 12-bit D/A and sample-and-hold (pages 3 and 6). The engine's three envelopes (the amplifier's, the filter's, and the wave envelope that moves the position in the table) are the engine's own and each is an ADSR: a linear attack, an exponential decay (the time the distance above the sustain takes to fall to a tenth) and an exponential release (the time the level takes to fall to a tenth of where it let go), each from 1 ms to 20 s, and a sustain level from 0 to 1; no figure of any of them is the manual's",
               "the engine's envelopes do not model the CPU's 12-bit quantisation, the sample-and-hold or the digital-to-analogue converter the control voltages pass through, and a note released during its attack lets go from the level it had reached"};
      break;
    // The delay counts twice, once as silence and once as fade: a setting of 2 s holds the LFO at
    // nothing for 2 s and brings it to full depth at 4 s, and the longest setting takes 10 s. The
    // hundred cents here are a whole semitone, while the text for kind 3 in component_kind_note
    // speaks of half a semitone.
    case 3:
      texts = {"the manual's model names no LFO; the engine's own has four shapes (sine, triangle, saw, sample and hold), a rate of 0.05 to 40 Hz (the span the study's panel prints, not one the manual states), a depth that moves the pitch a hundred cents either way at full depth and an amount that moves the wave position in the table up to half the table either way, all the engine's own and labelled as modelled",
               "the engine's LFO is delayed after a key: held at nothing for the LFO delay (0 to 5 s) and then faded in over the same time again, and it can be restarted by the key or left to run; the LFO moves the pitch and the wave position and does not reach the filter"};
      break;
    case 5:
    case 6:
      texts = {"the manual's model names four control-voltage amplifiers in the mixer (pages 4 and 7) and a voltage-controlled amplifier of two channels, L and R (pages 4 and 8), and lists the gain range and the output level among its unknowns; the engine's mixer levels and the amplifier are linear gains (the amplifier envelope, the volume and an equal-power pan), and the amplifiers' transfer curves are not modelled"};
      break;
    case 7:
      texts = {"the manual's model names an analog mixer of four control-voltage amplifiers (pages 4 and 7) and lists the input levels and the mixing ratios among its unknowns; the engine mixes the three oscillators and a white noise at a level each, scaled by the sum of the four levels (never less than one), and does not simulate the mixer's internals"};
      break;
    case 11:
      texts = {"the design draws X1000 as a crystal clock (stereotypes Crystal and Clock) of the digital control section; the engine has no processor, the voice runs from the sample clock, and the crystal is instantiated as a structural element of the netlist: its frequency changes no sample the engine renders"};
      break;
    // Leaves before the shared return, so an unlisted kind yields no value rather than a present
    // but empty list.
    default:
      return std::nullopt;
  }
  return collapse_whitespace(texts);
}

// Gives one output string per input, in the same order. Runs of white space shrink to one space
// and vanish at either end, so "  a \n b " becomes "a b", and a text that is empty or all white
// space becomes an empty string that still keeps its place.
std::vector<std::string> collapse_whitespace(std::span<const std::string> texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) {
    std::string joined;
    // Remembers that white space was passed without writing it. The space is written only when
    // another character follows, which is what drops trailing white space.
    bool gap = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t start = pos;
      // This call moves pos past the character it reads. Nothing else in the loop advances pos, so
      // the loop's end depends on it.
      const char32_t c = next_char(text, pos);
      if (is_white_space(c)) {
        gap = true;
        continue;
      }
      // The test for an empty result drops leading white space: a gap before the first kept
      // character writes nothing.
      if (gap && !joined.empty()) joined += ' ';
      gap = false;
      // Copies the source bytes from start up to pos rather than encoding c again, so a character
      // of several bytes is carried over unchanged.
      joined.append(text, start, pos - start);
    }
    out.push_back(std::move(joined));
  }
  return out;
}

}  // namespace vesk::engine
