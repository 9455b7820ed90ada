// A seeded random probe of the generic state store beside a small model written from its
// description: dispatch (unknown types, reserved syntax, held-back commands, refusals, missing
// reducers), undo, redo and compaction, compared after every operation: state, journal (types,
// sequence numbers, record ids and payloads), both stacks, the sequencer and the sink's last number.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/state_store.h"
#include "test_doc.h"
#include "probe_rounds.h"

namespace vesk::state::testing {
namespace {

// The model.

struct MEntry {          // a sealed command as the model keeps it
  std::string type;
  std::uint64_t seq = 0;
  Ulid id;
  std::uint64_t ts = 0;
  nlohmann::json payload;
  bool is_record = false;  // an undo or redo record
  int op = 0;              // 1 undo, 2 redo (records only)
  Ulid of;                 // records only
};

// Returns small integer codes that run_seed maps to the store's outcomes. The order of steps
// inside each operation matters, because the moment at which counter advances and the journal
// length is read decides the expected sequence numbers and record ids.
struct Model {
  std::map<std::string, long> values;
  long pings = 0;
  std::vector<MEntry> journal, undo, redo;
  std::uint64_t counter = 0;
  // Empty until the first command is applied. A dispatch that the reducer refuses takes a number
  // but leaves this unchanged, so it can lag behind counter - 1.
  std::optional<std::uint64_t> sink_last;
  // the register: type -> reversible, requires_human, has reducer, reducer kind (0 set, 1 ping)
  struct Spec { bool reversible, human, has_reducer; int kind; };
  // The probe also sends doc.unknown and doc.set#undo, which are absent here and so end as
  // unknown; odd#redo is present, so it gets past the lookup and can end as reserved.
  std::map<std::string, Spec> reg{{"doc.set", {true, false, true, 0}},
                                  {"doc.ping", {false, false, true, 1}},
                                  {"doc.bless", {true, true, true, 0}},
                                  {"doc.orphan", {true, false, false, 0}},
                                  {"odd#redo", {true, false, true, 0}}};

  bool set_apply(const nlohmann::json& p) {
    if (p.contains("refuse")) return false;
    values[p.at("key").get<std::string>()] = p.at("value").get<long>();
    return true;
  }
  bool set_revert(const nlohmann::json& p) {
    if (p.contains("refuse_revert")) return false;
    const std::string key = p.at("key").get<std::string>();
    // Without prev the key is erased even if it held a value before: with a = 4, setting a to 9
    // without prev and then undoing leaves no a.
    if (p.contains("prev")) values[key] = p.at("prev").get<long>();
    else values.erase(key);
    return true;
  }
  bool run(int kind, bool forward, const nlohmann::json& p) {
    if (kind == 1) { pings += forward ? 1 : -1; return true; }
    return forward ? set_apply(p) : set_revert(p);
  }
  static bool reserved(const std::string& type, const nlohmann::json& p) {
    // The suffix is five characters long, and the strict > means a bare #undo is not reserved.
    auto ends = [&](const char* s) { return type.size() > 5 && type.compare(type.size() - 5, 5, s) == 0; };
    return ends("#undo") || ends("#redo") || (p.is_object() && p.contains("_yoln_journal"));
  }
  // 0 applied, 1 awaiting, 2 unknown, 3 reserved, 4 no reducer, 5 refused
  int dispatch(const std::string& type, bool ai, const Ulid& id, std::uint64_t ts,
               const nlohmann::json& p, std::uint64_t* seq_out) {
    auto it = reg.find(type);
    if (it == reg.end()) return 2;
    // The check for a person comes before the one for reserved syntax, so an Ai's doc.bless with
    // the reserved key is held back with code 1, not rejected with 3. Swapping the two lines would
    // change that.
    if (ai && it->second.human) return 1;
    if (reserved(type, p)) return 3;
    // The number is taken before the reducer is looked up or run, so codes 4 and 5 leave a gap:
    // after seq 8 is refused, the next applied command gets 9. Codes 1 to 3 return earlier and
    // take none.
    const std::uint64_t seq = counter++;
    if (!it->second.has_reducer) return 4;
    if (!run(it->second.kind, true, p)) return 5;
    MEntry e{type, seq, id, ts, p, false, 0, {}};
    journal.push_back(e);
    // A non-reversible command leaves both stacks alone, so a doc.ping between an undo and a redo
    // does not lose the redo.
    if (it->second.reversible) { undo.push_back(e); redo.clear(); }
    sink_last = seq;
    *seq_out = seq;
    return 0;
  }
  // 0 ok, 1 empty, 2 reducer failed
  int step(bool is_undo) {
    auto& src = is_undo ? undo : redo;
    auto& dst = is_undo ? redo : undo;
    if (src.empty()) return 1;
    MEntry e = src.back();
    // The entry leaves its stack before the reducer runs. On failure it is gone from both stacks,
    // with no record and no number used.
    src.pop_back();
    const Spec& s = reg.at(e.type);
    if (!run(s.kind, !is_undo, e.payload)) return 2;
    MEntry rec;
    rec.type = e.type + (is_undo ? "#undo" : "#redo");
    rec.is_record = true;
    rec.op = is_undo ? 1 : 2;
    rec.of = e.id;
    rec.ts = e.ts;
    // Read before the record is pushed, so the length does not count the record itself.
    const std::uint64_t n = journal.size();
    rec.id.lo = e.id.lo ^ (n << 40) ^ static_cast<std::uint64_t>(rec.op);
    // The time comes from ts, not from the original id. lo has room for the low 24 bits of n from
    // bit 40 up; the next 16 bits go into the low part of hi, so n = 2^24 flips bit 0 of hi.
    rec.id.hi = ((e.ts & 0xFFFFFFFFFFFFull) << 16) | ((e.id.hi & 0xFFFF) ^ ((n >> 24) & 0xFFFF));
    rec.seq = counter++;
    journal.push_back(rec);
    sink_last = rec.seq;
    // The original entry moves across, not the record, so a later step runs the reducer with the
    // original payload.
    dst.push_back(e);
    return 0;
  }
  std::uint64_t compact(const Ulid& id, std::uint64_t ts, const nlohmann::json& p) {
    std::uint64_t keep = 0;
    // The kept number is that of the newest row, else the sink's, else 0. counter is not touched,
    // so the next dispatch carries on after the old history; on an unused store the compacted row
    // and the first command both get 0.
    if (!journal.empty()) keep = journal.back().seq;
    else if (sink_last) keep = *sink_last;
    journal.clear();
    journal.push_back(MEntry{"state.replace", keep, id, ts, p, false, 0, {}});
    undo.clear();
    redo.clear();
    sink_last = keep;
    return keep;
  }
};

// The comparison.

void expect_same_entry(const SealedCommand& got, const MEntry& want, const std::string& where) {
  ASSERT_EQ(got.seq, want.seq) << where;
  ASSERT_EQ(got.command.type, want.type) << where;
  if (!want.is_record) {
    ASSERT_TRUE(got.command.id == want.id) << where;
    ASSERT_EQ(*got.command.payload, want.payload) << where;
    return;
  }
  const nlohmann::json payload = {
      {"_yoln_journal", {{"of", ulid_text(want.of)}, {"op", want.op == 1 ? "undo" : "redo"}}}};
  ASSERT_EQ(*got.command.payload, payload) << where;
  ASSERT_EQ(got.command.caused_by, std::optional<std::string>(ulid_text(want.of))) << where;
  ASSERT_EQ(got.command.ts, want.ts) << where;
  ASSERT_FALSE(got.command.reversible) << where;
  ASSERT_EQ(got.command.id.hi, want.id.hi) << where << " record id high half";
  ASSERT_EQ(got.command.id.lo, want.id.lo) << where << " record id low half";
}

// A failed ASSERT in expect_same_entry ends just that call, so the loops go on, and run_seed
// notices the failure through ASSERT_NO_FATAL_FAILURE. The size checks stand before the loops
// because they leave this function before an index could run past the shorter list.
void expect_same(const DocStore& store, const Model& m, const std::string& where) {
  ASSERT_EQ(store.state().values, m.values) << where;
  ASSERT_EQ(store.state().pings, m.pings) << where;
  ASSERT_EQ(store.journal().size(), m.journal.size()) << where;
  for (std::size_t i = 0; i < m.journal.size(); ++i)
    expect_same_entry(store.journal()[i], m.journal[i], where + " journal " + std::to_string(i));
  ASSERT_EQ(store.undo_stack().size(), m.undo.size()) << where;
  for (std::size_t i = 0; i < m.undo.size(); ++i)
    expect_same_entry(store.undo_stack()[i], m.undo[i], where + " undo " + std::to_string(i));
  ASSERT_EQ(store.redo_stack().size(), m.redo.size()) << where;
  for (std::size_t i = 0; i < m.redo.size(); ++i)
    expect_same_entry(store.redo_stack()[i], m.redo[i], where + " redo " + std::to_string(i));
  ASSERT_EQ(store.sink().last_seq(), m.sink_last) << where;
}

// The probe.

void run_seed(std::uint64_t seed, int ops) {
  // One generator feeds the choices below, so a failure is traced by its seed and step; adding or
  // removing a draw changes the operations that follow.
  std::mt19937_64 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  DocStore store;
  register_doc_commands(store);
  store.register_command({"odd#redo", true, false});
  store.register_reducer("odd#redo", std::make_unique<SetReducer>());
  int listened = 0;
  store.add_listener([&](const DocStore&) { ++listened; });
  Model m;
  int want_listened = 0;
  const char* keys[] = {"a", "b", "c"};
  std::vector<std::string> log;
  for (int step = 0; step < ops; ++step) {
    const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
    // Of the 20 values, 0 to 12 dispatch, 13 to 15 undo, 16 to 18 redo and 19 compacts.
    const int what = pick(20);
    if (what < 13) {
      static const char* types[] = {"doc.set", "doc.set", "doc.set", "doc.ping", "doc.bless",
                                    "doc.orphan", "doc.unknown", "doc.set#undo", "odd#redo"};
      const std::string type = types[pick(9)];
      nlohmann::json p = {{"key", keys[pick(3)]}, {"value", pick(100)}};
      if (pick(2) == 0) p["prev"] = pick(100);
      if (pick(10) == 0) p["refuse"] = true;
      if (pick(8) == 0) p["refuse_revert"] = true;
      if (pick(15) == 0) p["_yoln_journal"] = nullptr;
      const bool ai = pick(4) == 0;
      const std::uint64_t ts = 1'700'000'000'000ull + rng() % 100000;
      // The id's time may run up to 2 ms ahead of ts, so a record id built from the wrong one of
      // the two would show up.
      const Ulid id = ulid_from_parts(ts + pick(3), static_cast<std::uint16_t>(rng()), rng());
      Command c;
      c.id = id;
      c.type = type;
      c.participant = {ai ? ParticipantKind::Ai : ParticipantKind::User, "p"};
      c.ts = ts;
      c.reversible = pick(2) == 0;  // carried along unread
      c.payload = p;
      // c is moved into dispatch, so this copy is what a held-back command is compared with.
      const Command sent = c;
      log.push_back("dispatch " + type + (ai ? " ai " : " user ") + p.dump());
      std::uint64_t mseq = 0;
      const int want = m.dispatch(type, ai, id, ts, p, &mseq);
      const StoreOutcome got = store.dispatch(std::move(c));
      if (want == 0) {
        ++want_listened;
        ASSERT_TRUE(std::holds_alternative<Applied>(got)) << where;
        ASSERT_EQ(std::get<Applied>(got).sealed.seq, mseq) << where;
      } else if (want == 1) {
        ASSERT_TRUE(std::holds_alternative<AwaitingConfirmation>(got)) << where;
        ASSERT_TRUE(std::get<AwaitingConfirmation>(got).command == sent) << where;
      } else {
        ASSERT_TRUE(std::holds_alternative<Rejected>(got)) << where << " want " << want;
        const JournalError& e = std::get<Rejected>(got).error;
        const JournalError::Kind kinds[] = {JournalError::Kind::UnknownCommandType,
                                            JournalError::Kind::ReservedJournalSyntax,
                                            JournalError::Kind::NoReducerRegistered,
                                            JournalError::Kind::ReducerRefused};
        // The kinds line up with codes 2 to 5: a refusal by the reducer, code 5, is index 3.
        ASSERT_EQ(static_cast<int>(e.kind), static_cast<int>(kinds[want - 2])) << where;
        ASSERT_EQ(e.type, type) << where;
        if (want == 5) { ASSERT_EQ(e.reason, "reducer failed: value refused") << where; }
      }
    } else if (what < 16) {
      log.push_back("undo");
      const int want = m.step(true);
      const Status s = store.step_back();
      ASSERT_EQ(static_cast<bool>(s), want == 0) << where;
      if (want == 0) ++want_listened;
      if (want == 1) { ASSERT_EQ(s.error(), "no command in undo stack") << where; }
      if (want == 2) { ASSERT_EQ(s.error(), "reducer error: reducer failed: cannot go back") << where; }
    } else if (what < 19) {
      log.push_back("redo");
      const int want = m.step(false);
      const Status s = store.step_forward();
      ASSERT_EQ(static_cast<bool>(s), want == 0) << where;
      if (want == 0) ++want_listened;
      if (want == 1) { ASSERT_EQ(s.error(), "no command in redo stack") << where; }
      if (want == 2) { ASSERT_EQ(s.error(), "reducer error: reducer failed: value refused") << where; }
    } else {
      log.push_back("compact");
      const std::uint64_t ts = 1'700'000'100'000ull;
      const Ulid id = ulid_from_parts(ts, 7, rng());
      const nlohmann::json p = {{"state", pick(1000)}};
      const std::uint64_t want = m.compact(id, ts, p);
      Command c;
      c.id = id;
      c.type = "state.replace";
      c.ts = ts;
      c.payload = p;
      const Result<std::uint64_t> got = store.compact(std::move(c));
      ASSERT_TRUE(static_cast<bool>(got)) << where;
      ASSERT_EQ(*got, want) << where;
    }
    // Listeners are expected to run after an applied dispatch, undo or redo; held-back, rejected
    // and failed operations and compactions add nothing.
    ASSERT_EQ(listened, want_listened) << where;
    // The streamed lambda runs just when the comparison fails, so steps that agree do not pay for
    // joining the log.
    ASSERT_NO_FATAL_FAILURE(expect_same(store, m, where)) << [&] {
      std::string s;
      for (const auto& l : log) s += "\n  " + l;
      return s;
    }();
  }
}

TEST(StateStoreModelProbe, RandomOperationsAgreeWithTheModel) {
  const int rounds = vesk::test::probe_rounds("VESK_STATE_STORE_PROBE_ROUNDS");
  for (std::uint64_t seed : vesk::test::probe_seeds({1, 2, 3, 0x5eed, 0xC0FFEE})) {
    for (int r = 0; r < rounds; ++r) {
      // Rounds get seeds 1000003 apart: seed 2 with r = 3 runs as 3000011.
      ASSERT_NO_FATAL_FAILURE(run_seed(seed + static_cast<std::uint64_t>(r) * 1000003ull, 3000));
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace vesk::state::testing
