#pragma once
// Writes a JSON document in the layout of the design tool's exports (the manual model, the plug-in's
// export documents): one key or array element per line, one space of indent per level of nesting,
// "key": value, ASCII only (other characters as \u escapes), empty lists as [].

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::manual_model {

/// A streaming writer; open and close calls must pair up, keys are given inside objects only.
class JsonLayoutWriter {
 public:
  /// Any: opens an object, as the root, an array element (empty key) or a member.
  void open_object(std::string_view key = {});
  /// Any: opens an array, as an array element (empty key) or a member.
  void open_array(std::string_view key = {});
  /// Any: closes the innermost open object or array.
  void close();
  /// Any: writes a string member or element.
  void text(std::string_view key, std::string_view value);
  /// Any: writes a whole-number member or element.
  void number(std::string_view key, std::uint32_t value);
  /// Any: writes a number member or element in its shortest exact text (a whole value without ".0").
  void real(std::string_view key, double value);
  /// Any: writes true or false.
  void boolean(std::string_view key, bool value);
  /// Any: writes null.
  void null(std::string_view key);
  /// Any: the document so far; complete once every level is closed.
  const std::string& document() const noexcept { return out_; }

 private:
  struct Level {
    bool object = false;
    bool has_elements = false;
  };
  void begin_element(std::string_view key);
  void append_string(std::string_view value);

  std::string out_;
  std::vector<Level> levels_;
};

}  // namespace vesk::manual_model
