#pragma once
// The voice's material library: the folders it looks for material files in, the process's one
// material loader (started on first use with the library's analyser), loading a picked file for a
// target and waiting for it, registering loaded materials with their analyses so voices find them
// by content id, a status per material for the editor, and the generation counter that tells the
// audio side to rebuild its material sets. Paths from pages and Sounds are read only inside the
// library folders and the folders the user picked.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "engine/voices/vesk58/sound_mapping.h"
#include "helvix/material/material.h"
#include "helvix/material/material_loader.h"
#include "helvix/sound/sound_state.h"

namespace vesk::engine::vesk58 {

/// What a target loads a file as.
struct MaterialLoadKind {
  enum class Kind : std::uint8_t { TableFromFile, TableFromFolder, Recording, ZoneSet } kind = Kind::Recording;
  bool spectrum_b = false;  ///< a Table for a harmonic engine's spectrum B
  bool wavetable = false;   ///< a Table for a wavetable engine
};

/// One form of a Table load (the loader's mode and frame count).
struct TableForm {
  std::uint8_t mode = 2;
  std::uint64_t frames = 0;
};
/// The Table forms tried, in order: frames as they are, 64 frames cut from the sound, one cycle.
inline constexpr TableForm kTableForms[3] = {{2, 0}, {0, 64}, {0, 1}};

/// A status kept per material.
struct MaterialStatus {
  enum class State : std::uint8_t { Loaded = 0, Located = 1, Missing = 2 } state = State::Loaded;
  std::string text;  ///< the path found (Located) or the reason (Missing)
};

/// What a pick gives: the material and its record for the Sound.
struct PickedMaterial {
  helvix::MaterialHandle material;
  helvix::MaterialRef record;  ///< id "m" + 12 hex digits, kind, hash, name, path
};

/// CT: the sample library root named by last.json in the samples folder the editor's sample library
/// keeps (samples_folder(): $XDG_DATA_HOME/Tonmarra/samples) when it is an existing folder.
std::optional<std::filesystem::path> material_sample_root();
/// CT: the sample library root, then HOME/Library/Application Support/Qorvel Helvix/Materials, each
/// when it exists.
std::vector<std::filesystem::path> material_folders();
/// CT: lets paths inside a folder the user picked or dropped from (a file's folder) be read.
void material_allow_root(const std::filesystem::path& folder);
/// CT: whether a path may be read: absolute, and inside the library folders or a folder allowed.
bool material_path_allowed(const std::filesystem::path& path);
/// CT: the process's loader, started on first use with the analyser and the folders.
helvix::MaterialLoader& material_loader();
/// CT: runs one job and waits for it (at most 120 s, then it is cancelled); the material or the text.
Result<helvix::MaterialHandle> material_load_wait(helvix::JobRequest request);
/// CT: loads a path as a load kind (a Table for a wavetable tries its forms in order).
Result<helvix::MaterialHandle> material_load(const MaterialLoadKind& kind, const std::filesystem::path& path);
/// CT: what a target loads a path as, or the refusal text.
std::variant<MaterialLoadKind, std::string> material_target_check(const ControlValues& controls, std::string_view target,
                                                                  std::string_view path);
/// CT: checks, loads and registers a picked file for a target; its record, or the refusal text.
std::variant<PickedMaterial, std::string> material_pick(const ControlValues& controls, std::string_view target,
                                                        std::string_view path);
/// CT: registers a material with its analysis (analysing it first when the cache has none).
void material_register(const helvix::MaterialHandle& material);
/// CT: the analysis of a material of any kind (the loader's analyser; runs on the loader thread).
helvix::MaterialAnalysis material_analyse(const helvix::Material& material);
/// CT: the status entry of every record of a Sound's "materials", as a JSON array text.
std::string material_status(const nlohmann::json& sound);

/// Any: the material library generation (acquire).
std::uint64_t material_generation() noexcept;
/// Any: advances the generation by 1.
void material_generation_advance() noexcept;
/// CT: the status kept for a material, or none.
std::optional<MaterialStatus> material_status_get(const helvix::MaterialHash& hash);
/// CT: keeps a status for a material (replacing an earlier one).
void material_status_set(const helvix::MaterialHash& hash, MaterialStatus status);
/// CT: stores `status` for the hash only when it has no entry yet, in one step, so that another
/// request's status stored meanwhile is kept.
void material_status_set_if_absent(const helvix::MaterialHash& hash, MaterialStatus status);
/// CT: the record of a material as the Sound keeps it.
helvix::MaterialRef material_record(const helvix::Material& material, std::string_view path);

}  // namespace vesk::engine::vesk58
