#pragma once
// Record binding over the JSON reader, with one set of rules for every design document:
// keys in any order, unknown keys skipped with their values, a repeated key fails
// ("duplicate field `{}`"), an absent required key fails ("missing field `{}`"), and a record may be
// written as an array of its fields in declared order instead of an object.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/function_ref.h"
#include "base/json_reader.h"

namespace vesk::json {

/// One field of a record: its key, an optional second spelling, and whether it must be present.
struct FieldKey {
  std::string_view key;
  bool required = false;
  std::string_view alias = {};
};

/// The shape of a record: its name in messages ("struct IrPort") and its fields in declared order.
struct RecordShape {
  std::string_view name;
  std::span<const FieldKey> fields;
  /// Text of the array form in "invalid length" messages ("struct IrPort with 7 elements").
  std::string array_form() const;
  /// The position of the field a key names (its key or its second spelling), or fields.size().
  std::size_t field_index(std::string_view key) const noexcept;
};

/// The one table of a record reader: each field's key beside the code that reads it, so a field can
/// only ever be read by its own entry. `Source` is the JSON text reader (Reader) or a parsed value
/// (const nlohmann::json, see json_value_record.h).
template <class T, class Source = Reader>
class FieldTable {
 public:
  using ReadFn = void (*)(Source&, T&);
  struct Field {
    FieldKey key;
    ReadFn read;
  };
  /// CT: the record's name in messages ("struct IrPort") and its fields in declared order (the order
  /// of the array form and of "missing field" reports).
  FieldTable(std::string_view name, std::initializer_list<Field> fields)
      : name_(name), keys_(new std::vector<FieldKey>()), reads_(new std::vector<ReadFn>()) {
    for (const Field& f : fields) {
      keys_->push_back(f.key);
      reads_->push_back(f.read);
    }
  }
  /// Any: the shape the record rules check.
  RecordShape shape() const noexcept { return RecordShape{name_, *keys_}; }
  /// CT: reads the field at position i of the shape into `out` (the field's reader may allocate or throw).
  void read(std::size_t i, Source& source, T& out) const { (*reads_)[i](source, out); }

 private:
  // Tables are made once each (at load, or at their first use) and their lists are never freed:
  // the table has nothing for exit() to destroy, so threads that still read records while a host
  // quits (the editor socket's, an instance's journal) keep reading them.
  std::string_view name_;
  std::vector<FieldKey>* keys_;
  std::vector<ReadFn>* reads_;
};

/// CT: reads one record; read_field(i) is called for each field present, in text order, with the
/// reader positioned on its value. Absent fields are left to the caller's defaults.
void read_record(Reader& reader, const RecordShape& shape, FunctionRef<void(std::size_t)> read_field);

/// CT: reads one record into `out` through its field table.
template <class T>
void read_fields(Reader& reader, const FieldTable<T>& table, T& out) {
  read_record(reader, table.shape(), [&](std::size_t i) { table.read(i, reader, out); });
}

/// CT: reads a JSON array, calling read_element() once per element. `null_reads_empty` lets null
/// stand for the empty list; otherwise null fails like any other non-array.
void read_list(Reader& reader, FunctionRef<void()> read_element, bool null_reads_empty = false);

/// CT: reads one record through its field table into a new value (its defaults where fields are absent).
template <class T>
T read_fields(Reader& reader, const FieldTable<T>& table) {
  T out{};
  read_fields(reader, table, out);
  return out;
}

/// CT: reads a JSON array of records through their field table, appending each to `out`;
/// `null_reads_empty` as for read_list.
template <class T>
void read_records(Reader& reader, const FieldTable<T>& table, std::vector<T>& out, bool null_reads_empty = false) {
  read_list(reader, [&] { out.push_back(read_fields(reader, table)); }, null_reads_empty);
}

/// CT: reads a JSON object into a map from its keys to the values `read_value(reader)` gives (a
/// repeated key keeps its last value).
template <class V, class ReadValue>
std::map<std::string, V> read_map(Reader& reader, const ReadValue& read_value) {
  std::map<std::string, V> out;
  reader.begin_object();
  std::string key;
  while (reader.next_key(key)) out[key] = read_value(reader);
  return out;
}

/// CT: a list of texts.
std::vector<std::string> read_text_list(Reader& reader, bool null_reads_empty = false);
/// CT: a list of whole numbers from 0 to 2^32-1.
std::vector<std::uint32_t> read_u32_list(Reader& reader, bool null_reads_empty = false);
/// CT: a list of any JSON values, kept as read.
std::vector<nlohmann::json> read_json_list(Reader& reader, bool null_reads_empty = false);
/// CT: a text, or absent for null.
std::optional<std::string> read_optional_text(Reader& reader);
/// CT: any value as text: a string's own text, the compact JSON of anything else, empty for null.
std::string read_any_text(Reader& reader);

/// CT: reads a whole document with `read_root`, requiring only white space after it. Gives the
/// reader's failure message, or nothing when the document was read.
std::optional<std::string> read_document(std::string_view text, FunctionRef<void(Reader&)> read_root);

}  // namespace vesk::json
