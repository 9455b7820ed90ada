/*
 * Flattens the octaves read from the instance's stated extras into one array: the four stops at
 * indices 0 to 3, the three positions at 4 to 6.
 */
#include "engine/voices/gorrin/gorrin_control_surface.h"

#include "engine/controls/gorrin_stated_controls.h"
#include "engine/instance/ir_instance.h"

namespace vesk::engine {

GorrinControlSurface gorrin_control_surface(const IrInstance& instance) {
  const GorrinPitchFacts f = gorrin_stated_controls(instance.stated_extras);
  return {f.stop_octaves[0], f.stop_octaves[1], f.stop_octaves[2], f.stop_octaves[3],
          f.position_octaves[0], f.position_octaves[1], f.position_octaves[2]};
}

}  // namespace vesk::engine
