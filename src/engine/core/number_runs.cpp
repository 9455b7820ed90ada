#include "engine/core/number_runs.h"

#include <utility>

namespace vesk::engine {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first number run as [start, end) of the text; start == end == size when there is none.
std::pair<std::size_t, std::size_t> first_run(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && !is_digit(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && (is_digit(text[end]) || text[end] == '.')) ++end;
  return {start, end};
}

}  // namespace

std::string first_number_text(std::string_view text) {
  const auto [start, end] = first_run(text);
  return std::string(text.substr(start, end - start));
}

std::string text_after_first_number(std::string_view text) {
  const auto [start, end] = first_run(text);
  if (start == text.size()) return {};
  return std::string(text.substr(end));
}

}  // namespace vesk::engine
