#pragma once
// The engine's journal read as electrical load: which channel each recorded command travelled on,
// who sent it and how large it was, the overload arithmetic run over it, and the wear of every channel.
// Nothing here changes the engine state or the store.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/store/overload_schema.h"
#include "state/command.h"
#include "state/command_spec.h"

namespace vesk::engine {

/// One recorded command.
struct CommandItem {
  std::string type;          ///< without a "#undo" or "#redo" suffix
  std::string channel;       ///< its routed channel, or "unwired"
  std::string participant;   ///< the sender's id
  std::uint64_t at = 0;      ///< the journal sequence number
  std::uint64_t size = 0;    ///< the payload's compact JSON length
  bool journal = false;      ///< an undo or redo record
  std::uint8_t channel_kind = 0;
  std::uint8_t op = 2;       ///< 0 undo, 1 redo, 2 plain
};

/// An observation on the journal.
struct ModelFinding {
  enum class Kind : std::uint8_t { IdleChannel, SharedCommand, AiConfirmed, ReversibleOnMeter, Unregistered };
  Kind kind = Kind::IdleChannel;
  std::string channel;
  std::string type;
  std::string participant;
  std::vector<std::string> participants;
  friend bool operator==(const ModelFinding&, const ModelFinding&) = default;
};

/// A participant met in the journal and the kind of its first command.
struct ModelParticipant {
  std::string id;
  std::uint8_t kind = 0;
};

/// The journal as an electric model.
struct ElectricModel {
  std::vector<ChannelDecl> channels;
  std::vector<ModelParticipant> participants;  ///< by id
  std::vector<state::CommandSpec> commands;    ///< by type
  std::vector<CommandItem> items;              ///< by sequence number
  std::vector<ModelFinding> findings;
};

/// One admitted item.
struct AdmitRecord {
  std::string channel, participant, type;
  std::uint64_t at = 0, weight = 0, size = 0, scaled_size = 0;
  std::uint16_t health_before = 0, health_after = 0;
  bool surged = false;
  std::uint8_t kind = 0;
};

/// The overload run over a model.
struct OverloadResult {
  std::vector<ChannelReport> reports;
  std::vector<AdmitRecord> outcomes;
  std::vector<OverloadEvent> events;
};

/// The wear of one channel.
struct ChannelWear {
  std::optional<std::uint64_t> first_at;
  std::optional<std::uint64_t> last_at;
  std::string channel;
  std::uint64_t commands = 0;
  std::uint64_t journal_records = 0;
  std::map<std::string, std::uint64_t, std::less<>> by_type;
  std::map<std::string, std::uint64_t, std::less<>> by_participant;
  friend bool operator==(const ChannelWear&, const ChannelWear&) = default;
};

/// CT: the model of a journal under the route table and the command list.
ElectricModel electric_model_build(const RouteTable& routes, std::span<const state::CommandSpec> commands,
                                   std::span<const state::SealedCommand> journal);
/// CT: admits every item in model order; undeclared channels are dropped.
OverloadResult overload_run(const OverloadSchema& schema, const ElectricModel& model);
/// CT: the outcomes on one channel.
std::vector<AdmitRecord> channel_outcomes(const OverloadResult& result, std::string_view channel);
/// CT: the first report with that name, or null.
const ChannelReport* report_by_name(std::span<const ChannelReport> reports, std::string_view name);
/// CT: counts one item into its channel's wear.
void wear_add(ChannelWear& w, const CommandItem& item);
/// CT: the wear of every channel met or declared, by channel name.
std::vector<ChannelWear> wear(const ElectricModel& model);
/// CT: the wear of one channel (an empty record named after it when it has none).
ChannelWear wear_of(const ElectricModel& model, std::string_view channel);

/// CT: the item a journal entry becomes.
CommandItem command_item(const RouteTable& routes, const state::SealedCommand& entry);

}  // namespace vesk::engine
