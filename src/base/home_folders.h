#pragma once
// The account's home and the XDG base folders under it, which the user's files and the sample
// library's store live in: one place, so the editor side that writes a file and the engine side that
// reads it find the same folder.

#include <optional>
#include <string>

namespace vesk {

/// CT: HOME when set to an absolute path, else the password database's home of this user; nothing
/// when neither is known.
std::optional<std::string> own_home_folder();
/// CT: own_home_folder(), else "/tmp".
std::string home_folder();
/// CT: the base folder of user data: XDG_DATA_HOME when absolute, else home + "/.local/share"; on
/// macOS home + "/Library/Application Support".
std::string xdg_data_folder();
/// CT: the base folder of user settings: XDG_CONFIG_HOME when absolute, else home + "/.config"; on
/// macOS home + "/Library/Application Support".
std::string xdg_config_folder();
/// CT: the data folder + "/Tonmarra/samples": the sample library's index files and last.json.
std::string samples_folder();

}  // namespace vesk
