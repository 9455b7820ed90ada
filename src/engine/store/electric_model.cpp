/*
 * Builds a model of the journal as load on channels and derives findings, overload results and
 * wear from it. Each entry becomes an item with its channel, sender and size, and the items are
 * sorted by sequence number before anything is computed. overload_run then feeds them in that
 * order to a fresh overload state, while the wear functions count them per channel. command_item
 * and wear_add work on one entry at a time, so the ledger can use them too as the journal grows.
 */
#include "engine/store/electric_model.h"

#include <algorithm>
#include <set>

#include "state/journal.h"

namespace vesk::engine {

CommandItem command_item(const RouteTable& routes, const state::SealedCommand& entry) {
  CommandItem item;
  const state::Command& c = entry.command;
  std::string_view type = c.type;
  // The length test leaves a type that is nothing but "#undo" as it stands. "panel.set#undo"
  // becomes "panel.set" with op 0, and is routed and weighed like the plain command.
  if (type.size() > 5 && type.ends_with("#undo")) {
    item.op = 0;
    type.remove_suffix(5);
  } else if (type.size() > 5 && type.ends_with("#redo")) {
    item.op = 1;
    type.remove_suffix(5);
  }
  item.journal = item.op != 2;
  item.type = std::string(type);
  // A type without a route and a route to an undeclared channel both end as "unwired", with
  // channel_kind left at 0.
  if (const ChannelDecl* d = route_lookup(routes, item.type)) {
    item.channel = d->name;
    item.channel_kind = d->kind;
  } else {
    item.channel = "unwired";
  }
  item.participant = c.participant.id;
  item.at = entry.seq;
  // dump() throws on text that is not valid UTF-8; one such payload must not stop the whole
  // journal from being read.
  try {
    item.size = c.payload.dump().size();
  } catch (...) {
    item.size = 0;  // a payload that cannot be written counts as empty
  }
  return item;
}

ElectricModel electric_model_build(const RouteTable& routes, std::span<const state::CommandSpec> commands,
                                   std::span<const state::SealedCommand> journal) {
  ElectricModel m;
  std::map<std::string, std::uint8_t> participants;
  for (const state::SealedCommand& e : journal) {
    // try_emplace keeps the kind of the participant's first entry in the order the journal was
    // handed in; later entries with another kind don't change it.
    participants.try_emplace(e.command.participant.id, static_cast<std::uint8_t>(e.command.participant.kind));
    m.items.push_back(command_item(routes, e));
  }
  // Order matters to the overload run, where each command acts on the life left by those before
  // it. The stable sort keeps journal order among equal sequence numbers.
  std::stable_sort(m.items.begin(), m.items.end(), [](const CommandItem& a, const CommandItem& b) { return a.at < b.at; });
  // at() throws for a listed name without a declaration; schema_channel_decl keeps the two
  // together.
  for (const std::string& name : routes.channels) m.channels.push_back(routes.declarations.at(name));
  m.commands.assign(commands.begin(), commands.end());
  // Of a type given twice, the stable sort keeps the earlier one in front, and that is the one
  // `spec` finds.
  std::stable_sort(m.commands.begin(), m.commands.end(),
                   [](const state::CommandSpec& a, const state::CommandSpec& b) { return a.type < b.type; });
  for (const auto& [id, kind] : participants) m.participants.push_back({id, kind});

  const auto spec = [&](std::string_view type) -> const state::CommandSpec* {
    for (const state::CommandSpec& s : m.commands)
      if (s.type == type) return &s;
    return nullptr;
  };
  for (const ChannelDecl& d : m.channels)
    if (std::none_of(m.items.begin(), m.items.end(), [&](const CommandItem& i) { return i.channel == d.name; }))
      m.findings.push_back({ModelFinding::Kind::IdleChannel, d.name, {}, {}, {}});
  // The sets report each finding once, however many items cause it, and in sorted order.
  std::map<std::pair<std::string, std::string>, std::set<std::string>> senders;
  std::set<std::pair<std::string, std::string>> ai, meter;
  std::set<std::string> unregistered;
  for (const CommandItem& i : m.items) {
    senders[{i.channel, i.type}].insert(i.participant);
    const state::CommandSpec* s = spec(i.type);
    // The kind is the one recorded for the sender's first entry, not that of the item at hand. The
    // lookup adds nothing, since the first loop entered every sender.
    if (s && s->requires_human && participants[i.participant] == static_cast<std::uint8_t>(state::ParticipantKind::Ai))
      ai.insert({i.type, i.participant});
    if (s && s->reversible && i.channel_kind == 2) meter.insert({i.channel, i.type});
    if (!s) unregistered.insert(i.type);
  }
  for (const auto& [key, who] : senders)
    if (who.size() >= 2)
      m.findings.push_back({ModelFinding::Kind::SharedCommand, key.first, key.second, {}, {who.begin(), who.end()}});
  for (const auto& [type, who] : ai) m.findings.push_back({ModelFinding::Kind::AiConfirmed, {}, type, who, {}});
  for (const auto& [channel, type] : meter) m.findings.push_back({ModelFinding::Kind::ReversibleOnMeter, channel, type, {}, {}});
  for (const std::string& type : unregistered) m.findings.push_back({ModelFinding::Kind::Unregistered, {}, type, {}, {}});
  return m;
}

OverloadResult overload_run(const OverloadSchema& schema, const ElectricModel& model) {
  OverloadState st = overload_prepare(schema);
  OverloadResult r;
  for (const CommandItem& i : model.items) {
    const AdmitOutcome o = overload_admit(st, {i.type, i.channel, i.at, i.size});
    // An item on a channel the schema lacks changes no state and leaves no record, so there can be
    // fewer outcomes than items.
    if (o.kind == 2) continue;
    r.outcomes.push_back({i.channel, i.participant, i.type, i.at, o.weight, i.size, o.scaled_size, o.health_before,
                          o.health_after, o.surged, o.kind});
  }
  r.reports = channel_reports(st);
  r.events = overload_events(st);
  return r;
}

std::vector<AdmitRecord> channel_outcomes(const OverloadResult& result, std::string_view channel) {
  std::vector<AdmitRecord> out;
  for (const AdmitRecord& a : result.outcomes)
    if (a.channel == channel) out.push_back(a);
  return out;
}

// The pointer leads into the caller's reports and lives no longer than they do.
const ChannelReport* report_by_name(std::span<const ChannelReport> reports, std::string_view name) {
  for (const ChannelReport& r : reports)
    if (r.name == name) return &r;
  return nullptr;
}

void wear_add(ChannelWear& w, const CommandItem& item) {
  // Set on every call because the ledger starts a record empty and relies on this to name it.
  w.channel = item.channel;
  ++w.commands;
  if (item.journal) ++w.journal_records;
  ++w.by_type[item.type];
  ++w.by_participant[item.participant];
  // The optional tells "no command yet" from sequence number 0, and min and max make the result
  // independent of the order of items.
  w.first_at = w.first_at ? std::min(*w.first_at, item.at) : item.at;
  w.last_at = w.last_at ? std::max(*w.last_at, item.at) : item.at;
}

std::vector<ChannelWear> wear(const ElectricModel& model) {
  std::map<std::string, ChannelWear, std::less<>> records;
  // Declared channels are entered first so that an idle one still shows up, with zero counts;
  // "unwired" appears when an item carries it.
  for (const ChannelDecl& d : model.channels) records[d.name].channel = d.name;
  for (const CommandItem& i : model.items) wear_add(records[i.channel], i);
  std::vector<ChannelWear> out;
  for (auto& [name, w] : records) out.push_back(std::move(w));
  return out;
}

ChannelWear wear_of(const ElectricModel& model, std::string_view channel) {
  // Works out the wear of all channels on each call, so a caller needing several should call
  // wear() once.
  for (ChannelWear& w : wear(model))
    if (w.channel == channel) return std::move(w);
  ChannelWear empty;
  empty.channel = std::string(channel);
  return empty;
}

}  // namespace vesk::engine
