/*
 * Turns the text of a Sound file into a ReadSound through a chain of steps, each able to stop with
 * a message. read_sound_text parses the text and hands the document to read_sound_file, which
 * checks header, kind and size, runs the schema upgrades and then has the members converted.
 * Results are variants, so a caller tests for the std::string alternative before taking the value.
 * upgrade_schema and the size checks return bare sentences, which read_sound_file wraps.
 */
#include "helvix/sound/sound_file.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "base/json_writer.h"

namespace vesk::helvix {

using nlohmann::json;

namespace {

std::string not_opened(std::string_view message) { return fmt::format("Not opened: {}", message); }

std::string too_large(std::uint64_t size) {
  return fmt::format("this file is {} and the limit is {}", kib_text(size), kib_text(kSoundFileLimit));
}

// Larger schema numbers are held at this value instead of wrapping in the cast to 32 bits:
// 4294967297 would otherwise become 1 and pass for schema 1.
constexpr std::uint32_t kMaxSchema = 4294967295U;

// A schema member read as a whole number of at least 1, held at most 4,294,967,295. An unsigned
// integer of 2^63 or more is no whole number, so it gives no schema number.
std::optional<std::uint32_t> schema_number(const json& value) noexcept {
  const auto n = sound_whole_number(value);
  if (!n || *n < 1) return std::nullopt;
  return *n >= static_cast<std::int64_t>(kMaxSchema) ? kMaxSchema : static_cast<std::uint32_t>(*n);
}

}  // namespace

SoundResult<json> parse_sound_text(std::string_view text) {
  if (text.size() > kSoundFileLimit) return not_opened(too_large(text.size()));
  try {
    vesk::json::Reader reader(text);
    json value = reader.read_value();
    reader.finish();
    return value;
  } catch (const vesk::json::ReadError& error) {
    return not_opened(fmt::format("this is not valid JSON ({})", error.message()));
  }
}

SoundResult<SoundIdentity> identify_sound_file(const json& document) {
  if (!document.is_object()) return not_opened("this is not a Qorvel file");
  const auto format = document.find("format");
  if (format == document.end() || !format->is_string() || format->get_ref<const std::string&>() != "qorvel.state")
    return not_opened("this is not a Qorvel state or Sound file");
  const auto product = document.find("product");
  if (product == document.end() || !product->is_string()) return not_opened("this file names no product");
  if (product->get_ref<const std::string&>() != "qorvel-helvix")
    return not_opened(fmt::format("this file belongs to another product ({})", product->get_ref<const std::string&>()));
  const auto schema = document.find("schema");
  // A schema of 0 or below gives no number, so the file is refused here, whereas upgrade_schema
  // takes such a value as 1.
  const auto number = schema == document.end() ? std::nullopt : schema_number(*schema);
  if (!number) return not_opened("this file has no schema number");
  SoundIdentity identity;
  identity.schema = *number;
  if (const auto kind = document.find("kind"); kind != document.end() && kind->is_string()) identity.kind = kind->get<std::string>();
  return identity;
}

// Climbs one schema at a time, so each number from the start up to current_schema needs its own
// step. A gap ends the climb with the document already changed: going from 1 to 3 with a step for
// 1 alone leaves it at schema 2 and returns "no migration from schema 2 to 3". A document at or
// above current_schema is left untouched.
SoundResult<std::uint32_t> upgrade_schema(json& document, std::uint32_t current_schema, std::span<const UpgradeStep> steps) {
  std::uint32_t start = 1;
  if (document.is_object()) {
    const auto schema = document.find("schema");
    if (schema != document.end()) start = schema_number(*schema).value_or(1);
  }
  std::uint32_t number = start;
  while (number < current_schema) {
    const UpgradeStep* step = nullptr;
    for (const UpgradeStep& s : steps) {
      // The loop runs on after a match, so of two steps with the same from the later one is used.
      if (s.from == number) step = &s;
    }
    if (step == nullptr) return fmt::format("no migration from schema {} to {}", number, static_cast<std::uint64_t>(number) + 1);
    step->apply(document);
    ++number;
    if (document.is_object()) document["schema"] = static_cast<std::uint64_t>(number);
  }
  return start;
}

ReadSound sound_from_text_doc(const json& document, const ParamSource& controls) {
  std::string name;
  if (document.is_object()) {
    // The presence of "name" decides, not its type: with "name": 5 and "preset": "Pad" the name
    // stays empty.
    const auto it = document.contains("name") ? document.find("name") : document.find("preset");
    if (it != document.end() && it->is_string()) name = it->get<std::string>();
  }
  const SoundKeyIndex keys(controls);
  return convert_sound(document, name, controls, keys, ReadMode::Document);
}

std::optional<std::string> check_sound_size(std::uint64_t bytes) {
  if (bytes <= kSoundSizeLimit) return std::nullopt;
  return fmt::format("this Sound is {} and a Sound file is at most {}", kib_text(bytes), kib_text(kSoundSizeLimit));
}

std::optional<std::string> check_variation_size(const json& variation) {
  const std::size_t bytes = write_compact(variation).size();
  if (bytes <= kVariationSizeLimit) return std::nullopt;
  return fmt::format("this Variation is {} and a Variation is at most {}", kib_text(bytes), kib_text(kVariationSizeLimit));
}

SoundResult<ReadSound> read_sound_file(json document, std::uint64_t size, const ParamSource& controls,
                                       std::uint32_t current_schema, std::span<const UpgradeStep> steps) {
  if (size > kSoundFileLimit) return not_opened(too_large(size));
  auto identity = identify_sound_file(document);
  if (auto* message = std::get_if<std::string>(&identity)) return std::move(*message);
  const SoundIdentity& id = std::get<SoundIdentity>(identity);
  // The kind is judged before the smaller Sound limit, so a 300000-byte file of kind "state" is
  // reported as a saved instance, not as too large.
  if (id.kind == "state") return not_opened("this file is a saved instance, not a Sound");
  if (id.kind != "preset") return not_opened(fmt::format("this file is a \"{}\", not a Sound", id.kind));
  if (auto too_big = check_sound_size(size)) return not_opened(*too_big);
  auto upgraded = upgrade_schema(document, current_schema, steps);
  if (auto* message = std::get_if<std::string>(&upgraded))
    return not_opened(fmt::format("this file cannot be brought up to date ({})", *message));
  const std::uint32_t file_schema = std::get<std::uint32_t>(upgraded);
  ReadSound read = sound_from_text_doc(document, controls);
  // A file with a newer schema is still read, without any upgrade. With current_schema 1 and a
  // file of schema 3, the first note carries 3.
  if (file_schema > current_schema) {
    read.notes.insert(read.notes.begin(), LoadNote{LoadNoteKind::NewerSchema, {}, file_schema});
  }
  return read;
}

SoundResult<ReadSound> read_sound_text(std::string_view text, const ParamSource& controls) {
  auto parsed = parse_sound_text(text);
  if (auto* message = std::get_if<std::string>(&parsed)) return std::move(*message);
  // An empty step list is enough while kCurrentSchema is 1, since identify_sound_file accepts no
  // lower number. Raising that constant calls for steps here.
  return read_sound_file(std::move(std::get<json>(parsed)), text.size(), controls, kCurrentSchema, {});
}

}  // namespace vesk::helvix
