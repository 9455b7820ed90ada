#pragma once
// The web view of an editor, run in a helper process of ours: the helper shows the page in a
// window embedded into the host's X11 window, so no GUI toolkit loads into the host's process.
// The plug-in and the helper talk over one socket pair (newline-separated JSON messages); the
// helper ends when its end of the pair reads end-of-file, so it also ends when the host dies.

#include <cstdint>
#include <string>
#include <string_view>

#include "host/window/editor_window.h"

namespace vesk::host {

/// The helper program's file name, beside the plug-in library in the bundle.
inline constexpr std::string_view kEditorHelperName = "vesk58-editor-window";
/// How long a closed helper may take to leave before it is killed.
inline constexpr int kHelperExitGraceMs = 1500;

/// CT: the builder that starts one helper per editor.
EditorViewBuilder helper_view_builder();
/// CT: the helper program beside the file that holds this code.
std::string editor_helper_path();

}  // namespace vesk::host
