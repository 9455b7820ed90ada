/*
 * Checks point-list curves read as a clamped transfer curve or as a shape that repeats every 1.0
 * in x, and then the offset of a value within its range. Both curve readers take a pointer and a
 * count, which the two helpers draw from a vector. Each case starts from literal points or
 * numbers, so the tests share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "helvix/mod/drawn_curves.h"

namespace vesk::helvix {
namespace {

float eval(const std::vector<ShapePoint>& p, float x) { return curve_eval(p.data(), p.size(), x); }
float wave(const std::vector<ShapePoint>& p, float x) { return shape_eval_periodic(p.data(), p.size(), x); }

TEST(DrawnCurves, TransferCurveWorkedValues) {
  std::vector<ShapePoint> line = {{0, 0, 0}, {1, 1, 0}};
  EXPECT_FLOAT_EQ(eval(line, 0.25f), 0.25f);
  EXPECT_EQ(eval(line, -3.0f), 0.0f);
  EXPECT_EQ(eval(line, 7.0f), 1.0f);
  EXPECT_EQ(eval(line, NAN), 0.0f);
  line[0].bend = 1.0f;
  // Bend acts as an exponent of 4^bend on the segment position: 0.25^4 = 0.00390625 at bend 1, and
  // 0.25^(1/4) = 0.70711 at -1. Bends beyond 1 are clamped, so 5 gives the same result.
  EXPECT_NEAR(eval(line, 0.25f), 0.00390625f, 1e-7f);
  line[0].bend = 5.0f;
  EXPECT_NEAR(eval(line, 0.25f), 0.00390625f, 1e-7f);
  line[0].bend = -1.0f;
  EXPECT_NEAR(eval(line, 0.25f), 0.70711f, 1e-5f);
  const std::vector<ShapePoint> inner = {{0.2f, 0.3f, 0}, {0.6f, 0.9f, 0}};
  EXPECT_EQ(eval(inner, 0.1f), 0.3f);
  EXPECT_EQ(eval(inner, 0.8f), 0.9f);
  EXPECT_NEAR(eval(inner, 0.4f), 0.6f, 1e-6f);
  // With no points the transfer curve passes x through, whereas the periodic shape below gives 0.
  EXPECT_EQ(eval({}, 0.37f), 0.37f);
  EXPECT_EQ(eval({{0.5f, 0.8f, 0}}, 0.1f), 0.8f);
  EXPECT_EQ(eval({{0.5f, 0.8f, 0}}, 0.9f), 0.8f);
}

TEST(DrawnCurves, OnePointAndANanXStayInsideTheList) {
  // The lone point sits in a list of exactly one element, so a read past it is an out-of-bounds
  // read under the address sanitizer.
  const std::vector<ShapePoint> one = {{0.5f, 0.8f, 0.3f}};
  EXPECT_EQ(eval(one, NAN), 0.8f);
  // Without the sanitizer: a neighbour beyond the count must never be read.
  const ShapePoint guarded[2] = {{0.5f, 0.8f, 0}, {NAN, 99.0f, 0}};
  EXPECT_EQ(curve_eval(guarded, 1, NAN), 0.8f);
  EXPECT_EQ(curve_eval(guarded, 1, 0.7f), 0.8f);
  EXPECT_EQ(shape_eval_periodic(guarded, 1, NAN), 0.8f);
}

TEST(DrawnCurves, PeriodicShapeWrapsAround) {
  const std::vector<ShapePoint> w = {{0.25f, 1, 0}, {0.75f, -1, 0}};
  EXPECT_NEAR(wave(w, 0.5f), 0.0f, 1e-6f);
  // The last point joins the first one period later, from 0.75 to 1.25. At 0.9 that is 0.15 / 0.5
  // = 0.3 of the way from -1 to 1, giving -0.4; 0.1 counts as 1.1.
  EXPECT_NEAR(wave(w, 0.9f), -0.4f, 1e-6f);
  EXPECT_NEAR(wave(w, 0.1f), 0.4f, 1e-6f);
  EXPECT_EQ(wave(w, 0.25f), 1.0f);
  EXPECT_EQ(wave(w, 0.75f), -1.0f);
  EXPECT_EQ(wave({}, 0.3f), 0.0f);
  EXPECT_EQ(wave({{0.4f, 0.6f, 0}}, 0.9f), 0.6f);
}

TEST(DrawnCurves, OffsetInKnobPositions) {
  EXPECT_FLOAT_EQ(mod_offset_value(0, 5.0f, 0.2f, 0.0f, 10.0f), 7.0f);
  EXPECT_EQ(mod_offset_value(0, 5.0f, 0.8f, 0.0f, 10.0f), 10.0f);
  EXPECT_EQ(mod_offset_value(0, 5.0f, -1.0f, 0.0f, 10.0f), 0.0f);
  // Mode 1 offsets along a logarithmic scale: 200 sits a third of the way from 20 to 20000, and 20
  // x 1000^(1/3 + 0.1) = 399.05.
  EXPECT_NEAR(mod_offset_value(1, 200.0f, 0.1f, 20.0f, 20000.0f), 399.05f, 0.01f);
  EXPECT_EQ(mod_offset_value(0, 5.0f, NAN, 0.0f, 10.0f), 0.0f);
}

}  // namespace
}  // namespace vesk::helvix
