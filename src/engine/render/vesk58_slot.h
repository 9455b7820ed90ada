#pragma once
// The product voice's slot as the engine's entries call it: note on, note off, all notes off, the
// transport before a block, the block render and the right channel. The product voice model fills
// these; until it does, the slot answers as the least its service contract asks (silence, no voices).

#include <span>

namespace vesk::engine {

struct Engine;

/// RT: a key press of a Vesk58 design (note on's row for it).
void vesk58_slot_refresh(Engine& engine, double note, double rate) noexcept;
/// RT: a key release of a Vesk58 design.
void vesk58_slot_apply_controls(Engine& engine, double note) noexcept;
/// RT: all notes off: releases every voice of the product voice.
void vesk58_slot_reset(Engine& engine) noexcept;
/// RT: the transport the block render hands over before rendering (tempo, beat position or NaN, playing).
void vesk58_slot_transport(Engine& engine, double tempo, double beat_position, bool playing) noexcept;
/// RT: renders the block's left channel into `left` and keeps the right channel in the slot.
void vesk58_slot_render(Engine& engine, std::span<float> left) noexcept;
/// RT: the right channel the last render kept (empty before any).
std::span<const float> vesk58_slot_right(const Engine& engine) noexcept;

}  // namespace vesk::engine
