#pragma once
// The engine's one entry point for sound: a block (a span between the host's events) is rendered
// through exactly one path: the Varnik path, the design's voice model, the modular patch, or the
// generic voice with the step sequencer; two designs then get a post-process.

#include <cstdint>
#include <span>

namespace vesk::engine {

struct Engine;
struct TempoSource;

/// RT: renders out.size() frames of the engine's mono block (the left channel of stereo models)
/// into the caller's buffer. Allocates nothing after the engine was prepared.
void render_block(Engine& engine, std::span<float> out) noexcept;
/// RT: the right channel a stereo voice model kept from its last render (nalvi, fennok, vesk58 in
/// that order); empty when none. Copy it before the next render.
std::span<const float> take_right_channel(const Engine& engine) noexcept;

}  // namespace vesk::engine
