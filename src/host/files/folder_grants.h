#pragma once
// Folders the user chose: a folder picked in a panel, and the folder of every file picked or
// dropped. Areas that read files only inside known folders (the voice's material library) are
// told of each through one process-wide hook, installed by the plug-in.

#include <functional>
#include <string>
#include <vector>

namespace vesk::host::files {

/// Told of one folder the user chose (an absolute path).
using FolderGrantFn = std::function<void(const std::string& folder)>;

/// CT: installs the hook, replacing an earlier one (an empty function removes it).
void folder_grant_hook_install(FolderGrantFn hook);
/// CT: tells the hook of the folders behind these paths: a folder itself, a file's own folder.
/// Relative paths and paths that do not exist are passed over.
void folders_grant(const std::vector<std::string>& paths);

}  // namespace vesk::host::files
