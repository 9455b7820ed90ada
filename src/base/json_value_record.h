#pragma once
// Reading records out of JSON values already parsed (command payloads), with the same rules and
// message words as the text reader of base/json_record.h but without a position: unknown keys are
// skipped, "duplicate field `{}`", "missing field `{}`", "invalid type: {found}, expected {what}",
// and the array form of a record, where extra elements give
// "invalid length {n}, expected fewer elements in array".
//
// Inside a reader a failure is thrown as ReadError; public readers catch it and return it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/function_ref.h"
#include "base/json_reader.h"
#include "base/json_record.h"
#include "base/result.h"

namespace vesk::json {

/// CT: throws "invalid type: {found}, expected {expected}".
[[noreturn]] void value_fail_invalid_type(const nlohmann::json& value, std::string_view expected);
/// CT: throws `message` as a read failure.
[[noreturn]] void value_fail(std::string message);

/// Any: the member `key` of an object; null when the value is not an object or has no such member.
const nlohmann::json* value_member(const nlohmann::json& object, std::string_view key) noexcept;

/// CT: any number as a double.
double value_f64(const nlohmann::json& value, std::string_view expected = "f64");
/// CT: true or false.
bool value_bool(const nlohmann::json& value, std::string_view expected = "a boolean");
/// CT: a text.
std::string value_string(const nlohmann::json& value, std::string_view expected = "a string");
/// CT: a whole number from 0 to 2^64-1; a negative one is an invalid value.
std::uint64_t value_u64(const nlohmann::json& value, std::string_view expected = "u64");

/// CT: reads one record from an object or an array; read_field(i, v) is called for each field
/// present, objects in key order, arrays in field order.
void value_record(const nlohmann::json& value, const RecordShape& shape,
                  FunctionRef<void(std::size_t, const nlohmann::json&)> read_field);

/// CT: reads one record from a parsed value into `out` through its field table.
template <class T>
void value_fields(const nlohmann::json& value, const FieldTable<T, const nlohmann::json>& table, T& out) {
  value_record(value, table.shape(), [&](std::size_t i, const nlohmann::json& v) { table.read(i, v, out); });
}

/// CT: reads one record from a parsed value into a new value (its defaults where fields are absent).
template <class T>
T value_fields(const nlohmann::json& value, const FieldTable<T, const nlohmann::json>& table) {
  T out{};
  value_fields(value, table, out);
  return out;
}

/// CT: as value_fields, at a public boundary: the record, or the read's failure message.
template <class T>
Result<T> read_value_record(const nlohmann::json& value, const FieldTable<T, const nlohmann::json>& table) {
  try {
    return value_fields(value, table);
  } catch (const ReadError& e) {
    return fail(e.message());
  }
}

}  // namespace vesk::json
