#pragma once
// The control tables of the first group of keyboard voices, as data: rows, and groups of rows
// repeated over oscillators, layers, parts, envelopes and steps. The builders and the key sets read
// the same tables.

#include <span>
#include <string_view>

#include "engine/controls/control_table.h"

namespace vesk::engine {

/// Any: a voice's whole table, section after section, as its builder walks it.
std::span<const TableSection> orlem_sections_before_pins();
std::span<const TableSection> orlem_sections_after_pins();
std::span<const TableSection> morvah_sections();
std::span<const TableSection> zelto_sections();
std::span<const TableSection> hollin_sections();
std::span<const TableSection> yavrik_sections();
std::span<const TableSection> durvel_sections();
std::span<const TableSection> tassik_sections();
std::span<const TableSection> belvo_sections();
std::span<const TableSection> parsek_sections();
std::span<const TableSection> nalvi_sections();
std::span<const TableSection> fyrnel_sections();
std::span<const TableSection> varnik_sections();
std::span<const TableSection> hestel_sections();
std::span<const TableSection> ovrisk_sections();

/// Any: the rows the key sets read.
std::span<const TableRow> yavrik_part_rows();
std::span<const TableRow> yavrik_instrument_rows();
std::span<const TableRow> durvel_part_rows();
std::span<const TableRow> durvel_instrument_rows();
std::span<const TableRow> tassik_part_rows();
std::span<const TableRow> tassik_instrument_rows();
std::span<const TableRow> belvo_rows();
std::span<const TableRow> parsek_rows();
std::span<const TableRow> nalvi_first_rows();
std::span<const TableRow> nalvi_stage_rows();
std::span<const TableRow> nalvi_last_rows();
std::span<const TableRow> varnik_rows();
std::span<const TableRow> hestel_sound_rows();
std::span<const GroupMember> hestel_sounds();

/// Any: the Orlem matrix's sixteen source rows and sixteen destination columns, as captioned.
std::span<const std::string_view> orlem_sources();
std::span<const std::string_view> orlem_destinations();

}  // namespace vesk::engine
