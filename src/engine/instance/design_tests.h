#pragma once
// Which voice model a design is: one yes-or-no test per model, from the model tags and the manual's
// blocks. Nothing stores the answer; every entry asks the tests in its own fixed order.

#include <initializer_list>
#include <span>
#include <string_view>

#include "engine/model/manual_model.h"

namespace vesk::engine {

struct IrInstance;
struct OscillatorMixerFlags;

/// Any: the manual has blocks with each of these exact ids.
bool has_block_ids(const ManualModel& manual, std::initializer_list<std::string_view> ids);
/// CT: for each word, some block's folded name or alias contains it (folding makes strings).
bool has_block_names(const ManualModel& manual, std::initializer_list<std::string_view> words);

/// Any: the instance has a present tag of exactly this name.
bool has_tag(const IrInstance& instance, std::string_view name);

/// Any: one test per voice model, from the present model tags and the manual's block ids.
bool is_gorrin(const IrInstance& i);
bool is_pelloran(const IrInstance& i);
bool is_durvel_family(const IrInstance& i);
bool is_ulvet(const IrInstance& i);
bool is_hestel(const IrInstance& i);
bool is_morvah(const IrInstance& i);
bool is_vesk58(const IrInstance& i);
bool is_fennok(const IrInstance& i);
bool is_nalvi(const IrInstance& i);
bool is_kestro(const IrInstance& i);
bool is_lindqar(const IrInstance& i);
bool is_varnik(const IrInstance& i);
bool is_fyrnel(const IrInstance& i);
bool is_belvo(const IrInstance& i);
bool is_cadrel(const IrInstance& i);
bool is_hollin(const IrInstance& i);
bool is_zelto(const IrInstance& i);
bool is_ovrisk(const IrInstance& i);
bool is_mosvar(const IrInstance& i);
bool is_orlem(const IrInstance& i);
/// CT: one test per voice model, from the manual's block names (has_block_names).
bool is_gaskel(const IrInstance& i);
bool is_tolvik(const IrInstance& i);
bool is_welmo(const IrInstance& i);
bool is_tobrin(const IrInstance& i);
bool is_ostrel(const IrInstance& i);
bool is_pellik(const IrInstance& i);
bool is_merrant(const IrInstance& i);
bool is_vintor(const IrInstance& i);
/// CT: the generic design with a second oscillator, played by the generic voice.
bool is_generic_second_oscillator(const IrInstance& i);
/// CT: the generic design with a sub-oscillator or noise source, played by the generic voice.
bool is_generic_sub_oscillator(const IrInstance& i);
/// Any: the parts of the sub-oscillator design the instance has (sub-oscillator, noise, stepped
/// high-pass, chorus) and whether it is the duophonic form, with an oscillator mixer.
OscillatorMixerFlags sub_oscillator_parts(const IrInstance& i);

}  // namespace vesk::engine
