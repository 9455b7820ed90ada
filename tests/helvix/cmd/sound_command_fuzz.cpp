// Feeds mutated edit command requests to the command table: text mutations of a request, and
// mutations of its parsed value (members dropped, replaced by odd values, nested deep). Any crash,
// hang or sanitizer report is a fault; so is a refused command that changed the Sound, a row that
// apply made and redo cannot play, and an accepted edit whose undo does not give the Sound back
// byte for byte. Usage: sound_command_fuzz [iterations] (default 2000, or
// VESK_CMD_FUZZ_ITERATIONS); the long run is a million under the sanitizer build.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "command_fixture.h"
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

int fail(const char* what, const std::string& name, const std::string& params) {
  std::fprintf(stderr, "%s: %s %s\n", what, name.c_str(), params.substr(0, 2000).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  long iterations = 2000;
  if (const char* env = std::getenv("VESK_CMD_FUZZ_ITERATIONS")) iterations = std::atol(env);
  if (argc > 1) iterations = std::atol(argv[1]);
  RandomSound documents(99);
  CommandRequests random(4242);
  SoundRecord sound = fresh_sound(documents, random);
  long unreadable = 0, unknown = 0, refused = 0, played = 0, undone = 0;
  for (long i = 0; i < iterations; ++i) {
    if (i % 256 == 0) sound = fresh_sound(documents, random);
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
    const ApplyResult applied = command->apply(sound, params, table());
    if (!(sound == before)) return fail("apply changed the Sound", name, params.dump());
    if (!applied) {
      if (applied.error().text().empty() || applied.error().code >= 0) return fail("an empty refusal", name, params.dump());
      ++refused;
      continue;
    }
    SoundRecord next = sound;
    if (const PlayResult failed = command->redo(next, *applied, table()))
      return fail(("redo refused its own row: " + failed->text()).c_str(), name, params.dump());
    (void)command->describe(*applied, table());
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
    if (random.chance(0.6)) sound = std::move(next);
  }
  std::printf("sound_command_fuzz: %ld requests: %ld unreadable, %ld unknown names, %ld refused, %ld played (%ld undone)\n",
              iterations, unreadable, unknown, refused, played, undone);
  return 0;
}
