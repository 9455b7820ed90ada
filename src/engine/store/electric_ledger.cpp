#include "engine/store/electric_ledger.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/invariant.h"
#include "engine/store/engine_store.h"

namespace vesk::engine {

void ledger_fold(ElectricLedger& ledger, const RouteTable& routes, const OverloadSchema& weights,
                 const state::SealedCommand& entry) {
  ++ledger.folded;
  const state::Command& c = entry.command;
  ledger.participants.try_emplace(c.participant.id, static_cast<std::uint8_t>(c.participant.kind));
  if (c.type == "panel.set" && c.payload->is_object())
    if (const auto k = c.payload->find("key"); k != c.payload->end() && k->is_string())
      ++ledger.panel_key_counts[k->get<std::string>()];
  const CommandItem item = command_item(routes, entry);
  auto w = ledger.wear.find(item.channel);
  if (w == ledger.wear.end()) w = ledger.wear.emplace(item.channel, ChannelWear{}).first;
  wear_add(w->second, item);
  if (!routes.declarations.contains(item.channel)) return;
  const auto wt = weights.weights.find(item.type);
  const std::uint64_t weight = wt == weights.weights.end() ? 1 : wt->second;
  ChannelLedger& ch = ledger.overload[item.channel];
  if (ch.head.size() < ElectricLedger::kHead) {
    ch.head.emplace_back(item.at, weight);
    return;
  }
  ++ch.tail_count;
  ch.tail_load = saturating_load(ch.tail_load, weight);
  ch.tail_last_seq = item.at;
  ch.tail_weights.try_emplace(weight, 0, item.at).first->second.first += 1;
}

void sync_ledger(EngineStore& es) {
  // Lives for the process: an instance's journal thread may still sync while a quitting host runs
  // the exit handlers, and a destroyed table would be walked freed.
  static const OverloadSchema& weights = *new OverloadSchema(engine_channel_budgets());
  const state::History& journal = es.store.journal();
  const std::uint64_t first = es.store.evicted_count();
  // The ledger is synced after every change, so no entry leaves the journal unfolded.
  if (es.ledger.folded < first) broken_invariant("journal entries left the ledger unfolded");
  for (std::uint64_t i = es.ledger.folded - first; i < journal.size(); ++i)
    ledger_fold(es.ledger, es.routes, weights, journal[i]);
}

LedgerOverload ledger_overload(const OverloadSchema& schema, const ElectricLedger& ledger) {
  OverloadState st = overload_prepare(schema);
  LedgerOverload out;
  for (ChannelState& c : st.channels) {
    out.admitted[c.name] = 0;
    const auto it = ledger.overload.find(c.name);
    if (it == ledger.overload.end()) continue;
    const ChannelLedger& ch = it->second;
    for (const auto& [seq, weight] : ch.head) admit_weight(c, weight, seq, 0);
    ChannelState& s = c;
    if (ch.tail_count > 0) {
      // Past the head every command overheats and the conductor has failed: only counts move.
      if (!(s.load > s.load_rating) || s.life != 0) broken_invariant("a channel past its head that is not overheated");
      s.violations += ch.tail_count;
      for (const auto& [weight, count_first] : ch.tail_weights) {
        s.peak_weight = std::max(s.peak_weight, weight);
        if (weight <= s.surge_rating) continue;
        s.violations += count_first.first;
        const std::uint64_t excess = weight - s.surge_rating;
        if (!s.worst_surge || s.worst_surge->excess < excess)
          s.worst_surge = ChannelState::Surge{count_first.second, weight, excess};
      }
      s.load = saturating_load(s.load, ch.tail_load);
      // The tail's last command raised the load most, unless the load already stood at the largest count.
      if (const std::uint64_t excess = s.load - s.load_rating; !s.worst_overheat || s.worst_overheat->excess < excess)
        s.worst_overheat = ChannelState::Overheat{ch.tail_last_seq, s.load, excess};
      s.commands += ch.tail_count;
    }
    out.admitted[c.name] = s.commands;
  }
  out.reports = channel_reports(st);
  out.events = overload_events(st);
  return out;
}

ChannelWear ledger_wear_of(const ElectricLedger& ledger, std::string_view channel) {
  const auto it = ledger.wear.find(channel);
  if (it != ledger.wear.end()) return it->second;
  ChannelWear empty;
  empty.channel = std::string(channel);
  return empty;
}

}  // namespace vesk::engine
