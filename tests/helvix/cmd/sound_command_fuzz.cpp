// Feeds mutated edit command requests to the command table: text mutations of a request, and
// mutations of its parsed value (members dropped, replaced by odd values, nested deep). Any crash,
// hang or sanitizer report is a fault; so is a refused command that changed the Sound, a row that
// apply made and redo cannot play, and an accepted edit whose undo does not give the Sound back
// byte for byte. Damaged change rows are played too: refused or played, never a crash.
// Usage: sound_command_fuzz [iterations [seed]] (default 2000, or VESK_CMD_FUZZ_ITERATIONS; seed
// 0). The long run is a million under the sanitizer build, split into shards of different seeds
// run side by side. The slowest request is reported, so that one that runs away shows.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "command_fixture.h"
#include "helvix/model/command_error.h"
#include "command_requests.h"
#include "random_sound.h"

namespace {

using namespace vesk::helvix;
using namespace vesk::helvix::testing;

const char* const kFragments[] = {"null", "-1", "1e308", "-0", "4294967296", "9e15", "1.5", "\"\"", "[]", "{}", "[[[[[[[[",
                                  "\"a.f1.cut\"", "\"lfo.1.pt2y\"", "true", "\"\\u0000\"", "\xff", "\"mod.64.amount\"",
                                  "\"sha256:\"", "18446744073709551615", "-9223372036854775808", ",", ":", "\"", "}", "]"};

json odd_value(CommandRequests& random) {
  switch (random.pick(14)) {
    case 0: return nullptr;
    case 1: return random.chance(0.5);
    case 2: return -1;
    case 3: return 4294967296ULL;
    case 4: return 18446744073709551615ULL;
    case 5: return -9223372036854775807LL - 1;
    case 6: return 1e308;
    case 7: return 0.5;
    case 8: return "";
    case 9: return std::string(300, 'x');
    case 10: return json::array();
    case 11: return json::object();
    case 12: {
      json deep = 1;
      for (int i = 0, n = random.pick(120); i < n; ++i) deep = json::array({deep});
      return deep;
    }
    default: return "a.f1.cut";
  }
}

// Replaces, drops or adds one member somewhere in the value.
void mutate_value(json& value, CommandRequests& random) {
  json* at = &value;
  for (int depth = 0; depth < 4 && at->is_structured() && !at->empty() && random.chance(0.6); ++depth) {
    const auto n = static_cast<int>(at->size());
    auto it = at->begin();
    std::advance(it, random.pick(n));
    at = &*it;
  }
  if (at->is_object() && random.chance(0.5)) {
    if (!at->empty() && random.chance(0.5)) {
      auto it = at->begin();
      std::advance(it, random.pick(static_cast<int>(at->size())));
      at->erase(it);
    } else {
      static const char* const kKeys[] = {"slot", "src", "dst", "amount", "n", "base", "morph", "corners", "prev", "ext", "value",
                                          "owner", "lane", "layer", "scope", "record", "id", "hash", "target", "on", "keys"};
      (*at)[kKeys[random.pick(static_cast<int>(std::size(kKeys)))]] = odd_value(random);
    }
    return;
  }
  *at = odd_value(random);
}

std::string mutate_text(std::string text, CommandRequests& random) {
  for (int e = 0, edits = 1 + random.pick(4); e < edits && !text.empty(); ++e) {
    const auto at = static_cast<std::size_t>(random.pick(static_cast<int>(text.size())));
    switch (random.pick(5)) {
      case 0: text.erase(at, 1 + static_cast<std::size_t>(random.pick(8))); break;
      case 1: text.insert(at, kFragments[random.pick(static_cast<int>(std::size(kFragments)))]); break;
      case 2: text[at] = static_cast<char>(random.pick(256)); break;
      case 3: text.insert(at, text.substr(at, static_cast<std::size_t>(random.pick(40)))); break;
      default: text.resize(at); break;
    }
  }
  return text;
}

SoundRecord fresh_sound(RandomSound& documents, CommandRequests& random) {
  json doc = documents.make(1 + documents.pick(3));
  if (random.chance(0.3)) doc["locks"] = json{{"keys", {"a.f1.cut"}}, {"routes", random.chance(0.2)}};
  if (random.chance(0.3)) doc["maps"] = json::array({json{{"cc", 7}, {"key", "a.f1.res"}}});
  if (random.chance(0.2)) doc["slot"] = random.chance(0.5) ? json("B") : json(3);
  return sound_from(std::move(doc));
}

// A refusal's kind must be one of the nine, with its own code, and carry a message.
bool well_formed(const CommandError& e) {
  namespace k = command_error_kind;
  static const std::pair<std::string_view, std::int32_t> kKinds[] = {
      {k::kInvalidParams, k::kInvalidParamsCode}, {k::kNotADestination, k::kInvalidParamsCode},
      {k::kUnknownDestination, k::kInvalidParamsCode}, {k::kUnknownSource, k::kInvalidParamsCode},
      {k::kWrongKind, k::kWrongKindCode}, {k::kLimit, k::kLimitCode}, {k::kTaken, k::kTakenCode},
      {k::kNotFound, k::kNotFoundCode}, {k::kUnreadable, k::kUnreadableCode}};
  if (e.message.empty()) return false;
  for (const auto& [kind, code] : kKinds) {
    if (e.kind == kind) return e.code == code;
  }
  return false;
}

int fail(const char* what, const std::string& name, const std::string& params) {
  std::fprintf(stderr, "%s: %s %s\n", what, name.c_str(), params.substr(0, 2000).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  long iterations = 2000;
  if (const char* env = std::getenv("VESK_CMD_FUZZ_ITERATIONS")) iterations = std::atol(env);
  // Arguments that are no numbers (the test runner's flags) leave the defaults.
  const auto numeric = [&](int i) { return argc > i && argv[i][0] >= '0' && argv[i][0] <= '9'; };
  if (numeric(1)) iterations = std::atol(argv[1]);
  const unsigned long seed = numeric(2) ? std::strtoul(argv[2], nullptr, 10) : 0;
  RandomSound documents(99 + seed);
  CommandRequests random(4242 + seed * 7919);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  double slowest_ms = 0.0;
  std::string slowest;
  SoundRecord sound = fresh_sound(documents, random);
  long unreadable = 0, unknown = 0, refused = 0, played = 0, undone = 0, damaged_rows = 0;
  for (long i = 0; i < iterations; ++i) {
    if (i % 128 == 0) sound = fresh_sound(documents, random);
    auto [name, params] = random.next(sound);
    if (random.chance(0.5)) {
      for (int m = 0, n = 1 + random.pick(3); m < n; ++m) mutate_value(params, random);
    } else {
      const std::string text = mutate_text(name + "\n" + vesk::write_compact(params), random);
      const std::size_t cut = text.find('\n');
      if (cut == std::string::npos) {
        ++unreadable;
        continue;
      }
      name = text.substr(0, cut);
      try {
        vesk::json::Reader reader(std::string_view(text).substr(cut + 1));
        params = reader.read_value();
        reader.finish();
      } catch (const vesk::json::ReadError&) {
        ++unreadable;
        continue;
      }
    }
    const SoundCommand* command = find_sound_command(name);
    if (command == nullptr) {
      ++unknown;
      continue;
    }
    if (name.rfind("var.", 0) == 0 && params.is_object() && !params.contains("base")) params["base"] = variation_base_param(sound);
    const SoundRecord before = sound;
    const Clock::time_point request_start = Clock::now();
    const ApplyResult applied = command->apply(sound, params, table());
    if (!(sound == before)) return fail("apply changed the Sound", name, params.dump());
    const auto note_time = [&] {
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - request_start).count();
      if (ms > slowest_ms) {
        slowest_ms = ms;
        slowest = name;
      }
    };
    if (!applied) {
      if (!well_formed(applied.error())) return fail(("a malformed refusal: " + applied.error().text()).c_str(), name, params.dump());
      note_time();
      ++refused;
      continue;
    }
    SoundRecord next = sound;
    if (const PlayResult failed = command->redo(next, *applied, table()))
      return fail(("redo refused its own row: " + failed->text()).c_str(), name, params.dump());
    (void)command->describe(*applied, table());
    note_time();
    ++played;
    if (i % 8 == 0) {
      SoundRecord back = next;
      if (command->undo(back, *applied, table()) || record_text(back) != record_text(sound)) {
        std::fprintf(stderr, "%s\nrow: %s\n", text_difference(record_text(back), record_text(sound)).c_str(),
                     applied->dump().substr(0, 3000).c_str());
        return fail("undo did not give the Sound back", name, params.dump());
      }
      ++undone;
    }
    if (random.chance(0.1)) {
      // A change row damaged on its way back (a journal entry edited by hand): the players refuse
      // it or play it, and describe reads it, but nothing crashes or runs away.
      ChangeRow damaged = *applied;
      for (int m = 0, n = 1 + random.pick(3); m < n; ++m) mutate_value(damaged, random);
      SoundRecord forward = sound;
      SoundRecord backward = next;
      (void)command->redo(forward, damaged, table());
      (void)command->undo(backward, damaged, table());
      (void)command->describe(damaged, table());
      ++damaged_rows;
    }
    if (random.chance(0.6)) sound = std::move(next);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("sound_command_fuzz (seed %lu): %ld requests: %ld unreadable, %ld unknown names, %ld refused, %ld played "
              "(%ld undone, %ld damaged rows played) in %.1f s; slowest %s, %.1f ms\n",
              seed, iterations, unreadable, unknown, refused, played, undone, damaged_rows, seconds, slowest.c_str(), slowest_ms);
  return 0;
}
