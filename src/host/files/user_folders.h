#pragma once
// Where the user's files live on this system. On Linux they follow the XDG base folders: data
// (patches, favourites, exports, the sample library's index files) under XDG_DATA_HOME (default
// ~/.local/share), preferences and the Live set offer's answer under XDG_CONFIG_HOME (default
// ~/.config), each in a folder named "Tonmarra". TONMARRA_PATCH_BASE, when set and not empty,
// replaces both for the product's own folder (patches and preferences).

#include <optional>
#include <string>
#include <string_view>

#include "base/home_folders.h"

namespace vesk::host::files {

// The home and base folders, shared with the engine side (base/home_folders.h).
using vesk::home_folder;
using vesk::own_home_folder;
using vesk::samples_folder;
using vesk::xdg_config_folder;
using vesk::xdg_data_folder;

/// CT: the folder of the process log and the editor link's discovery file: home +
/// "/Library/Logs/DezizoVazodi"; nothing without a home of this user (never a shared temporary folder).
std::optional<std::string> logs_folder();

/// CT: TONMARRA_PATCH_BASE when set and not empty, else the data folder + "/Tonmarra". Patches,
/// favourites and exports live in its subfolder named by the product id.
std::string user_files_folder();
/// CT: TONMARRA_PATCH_BASE when set and not empty, else the config folder + "/Tonmarra".
/// Preferences live in its subfolder named by the product id.
std::string preferences_folder();
/// CT: ZINTRA_SET_STATE_DIR when set and not empty, else the config folder + "/Tonmarra".
std::string set_state_folder();
/// CT: ZINTRA_SET_LIBRARY_DIR when set (even empty), else home + "/Music/Ableton/User Library".
std::string set_library_folder();

/// CT: the file that holds this code (the plug-in library, or the program it is linked into);
/// nothing when the dynamic linker cannot tell.
std::optional<std::string> bundle_folder();
/// CT: the bundle's "Contents/Resources/ui" from the library's path, or "ui" when it cannot be
/// worked out.
std::string ui_folder_find();

/// Any: true for a product id that may name a folder: 1 to 64 ASCII letters, digits, "-" or "_".
bool product_slug_valid(std::string_view id) noexcept;
/// CT: a path as text for a page or a file: bytes that are not UTF-8 become U+FFFD.
std::string path_text(std::string_view path);
/// Any: the last "/"-separated component of a path (trailing "/" ignored); empty when none.
std::string_view path_last_component(std::string_view path) noexcept;

}  // namespace vesk::host::files
