#include "base/intern.h"

#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>

namespace vesk {
namespace {

struct Interner {
  std::mutex mutex;
  std::deque<std::string> storage;  // a deque never moves its elements, so views stay valid
  std::unordered_set<std::string_view> index;
  std::size_t outside = 0;          // texts first kept for an outside document
};

Interner& interner() {
  static Interner* instance = new Interner;  // never torn down: views outlive static destruction
  return *instance;
}

std::string_view keep(Interner& in, std::string_view text) {
  const std::string& stored = in.storage.emplace_back(text);
  in.index.insert(stored);
  return stored;
}

}  // namespace

std::string_view intern_key(std::string_view text) {
  Interner& in = interner();
  std::lock_guard lock(in.mutex);
  if (auto it = in.index.find(text); it != in.index.end()) return *it;
  return keep(in, text);
}

std::optional<std::string_view> intern_outside_key(std::string_view text) {
  if (text.size() > kMaxOutsideKeyBytes) return std::nullopt;
  Interner& in = interner();
  std::lock_guard lock(in.mutex);
  if (auto it = in.index.find(text); it != in.index.end()) return *it;
  if (in.outside >= kMaxOutsideKeys) return std::nullopt;
  ++in.outside;
  return keep(in, text);
}

std::size_t interned_count() {
  Interner& in = interner();
  std::lock_guard lock(in.mutex);
  return in.storage.size();
}

}  // namespace vesk
