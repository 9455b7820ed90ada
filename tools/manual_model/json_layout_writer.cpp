/*
 * Builds the document in one growing string, guided by a stack of open levels. Every value first
 * passes through begin_element, which places comma, line break, indent and key; opening pushes a
 * level and close() pops it.
 */
#include "manual_model/json_layout_writer.h"

#include <cassert>

#include "base/json_writer.h"
#include "base/number_text.h"

namespace vesk::manual_model {
void JsonLayoutWriter::begin_element(std::string_view key) {
  // The root has no level around it, so it gets no line break and its key is ignored.
  if (!levels_.empty()) {
    Level& level = levels_.back();
    // The comma is written ahead of the next element, because the last one cannot be known in
    // advance.
    out_ += level.has_elements ? ",\n" : "\n";
    level.has_elements = true;
    out_.append(levels_.size(), ' ');
    if (level.object) {
      append_string(key);
      out_ += ": ";
    }
  }
}

void JsonLayoutWriter::open_object(std::string_view key) {
  begin_element(key);
  out_ += '{';
  levels_.push_back({true, false});
}

void JsonLayoutWriter::open_array(std::string_view key) {
  begin_element(key);
  out_ += '[';
  levels_.push_back({false, false});
}

void JsonLayoutWriter::close() {
  assert(!levels_.empty());
  const Level level = levels_.back();
  levels_.pop_back();
  // An empty level closes on its own line as {} or []; otherwise the bracket aligns with the line
  // that opened it.
  if (level.has_elements) {
    out_ += '\n';
    out_.append(levels_.size(), ' ');
  }
  out_ += level.object ? '}' : ']';
}

void JsonLayoutWriter::text(std::string_view key, std::string_view value) {
  begin_element(key);
  append_string(value);
}

void JsonLayoutWriter::number(std::string_view key, std::uint32_t value) {
  begin_element(key);
  out_ += std::to_string(value);
}

void JsonLayoutWriter::real(std::string_view key, double value) {
  begin_element(key);
  append_number_text(out_, value);
}

void JsonLayoutWriter::boolean(std::string_view key, bool value) {
  begin_element(key);
  out_ += value ? "true" : "false";
}

void JsonLayoutWriter::null(std::string_view key) {
  begin_element(key);
  out_ += "null";
}

void JsonLayoutWriter::append_string(std::string_view value) {
  append_json_string(out_, value, JsonChars::AsciiEscaped);
}

}  // namespace vesk::manual_model
