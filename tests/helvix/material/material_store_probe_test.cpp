// Seeded probe of the material store: content ids and zone-set digests against their byte rules,
// the cache against a model of its stamps, merges, byte budget and eviction order under random
// request sequences, the decoder's resampler against a model of its kernels at random rates and
// block sizes, Table cuts (cyclic resampling, equal slices, level evening), folder searches for
// moved files, and the loader's job order, cancellation and outcomes, each against a model.
// VESK_MATERIAL_STORE_PROBE_ROUNDS multiplies the rounds, VESK_MATERIAL_STORE_PROBE_SEED sets the seed.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>
#include <numeric>

#include "base/hashes.h"
#include "audio_fixtures.h"
#include "helvix/material/decode.h"
#include "helvix/material/material_cache.h"
#include "helvix/material/material_id.h"
#include "helvix/material/material_loader.h"
#include "helvix/material/material_locate.h"
#include "helvix/material/resampler.h"
#include "helvix/material/table_build.h"
#include "probe_rounds.h"
#include "seeded_rng.h"

// A namespace of its own: this folder's files compile together.
namespace vesk::helvix::material_store_probe {
namespace {

// The random source of the tests below. Each test seeds its own from kSeed, mostly XORed with a
// constant of its own, so changing the draws in one test leaves the sequences of the others alone.
struct Rng : test::SeededRng {
  // The multiplier is odd, so modulo 2^64 different seeds stay different.
  explicit Rng(std::uint64_t seed) : test::SeededRng{seed * 0x9E3779B97F4A7C15ull + 7} {}
  bool chance(int percent) { return below(100) < percent; }
  // Both ends are included: in(1, 12) can return 12. lo must not be above hi.
  int in(int lo, int hi) { return lo + below(hi - lo + 1); }
  std::uint32_t u32() { return next() ^ (next() << 16); }
  template <class T, std::size_t N>
  const T& pick(const T (&a)[N]) { return a[static_cast<std::size_t>(below(static_cast<int>(N)))]; }
  // The remainder runs from 0 to 2000000, which maps to -1.0 up to 1.0 with both ends possible.
  float uniform() { return static_cast<float>(next() % 2000001u) / 1000000.0f - 1.0f; }
};

// Fixed by default, so a run repeats; where() puts the seed in the failure messages so that a
// failing sequence can be run again.
const std::uint64_t kSeed = test::probe_seed("VESK_MATERIAL_STORE_PROBE_SEED", 0x5707e5eedull);
const int kRounds = test::probe_rounds("VESK_MATERIAL_STORE_PROBE_ROUNDS");

// The step is a real step number in the cache test; elsewhere it is often just a label that tells
// the checks of one round apart.
std::string where(int round, std::size_t step) { return test::probe_where(kSeed, round, step); }

// ---------------------------------------------------------------------------------------------
// Content ids: SHA-256 over little-endian f32 bit patterns; zone sets over their byte sequence.

struct Bytes : std::vector<std::uint8_t> {
  // Lowest byte first on any host: 0x0000BB80 appends 80 BB 00 00.
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // Passes the bits on and not the value, so -0.0 and NaN payloads survive.
  void f32(float f) { u32(std::bit_cast<std::uint32_t>(f)); }
};

// Hashes the whole message in one update, the reference that chunked hashing has to match.
MaterialHash sha(const Bytes& b) {
  Sha256 s;
  s.update(b.data(), b.size());
  return s.finish();
}

float odd_sample(Rng& rng) {
  // Three of the six draws fall to the default, so about half the samples are ordinary. The NaN
  // mask keeps the quiet bit set and varies the 22 bits below it; the denormal mask clears the
  // exponent and leaves sign and fraction.
  switch (rng.below(6)) {
    case 0: return std::bit_cast<float>(0x7FC00000u | (rng.u32() & 0x3FFFFFu));  // NaN payloads
    case 1: return std::bit_cast<float>(rng.u32() & 0x807FFFFFu);                // denormals, +-0
    case 2: return -0.0f;
    default: return rng.uniform();
  }
}

std::string model_hex(const MaterialHash& h) {
  static const char* d = "0123456789abcdef";
  std::string s;
  // High digit first, two digits per byte, so 0x0a gives "0a".
  for (std::uint8_t b : h) s += {d[b >> 4], d[b & 15]};
  return s;
}

TEST(MaterialStoreProbe, ContentIdsHashTheStoredBitsAndZoneSetsTheirFields) {
  Rng rng(kSeed);
  for (int round = 0; round < 40 * kRounds; ++round) {
    const std::string at = where(round, 0);
    // About one round in ten has no samples, and about one in ten of the rest may reach 40000,
    // enough for the hasher to work in several chunks.
    std::vector<float> samples(static_cast<std::size_t>(rng.chance(10) ? 0 : rng.in(1, rng.chance(10) ? 40000 : 300)));
    Bytes bytes;
    // The sample is stored and its bits appended in one step, so bytes stays the exact message for
    // samples.
    for (float& s : samples) bytes.f32(s = odd_sample(rng));
    const MaterialHash want = sha(bytes);
    ASSERT_EQ(recording_hash(samples), want) << at;
    SampleHasher chunked;  // any chunking gives the same digest
    for (std::size_t i = 0; i < samples.size();) {
      // A block may be empty. Such a write must leave the digest alone, and the loop simply draws
      // again because i does not move.
      const std::size_t n = std::min<std::size_t>(samples.size() - i, static_cast<std::size_t>(rng.in(0, 20000)));
      chunked.write(std::span<const float>(samples).subspan(i, n));
      i += n;
    }
    ASSERT_EQ(chunked.finish(), want) << at;

    // Text form and parsing: either digit case, with or without the prefix; nothing else.
    const std::string hex = model_hex(want);
    ASSERT_EQ(material_id_text(want), "sha256:" + hex) << at;
    std::string mixed = hex;
    for (char& c : mixed)
      if (rng.chance(50)) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Comparing the optional with a hash also fails when parsing gives nothing, so no separate
    // check is needed.
    ASSERT_EQ(parse_material_id((rng.chance(50) ? "sha256:" : "") + mixed), want) << at;
    std::string bad = "sha256:" + hex;
    // Each case breaks the text in a different way: 63 digits, 65 digits, a character that is no
    // hex digit, a damaged prefix, or bare digits with a newline. The insertion has 65 places
    // because the end counts as one.
    switch (rng.below(5)) {
      case 0: bad.erase(7 + static_cast<std::size_t>(rng.below(64)), 1); break;
      case 1: bad.insert(7 + static_cast<std::size_t>(rng.below(65)), 1, 'a'); break;
      case 2: bad[7 + static_cast<std::size_t>(rng.below(64))] = "gG x:-"[rng.below(6)]; break;
      // Flipping bit 0x20 turns a prefix letter into upper case and a prefix digit into a control
      // character ('2' becomes 0x12). The range of six stops short of the colon.
      case 3: bad[static_cast<std::size_t>(rng.below(6))] ^= 0x20; break;  // prefix case
      default: bad = hex + "\n"; break;
    }
    ASSERT_FALSE(parse_material_id(bad).has_value()) << at << " " << bad;

    // Zone-set digest over its fields, members named by index (out of range: 32 zero bytes).
    std::vector<MaterialHandle> members;
    for (int m = rng.below(4); m > 0; --m) {
      Recording r;
      // The second sample is the countdown value, so members of one round differ even if the
      // random samples repeat, and naming the wrong one changes the digest.
      r.samples = {rng.uniform(), static_cast<float>(m)};
      members.push_back(material_from_recording(std::move(r)));
    }
    std::vector<Zone> zones(static_cast<std::size_t>(rng.below(5)));
    Bytes z;
    // Stops at the terminator, so the zero byte is not part of the message.
    for (const char* c = "zoneset/1"; *c != 0; ++c) z.push_back(static_cast<std::uint8_t>(*c));
    z.u32(static_cast<std::uint32_t>(zones.size()));
    for (Zone& zone : zones) {
      // Bounds are drawn independently, so lokey may lie above hikey. The digest takes the fields
      // as they stand and does not need a sensible zone. The member index reaches two past the
      // list: with 3 members, 3 and 4 name none, and with no members every index is out of range.
      zone = Zone{static_cast<std::uint8_t>(rng.below(128)), static_cast<std::uint8_t>(rng.below(128)),
                  static_cast<std::uint8_t>(rng.below(128)), static_cast<std::uint8_t>(rng.below(128)),
                  rng.chance(20) ? -0.0f : rng.uniform() * 127, odd_sample(rng), rng.uniform() * 24,
                  static_cast<std::uint32_t>(rng.below(3)), rng.u32(), rng.u32(),
                  static_cast<std::uint32_t>(rng.below(static_cast<int>(members.size()) + 2)), rng.u32(), rng.u32()};
      const MaterialHash mh = zone.member < members.size() ? members[zone.member]->hash : MaterialHash{};
      z.insert(z.end(), mh.begin(), mh.end());
      for (std::uint8_t k : {zone.lokey, zone.hikey, zone.lovel, zone.hivel}) z.push_back(k);
      // The byte order is not the order of the initialiser above: reserved and frames come before
      // the loop, tune and volume after it.
      z.f32(zone.root);
      z.u32(zone.reserved);
      z.u32(zone.frames);
      // Values 0 and 2 both write the flag 0. A zone takes 57 bytes without loop points and 65
      // with them.
      z.push_back(zone.loop_on == 1 ? 1 : 0);
      if (zone.loop_on == 1) {
        z.u32(zone.loop_start);
        z.u32(zone.loop_end);
      }
      z.f32(zone.tune);
      z.f32(zone.volume);
    }
    ASSERT_EQ(zoneset_digest(zones, members), sha(z)) << at;
  }
}

// ---------------------------------------------------------------------------------------------
// Cache model: entries with sizes, stamps, kept flags and paths; LRU eviction of unheld entries.

struct ModelEntry {
  // size is the entry's own charge; an attached analysis is charged separately in
  // ModelCache::analyses. A higher stamp means a later use.
  std::uint64_t size = 0, stamp = 0;
  // Eviction passes over a kept entry even when nobody holds a handle to it.
  bool kept = false;
  std::optional<std::string> path;
  // Compared for identity and not dereferenced: a later get or a merging insert must return this
  // very object.
  const Material* material = nullptr;  // the handle the cache gave out
  // While the set is an entry, these pointers make is_held report its members as held.
  std::vector<const Material*> members;  // a zone set's member handles, which it holds
};

struct ModelCache {
  // total covers entries and analyses together, so analysis_total is a part of it and not an
  // addition. Each stamp comes from next_stamp and is used once.
  std::uint64_t limit = 0, total = 0, analysis_total = 0, evicted = 0, next_stamp = 1;
  std::map<MaterialHash, ModelEntry> entries;
  std::map<MaterialHash, std::uint64_t> analyses;

  // Evicts the least recently used entries that are neither kept nor held, until the total fits.
  // It works in passes because evicting a zone set can release its members. With limit 0 and an
  // unheld set over one recording, the first pass takes the set, the second the recording. A pass
  // that evicts nothing ends the loop even if the total is still too high.
  template <class Held>
  void evict(const Held& held) {
    while (total > limit) {
      std::vector<std::pair<std::uint64_t, MaterialHash>> order;
      for (const auto& [h, e] : entries)
        if (!e.kept && !held(h)) order.push_back({e.stamp, h});
      // Oldest stamp first. Stamps are unique, so the hash in the pair does not decide the order.
      std::sort(order.begin(), order.end());
      std::uint64_t pass = 0;
      for (const auto& [stamp, h] : order) {
        // Checked before each removal, so eviction stops as soon as the total equals the limit and
        // does not finish the pass.
        if (total <= limit) break;
        total -= entries[h].size;
        // An analysis leaves with its entry; otherwise its bytes would stay in both totals.
        if (const auto a = analyses.find(h); a != analyses.end()) {
          total -= a->second;
          analysis_total -= a->second;
          analyses.erase(a);
        }
        entries.erase(h);
        ++evicted;
        ++pass;
      }
      if (pass == 0) break;
    }
  }
};

TEST(MaterialStoreProbe, CacheFollowsTheModelsStampsMergesAndEvictionOrder) {
  Rng rng(kSeed ^ 0xcac4e);
  for (int round = 0; round < 80 * kRounds; ++round) {
    // A pool of distinct recordings; the sizes a cache of this limit must juggle.
    const std::size_t pool = static_cast<std::size_t>(rng.in(2, 12));
    std::vector<Recording> recs(pool);
    std::vector<MaterialHash> ids(pool);
    for (std::size_t i = 0; i < pool; ++i) {
      recs[i].samples.resize(static_cast<std::size_t>(rng.in(1, 64)));
      for (float& s : recs[i].samples) s = rng.uniform();
      // The other samples lie in -1 to 1 and may repeat, but the index in the first one gives each
      // recording its own id.
      recs[i].samples[0] = static_cast<float>(i);
      ids[i] = recording_hash(recs[i].samples);
    }
    // Zone sets over some of the recordings: they hold their members, which become entries too.
    std::vector<std::vector<std::size_t>> sets(static_cast<std::size_t>(rng.below(4)));
    std::vector<std::vector<Zone>> set_zones;
    for (auto& set : sets) {
      // The same recording may be drawn twice for one set. At least one member is drawn, so the
      // index range for the zones below is not empty.
      for (int m = rng.in(1, 3); m > 0; --m) set.push_back(static_cast<std::size_t>(rng.below(static_cast<int>(pool))));
      std::vector<Zone> zones(static_cast<std::size_t>(rng.below(4)));
      std::vector<MaterialHandle> members;
      for (std::size_t m : set) members.push_back(material_from_recording(recs[m]));
      for (Zone& z : zones) z.member = static_cast<std::uint32_t>(rng.below(static_cast<int>(set.size())));
      // ids holds the recordings first and the sets after them, so an index i at or past pool
      // means set i - pool. The digest covers only members that zones name, so two sets without
      // zones share one id whatever their members.
      ids.push_back(zoneset_digest(zones, members));
      set_zones.push_back(std::move(zones));
    }
    ModelCache model;
    // A recording costs 68 to 320 bytes here, so the limit ranges from room for nothing to room
    // for several.
    model.limit = static_cast<std::uint64_t>(rng.in(0, 1600));
    // Sometimes the first inserts fill the budget exactly, which must keep them all.
    const std::size_t exact = rng.chance(40) ? static_cast<std::size_t>(rng.in(1, static_cast<int>(pool))) : 0;
    if (exact > 0) {
      model.limit = 0;
      // Recordings of 10 and 30 samples cost 104 and 184, giving a limit of 288. Filling it
      // exactly must evict nothing, because only a total above the limit does.
      for (std::size_t k = 0; k < exact; ++k) model.limit += 4 * recs[k].samples.size() + 64;
    }
    MaterialCache cache(model.limit);
    std::vector<MaterialHandle> held(ids.size());
    // An entry is held if the test keeps a handle to it or if a zone set in the cache has it as a
    // member.
    const auto is_held = [&](const MaterialHash& h) {
      // Looks at all slots and not just the first match, because two sets without zones have equal
      // ids and either slot may hold the handle.
      for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == h && held[i]) return true;
      // The callers pass hashes of present entries, so the subscript does not create one.
      const Material* m = model.entries[h].material;
      for (const auto& [other, e] : model.entries)
        if (std::find(e.members.begin(), e.members.end(), m) != e.members.end()) return true;
      return false;
    };
    for (std::size_t step = 0; step < 60; ++step) {
      const std::string at = where(round, step);
      const bool filling = step < exact;
      // The first steps insert recordings 0 to exact - 1 in turn, without path or keep flag, to
      // reach the exact fill.
      const std::size_t i = filling ? step : static_cast<std::size_t>(rng.below(static_cast<int>(ids.size())));
      const MaterialHash& h = ids[i];
      // Looked up before the operation, so it tells whether the id was cached beforehand. Adding
      // members to the map later leaves both this iterator and end() valid.
      auto it = model.entries.find(h);
      const int op = filling ? 0 : rng.below(100);
      if (op < 35) {  // insert, maybe with a path (one that names no file: no stamp is kept)
        const bool keep = !filling && rng.chance(30);
        std::optional<std::filesystem::path> path;
        if (!filling && rng.chance(50)) path = "/nonexistent-material-probe/f" + std::to_string(rng.below(4)) + ".wav";
        Material material;
        std::vector<const Material*> members;
        if (i < pool) {
          material = *material_from_recording(recs[i]);
        } else {  // members the cache holds come from it (stamping them), the others are new
          ZoneSet set{set_zones[i - pool], {}};
          for (std::size_t m : sets[i - pool]) {
            // A hit stamps the member in the cache, so the model takes its stamp at the same
            // moment; doing so later would change the eviction order.
            MaterialHandle member = cache.get(ids[m]);
            if (member) model.entries[ids[m]].stamp = model.next_stamp++;
            set.members.push_back(member ? member : material_from_recording(recs[m]));
            members.push_back(set.members.back().get());
          }
          material.payload = std::move(set);
          // The payload is set by hand here, so the id must be set as well; the recording branch
          // gets it from material_from_recording.
          material.hash = h;
        }
        MaterialHandle got = cache.insert(std::move(material), path, keep);
        ASSERT_TRUE(got) << at;
        // A set that is new to the cache brings in the members not yet cached, without path and
        // not kept. If the set was already cached, the insert is a merge and its members add
        // nothing.
        if (it == model.entries.end() && i >= pool) {
          for (std::size_t k = 0; k < members.size(); ++k) {
            const MaterialHash& mh = ids[sets[i - pool][k]];
            // Skips members that are already entries. A recording named twice by the set becomes
            // one entry, with the first handle as its Material.
            if (model.entries.count(mh) != 0) continue;
            model.entries[mh] = ModelEntry{4 * recs[sets[i - pool][k]].samples.size() + 64, model.next_stamp++, false,
                                           std::nullopt, members[k], {}};
            model.total += model.entries[mh].size;
          }
        }
        // Taken after the stamps of new members, so a set counts as more recently used than the
        // members it brought in.
        const std::uint64_t stamp = model.next_stamp++;
        if (it != model.entries.end()) {
          // A merge refreshes the stamp and may change path and kept flag, but adds no bytes and
          // evicts nothing.
          ModelEntry& e = it->second;
          ASSERT_EQ(got.get(), e.material) << at << " a merge gives the handle already cached";
          e.stamp = stamp;
          // keep has no effect on an entry that already has a path. The order of the two tests
          // matters: keep and a first path given together set the flag here and clear it just
          // below, so the entry ends up not kept.
          if (keep) e.kept = e.kept || !e.path;
          // The first path wins; a later one is ignored.
          if (path && !e.path) {
            e.path = path->string();
            e.kept = false;
          }
        } else {
          // A set is charged 40 bytes per zone plus 64. Its members are not included, since they
          // are charged as entries of their own.
          ModelEntry e{i < pool ? 4 * recs[i].samples.size() + 64 : 40 * set_zones[i - pool].size() + 64, stamp, keep,
                       path ? std::optional<std::string>(path->string()) : std::nullopt, got.get(), members};
          model.entries[h] = e;
          model.total += e.size;
          // The handle being handed back is held while the insert evicts: it is never its own victim.
          model.evict([&](const MaterialHash& x) { return x == h || is_held(x); });
          if (rng.chance(50)) held[i] = got;
        }
      } else if (op < 60) {  // get: a hit stamps
        MaterialHandle got = cache.get(h);
        ASSERT_EQ(got != nullptr, it != model.entries.end()) << at;
        if (got) {
          ASSERT_EQ(got.get(), it->second.material) << at;
          // A miss takes no stamp.
          it->second.stamp = model.next_stamp++;
          if (rng.chance(40)) held[i] = got;
        }
      } else if (op < 72) {  // let go of a handle
        // Nothing is evicted now; the entry merely becomes a candidate for a later eviction.
        held[i].reset();
      } else if (op < 84) {  // attach an analysis
        auto a = std::make_shared<MaterialAnalysis>();
        a->spectra.resize(static_cast<std::size_t>(rng.below(3)));
        for (auto& s : a->spectra) s.resize(static_cast<std::size_t>(rng.below(30)));
        a->partials.resize(static_cast<std::size_t>(rng.below(6)));
        // The same sizes the cache must charge: two spectra of 10 values and 3 partials cost 160 +
        // 80 + 36 = 276.
        std::uint64_t size = 160 + 12 * a->partials.size();
        for (auto& s : a->spectra) size += 4 * s.size();
        // For an id that is not cached the call returns false and changes no total.
        ASSERT_EQ(cache.attach_analysis(h, a), it != model.entries.end()) << at;
        if (it != model.entries.end()) {
          // A second analysis replaces the first, so the old size comes off before the new one is
          // added.
          if (const auto old = model.analyses.find(h); old != model.analyses.end()) {
            model.total -= old->second;
            model.analysis_total -= old->second;
          }
          model.analyses[h] = size;
          model.total += size;
          model.analysis_total += size;
          // Unlike an insert, this shields nothing extra: if the entry that just got the analysis
          // is unheld and oldest, it can be evicted at once.
          model.evict(is_held);
        }
      } else {  // trim
        const std::uint64_t before = model.evicted;
        model.evict(is_held);
        // trim returns the evictions of this one call, hence the difference of the running counts.
        ASSERT_EQ(cache.trim(), model.evicted - before) << at;
      }
      ASSERT_EQ(cache.total_bytes(), model.total) << at;
      ASSERT_EQ(cache.analysis_bytes(), model.analysis_total) << at;
      ASSERT_EQ(cache.entry_count(), model.entries.size()) << at;
      ASSERT_EQ(cache.evicted(), model.evicted) << at;
      for (std::size_t j = 0; j < ids.size(); ++j) {
        const auto e = model.entries.find(ids[j]);
        const bool in = e != model.entries.end();
        // The model takes no stamp for these three reads, so they must not count as a use; if they
        // did, checking would itself change the eviction order.
        ASSERT_EQ(cache.kept(ids[j]), in && e->second.kept) << at << " id " << j;
        ASSERT_EQ(cache.path(ids[j]), in ? e->second.path : std::nullopt) << at << " id " << j;
        ASSERT_EQ(cache.get_secondary(ids[j]) != nullptr, model.analyses.count(ids[j]) == 1) << at << " id " << j;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Resampler model: the whole signal at once through the text's half-band chain or polyphase kernel.

double i0(double x) {
  // The power series of the modified Bessel function of order zero. Each term comes from the one
  // before by the factor (x/2)^2 / k^2: for x = 2 the terms are 1, 1, 1/4, 1/36. It stops once a
  // term is too small to matter in a double.
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 500; ++k) {
    term *= (x / 2) * (x / 2) / (static_cast<double>(k) * k);
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}
double kaiser(double v, double beta) {
  // The starting pair is consistent, since the function is 1 at 0. The assignment inside the call
  // updates both values together.
  static double last_beta = 0, last_i0 = 1;  // the two windows' normalisers, computed once each use
  if (beta != last_beta) last_i0 = i0(last_beta = beta);
  // v runs from -1 to 1 across the window, with value 1 in the middle. Both edges and everything
  // outside give 0, which also keeps the square root away from negative numbers.
  return std::abs(v) < 1 ? i0(beta * std::sqrt(1 - v * v)) / last_i0 : 0.0;
}
// The branch supplies the limit at 0, where the formula would divide zero by zero.
double sinc(double x) { return x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); }

// Halves the rate once. w is the rate coming in and stored the final rate of the chain. The
// further w lies above stored, the wider the band t in which the filter may fall off, and the
// shorter the filter: down to 48000, the step from 192000 has h = 13 and the step from 96000 has h
// = 65.
std::vector<float> model_halfband(const std::vector<float>& x, double w, double stored) {
  const double t = std::max(w / 2 - 0.9 * stored, 0.01 * w) / w;
  std::size_t len = static_cast<std::size_t>(std::ceil(92.05 / (14.357078426905355 * t) + 1)) + 1;
  // Rounding up to a multiple of 4 makes h odd, so the outermost tap falls on an odd offset, where
  // taps are not zero.
  len = (len + 3) / 4 * 4;
  const std::size_t n = len - 1 < 8 ? 6 : len - 2, h = n / 2;
  std::vector<double> tap(h + 1, 0.0);
  // sinc(k / 2) is zero at every even offset but the centre, so just the centre and the odd
  // offsets are filled, here and in the sum below.
  tap[0] = 0.5;
  double sum = 0.5;
  // A tap counts twice because it serves both sides. Dividing by this sum later makes a constant
  // signal keep its level.
  for (std::size_t k = 1; k <= h; k += 2) sum += 2 * (tap[k] = 0.5 * sinc(k / 2.0) * kaiser(k / double(h + 1), 10.06126));
  // Rounds up, so 5 input samples give 3.
  std::vector<float> y((x.size() + 1) / 2);
  // Samples before the start and after the end read as silence.
  const auto in = [&](std::ptrdiff_t j) { return j < 0 || j >= std::ptrdiff_t(x.size()) ? 0.0 : double(x[std::size_t(j)]); };
  for (std::size_t m = 0; m < y.size(); ++m) {
    const std::ptrdiff_t c = std::ptrdiff_t(2 * m);
    // Taps are rounded to float but the sum runs in double, so what the model itself adds in error
    // stays far below the tolerance of the comparison.
    double acc = double(static_cast<float>(tap[0] / sum)) * in(c);
    for (std::size_t k = 1; k <= h; k += 2)
      acc += double(static_cast<float>(tap[k] / sum)) * (in(c - std::ptrdiff_t(k)) + in(c + std::ptrdiff_t(k)));
    y[m] = static_cast<float>(acc);
  }
  return y;
}

// Converts by any ratio in one step. From 64000 to 48000, g is 16000, so there are 3 phases and a
// step of 4: output 2 lies at 8/3, that is input sample 2 and phase 2. The half width c grows as
// the ratio falls; here it is 87, a kernel of 174 taps.
std::vector<float> model_polyphase(const std::vector<float>& x, std::uint64_t src, std::uint64_t dst) {
  const double r = double(dst) / double(src), f = 0.95 * r;
  const std::size_t c = std::size_t(std::ceil((92.05 / (14.357078426905355 * 0.05 * r) + 1) / 2)) + 1;
  const std::uint64_t g = std::gcd(src, dst), phases = dst / g, down = src / g;
  // Up to 2048 phases get a row each. Beyond that, as with 48001 to 48000 and its 48000 phases,
  // neighbouring rows are interpolated.
  const std::size_t rows = std::size_t(std::min<std::uint64_t>(phases, 2048));
  // A map keeps its elements in place, so the reference to row j stays valid while row j + 1 is
  // being added.
  std::map<std::size_t, std::vector<float>> table;  // rows as used
  const auto row = [&](std::size_t j) -> const std::vector<float>& {
    auto& t = table[j];
    if (t.empty()) {
      std::vector<double> v(2 * c);
      double sum = 0;
      for (std::size_t k = 0; k < 2 * c; ++k) {
        // The distance from the output position to input sample k of the window, matching the
        // offset used for first below.
        const double u = double(j) / double(rows) + (double(c) - 1 - double(k));
        sum += v[k] = f * sinc(f * u) * kaiser(u / double(c), 10.06126);
      }
      // Each row is divided by its own sum, so the level does not vary with the phase.
      for (double e : v) t.push_back(static_cast<float>(e / sum));
    }
    return t;
  };
  // Rounds up: 100 samples at 64000 Hz give 75 and 101 give 76.
  const std::uint64_t count = (x.size() * dst + src - 1) / src;
  std::vector<float> y(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Signed, because the window of the first outputs starts before the signal.
    const std::int64_t first = std::int64_t(i * down / phases) - std::int64_t(c) + 1;
    const std::uint64_t phase = (i * down) % phases;
    const double pos = double(phase) * 2048.0 / double(phases);
    // phase is below phases, so pos stays below 2048 and j is at most 2047. The row after it can
    // be number 2048, one whole sample on, which the table computes like the others.
    const std::size_t j = phases > 2048 ? std::size_t(pos) : std::size_t(phase);
    const double frac = phases > 2048 ? pos - double(j) : 0.0;
    const std::vector<float>& r0 = row(j);
    const std::vector<float>& r1 = phases > 2048 ? row(j + 1) : r0;
    double acc = 0;
    for (std::size_t k = 0; k < 2 * c; ++k) {
      const std::int64_t q = first + std::int64_t(k);
      // Input outside the signal counts as silence, so those taps are skipped.
      if (q >= 0 && q < std::int64_t(x.size())) acc += (r0[k] + (double(r1[k]) - r0[k]) * frac) * x[std::size_t(q)];
    }
    y[i] = static_cast<float>(acc);
  }
  return y;
}

TEST(MaterialStoreProbe, ResamplerOutputIsTheKernelsAtRandomRatesAndBlocks) {
  Rng rng(kSeed ^ 0x5a3b1e);
  test::TempFolder dir;
  const std::uint32_t kRates[] = {88200, 96000, 176400, 192000, 352800, 768000, 64000, 48001, 50000, 100000, 44100};
  for (int round = 0; round < 6 * kRounds; ++round) {
    const std::uint32_t src = rng.chance(70) ? kRates[rng.below(11)] : static_cast<std::uint32_t>(rng.in(48001, 200000));
    const std::uint32_t dst = stored_rate_for(src);
    // Rates up to 48000 stay. Above that, multiples of 44100 that are not also multiples of 48000
    // go to 44100, the rest to 48000: 88200 gives 44100, 64000 gives 48000.
    ASSERT_EQ(dst, src <= 48000 ? src : (src % 44100 == 0 && src % 48000 != 0 ? 44100u : 48000u));
    const std::uint32_t ch = static_cast<std::uint32_t>(rng.in(1, 2));
    const std::size_t frames = static_cast<std::size_t>(rng.in(0, rng.chance(20) ? 12000 : 1500));
    std::vector<float> in(frames * ch);
    for (float& s : in) s = rng.uniform();
    Resampler rs(src, dst, ch);
    std::vector<float> out;
    for (std::size_t f = 0; f < frames;) {
      // Blocks may be empty or larger than what the kernel needs; the output must not depend on
      // how the input is cut.
      const std::size_t n = std::min(frames - f, static_cast<std::size_t>(rng.in(0, rng.chance(30) ? 6000 : 300)));
      rs.push(std::span<const float>(in).subspan(f * ch, n * ch), out);
      f += n;
    }
    // Must follow the last push: the final outputs need samples past the end, which count as
    // silence.
    rs.finish(out);
    for (std::uint32_t c = 0; c < ch; ++c) {
      std::vector<float> x(frames);
      // The samples are interleaved, so one channel is picked out and run through the model alone.
      for (std::size_t f = 0; f < frames; ++f) x[f] = in[f * ch + c];
      std::uint32_t q = src / dst, k = 0;
      // Halving applies when the ratio is a whole power of two: 768000 / 48000 = 16 passes the bit
      // test, 64000 / 48000 is not whole and goes to the polyphase kernel.
      const bool halving = src != dst && src % dst == 0 && (q & (q - 1)) == 0;
      if (src == dst) {
      } else if (halving) {
        // w follows the signal down from stage to stage while dst stays the final rate, and k
        // counts the stages: 16 takes four.
        for (double w = src; q > 1; q /= 2, w /= 2, ++k) x = model_halfband(x, w, dst);
      } else {
        x = model_polyphase(x, src, dst);
      }
      const std::string at = where(round, c) + " rate " + std::to_string(src) + " frames " + std::to_string(frames);
      ASSERT_EQ(out.size(), x.size() * ch) << at;
      ASSERT_EQ(rs.stage_count(), src == dst ? 0u : halving ? k : 1u) << at;
      for (std::size_t f = 0; f < x.size(); ++f)
        ASSERT_NEAR(out[f * ch + c], x[f], 2e-6) << at << " output " << f;
    }
    // The same samples as a float WAV decode to the same stored samples, named and described, and
    // both ways to the file's id agree with the id of those samples.
    if (rng.chance(40)) {
      const std::filesystem::path file = dir.path / ("r" + std::to_string(round) + ".wav");
      test::write_bytes(file, test::wav_float(in, static_cast<std::uint16_t>(ch), src));
      const MaterialLimits limits{1ull << 30, 256, 600.0f};
      const MaterialResult<Material> got = decode_file(file, limits, 0, no_progress());
      const std::string at = where(round, 9) + " rate " + std::to_string(src);
      // A file without frames is a valid WAV but must be refused, with this exact text.
      if (out.empty()) {
        ASSERT_FALSE(got) << at;
        ASSERT_EQ(material_error_text(got.error()), "unreadable: the file holds no audio") << at;
        continue;
      }
      ASSERT_TRUE(got) << at;
      const Recording* rec = material_recording(&got.value());
      ASSERT_TRUE(rec != nullptr) << at;
      // Compared exactly and not within the tolerance: decoding must give the resampler's output
      // to the last bit, or the ids would differ.
      ASSERT_TRUE(rec->samples == out) << at;
      ASSERT_EQ(rec->rate, static_cast<float>(dst)) << at;
      ASSERT_EQ(got.value().hash, recording_hash(out)) << at;
      ASSERT_EQ(file_content_hash(file, limits, no_progress()).value(), got.value().hash) << at;
      ASSERT_EQ(got.value().note, "Imported from " + file.filename().string() + " (WAV, 32-bit float, " +
                                      std::to_string(src) + " Hz, " + (ch == 1 ? "mono" : "stereo") +
                                      (src != dst ? ", held at " + std::to_string(dst) + " Hz)" : ")"))
          << at;
      ASSERT_EQ(got.value().name, "r" + std::to_string(round)) << at;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Table cuts: cyclic resampling to 2048 samples, equal slices and level evening.

std::vector<double> model_cyclic(const std::vector<float>& x) {
  // Treats the slice as one cycle of a repeating wave and reads it at 2048 even steps. An empty
  // slice gives silence and one of 2048 samples comes back unchanged.
  const std::size_t a = x.size(), L = 2048;
  std::vector<double> y(L, 0.0);
  if (a == 0) return y;
  if (a == L) return std::vector<double>(x.begin(), x.end());
  // A slice longer than 2048 lowers the cutoff h and widens the window: 4096 samples give h = 0.5,
  // a step of 2 and w = 24. A shorter one keeps h = 1 and w = 12.
  const double h = std::min(double(L) / double(a), 1.0), g = double(a) / double(L);
  const std::int64_t w = std::int64_t(std::ceil(12 / h));
  for (std::size_t i = 0; i < L; ++i) {
    const double p = g * double(i);
    const std::int64_t base = std::int64_t(std::floor(p));
    double num = 0, den = 0;
    for (std::int64_t j = base - w + 1; j <= base + w; ++j) {
      const double d = p - double(j);
      const double k = h * (std::abs(h * d) < 1e-12 ? 1.0 : sinc(h * d)) * kaiser(d / double(w), 7.85726);
      // The remainder of a negative number is negative in C++, hence the second one: with 5
      // samples, -1 becomes 4. A slice shorter than the window is gone round several times.
      num += k * x[std::size_t(((j % std::int64_t(a)) + std::int64_t(a)) % std::int64_t(a))];
      den += k;
    }
    // Dividing by the sum of the weights keeps a constant slice constant at every position.
    y[i] = num / den;
  }
  return y;
}

// Scales frames to a common level, measured as the deviation from the mean, so an offset does not
// count as level although it is scaled with the rest. The target is the median of the frames that
// are not flat: deviations 0.1, 0.2 and 0.4 get the gains 2, 1 and 0.5.
void model_normalise(std::vector<std::vector<double>>& frames) {
  std::vector<double> devs(frames.size()), live;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const double mean = std::accumulate(frames[f].begin(), frames[f].end(), 0.0) / double(frames[f].size());
    double var = 0;
    for (double v : frames[f]) var += (v - mean) * (v - mean);
    devs[f] = std::sqrt(var / double(frames[f].size()));
    if (devs[f] > 1e-6) live.push_back(devs[f]);
  }
  std::sort(live.begin(), live.end());
  double peak = 0;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    for (double& v : frames[f]) {
      // Flat frames keep their values, which also avoids a division by almost zero. The median is
      // read just for frames that are in live, so the list is not empty here.
      if (devs[f] > 1e-6) v *= live[live.size() / 2] / devs[f];
      peak = std::max(peak, std::abs(v));
    }
  }
  // One divisor for all frames, taken after the scaling, brings the highest peak to 1 without
  // making the levels uneven again.
  if (peak > 1.0)
    for (auto& fr : frames)
      for (double& v : fr) v /= peak;
}

TEST(MaterialStoreProbe, TableCutsFollowTheCyclicKernelSlicesAndEvening) {
  Rng rng(kSeed ^ 0x7ab1e);
  for (int round = 0; round < 5 * kRounds; ++round) {
    // One slice of a random length through the cyclic resampler.
    std::vector<float> slice(static_cast<std::size_t>(rng.chance(10) ? rng.below(3) * 1024 : rng.in(1, 5000)));
    for (float& s : slice) s = rng.uniform() * 2;
    const std::vector<float> got = frame_to_2048(slice);
    const std::vector<double> want = model_cyclic(slice);
    ASSERT_EQ(got.size(), 2048u) << where(round, 0);
    for (std::size_t i = 0; i < 2048; ++i) ASSERT_NEAR(got[i], want[i], 2e-6) << where(round, 0) << " sample " << i;

    // Frames of random levels (some silent) evened out.
    std::vector<std::vector<float>> level_frames(static_cast<std::size_t>(rng.in(1, 8)), std::vector<float>(2048));
    std::vector<std::vector<double>> level_model;
    for (auto& fr : level_frames) {
      // Gain 0 with an offset makes a frame that is flat but not silent, which must not be scaled
      // to the median. Gains up to 4 push peaks past 1 so that the common divisor is used.
      const float gain = rng.chance(20) ? 0.0f : rng.uniform() * (rng.chance(30) ? 4.0f : 0.5f);
      const float dc = rng.chance(30) ? rng.uniform() : 0.0f;
      for (float& v : fr) v = dc + gain * rng.uniform();
      // Copied before the call below, which changes level_frames in place.
      level_model.emplace_back(fr.begin(), fr.end());
    }
    normalise_frames(level_frames);
    model_normalise(level_model);
    for (std::size_t f = 0; f < level_frames.size(); ++f)
      for (std::size_t i = 0; i < 2048; ++i)
        ASSERT_NEAR(level_frames[f][i], level_model[f][i], 1e-5) << where(round, 3) << " frame " << f << " sample " << i;

    // A Recording cut into equal slices (mode 1) or taken frame by frame (mode 2).
    Recording rec;
    rec.channels = static_cast<std::uint8_t>(rng.in(1, 2));
    rec.rate = 48000;
    const bool whole = rng.chance(30);
    const std::uint64_t asked = static_cast<std::uint64_t>(rng.chance(10) ? 0 : rng.in(1, whole ? 1 : 6));
    // A request for 0 slices counts as 1.
    const std::size_t c = static_cast<std::size_t>(std::max<std::uint64_t>(asked, 1));
    const std::size_t n = whole ? 2048 * static_cast<std::size_t>(rng.in(1, 3)) : static_cast<std::size_t>(rng.in(64, 3000));
    rec.samples.resize(n * rec.channels);
    // Samples up to 3 exceed full scale, which evening must bring down in mode 1 and mode 2 must
    // leave alone.
    const float scale = rng.chance(20) ? 3.0f : 0.4f;
    for (float& s : rec.samples) s = rng.uniform() * scale;
    // Silences the first 2100 frames, or the whole recording if it is shorter, so leading slices
    // or all of them have no level to even out.
    if (rng.chance(30)) std::fill_n(rec.samples.begin(), std::min<std::size_t>(rec.samples.size(), 2100 * rec.channels), 0.0f);
    std::vector<float> mono(n);
    for (std::size_t i = 0; i < n; ++i)
      mono[i] = rec.channels == 1 ? rec.samples[i] : (rec.samples[2 * i] + rec.samples[2 * i + 1]) * 0.5f;
    auto cut = frames_from_recording(rec, whole ? 2 : 1, asked);
    ASSERT_TRUE(cut) << where(round, 1);
    std::vector<std::vector<double>> frames;
    if (whole) {
      // Mode 2 takes blocks of 2048 as they stand, neither resampled nor evened, which is why the
      // comparison below allows no difference for it.
      for (std::size_t f = 0; f < n / 2048; ++f) frames.emplace_back(mono.begin() + f * 2048, mono.begin() + (f + 1) * 2048);
    } else {
      for (std::size_t k = 0; k < c; ++k) {
        // For 1002 samples in 4 slices the cuts fall at 0, 250, 501, 751 and 1002. One slice's end
        // uses the same formula as the next one's start, so no sample is skipped or taken twice;
        // the min guards the last end against rounding.
        const std::size_t a = std::size_t(std::floor(double(n) / double(c) * double(k)));
        const std::size_t b = std::min(std::size_t(std::floor(double(n) / double(c) * double(k + 1))), n);
        frames.push_back(model_cyclic(std::vector<float>(mono.begin() + a, mono.begin() + b)));
      }
      model_normalise(frames);
    }
    ASSERT_EQ(cut.value().frames.size(), frames.size()) << where(round, 1);
    ASSERT_FALSE(cut.value().fundamental_hz) << where(round, 1);
    for (std::size_t f = 0; f < frames.size(); ++f)
      for (std::size_t i = 0; i < 2048; ++i)
        ASSERT_NEAR(cut.value().frames[f][i], frames[f][i], whole ? 0.0 : 1e-5)
            << where(round, 2) << " frame " << f << " sample " << i;
  }
}

// ---------------------------------------------------------------------------------------------
// Locating: random folder trees (hidden, deep, same-name, renamed, unreadable files) searched by
// name and length, beside a model of the walk, the ranking and the hashing order.

struct Node {
  // A garbage file has a name but cannot be decoded.
  int content = -1;  // a tone's index, -1 garbage; folders use `children`
  bool folder = false;
  std::map<std::string, Node> children;  // byte order of the names is the order of their paths
};

// Reduces a name to what the search compares: no folders, one known audio extension removed, lower
// case. "some/where/Kick.aif" becomes "kick", while "kick.txt" keeps its ending. One ending goes
// per call, so "kick.wav.wav" becomes "kick.wav".
std::string model_key(std::string text) {
  if (const auto slash = text.rfind('/'); slash != std::string::npos) text = text.substr(slash + 1);
  if (const auto dot = text.rfind('.'); dot != std::string::npos) {
    std::string ext = text.substr(dot + 1);
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const char* e : {"wav", "wave", "aif", "aiff", "aifc", "flac"})
      if (ext == e) text = text.substr(0, dot);
  }
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

bool model_audio_name(const std::string& name) {
  const auto dot = name.rfind('.');
  // Uses model_key as the test for an extension: "x.flac" shrinks to "x", "x.txt" does not. A name
  // without a dot, or ending in one, is no audio file.
  return dot != std::string::npos && dot + 1 < name.size() && model_key("x." + name.substr(dot + 1)) == "x";
}

void model_walk(const Node& folder, const std::filesystem::path& at, int depth,
                std::vector<std::pair<std::filesystem::path, int>>& files) {
  // The top folder has depth 0, so files in a folder at depth 8 are still listed and those at
  // depth 9 are not.
  if (depth > 8) return;
  for (const auto& [name, node] : folder.children) {
    // Skips hidden files as well as hidden folders with all they contain.
    if (name[0] == '.') continue;
    if (node.folder) model_walk(node, at / name, depth + 1, files);
    else if (model_audio_name(name)) files.push_back({at / name, node.content});
  }
}

void grow(Rng& rng, Node& folder, int depth) {
  static const char* kNames[] = {"kick.wav", "Kick.WAV", "kick.aif", "kick.wav.wav", "snare.wav", "loop.flac",
                                 "kick.txt", ".kick.wav", "take 2.wave", "KICK.aiff"};
  static const char* kFolders[] = {"a", "b", "B", ".hidden", "kick", "z z"};
  for (int f = rng.below(4); f > 0; --f) {
    // A name drawn twice keeps one file with the later content. The content runs from -1, garbage,
    // to 4, the last tone.
    if (Node& file = folder.children[rng.pick(kNames)]; !file.folder) file.content = rng.below(6) - 1;
  }
  // Folders are added down to depth 3, well inside the walk's limit; deeper trees come from the
  // chain the test adds.
  for (int d = depth < 3 ? rng.below(3) : 0; d > 0; --d) {
    const char* name = rng.pick(kFolders);
    // A name already used by a file stays a file. One used by a folder is grown again, so its
    // contents merge.
    if (const auto it = folder.children.find(name); it != folder.children.end() && !it->second.folder) continue;
    Node& sub = folder.children[name];
    sub.folder = true;
    grow(rng, sub, depth + 1);
  }
}

// Writes the tree to disk, empty folders included. Garbage files begin like a WAV but end after
// six bytes, so their name fits and they still cannot be read.
void plant(const Node& folder, const std::filesystem::path& at, const std::vector<test::Bytes>& images) {
  std::filesystem::create_directories(at);
  for (const auto& [name, node] : folder.children) {
    if (node.folder) plant(node, at / name, images);
    else test::write_bytes(at / name, node.content < 0 ? test::Bytes{'R', 'I', 'F', 'F', 1, 2} : images[std::size_t(node.content)]);
  }
}

TEST(MaterialStoreProbe, LocatingWalksRanksAndHashesAsTheModelDoes) {
  Rng rng(kSeed ^ 0x10ca7e);
  const MaterialLimits limits{1ull << 30, 1000, 600.0f};
  // Tones: two of one length that differ, a shorter one, a 96 kHz one kept at half its frames.
  struct Tone {
    double hz;
    std::size_t frames;
    std::uint32_t rate;
  };
  const Tone kTones[] = {{220, 3000, 48000}, {330, 3000, 48000}, {440, 2000, 48000}, {220, 6000, 96000}, {550, 3000, 22050}};
  std::vector<test::Bytes> images;
  std::vector<std::uint64_t> stored;
  test::TempFolder dir;
  std::vector<MaterialHash> ids;
  for (const Tone& t : kTones) {
    images.push_back(test::wav16(test::sine_wave(t.hz, double(t.frames) / t.rate, t.rate), 1, t.rate));
    // Tones above 48000 Hz are counted at the stored rate, rounded up: 6000 frames at 96000 give
    // 3000. Four of the five tones thus have the same stored length, and just their content tells
    // them apart.
    stored.push_back(t.rate > 48000 ? (t.frames * 48000 + t.rate - 1) / t.rate : t.frames);
    // Overwritten for each tone, so after the loop ref.wav holds the last one, number 4; the model
    // relies on this when the file is listed.
    test::write_bytes(dir.path / "ref.wav", images.back());
    ids.push_back(file_content_hash(dir.path / "ref.wav", limits, no_progress()).value());
  }
  for (int round = 0; round < 12 * kRounds; ++round) {
    const std::string at = where(round, 0);
    Node root;
    root.folder = true;
    grow(rng, root, 0);
    if (rng.chance(30)) {  // a chain past the depth the walk reaches, a copy of the wanted tone at its foot
      Node* n = &root;
      for (int d = 1; d <= 10; ++d) {  // the walk reaches the folders at depths up to 8
        (n = &n->children["deep"])->folder = true;
        // The tone is drawn at random. Copies at depths 7 and 8 can be found, those at 9 and 10
        // cannot.
        if (d >= 7 && rng.chance(50)) n->children["renamed.wav"].content = rng.below(5);
      }
    }
    const std::filesystem::path top = dir.path / ("t" + std::to_string(round));
    plant(root, top, images);
    const std::size_t want = static_cast<std::size_t>(rng.below(5));
    LocateRequest req;
    static const char* kAsk[] = {"kick.wav", "KICK", "some/where/Kick.aif", "snare", "nothing.wav"};
    req.name = rng.pick(kAsk);
    req.hash = ids[want];
    // Without an expected length, the search has just the name to go by. 2500 is the length of no
    // tone, so then nothing can match and each readable file of that name is a near miss.
    if (rng.chance(60)) req.expected_frames = rng.chance(80) ? stored[want] : 2500;
    std::vector<std::filesystem::path> listed = {top};
    if (rng.chance(30)) listed.push_back(dir.path / "ref.wav");  // a listed file is taken as it is

    // The model: gather, split by name, probe, queue, hash in order.
    std::vector<std::pair<std::filesystem::path, int>> files;
    model_walk(root, top, 0, files);
    if (listed.size() == 2) files.push_back({listed[1], 4});
    LocateResult model;
    std::vector<std::pair<std::filesystem::path, int>> queue;
    std::vector<bool> same_name;
    // Files with the wanted name come first, the others second. The second pass needs an expected
    // length, since nothing else would make a file of another name a candidate.
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1 && !req.expected_frames) break;
      for (const auto& [path, content] : files) {
        // Both sides lose an extension, the path already through stem(), so "kick.wav.wav" ends as
        // "kick" and matches "KICK".
        const bool same = model_key(path.stem().string()) == model_key(req.name);
        if (same != (pass == 0)) continue;
        // Counted before the content is looked at, so an unreadable file counts as examined though
        // it yields neither a candidate nor a near miss.
        ++model.examined;
        if (content < 0) continue;
        const std::uint64_t frames = stored[std::size_t(content)];
        if (same && req.expected_frames && frames != *req.expected_frames) {
          // Reported just for files of the same name; one with another name and another length is
          // dropped without a note.
          model.near_misses.push_back({NearMiss::Kind::LengthDiffers, frames, *req.expected_frames, path});
        } else if (same || frames == req.expected_frames) {
          queue.push_back({path, content});
          same_name.push_back(same);
        }
      }
    }
    // Hashing stops at the first match, so hashed includes the match and not the candidates behind
    // it.
    for (std::size_t q = 0; q < queue.size() && !model.found; ++q) {
      ++model.hashed;
      if (ids[std::size_t(queue[q].second)] == req.hash) model.found = queue[q].first;
      else if (same_name[q]) model.near_misses.push_back({NearMiss::Kind::ContentDiffers, 0, 0, queue[q].first});
    }

    const LocateResult got = locate_in_folders(listed, req, limits, no_progress());
    ASSERT_EQ(got.found, model.found) << at;
    ASSERT_EQ(got.examined, model.examined) << at;
    ASSERT_EQ(got.hashed, model.hashed) << at;
    // The order is compared too: wrong lengths come first, since they are noted before any hashing
    // starts.
    ASSERT_EQ(got.near_misses.size(), model.near_misses.size()) << at;
    for (std::size_t m = 0; m < got.near_misses.size(); ++m) {
      const NearMiss &g = got.near_misses[m], &w = model.near_misses[m];
      ASSERT_TRUE(g.kind == w.kind && g.path == w.path && g.frames == w.frames && g.expected == w.expected)
          << at << " near miss " << m << " " << g.path << " vs " << w.path;
    }
    ASSERT_EQ(name_key(req.name), model_key(req.name)) << at;

    // The quick look under base folders: first match, else the first differing file, else missing.
    // Stored paths mostly of files that exist, under the first base or the second (top/b).
    static const char* kStored[] = {"kick.wav", "a/kick.wav", "kick", "a/../kick.wav"};
    const std::filesystem::path second = top / "b";
    std::string rel = rng.pick(kStored);
    if (!files.empty() && rng.chance(70)) {
      const std::filesystem::path& f = files[std::size_t(rng.below(int(files.size())))].first;
      // A file under top/b may be given relative to that folder, so that the second base has to
      // find it. The listed ref.wav lies outside top and gives a path beginning with "..".
      rel = std::filesystem::relative(f, rng.chance(50) && f.lexically_relative(second).begin()->string() != ".." ? second : top)
                .string();
    }
    const bool use_second = rng.chance(60);
    std::optional<RelocateResult> expect;
    std::vector<std::filesystem::path> cands;
    // A stored path containing ".." yields no candidates, so the expected answer is missing even
    // where such a file exists.
    if (rel.find("..") == std::string::npos) {
      cands.push_back(top / rel);
      if (use_second) cands.push_back(second / rel);
    }
    std::optional<std::filesystem::path> differing;
    for (const auto& cpath : cands) {
      const Node* n = &root;
      // Follows the path through the model tree. A step that is not there, or that would go
      // through a file, ends with no node.
      for (const auto& part : std::filesystem::relative(cpath, top)) {
        const auto it = n->children.find(part.string());
        n = it == n->children.end() ? nullptr : &it->second;
        if (n == nullptr) break;
      }
      // Garbage does not count as a differing file; the search goes on as if it were absent.
      if (n == nullptr || n->folder || n->content < 0) continue;
      if (ids[std::size_t(n->content)] == req.hash) {
        expect = RelocateFound{cpath};
        break;
      }
      // Remembers the first differing file but keeps looking, because a match under the second
      // base outranks a difference under the first.
      if (!differing) differing = cpath;
    }
    const RelocateResult quick =
        material_relocate(top, use_second ? std::optional<std::filesystem::path>(second) : std::nullopt, rel, req.hash, limits);
    if (expect) {
      ASSERT_TRUE(std::holds_alternative<RelocateFound>(quick)) << at << " " << rel;
      ASSERT_EQ(std::get<RelocateFound>(quick).path, std::get<RelocateFound>(*expect).path) << at;
    } else if (differing) {
      ASSERT_TRUE(std::holds_alternative<RelocateDifferent>(quick)) << at << " " << rel;
      ASSERT_EQ(std::get<RelocateDifferent>(quick).path, *differing) << at;
    } else {
      ASSERT_TRUE(std::holds_alternative<RelocateMissing>(quick)) << at << " " << rel;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Loader: jobs queued behind a job held in the analyser run in submission order once it lets go;
// cancelled queued jobs never run; each job keeps its one outcome; a Done job cancelled hands its
// held Material back to the thread.

TEST(MaterialStoreProbe, LoaderRunsJobsInOrderSkipsCancelledOnesAndKeepsEachOutcome) {
  Rng rng(kSeed ^ 0x10ade5);
  test::TempFolder dir;
  std::vector<std::filesystem::path> files;
  for (int f = 0; f < 3; ++f) {
    files.push_back(dir.path / ("tone" + std::to_string(f) + ".wav"));
    test::write_bytes(files.back(), test::wav16(test::sine_wave(200 + 100 * f, 3000 / 48000.0, 48000), 1, 48000));
  }
  // Waits for a job and reports if it did not end. It uses EXPECT because the fatal ASSERT forms
  // cannot stand in a function that returns a value.
  const auto settle = [](MaterialLoader& loader, std::uint64_t id) {
    const JobPoll p = loader.wait(id, 120, 0);
    EXPECT_TRUE(p.kind != JobPoll::Kind::Pending && p.kind != JobPoll::Kind::Running);
    return p;
  };
  for (int round = 0; round < 3 * kRounds; ++round) {
    // The budget is far larger than the three tones, so nothing is evicted and the pointers
    // compared below stay those of the cached entries.
    MaterialCache cache(std::uint64_t{1} << 30);
    MaterialLoader loader(cache);
    std::vector<MaterialHandle> imported;
    for (const auto& f : files) imported.push_back(settle(loader, loader.submit(job_request::ImportFile{f})).material);
    for (const auto& m : imported) ASSERT_TRUE(m) << where(round, 0);

    std::mutex gate_lock;
    std::condition_variable gate_cv;
    bool open = false;
    std::vector<MaterialHash> order;  // the analyser's calls, in the order the thread made them
    loader.set_analyser([&](const Material& m) {
      std::unique_lock g(gate_lock);
      // Holds the loader's thread inside the gate job until open is set; waiting releases the lock
      // so that the test can set it.
      gate_cv.wait(g, [&] { return open; });
      order.push_back(m.hash);
      return MaterialAnalysis{};
    });
    // Once the gate job has left Pending, the thread is busy with it, so whatever is submitted
    // next has to stay queued.
    const std::uint64_t gate = loader.submit(job_request::Analyse{imported[0]->hash});
    while (loader.poll(gate).kind == JobPoll::Kind::Pending) std::this_thread::yield();

    // Jobs queued behind the gate, and what each must end as.
    struct Expect {
      std::uint64_t id;
      JobPoll::Kind kind;
      const Material* material;  // Ready
      std::string text;          // Failed, when the text is fixed
    };
    std::vector<Expect> jobs;
    // The gate job is an analysis too, so its own call comes first.
    std::vector<MaterialHash> want_order = {imported[0]->hash};
    const std::size_t count = static_cast<std::size_t>(rng.in(1, 12));
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t f = static_cast<std::size_t>(rng.below(3));
      const int what = rng.below(6);
      MaterialHash unknown{};
      // The first byte is at least 1 and the rest are zero, so the id is not all zeros and belongs
      // to none of the imported tones.
      unknown[0] = static_cast<std::uint8_t>(1 + rng.below(200));
      JobRequest req = job_request::ImportFile{files[f]};
      // The expected end for case 0, a second import of a cached file: it must give back the
      // handle already in the cache. The analysis in case 1 expects the same handle.
      Expect e{0, JobPoll::Kind::Ready, imported[f].get(), {}};
      if (what == 1) {
        req = job_request::Analyse{imported[f]->hash};
      } else if (what == 2) {
        req = job_request::Analyse{unknown};
        e = {0, JobPoll::Kind::Failed, nullptr, "unreadable: that Material is not in the cache"};
      } else if (what == 3) {
        // Building from an empty file list fails at once. The test also submits this job later as
        // a marker, to learn that the thread has got through the queue.
        req = job_request::Build{build_kind::RecordingFromFile{}, {}, 0};
        e = {0, JobPoll::Kind::Failed, nullptr, "unreadable: nothing to import"};
      } else if (what == 4) {
        // The tones have 3000 samples, which is not a multiple of 2048, so taking them frame by
        // frame must fail.
        req = job_request::Build{build_kind::TableFromFile{2, 0}, {files[f]}, 0};
        e = {0, JobPoll::Kind::Failed, nullptr, "unreadable: 3000 samples is not a whole number of 2,048-sample frames"};
      } else if (what == 5) {
        req = job_request::ImportFile{dir.path / "missing.wav"};
        // The text stays empty, so just the kind of outcome is checked for a missing file.
        e = {0, JobPoll::Kind::Failed, nullptr, {}};
      }
      e.id = loader.submit(std::move(req));
      ASSERT_EQ(e.id, gate + 1 + j) << where(round, j) << " ids follow submission";
      // The gate is still closed, so the job cannot have started; cancelling it below thus hits a
      // queued job.
      ASSERT_EQ(loader.poll(e.id).kind, JobPoll::Kind::Pending) << where(round, j);
      if (rng.chance(30)) {
        loader.cancel(e.id);
        e = {e.id, JobPoll::Kind::Cancelled, nullptr, {}};
      } else if (what == 1) {
        // Just analyses that were not cancelled are expected to reach the analyser.
        want_order.push_back(imported[f]->hash);
      }
      jobs.push_back(e);
    }
    {
      // open changes under the lock, so the change cannot slip in between the waiting thread's
      // test and its going to sleep, which would lose the wake-up.
      std::lock_guard g(gate_lock);
      open = true;
    }
    gate_cv.notify_all();
    // A job queued last has run once it ends; then every earlier one has ended too.
    settle(loader, loader.submit(job_request::Build{build_kind::RecordingFromFile{}, {}, 0}));
    {
      std::lock_guard g(gate_lock);
      ASSERT_EQ(order, want_order) << where(round, 0);
    }
    // Cancelling a Done job before anyone polled it hands its held Material to the thread.
    std::uint64_t releases = 0;
    for (const Expect& e : jobs)
      if (e.kind == JobPoll::Kind::Ready && rng.chance(40)) {
        // The job is already done, so cancelling does not change its outcome: the polls below
        // still expect Ready and the same Material.
        loader.cancel(e.id);
        ++releases;
      }
    // Another marker: when it ends, the thread has dealt with the handles given back before it, so
    // the count can be read.
    settle(loader, loader.submit(job_request::Build{build_kind::RecordingFromFile{}, {}, 0}));
    ASSERT_EQ(loader.released(), releases) << where(round, 0);
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      // An outcome is not used up by reading it: both polls must give the same kind, handle and
      // text.
      for (int twice = 0; twice < 2; ++twice) {  // the second poll reaches the cache's entry
        const JobPoll p = loader.poll(jobs[j].id);
        ASSERT_EQ(p.kind, jobs[j].kind) << where(round, j) << " poll " << twice << " " << p.text;
        if (p.kind == JobPoll::Kind::Ready) {
          ASSERT_EQ(p.material.get(), jobs[j].material) << where(round, j);
        }
        if (!jobs[j].text.empty()) {
          ASSERT_EQ(p.text, jobs[j].text) << where(round, j);
        }
      }
    }
    ASSERT_EQ(loader.poll(0).text, "unknown job");
    // Just the markers were submitted after the jobs, so an id this far on was not given out.
    ASSERT_EQ(loader.poll(gate + count + 100).text, "unknown job");
  }
}

}  // namespace
}  // namespace vesk::helvix::material_store_probe
