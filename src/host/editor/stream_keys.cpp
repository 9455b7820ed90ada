/*
 * Checks stream names and key lists, builds the key list handed to an engine instance and cuts
 * lists of rows to a byte budget, without any shared state.
 */
#include "host/editor/stream_keys.h"

#include <algorithm>

#include "base/json_writer.h"

namespace vesk::host::editor {

// For example, "cpu-2" passes, while "2cpu", "-cpu" and "Cpu" fail on their first byte.
bool stream_name_valid(std::string_view name) noexcept {
  if (name.empty() || name.size() > 32 || name[0] < 'a' || name[0] > 'z') return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::variant<std::vector<std::string>, protocol::HostError> stream_keys_parse(const nlohmann::json* value) {
  std::vector<std::string> keys;
  if (value == nullptr || value->is_null()) return keys;
  if (!value->is_array()) return protocol::HostError::invalid("keys: expected an array of strings");
  // The limit counts the keys as given, before duplicates are dropped: 25 copies of one key fail.
  if (value->size() > 24) return protocol::HostError::limit("keys: " + std::to_string(value->size()) + " given, at most 24");
  for (const auto& v : *value) {
    if (!v.is_string()) return protocol::HostError::invalid("keys: expected an array of strings");
    const auto& k = v.get_ref<const std::string&>();
    if (k.empty() || k.size() > 64) return protocol::HostError::invalid("keys: a key is 1 to 64 bytes");
    if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  }
  return keys;
}

std::vector<std::string> stream_key_list(const StreamSubscription& sub) {
  std::vector<std::string> out = sub.keys;
  if (sub.detail) out.emplace_back("~detail");
  return out;
}

// With a budget of 20 and rows of 7, 8 and 3 bytes the count goes 2, 10, 19; the third row would
// make it 23, so two rows stay. The cut falls at the first row that does not fit, even when a
// later one is short enough.
void json_list_trim(std::vector<nlohmann::json>& rows, std::size_t budget) {
  std::size_t used = 2;
  std::size_t keep = 0;
  std::string text;
  for (; keep < rows.size(); ++keep) {
    text.clear();
    append_compact(text, rows[keep]);
    if (used + text.size() + 1 > budget) break;
    used += text.size() + 1;
  }
  rows.resize(keep);
}

protocol::HostError host_invalid_param_error(std::string text) { return protocol::HostError::invalid(std::move(text)); }

}  // namespace vesk::host::editor
