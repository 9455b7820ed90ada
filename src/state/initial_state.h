#pragma once
// Where a new store's first state comes from. By default it is the state type's empty value; a
// state whose first value depends on what the process has set up (the plug-in's document, built
// from the registered plug-in descriptor) specialises InitialState for its type.

namespace vesk::state {

template <class S>
struct InitialState {
  /// CT: the first state of a new store over S.
  static S make() { return S{}; }
};

}  // namespace vesk::state
