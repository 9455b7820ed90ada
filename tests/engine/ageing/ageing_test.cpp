// Parts, ageing laws, the overload schema, the electric model and the module classifier.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include <nlohmann/json.hpp>

#include "engine/ageing/ageing.h"
#include "engine/commands/command_entry.h"
#include "engine/core/engine.h"
#include "engine/store/electric_ledger.h"
#include "engine/store/electric_model.h"

namespace vesk::engine {
namespace {

// One row covers one printed form. The unit comes from the designator's letter, so "5 V" on R1
// still reads as 5 ohm. A bare number on a capacitor counts in microfarads: "47" on C1 gives
// 4.7e-5 farad, and "10/25" gives 10 microfarads, with the figure after the slash left out of the
// value.
TEST(PartValue, ParsesPrintedValues) {
  struct Case {
    std::string_view designator, text, unit;
    double value;
    std::optional<char> taper;
  };
  // Prefix case matters: 1M is 1e6 and 1m is 0.001. A decimal comma works like a point, a taper of
  // A is kept, and a D in the same place still parses but gives no taper.
  const Case cases[] = {
      {"R5", "4.7k", "ohm", 4700, {}},       {"C2", "100n", "farad", 1e-7, {}},  {"C7", "10/25", "farad", 1e-5, {}},
      {"C1", "47", "farad", 4.7e-5, {}},     {"C4", "0,47u", "farad", 4.7e-7, {}}, {"R1", "10k\xCE\xA9", "ohm", 10000, {}},
      {"R1", "10 k ohm", "ohm", 10000, {}},  {"L1", "2.2mH", "henry", 0.0022, {}}, {"R9", "1M", "ohm", 1e6, {}},
      {"R9", "1m", "ohm", 0.001, {}},        {"VR1", "100k (A)", "ohm", 100000, 'A'}, {"VR1", "100k (D)", "ohm", 100000, {}},
      {"R1", "5 V", "ohm", 5, {}},
  };
  for (const Case& c : cases) {
    const auto v = parse_part_value(c.designator, c.text);
    // ASSERT rather than EXPECT, because the lines below dereference v and an empty optional must
    // end the test first.
    ASSERT_TRUE(v) << c.designator << " " << c.text;
    EXPECT_EQ(v->unit, c.unit) << c.text;
    // The tolerance scales with the value, so 1e-7 farad and 1e6 ohm are held to the same relative
    // precision; a fixed tolerance would suit only one of them.
    EXPECT_NEAR(v->value, c.value, c.value * 1e-12) << c.text;
    EXPECT_EQ(v->taper, c.taper) << c.text;
  }
  // "4R7" is tried on a resistor and the others on a capacitor. The micro sign's literal is split
  // in two because the F after \xB5 is a hex digit and would otherwise be read into the escape.
  for (std::string_view bad : {"1.2.3", "4R7", "-5", "10/25V", "10\xC2\xB5" "F/25", ""})
    EXPECT_FALSE(parse_part_value(bad == "4R7" ? "R3" : "C7", bad)) << bad;
  // The stated text matters as well as the designator: 100n is film or ceramic, while "10/25" and
  // the bare "47" make a capacitor electrolytic.
  EXPECT_EQ(part_class("C2", parse_part_value("C2", "100n"), std::string("100n")), kFilmCeramic);
  EXPECT_EQ(part_class("C7", parse_part_value("C7", "10/25"), std::string("10/25")), kElectrolytic);
  EXPECT_EQ(part_class("C1", parse_part_value("C1", "47"), std::string("47")), kElectrolytic);
  // With no value at all the designator alone decides the class, so a part the manual does not
  // value still gets one.
  EXPECT_EQ(part_class("TM3", std::nullopt, std::nullopt), kCarbonTrack);
  EXPECT_EQ(part_class("IC4", std::nullopt, std::nullopt), kOtherPart);
}

// Thirty years in a temperate climate make an age factor of 30 / 50 = 0.6, and the expected
// figures below are built from it. Each is multiplied by the spread of its own part, which
// part_spread derives from the full designator and the seed.
TEST(Ageing, NominalOscillatorPartsAtThirtyYears) {
  Vintage v;
  v.years = 30;
  v.climate = "temperate";
  v.seed = 7;
  const std::vector<Part> parts = nominal_parts("oscillator", "OSC");
  const AgeingReport r = apply_ageing(v, parts, {}, 0, {});
  ASSERT_EQ(r.effects.size(), 3u);
  EXPECT_EQ(r.effects[0].designator, "R\xC2\xB7oscillator (nominal)");
  const double s_r = part_spread("R\xC2\xB7oscillator (nominal)", 7);
  // Without the spread this is -100 * 0.02 * 0.6 = -1.2 cents.
  EXPECT_DOUBLE_EQ(r.pitch_offset_cents, -100.0 * 0.02 * 0.6 * s_r);
  EXPECT_DOUBLE_EQ(r.wander_rate_hz, 0.05);
  EXPECT_DOUBLE_EQ(r.dropout_period_s, 2.0);
  // The length follows how far the factor lies above 0.5, here 0.1, which gives 0.0002 s before
  // the spread of the S part.
  EXPECT_DOUBLE_EQ(r.dropout_length_s, 0.002 * (0.6 - 0.5) * part_spread("S\xC2\xB7oscillator (nominal)", 7));
  EXPECT_TRUE(r.effects[0].text.ends_with(
      "; the manual values no parts in this block, so the engine's own nominal part stands in (labelled nominal)"));
  EXPECT_EQ(r.nominal_kinds, std::vector<std::string>{"oscillator"});
  EXPECT_TRUE(r.effects[0].nominal);
  // Deterministic; the seed moves every spread but no structure.
  const AgeingReport again = apply_ageing(v, parts, {}, 0, {});
  EXPECT_EQ(again.effects[1].text, r.effects[1].text);
  v.seed = 8;
  EXPECT_NE(apply_ageing(v, parts, {}, 0, {}).effects[1].value, r.effects[1].value);
  // NaN is listed apart from zero and negatives because it compares false with everything, so a
  // check such as years <= 0 would let it through. The report still carries the vintage but has no
  // effects and no lines.
  for (double years : {0.0, -3.0, std::nan("")}) {
    v.years = years;
    const AgeingReport none = apply_ageing(v, parts, {}, 0, {});
    EXPECT_TRUE(none.vintage.has_value());
    EXPECT_TRUE(none.effects.empty());
    EXPECT_TRUE(none.lines.empty());
  }
}

// Parts that age become effects and parts that cannot become lines with a reason. The IC has a
// stated text but no law for its class, while R3 is of a class with a law but has nothing stated,
// so the two reach different texts.
TEST(Ageing, LawTextsAndLines) {
  Vintage v;
  v.years = 50;
  std::vector<Part> parts = nominal_parts("envelope", "ENV");
  Part ic;
  ic.designator = "IC1";
  ic.stated = "4558";
  ic.kind = "filter";
  parts.push_back(ic);
  Part bare;
  bare.designator = "R3";
  bare.kind = "filter";
  parts.push_back(bare);
  const AgeingReport r = apply_ageing(v, parts, {}, 0, {});
  ASSERT_EQ(r.effects.size(), 2u);
  // Seed 0 matches the vintage above, whose seed is never set. The literal is split after \xB7
  // because the e of "envelope" is a hex digit and would be taken into the escape.
  const double s = part_spread("C\xC2\xB7" "envelope (nominal)", 0);
  char spread[16];
  // The effect text prints the spread with two decimals, so the expected text has to round it the
  // same way.
  std::snprintf(spread, sizeof spread, "%.2f", s);
  EXPECT_EQ(r.effects[0].text, std::string("an electrolytic loses 20% of its capacitance per 50 years × climate, spread ") +
                                   spread +
                                   " for this part; the envelope's one decay time is scaled by the mean over its "
                                   "electrolytics; the manual values no parts in this block, so the engine's own "
                                   "nominal part stands in (labelled nominal)");
  // Lines keep the order of the parts given: IC1 first, then R3.
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0].text, "an IC, diode, jack or mechanical part: no ageing law in this engine");
  EXPECT_EQ(r.lines[1].text, "the manual prints the part but no value for it; a part the manual does not value cannot age");
  // Only the lower limit is checked. With a spread and a climate factor of 1, a 20% loss would
  // leave a scale of about 0.8, well above it.
  EXPECT_GE(r.decay_time_scale, 0.1);
}

TEST(Overload, EventTextsAndVintageSchema) {
  OverloadSchema s = engine_channel_budgets();
  OverloadState st = overload_prepare(s);
  overload_admit(st, {"x", "panel", 5, 0});
  // Kind 2 is the answer for a command on no declared channel; an overheated channel answers 1, as
  // the preload test below expects.
  EXPECT_EQ(overload_admit(st, {"panel.set", "unwired", 6, 0}).kind, 2);
  s.weights["big"] = 12;
  s.weights["mid"] = 10;
  // Preparing again starts from an empty state that knows the new weights. The weight belongs to
  // the command type, so one "big" command puts 12 on a panel whose surge rating is 8.
  st = overload_prepare(s);
  overload_admit(st, {"big", "panel", 5, 0});
  overload_admit(st, {"mid", "panel", 9, 0});
  const auto events = overload_events(st);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(overload_event_text(events[0]), "over-voltage: `panel` was driven with 12 at phase 5, over its surge rating of 8");
  // Hand-built events reach the texts the run above did not. The failed text prints neither
  // number, so both are zero there.
  EXPECT_EQ(overload_event_text({OverloadEvent::Kind::Overheat, "play", 9, 600, 512}),
            "overheat: `play` had taken 600 at phase 9, over its rating of 512");
  EXPECT_EQ(overload_event_text({OverloadEvent::Kind::Failed, "panel", 70, 0, 0}),
            "failed: the conductor on `panel` was destroyed at phase 70");

  // Fifty years halve the panel's ratings from 64 and 8 to 32 and 4 and double the cost per
  // command from 120 to 240. The 100 hours become its starting load, and an unknown climate name
  // neither speeds nor slows this.
  Vintage v;
  v.years = 50;
  v.hours = 100;
  v.climate = "anything";
  const OverloadSchema aged = vintage_schema(v);
  EXPECT_EQ(*schema_ratings(aged, "panel"), (std::pair<std::uint64_t, std::uint64_t>{32, 4}));
  EXPECT_EQ(schema_costs(aged, "panel").second, 240u);
  EXPECT_EQ(aged.initial_load.at("panel"), 100u);
  // Ages and hours past what a count holds saturate: the costs and the load are the largest count.
  const struct {
    // 18446744073709549568 is 2^64 - 2048, the largest double below 2^64, so the last row must
    // pass through exactly. UINT64_MAX itself has no double: it rounds up to 2^64, and converting
    // that or anything larger to a 64-bit count is undefined in C++, hence the need to saturate
    // first.
    double years, hours;
    std::uint64_t cost, load;
  } extremes[] = {
      {1e300, 1e300, UINT64_MAX, UINT64_MAX},
      {INFINITY, INFINITY, UINT64_MAX, UINT64_MAX},
      {1e20, 1e30, UINT64_MAX, UINT64_MAX},
      {0.0, 18446744073709549568.0, 120, 18446744073709549568u},
  };
  for (const auto& x : extremes) {
    v.years = x.years;
    v.hours = x.hours;
    const OverloadSchema old = vintage_schema(v);
    for (std::string_view c : {"panel", "patch", "play", "vintage", "meters"})
      EXPECT_EQ(schema_costs(old, c).second, x.cost) << x.years << " " << c;
    EXPECT_EQ(old.initial_load.at("panel"), x.load) << x.hours;
  }
}

// Hours past what a count holds preload the panel with the largest count; later commands keep it there.
TEST(Overload, APanelPreloadedPastWhatACountHoldsStaysOverheated) {
  Vintage v;
  v.hours = 1e300;
  OverloadState st = overload_prepare(vintage_schema(v));
  // Adding one command to a load of UINT64_MAX in plain unsigned arithmetic would wrap to 0, under
  // the rating of 64, and the panel would look cool again. Kind 1 on both commands shows it does
  // not.
  EXPECT_EQ(overload_admit(st, {"sequence.set", "panel", 3, 0}).kind, 1);
  EXPECT_EQ(overload_admit(st, {"panel.set", "panel", 4, 0}).kind, 1);
  EXPECT_EQ(channel_reports(st)[0].load, UINT64_MAX);
  EXPECT_EQ(overload_event_text(overload_events(st)[0]),
            "overheat: `panel` had taken 18446744073709551615 at phase 3, over its rating of 64");
}

// The panel fails after 8,334 commands past its rating of 64 at 120 life each.
TEST(Overload, PanelFailsAfterItsLife) {
  OverloadState st = overload_prepare(engine_channel_budgets());
  // Phases start at 0, so the first 64 commands, phases 0 to 63, only bring the load up to the
  // rating and cost nothing.
  for (std::uint64_t i = 0; i < 64 + 8334; ++i) overload_admit(st, {"panel.set", "panel", i, 0});
  const auto reports = channel_reports(st);
  // After 8,333 costly commands 1,000,000 - 999,960 = 40 of life is left. The next one costs 120,
  // and the remainder stops at 0 instead of going to -80.
  EXPECT_EQ(reports[0].remaining, 0);
  // The failing command is the 8,398th, which has phase 8397 because phases count from 0.
  EXPECT_EQ(*reports[0].failed_at, 64u + 8333u);
}

// Builds a model from three journal entries: a command, an undo of the same type by another
// sender, and a type that has no route.
TEST(ElectricModel, ItemsWearAndFindings) {
  const RouteTable routes = engine_command_routes();
  std::vector<state::SealedCommand> journal;
  const auto add = [&](std::string type, std::string who, std::uint64_t seq) {
    state::SealedCommand c;
    c.command.type = std::move(type);
    c.command.participant.id = std::move(who);
    c.command.payload = nlohmann::json::object();
    c.seq = seq;
    journal.push_back(c);
  };
  add("panel.set", "host", 0);
  add("panel.set#undo", "hand", 1);
  add("knob.twist", "host", 2);
  const std::vector<state::CommandSpec> specs = {{"panel.set", true, false}};
  const ElectricModel m = electric_model_build(routes, specs, journal);
  ASSERT_EQ(m.items.size(), 3u);
  // The "#undo" suffix is dropped from the type, so the undo is routed and worn like the command
  // it reverses, and the journal flag marks the difference.
  EXPECT_EQ(m.items[1].type, "panel.set");
  EXPECT_EQ(m.items[1].op, 0);
  EXPECT_TRUE(m.items[1].journal);
  EXPECT_EQ(m.items[2].channel, "unwired");
  const ChannelWear panel = wear_of(m, "panel");
  EXPECT_EQ(panel.commands, 2u);
  // Both commands load the panel, but only the undo counts as a journal record.
  EXPECT_EQ(panel.journal_records, 1u);
  EXPECT_EQ(wear_of(m, "unwired").commands, 1u);
  EXPECT_EQ(wear_of(m, "meters").commands, 0u);
  // A channel without traffic still gives a record that carries its name, so callers need not test
  // for absence.
  EXPECT_EQ(wear_of(m, "meters").channel, "meters");
  // The unwired knob.twist has an item and a wear count but no outcome, which leaves two of the
  // three.
  EXPECT_EQ(overload_run(engine_channel_budgets(), m).outcomes.size(), 2u);
  // Participants in the finding are sorted by name, so "hand" comes before "host" although host
  // sent first.
  bool shared = false;
  for (const ModelFinding& f : m.findings)
    if (f.kind == ModelFinding::Kind::SharedCommand) shared = f.participants == std::vector<std::string>{"hand", "host"};
  EXPECT_TRUE(shared);
}

// Before any command has been journaled the model still knows every declared channel: each one is idle,
// at full health and with an empty wear record, so the ageing report has a row for it.
TEST(ElectricModel, AnEmptyJournalLeavesEveryChannelIdleAtFullHealth) {
  const RouteTable routes = engine_command_routes();
  const OverloadSchema schema = engine_channel_budgets();
  const std::vector<state::CommandSpec> specs = {{"panel.set", true, false}};
  const ElectricModel m = electric_model_build(routes, specs, {});
  EXPECT_TRUE(m.items.empty());
  EXPECT_TRUE(m.participants.empty());
  // These findings stand in the order the schema declares its channels, unlike the wear records
  // further down, and comparing vectors checks that order too.
  std::vector<ModelFinding> idle;
  for (const char* c : {"panel", "patch", "play", "vintage", "meters"})
    idle.push_back({ModelFinding::Kind::IdleChannel, c, {}, {}, {}});
  EXPECT_EQ(m.findings, idle);

  const OverloadResult r = overload_run(schema, m);
  EXPECT_TRUE(r.outcomes.empty());
  EXPECT_TRUE(r.events.empty());
  ASSERT_EQ(r.reports.size(), schema.channels.size());
  for (std::size_t i = 0; i < r.reports.size(); ++i) {
    // Only the name and the two ratings are filled in. The comparison therefore demands that each
    // remaining field of the report still has its default.
    ChannelReport fresh;
    fresh.name = schema.channels[i];
    const auto [load_rating, surge_rating] = *schema_ratings(schema, fresh.name);
    fresh.load_rating = load_rating;
    fresh.surge_rating = surge_rating;
    EXPECT_EQ(r.reports[i], fresh) << fresh.name;
  }

  // By channel name, each with no sequence numbers, zero counts and empty maps.
  std::vector<ChannelWear> empty;
  for (const char* c : {"meters", "panel", "patch", "play", "vintage"}) empty.emplace_back().channel = c;
  EXPECT_EQ(wear(m), empty);
  // "unwired" is not among the records of wear(m), yet asking for it by name returns an empty
  // record instead of failing.
  EXPECT_EQ(wear_of(m, "unwired"), (ChannelWear{{}, {}, "unwired", 0, 0, {}, {}}));
}

// Sequence numbers can repeat (a journal put together from several sources), and the order the items
// are admitted in decides which command tips a channel over, so ties keep the order they were journaled
// in. The long runs are past the size below which a plain sort happens to keep ties anyway.
TEST(ElectricModel, ItemsWithEqualSequenceNumbersKeepTheirJournalOrder) {
  const struct {
    const char* what;
    // In the second case seqs {2, 1, 2, 1, 0} gives positions {4, 1, 3, 0, 2}: the 0 first, then
    // both 1s as journaled, then both 2s. The long run needs round brackets, since braces would
    // make a list of the two numbers 24 and 3.
    std::vector<std::uint64_t> seqs;   // of the journal entries, in journal order
    std::vector<std::size_t> order;    // the entries' journal positions in item order
  } cases[] = {
      {"all at one number", {5, 5, 5}, {0, 1, 2}},
      {"ties behind an earlier number", {2, 1, 2, 1, 0}, {4, 1, 3, 0, 2}},
      {"a long run at one number", std::vector<std::uint64_t>(24, 3),
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
      {"two long interleaved runs", {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0},
       {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}},
  };
  const RouteTable routes = engine_command_routes();
  for (const auto& c : cases) {
    // Each entry's sender names its journal position.
    std::vector<state::SealedCommand> journal;
    for (std::size_t i = 0; i < c.seqs.size(); ++i) {
      state::SealedCommand e;
      e.command.type = "panel.set";
      e.command.participant.id = "p" + std::to_string(i);
      e.command.payload = nlohmann::json::object();
      e.seq = c.seqs[i];
      journal.push_back(e);
    }
    const ElectricModel m = electric_model_build(routes, {}, journal);
    std::vector<std::string> want;
    for (std::size_t i : c.order) want.push_back("p" + std::to_string(i));
    std::vector<std::string> items, admitted;
    for (const CommandItem& i : m.items) items.push_back(i.participant);
    // Looping over a member of the returned temporary is valid because the range reference keeps
    // the whole result alive until the loop ends.
    for (const AdmitRecord& a : overload_run(engine_channel_budgets(), m).outcomes) admitted.push_back(a.participant);
    EXPECT_EQ(items, want) << c.what;
    EXPECT_EQ(admitted, want) << c.what;
  }
}

// The ledger folded as the bounded journal grows gives what a replay of the whole journal gives.
TEST(ElectricLedger, EqualsAFullReplayOnALongRandomRun) {
  // The variable replaces the default length. Text that is not a number reads as 0, and a run too
  // short to evict anything from the bounded journal fails the evicted_count check below.
  const char* env = std::getenv("VESK_LONG_RUN");
  const int n = env ? std::atoi(env) : 15000;  // past the ledger's head of 9,000 panel commands
  Engine bounded = engine_from_embedded_documents().value();
  Engine full = engine_from_embedded_documents().value();
  full.instance.store.store.set_history_bound({});  // keeps everything
  // The store's history bound and the engine's own journal bound are separate settings, and both
  // are lifted so that the replay has the whole run.
  full.instance.store.bounds.journal = state::HistoryBound::kUnbounded;
  std::mt19937 rng(58);
  const char* keys[] = {"a_osc1_wave", "a_osc2_wave"};
  const state::Participant who[] = {host_participant(), {state::ParticipantKind::User, "export"}};
  for (int i = 0; i < n; ++i) {
    std::string text;
    // Half the draws are panel.set. An earlier test admits sequence.set on the panel too; with it,
    // four draws in six load that channel, about 10,000 of 15,000.
    switch (rng() % 6) {
      case 0: case 1: case 2:
        text = std::string(R"({"type":"panel.set","payload":{"key":")") + keys[rng() % 2] + R"(","value":)" +
               std::to_string(rng() % 7) + "}}";
        break;
      // Notes 128 to 139 are outside the MIDI range, so some commands are refused and both engines
      // must leave them out alike.
      case 3: text = R"({"type":"note.on","payload":{"note":)" + std::to_string(rng() % 140) + "}}"; break;
      case 4: text = R"({"type":"sequence.set","payload":{"steps":[]}})"; break;
      default: text = R"({"type":"patch.connect","payload":{"from":"a","to":"b"}})"; break;
    }
    const state::Participant& p = who[rng() % 2];
    (void)apply_command_json(bounded, text, p);
    (void)apply_command_json(full, text, p);
    // The vintage changes halfway, after thousands of commands were already folded. The ledger
    // must still agree with a replay that applies the final vintage from the first command on.
    if (i == n / 2) {
      const std::string vintage = R"({"type":"vintage.set","payload":{"years":40,"hours":12}})";
      (void)apply_command_json(bounded, vintage, host_participant());
      (void)apply_command_json(full, vintage, host_participant());
    }
  }
  const EngineStore& es = full.instance.store;
  ASSERT_EQ(es.store.evicted_count(), 0u);
  // Without evictions the bounded journal would still hold the whole run and the comparison would
  // prove nothing about folding.
  EXPECT_GT(bounded.instance.store.store.evicted_count(), 0u);
  const std::vector<state::SealedCommand> journal(es.store.journal().begin(), es.store.journal().end());
  const ElectricModel model = electric_model_build(es.routes, es.commands, journal);
  const OverloadSchema schema = vintage_schema(es.store.state().vintage);
  const OverloadResult replay = overload_run(schema, model);
  const LedgerOverload folded = ledger_overload(schema, bounded.instance.store.ledger);
  EXPECT_EQ(folded.reports, replay.reports);
  ASSERT_EQ(folded.events.size(), replay.events.size());
  for (std::size_t i = 0; i < replay.events.size(); ++i)
    EXPECT_EQ(overload_event_text(folded.events[i]), overload_event_text(replay.events[i]));
  for (const ChannelReport& r : replay.reports)
    EXPECT_EQ(folded.admitted.at(r.name), channel_outcomes(replay, r.name).size());
  for (const ChannelWear& w : wear(model)) EXPECT_EQ(ledger_wear_of(bounded.instance.store.ledger, w.channel), w) << w.channel;
  // And the classifier reads the same from both.
  const AgeingReport a = classify_modules(bounded.instance);
  const AgeingReport b = classify_modules(full.instance);
  EXPECT_EQ(a.panel_commands, b.panel_commands);
  EXPECT_EQ(a.control_trims, b.control_trims);
  ASSERT_EQ(a.channel_health.size(), b.channel_health.size());
  for (std::size_t i = 0; i < a.channel_health.size(); ++i) {
    EXPECT_EQ(a.channel_health[i].messages, b.channel_health[i].messages);
    EXPECT_EQ(a.channel_health[i].commands, b.channel_health[i].commands);
    EXPECT_EQ(a.channel_health[i].remaining, b.channel_health[i].remaining);
  }
}

TEST(ClassifyModules, ProductAgesThroughNominalPartsAndWear) {
  Engine e = engine_from_embedded_documents().value();
  const AgeingReport fresh = classify_modules(e.instance);
  EXPECT_TRUE(fresh.control_trims.empty());
  EXPECT_FALSE(fresh.vintage.has_value());
  EXPECT_EQ(fresh.channel_health.size(), 5u);
  EXPECT_EQ(fresh.control_wear.size(), e.instance.controls.size());
  // Setting the same value again still counts as wear, so one control collects 150 moves.
  for (int i = 0; i < 150; ++i)
    (void)apply_command_json(e, R"({"type":"panel.set","payload":{"key":"a_osc1_wave","value":3}})", host_participant());
  (void)apply_command_json(e, R"({"type":"vintage.set","payload":{"years":0,"hours":25}})", host_participant());
  const AgeingReport worn = classify_modules(e.instance);
  const ControlCorrection& c = worn.control_trims.at("a_osc1_wave");
  EXPECT_DOUBLE_EQ(c.scale, 0.95);
  EXPECT_DOUBLE_EQ(c.offset, -0.02);
  // The vintage.set is not a panel command, so the count stays at 150.
  EXPECT_EQ(worn.panel_commands, 150u);
  EXPECT_EQ(worn.channel_health[0].name, "panel");
  // 150 commands on a panel rated 64 (25 preloaded): every one past the rating costs 120 of 1,000,000.
  EXPECT_EQ(worn.channel_health[0].messages.back(), "overheat: `panel` had taken 175 at phase 149, over its rating of 64");
}

}  // namespace
}  // namespace vesk::engine
