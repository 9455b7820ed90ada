/*
 * Serves hand-written rows through the ParamSource interface from a vector. A row's index is its
 * position there: index_of hands it out and the per-row methods take it back.
 */
#pragma once
// A small parameter source of its own rows, to read Sounds against something that is not the
// process-wide table.

#include <string>
#include <vector>

#include "helvix/params/param_row.h"
#include "helvix/params/param_source.h"

namespace vesk::helvix::testing {

// A row given just a key runs linearly from 0 to 1, with default 0, no flags and no choices.
struct TestRow {
  std::string key;
  float min = 0.0f;
  float max = 1.0f;
  float def = 0.0f;
  std::uint16_t flags = 0;
  std::uint16_t choices = 0;
  TaperKind taper = TaperKind::Linear;
};

class TestSource final : public ParamSource {
 public:
  explicit TestSource(std::vector<TestRow> rows) : rows_(std::move(rows)) {}
  std::size_t count() const noexcept override { return rows_.size(); }
  ParamIndex index_of(std::string_view key) const noexcept override {
    // The first match wins if a key occurs twice. Indices are 16 bits wide, which limits a source
    // to 65536 rows.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].key == key) return {true, static_cast<std::uint16_t>(i)};
    }
    return {};
  }
  // The view points into rows_, so it must not outlive the source. Here and in the methods below,
  // i must be less than count().
  std::string_view key(std::uint16_t i) const noexcept override { return rows_[i].key; }
  ParamRange range(std::uint16_t i) const noexcept override { return {rows_[i].min, rows_[i].max}; }
  float default_value(std::uint16_t i) const noexcept override { return rows_[i].def; }
  TaperKind taper(std::uint16_t i) const noexcept override { return rows_[i].taper; }
  std::uint16_t flags(std::uint16_t i) const noexcept override { return rows_[i].flags; }
  ParamStyle scale(std::uint16_t) const noexcept override { return ParamStyle::Linear; }
  std::uint16_t choice_count(std::uint16_t i) const noexcept override { return rows_[i].choices; }

 private:
  std::vector<TestRow> rows_;
};

}  // namespace vesk::helvix::testing
