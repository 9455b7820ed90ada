/*
 * Binds JSON text to records by driving a Reader and calling back once per field or element.
 * read_record accepts an object or an array and turns each key or position into a field index,
 * which the caller's callback uses to read the value straight from the same Reader. The list
 * helpers are all built on read_list. Failures travel as ReadError until read_document turns them
 * into a returned message.
 */
#include "base/json_record.h"

#include <nlohmann/json.hpp>

#include "base/json_writer.h"

namespace vesk::json {

std::string RecordShape::array_form() const {
  return std::string(name) + " with " + std::to_string(fields.size()) + " elements";
}

// Both spellings give the same index, so the caller's bookkeeping treats key and alias as one
// field. The size of the list serves as "not found".
std::size_t RecordShape::field_index(std::string_view key) const noexcept {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (key == fields[i].key || (!fields[i].alias.empty() && key == fields[i].alias)) return i;
  return fields.size();
}

void read_record(Reader& reader, const RecordShape& shape, FunctionRef<void(std::size_t)> read_field) {
  const std::size_t n = shape.fields.size();
  const Next next = reader.peek();
  if (next == Next::Array) {
    reader.begin_array(shape.name);
    for (std::size_t i = 0; i < n; ++i) {
      // A false result has already consumed the "]", so the short-array path returns without
      // end_array. With 7 fields and 3 elements, i is 3 here: the record is accepted if fields 3
      // to 6 are all optional.
      if (!reader.next_element()) {
        // The length is the count of elements read, which an optional field between the array's
        // end and the required field it lacks keeps apart from that field's position.
        for (std::size_t k = i; k < n; ++k)
          if (shape.fields[k].required)
            reader.fail("invalid length " + std::to_string(i) + ", expected " + shape.array_form());
        return;
      }
      read_field(i);
    }
    // Reached only after n elements were read; a further one fails here.
    reader.end_array();
    return;
  }
  if (next != Next::Object) reader.fail_invalid_type(shape.name);

  reader.begin_object(shape.name);
  std::vector<bool> seen(n, false);
  std::string key;
  while (reader.next_key(key)) {
    const std::size_t field = shape.field_index(key);
    // The value must be consumed even when unwanted, since the next next_key call expects to stand
    // after it.
    if (field == n) { reader.skip_value(); continue; }
    // Indexed by field, so a key followed by its alias also counts as a duplicate.
    if (seen[field]) reader.fail("duplicate field `" + std::string(shape.fields[field].key) + "`");
    seen[field] = true;
    read_field(field);
  }
  // Runs after the whole object is read, and reports the first absent required field in declared
  // order, whatever the text order was.
  for (std::size_t i = 0; i < n; ++i)
    if (shape.fields[i].required && !seen[i])
      reader.fail("missing field `" + std::string(shape.fields[i].key) + "`");
}

// read_element must consume exactly one value per call, or next_element loses its place.
void read_list(Reader& reader, FunctionRef<void()> read_element, bool null_reads_empty) {
  if (null_reads_empty && reader.take_null()) return;
  reader.begin_array();
  while (reader.next_element()) read_element();
}

std::vector<std::string> read_text_list(Reader& reader, bool null_reads_empty) {
  std::vector<std::string> out;
  read_list(reader, [&] { out.push_back(reader.read_string()); }, null_reads_empty);
  return out;
}

std::vector<std::uint32_t> read_u32_list(Reader& reader, bool null_reads_empty) {
  std::vector<std::uint32_t> out;
  read_list(reader, [&] { out.push_back(reader.read_u32()); }, null_reads_empty);
  return out;
}

std::vector<nlohmann::json> read_json_list(Reader& reader, bool null_reads_empty) {
  std::vector<nlohmann::json> out;
  read_list(reader, [&] { out.push_back(reader.read_value()); }, null_reads_empty);
  return out;
}

std::optional<std::string> read_optional_text(Reader& reader) {
  if (reader.take_null()) return std::nullopt;
  return reader.read_string();
}

// A string comes back without quotes or escapes, while the number 5 gives "5" and an array gives
// its compact JSON.
std::string read_any_text(Reader& reader) {
  switch (reader.peek()) {
    case Next::Null: reader.take_null(); return {};
    case Next::String: return reader.read_string();
    default: return write_compact(reader.read_value());
  }
}

std::optional<std::string> read_document(std::string_view text, FunctionRef<void(Reader&)> read_root) {
  try {
    Reader reader(text);
    read_root(reader);
    // Inside the try, so trailing characters are returned as a message too. Exceptions other than
    // ReadError pass through to the caller.
    reader.finish();
    return std::nullopt;
  } catch (const ReadError& e) {
    return e.message();
  }
}

}  // namespace vesk::json
