// Reads mutated Sound texts through the file reader, the writer and the canonical writer; any
// crash, hang or sanitizer report is a fault. Usage: sound_fuzz [iterations] (default 3000, or
// VESK_SOUND_FUZZ_ITERATIONS).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json_writer.h"
#include "helvix/params/param_table.h"
#include "helvix/sound/canonical_writer.h"
#include "helvix/sound/sound_file.h"
#include "helvix/sound/sound_writer.h"
#include "random_sound.h"

int main(int argc, char** argv) {
  using namespace vesk::helvix;
  long iterations = 3000;
  if (const char* env = std::getenv("VESK_SOUND_FUZZ_ITERATIONS")) iterations = std::atol(env);
  // Arguments that are not a count (CI's sanitizer run passes every program its test options) are left alone.
  if (argc > 1 && argv[1][0] >= '0' && argv[1][0] <= '9') iterations = std::atol(argv[1]);
  const HelvixParamTable& table = helvix_param_table();
  testing::RandomSound random(7);
  static const char* const kFragments[] = {"{", "}", "[", "]", ",", ":", "\"", "null", "-1", "1e999", "0.5", "\"slot\"",
                                           "\"routes\"", "\"params\"", "\\u0000", "\xff", "[[[[[[[[", "\"a.sub.wave\""};
  std::string base = vesk::write_compact(random.make(4));
  long opened = 0;
  for (long i = 0; i < iterations; ++i) {
    if (i % 64 == 0) base = vesk::write_compact(random.make(1 + random.pick(4)));
    std::string text = base;
    const int edits = 1 + random.pick(4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const auto at = static_cast<std::size_t>(random.pick(static_cast<int>(text.size())));
      switch (random.pick(4)) {
        case 0: text.erase(at, 1 + static_cast<std::size_t>(random.pick(8))); break;
        case 1: text.insert(at, kFragments[random.pick(sizeof kFragments / sizeof *kFragments)]); break;
        case 2: text[at] = static_cast<char>(random.pick(256)); break;
        default: text.resize(at); break;
      }
    }
    auto result = read_sound_text(text, table);
    if (auto* read = std::get_if<ReadSound>(&result)) {
      ++opened;
      const std::string canonical = sound_to_text(state_to_sound(read->state, table), table);
      auto again = read_sound_text(canonical, table);
      // A damaged Sound may set aside material that the next read takes in (a second route for
      // a slot receives the kept fields of the first), so stability is judged on the text.
      if (!std::holds_alternative<ReadSound>(again) ||
          sound_to_text(state_to_sound(std::get<ReadSound>(again).state, table), table) != canonical) {
        std::fprintf(stderr, "round trip changed a Sound read from: %s\n", text.c_str());
        return 1;
      }
    }
  }
  std::printf("sound_fuzz: %ld texts, %ld opened\n", iterations, opened);
  return 0;
}
