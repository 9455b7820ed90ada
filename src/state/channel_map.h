#pragma once
// The channels an owner declares for its store and the command types routed to them. The store
// keeps the map for its readers and consults it in none of its own operations.

#include <cstdint>
#include <string>
#include <unordered_map>

namespace vesk::state {

/// One declared channel.
struct Channel {
  std::string name;       ///< the channel's name
  std::uint8_t kind = 0;  ///< the owner's kind number for it
};

/// Channels by name, and command types to channel names.
struct ChannelMap {
  std::unordered_map<std::string, Channel> channels;  ///< declared channels by name
  std::unordered_map<std::string, std::string> routes;  ///< command type to channel name
};

}  // namespace vesk::state
