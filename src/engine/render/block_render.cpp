#include "engine/render/block_render.h"

#include <algorithm>
#include <cmath>

#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"

namespace vesk::engine {

namespace {

// One piece (at most the prepared length) through the voice model.
void render_piece(Engine& e, std::span<float> left, std::span<float> right) noexcept {
  StereoBlock block;
  block.left = left;
  block.right = right;
  block.sample_rate = e.sample_rate > 0.0 ? e.sample_rate : 44100.0;
  double tempo = tempo_source(e).tempo;
  if (std::isnan(tempo)) tempo = 0.0;
  block.tempo = tempo;
  block.beats_per_sample = e.prepared ? std::fmax(tempo, 0.0) / 60.0 / block.sample_rate : 0.0;
  e.model->render(e, block);
  // A block longer than the engine prepared for is rendered in pieces: the host's position moves on
  // with each, so the next piece reads the beat it starts at.
  if (e.host_transport && e.host_transport->playing) {
    HostTransport& h = *e.host_transport;
    h.position += static_cast<double>(left.size()) * std::fmax(h.tempo, 0.0) / 60.0 / block.sample_rate;
  }
}

}  // namespace

void render_block(Engine& e, std::span<float> left, std::span<float> right) noexcept {
  const std::size_t frames = std::min(left.size(), right.size());
  const std::size_t piece = std::max<std::size_t>(e.sound.max_frames, 1);
  if (frames == 0) {
    render_piece(e, left.first(0), right.first(0));  // an empty block still runs the model's steps
    return;
  }
  for (std::size_t done = 0; done < frames;) {
    const std::size_t len = std::min(piece, frames - done);
    render_piece(e, left.subspan(done, len), right.subspan(done, len));
    done += len;
  }
}

void render_block(Engine& e, std::span<float> out) noexcept {
  EngineSound& s = e.sound;
  s.right_frames = 0;
  // The right channel is kept for the whole block, so a block longer than any before it grows the
  // store once; blocks of a steady length allocate nothing. Out of memory, the block still plays and
  // its right channel is left empty.
  bool keep = true;
  if (out.size() > s.right.size()) {
    try {
      s.right.resize(out.size(), 0.0f);
    } catch (...) {
      keep = false;
    }
  }
  const std::size_t piece = std::max<std::size_t>(std::min(s.max_frames, s.right.size()), 1);
  if (out.empty() || s.right.empty()) {
    render_piece(e, out.first(0), std::span<float>(s.right).first(0));
    return;
  }
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t len = std::min(piece, out.size() - done);
    render_piece(e, out.subspan(done, len), std::span<float>(s.right).subspan(keep ? done : 0, len));
    done += len;
  }
  s.right_frames = keep ? out.size() : 0;
}

std::span<const float> take_right_channel(const Engine& e) noexcept {
  if (!e.model->stereo) return {};
  return std::span<const float>(e.sound.right).first(std::min(e.sound.right_frames, e.sound.right.size()));
}

}  // namespace vesk::engine
