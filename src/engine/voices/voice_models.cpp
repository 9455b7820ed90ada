// The engine's table of voice models, in the order their design tests are asked: the Varnik first
// (its sequencer path takes the whole block), the drum-machine kits (whose blocks win over any model
// tag), the keyboard synthesizers with voices of their own, the product voice, the Durvel family,
// the modular patch, the keyboards that play the generic voice records through their own readers,
// and last the generic voice, which takes any design. A new model is one row here plus its files.
#include "engine/core/engine_voices.h"
#include "engine/core/voice_model.h"
#include "engine/instance/design_tests.h"
#include "engine/voices/belvo/belvo_model.h"
#include "engine/voices/cadrel/cadrel_model.h"
#include "engine/voices/durvel/durvel_model.h"
#include "engine/voices/fennok/fennok_model.h"
#include "engine/voices/fyrnel/fyrnel_model.h"
#include "engine/voices/gaskel/gaskel_model.h"
#include "engine/voices/gorrin/gorrin_model.h"
#include "engine/voices/hestel/hestel_model.h"
#include "engine/voices/hollin/hollin_model.h"
#include "engine/voices/kestro/kestro_model.h"
#include "engine/voices/lindqar/lindqar_model.h"
#include "engine/voices/merrant/merrant_model.h"
#include "engine/voices/modular/modular_model.h"
#include "engine/voices/morvah/morvah_model.h"
#include "engine/voices/mosvar/mosvar_model.h"
#include "engine/voices/nalvi/nalvi_model.h"
#include "engine/voices/orlem/orlem_model.h"
#include "engine/voices/ostrel/ostrel_model.h"
#include "engine/voices/ovrisk/ovrisk_model.h"
#include "engine/voices/partials/partials_model.h"
#include "engine/voices/pellik/pellik_model.h"
#include "engine/voices/pelloran/pelloran_model.h"
#include "engine/voices/second_oscillator/second_oscillator_model.h"
#include "engine/voices/sub_oscillator/sub_oscillator_model.h"
#include "engine/voices/tobrin/tobrin_model.h"
#include "engine/voices/tolvik/tolvik_model.h"
#include "engine/voices/ulvet/ulvet_model.h"
#include "engine/voices/varnik/varnik_model.h"
#include "engine/voices/vesk58/vesk58_model.h"
#include "engine/voices/vintor/vintor_model.h"
#include "engine/voices/welmo/welmo_model.h"
#include "engine/voices/zelto/zelto_model.h"

namespace vesk::engine {
namespace {

// The engine's own IR-driven voice: every operation is the engine's own.
const VoiceModel& generic_voice_model() {
  static const VoiceModel row{.name = "generic"};
  return row;
}

}  // namespace

std::span<const VoiceModel* const> voice_models() {
  static const VoiceModel* const table[] = {
      &varnik_voice_model(),
      &tobrin_voice_model(),
      &cadrel_voice_model(),
      &ostrel_voice_model(),
      &tolvik_voice_model(),
      &merrant_voice_model(),
      &welmo_voice_model(),
      &gaskel_voice_model(),
      &vintor_voice_model(),
      &pellik_voice_model(),
      &pelloran_voice_model(),
      &kestro_voice_model(),
      &hestel_voice_model(),
      &belvo_voice_model(),
      &lindqar_voice_model(),
      &nalvi_voice_model(),
      &ulvet_voice_model(),
      &gorrin_voice_model(),
      &fennok_voice_model(),
      &vesk58_voice_model(),
      &durvel_voice_model(),
      &modular_voice_model(),
      &mosvar_voice_model(),
      &zelto_voice_model(),
      &ovrisk_voice_model(),
      &morvah_voice_model(),
      &fyrnel_voice_model(),
      &hollin_voice_model(),
      &orlem_voice_model(),
      &partials_voice_model(),
      &second_oscillator_voice_model(),
      &sub_oscillator_voice_model(),
      &generic_voice_model(),
  };
  return table;
}

}  // namespace vesk::engine
