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
};

Interner& interner() {
  static Interner* instance = new Interner;  // never torn down: views outlive static destruction
  return *instance;
}

}  // namespace

std::string_view intern_key(std::string_view text) {
  Interner& in = interner();
  std::lock_guard lock(in.mutex);
  if (auto it = in.index.find(text); it != in.index.end()) return *it;
  const std::string& stored = in.storage.emplace_back(text);
  in.index.insert(stored);
  return stored;
}

std::size_t interned_count() {
  Interner& in = interner();
  std::lock_guard lock(in.mutex);
  return in.storage.size();
}

}  // namespace vesk
