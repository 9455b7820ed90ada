#pragma once
// The analysis of one material: the spectra of the whole recording at a hop of 256 frames, its
// tracked partials, its fundamental, and 32 terms placing its timbre, envelope, tonality, level and
// movement on a common scale (each clamped to a range and expressed in standard deviations from a
// reference mean read from the embedded document data/vector-v1.json).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "helvix/material/material.h"

namespace vesk::helvix {

/// One term of the vector: its name, raw unit and clamp range.
struct VectorTerm {
  std::string_view name;
  std::string_view unit;
  double lo, hi;
};
/// The 32 terms in vector order.
extern const std::array<VectorTerm, 32> kVectorTerms;

/// The reference means and deviations of the terms.
struct VectorNorm {
  std::array<float, 32> mean{}, sd{};
};

/// The per-frame measures of vector_terms.
struct FrameFeatures {
  std::array<double, 12> bands{};
  double energy = 0, centroid = 0, spread = 0, flatness = 0, rolloff = 0, flux = 0;
};

/// CT: the analysis of a Recording; never fails (degenerate input gives the defaults).
MaterialAnalysis analyse_vector(const Recording& recording);
/// CT: the 32 raw terms of a left and an optional right channel (empty: none) at a rate.
std::array<double, 32> vector_terms(std::span<const float> left, std::span<const float> right, float rate);
/// CT: the normalisation document read from its text, or an error text.
std::variant<VectorNorm, std::string> read_vector_doc(std::string_view text);
/// CT: the normalised vector of raw terms.
AnalysisVector normalise_terms(const std::array<double, 32>& raw, const VectorNorm& norm);
/// Any: the 13 band edges in Hz, 20 Hz to 20 kHz in twelve equal steps of log frequency.
std::array<double, 13> band_edges_hz() noexcept;
/// CT: the RMS of each whole 256-sample block from..to of a signal.
std::vector<double> rms_envelope(std::span<const double> signal, std::size_t from_block, std::size_t to_block);
/// CT: attack (s), decay (s), sustain (dB) and release (s) of an envelope of 256-sample blocks.
std::array<double, 4> envelope_times(std::span<const double> envelope, double rate);
/// CT: the embedded normalisation document.
std::string_view vector_doc_text() noexcept;

}  // namespace vesk::helvix
