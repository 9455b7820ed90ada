#pragma once
// What the ageing report needs of the engine's journal, kept as the journal grows so that the report
// never replays it: panel use per control key, each channel's wear, the participants, and per declared
// channel the commands the overload arithmetic can still tell apart. Any schema the engine ages with
// overheats a channel within its first 513 commands and burns out its life within 8,334 more, so only
// that head is kept one by one; every later command is folded into counts. The results equal those of
// a replay of the whole journal, however long the store's bounded journal has been.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/store/electric_model.h"

namespace vesk::engine {

struct EngineStore;

/// The overload detail of one declared channel.
struct ChannelLedger {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> head;  ///< (seq, weight) of the first commands
  std::uint64_t tail_count = 0;
  std::uint64_t tail_load = 0;
  std::uint64_t tail_last_seq = 0;
  std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> tail_weights;  ///< weight to (count, first seq)
};

/// The folded journal.
struct ElectricLedger {
  static constexpr std::size_t kHead = 9000;
  std::uint64_t folded = 0;                                        ///< journal entries folded so far
  std::map<std::string, std::uint64_t, std::less<>> panel_key_counts;
  std::map<std::string, ChannelWear, std::less<>> wear;           ///< declared and met channels
  std::map<std::string, ChannelLedger, std::less<>> overload;     ///< declared channels
  std::map<std::string, std::uint8_t, std::less<>> participants;  ///< first kind per id
};

/// The overload results a ledger gives under a schema.
struct LedgerOverload {
  std::vector<ChannelReport> reports;
  std::vector<OverloadEvent> events;
  std::map<std::string, std::uint64_t, std::less<>> admitted;  ///< admission records per channel
};

/// CT: folds one journal entry (entries arrive in journal order).
void ledger_fold(ElectricLedger& ledger, const RouteTable& routes, const OverloadSchema& weights,
                 const state::SealedCommand& entry);
/// CT: folds the store's journal entries not folded yet.
void sync_ledger(EngineStore& store);
/// CT: the overload run's reports, events and admission counts, as a replay of the journal would give.
LedgerOverload ledger_overload(const OverloadSchema& schema, const ElectricLedger& ledger);
/// CT: the wear of one channel (an empty record named after it when it has none).
ChannelWear ledger_wear_of(const ElectricLedger& ledger, std::string_view channel);

}  // namespace vesk::engine
