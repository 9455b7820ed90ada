#pragma once
// A small state for exercising the generic store: named integer values, with reducers that set a
// value (reversible), count a ping (not reversible) and refuse on request.

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "state/state_store.h"

namespace vesk::state::testing {

struct TestDoc {
  std::map<std::string, long> values;
  long pings = 0;
  friend bool operator==(const TestDoc&, const TestDoc&) = default;
};

using DocStore = StateStore<TestDoc>;

// doc.set {key, value, prev?}: sets key to value; revert restores prev or removes key.
// A payload with "refuse" fails apply; one with "refuse_revert" fails revert.
class SetReducer final : public Reducer<TestDoc> {
 public:
  Status apply(TestDoc& doc, const SealedCommand& c) override {
    const nlohmann::json& p = c.command.payload;
    if (p.contains("refuse")) return fail("value refused");
    doc.values[p.at("key").get<std::string>()] = p.at("value").get<long>();
    return {};
  }
  Status revert(TestDoc& doc, const SealedCommand& c) override {
    const nlohmann::json& p = c.command.payload;
    if (p.contains("refuse_revert")) return fail("cannot go back");
    const std::string key = p.at("key").get<std::string>();
    if (p.contains("prev")) doc.values[key] = p.at("prev").get<long>();
    else doc.values.erase(key);
    return {};
  }
};

class PingReducer final : public Reducer<TestDoc> {
 public:
  Status apply(TestDoc& doc, const SealedCommand&) override {
    ++doc.pings;
    return {};
  }
  Status revert(TestDoc& doc, const SealedCommand&) override {
    --doc.pings;
    return {};
  }
};

// A store with doc.set (reversible), doc.ping (not reversible), doc.bless (reversible, needs a
// person, same reducer as doc.set) and doc.orphan (registered, no reducer).
inline void register_doc_commands(DocStore& store) {
  store.register_command({"doc.set", true, false});
  store.register_command({"doc.ping", false, false});
  store.register_command({"doc.bless", true, true});
  store.register_command({"doc.orphan", true, false});
  store.register_reducer("doc.set", std::make_unique<SetReducer>());
  store.register_reducer("doc.ping", std::make_unique<PingReducer>());
  store.register_reducer("doc.bless", std::make_unique<SetReducer>());
}

inline Command make_command(std::string type, nlohmann::json payload,
                            Participant who = {ParticipantKind::User, "tester"}) {
  Command c;
  c.id = ulid_from_parts(1'700'000'000'000ull, 0x1234, 0x0123456789ABCDEFull);
  c.type = std::move(type);
  c.participant = std::move(who);
  c.ts = 1'700'000'000'000ull;
  c.payload = std::move(payload);
  return c;
}

inline Command set_command(const std::string& key, long value) {
  return make_command("doc.set", {{"key", key}, {"value", value}});
}

}  // namespace vesk::state::testing
