/*
 * Serves an in-memory vector of rows through the ParamSource interface, so a test can run on
 * controls it makes up. A row's position is its index everywhere: index_of turns a key into it,
 * the other lookups take it, and defaults() lists the base values in the same order.
 */
#pragma once
// A small parameter source for tests: rows given inline, looked up linearly.

#include <string>
#include <vector>

#include "helvix/params/param_source.h"

namespace vesk::helvix::test {

struct FakeRow {
  std::string key;
  float min = 0.0f;
  float max = 1.0f;
  float def = 0.0f;
  TaperKind taper = TaperKind::Linear;
  std::uint16_t flags = 0;
  std::uint16_t choices = 0;
};

class FakeControls final : public ParamSource {
 public:
  explicit FakeControls(std::vector<FakeRow> rows) : rows_(std::move(rows)) {}
  std::size_t count() const noexcept override { return rows_.size(); }
  // The first row with the key wins; an unknown key gives a default ParamIndex.
  ParamIndex index_of(std::string_view key) const noexcept override {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].key == key) return ParamIndex{true, static_cast<std::uint16_t>(i)};
    }
    return {};
  }
  // at() throws on an index past the rows, and inside a noexcept function that ends the program.
  std::string_view key(std::uint16_t i) const noexcept override { return rows_.at(i).key; }
  ParamRange range(std::uint16_t i) const noexcept override { return {rows_.at(i).min, rows_.at(i).max}; }
  float default_value(std::uint16_t i) const noexcept override { return rows_.at(i).def; }
  TaperKind taper(std::uint16_t i) const noexcept override { return rows_.at(i).taper; }
  std::uint16_t flags(std::uint16_t i) const noexcept override { return rows_.at(i).flags; }
  ParamStyle scale(std::uint16_t) const noexcept override { return ParamStyle::Linear; }
  std::uint16_t choice_count(std::uint16_t i) const noexcept override { return rows_.at(i).choices; }
  std::vector<float> defaults() const {
    std::vector<float> v;
    for (const FakeRow& r : rows_) v.push_back(r.def);
    return v;
  }

 private:
  std::vector<FakeRow> rows_;
};

}  // namespace vesk::helvix::test
