#pragma once
// What a page holds open through its requests (a parameter gesture, an audition, a group...), so
// that the connection can close it when the page goes away in the middle.

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vesk::host::protocol {
struct ZintraCommand;
}

namespace vesk::host::editor {

/// One thing a connection holds: an instance and a parameter key or "~" + a hold name.
struct Hold {
  std::string instance;
  std::string key;
  friend auto operator<=>(const Hold&, const Hold&) = default;
};

/// What one request means for the hold set.
struct HoldIntent {
  enum class Mode { TakeIfOpened, TakeIfAnswered, Release };
  Hold hold;
  Mode mode = Mode::Release;
};

/// Closes holds on their instances (the socket's hold-release callback).
using HoldReleaseFn = std::function<void(const std::vector<Hold>&)>;

/// CT: the hold intent of a request, or none.
std::optional<HoldIntent> connection_holds(const protocol::ZintraCommand& command);

/// The holds of one connection, at most `kCap`.
class HoldSet {
 public:
  static constexpr std::size_t kCap = 256;
  /// CT: applies an intent once the reply is known (`result` is null for an error reply); a take
  /// beyond the cap releases that hold at once through `release`.
  void apply(const HoldIntent& intent, bool success, const nlohmann::json* result, const HoldReleaseFn& release);
  /// CT: every hold, the set left empty.
  std::vector<Hold> take_all();
  /// Any: the number of holds.
  std::size_t size() const noexcept { return holds_.size(); }

 private:
  std::set<Hold> holds_;
};

}  // namespace vesk::host::editor
