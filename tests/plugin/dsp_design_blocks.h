#pragma once
// The block a host hands the DSP object in the stand-in design programs: the two output buffers'
// frames, the parameter points and the MIDI events (each list kept alive by the caller).

#include <span>
#include <vector>

#include "plugin/dsp_object.h"

namespace vesk::plugin {

inline DirectBlock design_block(std::vector<float>& left, std::vector<float>& right,
                                std::span<const ParamPoint> points = {},
                                std::span<const BlockMidiEvent> events = {}) {
  DirectBlock block;
  block.out_left = left.data();
  block.out_right = right.data();
  block.frames = left.size();
  block.params = points.data();
  block.param_count = points.size();
  block.events = events.data();
  block.event_count = events.size();
  return block;
}

}  // namespace vesk::plugin
