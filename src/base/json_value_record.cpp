/*
 * Reads records from an already parsed JSON tree, using the same RecordShape as the text reader.
 * value_record maps keys or positions to field indexes and hands each value to the callback, which
 * can use the typed readers to check the kind before converting. Each failure is thrown as
 * ReadError through value_fail, with no position in its message.
 */
#include "base/json_value_record.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace vesk::json {

// The pointer refers into `object`, so it is valid only while that member exists there.
const nlohmann::json* value_member(const nlohmann::json& object, std::string_view key) noexcept {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

void value_fail(std::string message) { throw ReadError(std::move(message)); }

void value_fail_invalid_type(const nlohmann::json& value, std::string_view expected) {
  value_fail("invalid type: " + describe_value(value) + ", expected " + std::string(expected));
}

// Integers pass as well; those beyond 2^53 may be rounded by the conversion.
double value_f64(const nlohmann::json& value, std::string_view expected) {
  if (!value.is_number()) value_fail_invalid_type(value, expected);
  return value.get<double>();
}

bool value_bool(const nlohmann::json& value, std::string_view expected) {
  if (!value.is_boolean()) value_fail_invalid_type(value, expected);
  return value.get<bool>();
}

std::string value_string(const nlohmann::json& value, std::string_view expected) {
  if (!value.is_string()) value_fail_invalid_type(value, expected);
  return value.get<std::string>();
}

// Unsigned storage is tested first because is_number_integer is also true for it, and values above
// 2^63-1 would not fit the int64 read below. A signed 7 is accepted, -5 is an "invalid value", and
// 1.5 or a text is an "invalid type".
std::uint64_t value_u64(const nlohmann::json& value, std::string_view expected) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto i = value.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    value_fail("invalid value: " + describe_value(value) + ", expected " + std::string(expected));
  }
  value_fail_invalid_type(value, expected);
}

void value_record(const nlohmann::json& value, const RecordShape& shape,
                  FunctionRef<void(std::size_t, const nlohmann::json&)> read_field) {
  const std::size_t n = shape.fields.size();
  if (value.is_array()) {
    const std::size_t count = value.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (i >= count) {
        if (shape.fields[i].required)  // the count read, not the lacking field's position
          value_fail("invalid length " + std::to_string(count) + ", expected " + shape.array_form());
        // Goes on rather than stopping, so a required field later in the shape is still found
        // lacking.
        continue;
      }
      read_field(i, value[i]);
    }
    // Checked after the fields are read, so a bad element among the first n is reported before the
    // excess length. Two fields and three elements give "invalid length 3".
    if (count > n)
      value_fail("invalid length " + std::to_string(count) + ", expected fewer elements in array");
    return;
  }
  if (!value.is_object()) value_fail_invalid_type(value, shape.name);

  std::vector<bool> seen(n, false);
  for (const auto& [key, field_value] : value.items()) {
    const std::size_t field = shape.field_index(key);
    if (field == n) continue;
    // A parsed object holds each key once, so this fires when a key and its alias are both
    // present.
    if (seen[field]) value_fail("duplicate field `" + std::string(shape.fields[field].key) + "`");
    seen[field] = true;
    read_field(field, field_value);
  }
  for (std::size_t i = 0; i < n; ++i)
    if (shape.fields[i].required && !seen[i])
      value_fail("missing field `" + std::string(shape.fields[i].key) + "`");
}

}  // namespace vesk::json
