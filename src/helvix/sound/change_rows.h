#pragma once
// The change row an edit command records by comparing the Sound before and after its body.

#include "helvix/sound/state_differences.h"

namespace vesk::helvix {

/// CT: the row from `before` to `after`; with `keep_other` a vanished "other" member is not
/// compared. Neither record is changed.
ChangeRow sound_change_row(const SoundRecord& before, const SoundRecord& after, bool keep_other);

}  // namespace vesk::helvix
