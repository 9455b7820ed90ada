#pragma once
// The table of six view hooks the library exports through `zintra_au_hooks`: the editor view classes
// of an Audio Unit host hold no logic of their own and call these, on the host's main thread. The
// view state is opaque to them.

#include <cstdint>

#include "platform/au_abi.h"

namespace vesk::plugin::au {

struct AuViewHooks {
  /// CT: A new view state for the unit's editor at the asked size (the default size when it is below the
  /// minimum), or null when the unit is not ours or there is no editor link.
  void* (*view_for_unit)(platform::au::Unit unit, double width, double height);
  /// CT: Opens the editor inside the parent view and tells the unit which view shows it.
  void (*attach)(void* state, void* parent);
  /// CT: Closes the editor and tells the unit that no view shows it.
  void (*detach)(void* state);
  /// CT: Stores the new size (negative counts as 0) and resizes an open editor.
  void (*resize)(void* state, double width, double height);
  /// CT: Closes the editor, lets go of the document and frees the state.
  void (*release)(void* state);
  /// CT: The stored size, into whichever pointer is given.
  void (*size)(void* state, double* width, double* height);
};

/// Any: the library's table.
const AuViewHooks* au_view_hooks() noexcept;

}  // namespace vesk::plugin::au
