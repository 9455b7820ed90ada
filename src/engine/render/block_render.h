#pragma once
// The engine's one entry point for sound: a block (a span between the host's events) is rendered in
// stereo by the design's voice model, the row of operations the engine chose when it was built.

#include <span>

namespace vesk::engine {

struct Engine;

/// RT: renders left.size() frames of both channels (right.size() must be as long; a shorter right
/// channel cuts the block to it). A block longer than the engine prepared for renders in pieces.
/// Allocates nothing after the engine was prepared.
void render_block(Engine& engine, std::span<float> left, std::span<float> right) noexcept;
/// RT: renders out.size() frames of the engine's mono block (the left channel of a stereo model) and
/// keeps the whole block's right channel for take_right_channel. Allocates only for a block longer
/// than the engine prepared for and than every block before it (the kept channel grows to it).
void render_block(Engine& engine, std::span<float> out) noexcept;
/// RT: the right channel a stereo voice model gave for the last mono render_block, as long as that
/// block; empty for a mono model. Copy it before the next render.
std::span<const float> take_right_channel(const Engine& engine) noexcept;

}  // namespace vesk::engine
