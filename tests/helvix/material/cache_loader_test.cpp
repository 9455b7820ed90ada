// The material cache (merging, file stamps, eviction of unheld materials) and the loader thread
// (jobs, polling, waiting, cancelling, analysis, relinking).

#include <gtest/gtest.h>
#include <sys/time.h>

#include <thread>

#include "audio_fixtures.h"
#include "helvix/material/decode.h"
#include "helvix/material/material_cache.h"
#include "helvix/material/material_id.h"
#include "helvix/material/material_loader.h"

namespace vesk::helvix {
namespace {

Material recording_of(std::size_t samples, float value, std::string name = "r") {
  return *material_from_recording(Recording{std::nullopt, std::vector<float>(samples, value), std::nullopt, 48000, 1}, name);
}

TEST(MaterialCache, MergesByIdAndKeepsFilesStamps) {
  test::TempFolder dir;
  MaterialCache cache(1 << 30);
  const auto a = dir.path / "a.wav", b = dir.path / "b.wav";
  test::write_bytes(a, {1, 2, 3});
  test::write_bytes(b, {1, 2, 3});
  MaterialHandle first = cache.insert_file(recording_of(100, 0.5f), a, file_stamp(a));
  MaterialHandle again = cache.insert_file(recording_of(100, 0.5f), b, file_stamp(b));  // same content, another file
  EXPECT_EQ(first, again);
  EXPECT_EQ(cache.entry_count(), 1u);
  EXPECT_EQ(cache.path(first->hash), std::optional<std::string>(a.string()));
  EXPECT_EQ(cache.lookup_file(b), first);
  EXPECT_EQ(cache.total_bytes(), 400u + 64u);  // the record counted once
  // A changed modification time: the file is no longer known.
  struct timeval times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimes(a.c_str(), times), 0);
  EXPECT_EQ(cache.lookup_file(a), nullptr);
  // A file replaced while it was read (the user saved it again meanwhile): the content read does
  // not stand for the file's new stamp, so the next import reads the file again.
  const auto c = dir.path / "c.wav";
  test::write_bytes(c, {1, 2, 3});
  const std::optional<FileStamp> before = file_stamp(c);
  test::write_bytes(c, {1, 2, 3, 4, 5});
  MaterialHandle stale = cache.insert_file(recording_of(50, 0.25f), c, before);
  EXPECT_EQ(cache.path(stale->hash), std::optional<std::string>(c.string()));
  EXPECT_EQ(cache.lookup_file(c), nullptr);

  // Keep: a kept entry without a path becomes evictable once it is given one.
  MaterialHandle kept = cache.insert(recording_of(10, 0.1f), std::nullopt, true);
  EXPECT_TRUE(cache.kept(kept->hash));
  cache.insert(recording_of(10, 0.1f), a, false);
  EXPECT_FALSE(cache.kept(kept->hash));
  cache.insert(recording_of(100, 0.5f), std::nullopt, true);  // has a path: stays evictable
  EXPECT_FALSE(cache.kept(first->hash));

  auto analysis = std::make_shared<MaterialAnalysis>();
  analysis->partials.resize(2);
  EXPECT_TRUE(cache.attach_analysis(first->hash, analysis));
  EXPECT_EQ(cache.analysis_bytes(), 160u + 24u);
  EXPECT_EQ(cache.get_secondary(first->hash), analysis);
  EXPECT_FALSE(cache.attach_analysis(MaterialHash{}, analysis));
}

TEST(MaterialCache, EvictsTheOldestUnheldWithinTheLimit) {
  const std::uint64_t each = 4 * 100 + 64;
  MaterialCache cache(3 * each);
  MaterialHandle held = cache.insert(recording_of(100, 1.0f), std::nullopt, false);  // held by the test
  MaterialHash old_id = cache.insert(recording_of(100, 2.0f), std::nullopt, false)->hash;
  MaterialHash mid_id = cache.insert(recording_of(100, 3.0f), std::nullopt, false)->hash;
  EXPECT_EQ(cache.total_bytes(), 3 * each);  // exactly at the limit: nothing goes
  EXPECT_EQ(cache.entry_count(), 3u);
  cache.get(old_id);  // refreshed: now the middle one is oldest
  cache.insert(recording_of(100, 4.0f), std::nullopt, false);
  EXPECT_EQ(cache.entry_count(), 3u);
  EXPECT_EQ(cache.get(mid_id), nullptr);
  EXPECT_NE(cache.get(old_id), nullptr);
  EXPECT_NE(cache.get(held->hash), nullptr);
  EXPECT_EQ(cache.evicted(), 1u);

  // A zone set's members are entries of their own; dropping the set frees them in a later pass.
  MaterialCache small(2 * each + 40 + 64);
  ZoneSet set;
  set.members.push_back(std::make_shared<const Material>(recording_of(100, 5.0f)));
  set.members.push_back(std::make_shared<const Material>(recording_of(100, 6.0f)));
  set.zones.resize(1);
  Material zm;
  zm.hash = zoneset_digest(set.zones, set.members);
  zm.payload = std::move(set);
  MaterialHash zid = small.insert(std::move(zm), std::nullopt, false)->hash;
  EXPECT_EQ(small.entry_count(), 3u);
  EXPECT_EQ(small.total_bytes(), 2 * each + 40 + 64);
  small.insert(recording_of(100, 7.0f), std::nullopt, false);
  EXPECT_EQ(small.get(zid), nullptr);
  EXPECT_LE(small.total_bytes(), small.limit());
}

struct LoaderFixture : ::testing::Test {
  MaterialCache cache{1 << 30};
  MaterialLoader loader{cache};
  test::TempFolder dir;
};

TEST_F(LoaderFixture, ImportsOnceAnalysesAndPolls) {
  const auto p = dir.path / "tone.wav";
  test::write_bytes(p, test::wav16(test::sine_wave(440, 0.2, 48000), 1, 48000));
  const std::uint64_t id = loader.submit(job_request::ImportFile{p});
  EXPECT_EQ(id, 1u);
  JobPoll r = loader.wait(id, 10, 0);
  ASSERT_EQ(r.kind, JobPoll::Kind::Ready) << r.text;
  const MaterialHandle m = r.material;
  // The first poll takes the held handle, later ones the weak reference.
  EXPECT_EQ(loader.poll(id).material, m);
  // Importing the unchanged file again is answered by the cache.
  const JobPoll twice = loader.wait(loader.submit(job_request::ImportFile{p}), 10, 0);
  EXPECT_EQ(twice.material, m);

  EXPECT_EQ(loader.wait(loader.submit(job_request::Analyse{m->hash}), 10, 0).text, "unreadable: no analyser is installed");
  loader.set_analyser([](const Material&) {
    MaterialAnalysis a;
    a.partials.push_back({440.0f, 0.5f, 0.0f});
    return a;
  });
  EXPECT_EQ(loader.wait(loader.submit(job_request::Analyse{m->hash}), 10, 0).kind, JobPoll::Kind::Ready);
  ASSERT_NE(cache.get_secondary(m->hash), nullptr);
  EXPECT_EQ(cache.get_secondary(m->hash)->partials.size(), 1u);
  EXPECT_EQ(loader.wait(loader.submit(job_request::Analyse{MaterialHash{}}), 10, 0).text,
            "unreadable: that Material is not in the cache");
  EXPECT_EQ(loader.wait(loader.submit(job_request::Build{build_kind::RecordingFromFile{}, {}, 0}), 10, 0).text,
            "unreadable: nothing to import");
  EXPECT_EQ(loader.poll(0).text, "unknown job");
  EXPECT_EQ(loader.poll(999999).text, "unknown job");
  EXPECT_EQ(loader.wait(123456, 0, 0).text, "unknown job");  // zero timeout: polls once
}

TEST_F(LoaderFixture, CancelsQueuedAndDoneJobsAndStops) {
  // A slow analyser keeps the thread busy while the next job waits in the queue.
  std::atomic<bool> release{false};
  loader.set_analyser([&](const Material&) {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return MaterialAnalysis{};
  });
  const MaterialHandle m = cache.insert(recording_of(100, 0.5f), std::nullopt, false);
  const std::uint64_t busy = loader.submit(job_request::Analyse{m->hash});
  const auto p = dir.path / "q.wav";
  test::write_bytes(p, test::wav16(test::sine_wave(440, 0.1, 48000), 1, 48000));
  const std::uint64_t queued = loader.submit(job_request::ImportFile{p});
  loader.cancel(queued);
  EXPECT_EQ(loader.poll(queued).kind, JobPoll::Kind::Cancelled);
  release = true;
  EXPECT_EQ(loader.wait(busy, 10, 0).kind, JobPoll::Kind::Ready);
  EXPECT_EQ(cache.lookup_file(p), nullptr);  // the cancelled import never ran

  // Cancelling a finished job gives its held handle back to the thread to drop. Jobs run in order,
  // so once a later job is done the earlier one is Done with its handle still held.
  const std::uint64_t done = loader.submit(job_request::ImportFile{p});
  loader.wait(loader.submit(job_request::Analyse{m->hash}), 10, 0);
  loader.cancel(done);
  for (int i = 0; i < 1000 && loader.released() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(loader.released(), 1u);
  EXPECT_EQ(loader.poll(done).kind, JobPoll::Kind::Ready);  // still cached: the weak reference answers

  // 257 files in a folder make no Table.
  for (int i = 0; i < 257; ++i)
    test::write_bytes(dir.path / "many" / ("f" + std::to_string(i) + ".wav"), test::wav16({0.1f, 0.2f}, 1, 48000));
  EXPECT_EQ(loader.wait(loader.submit(job_request::Build{build_kind::TableFromFiles{}, {dir.path / "many"}, 0}), 10, 0).text,
            "over a limit: 257 files is over the 256 frames of a Table");

  loader.stop();
  loader.stop();
  EXPECT_EQ(loader.wait(loader.submit(job_request::ImportFile{p}), 1, 0).text, "the loader has stopped");
}

TEST_F(LoaderFixture, TableFromFilesRefusesWithTheTrueCountOfFilesNamed) {
  // 300 audio files in a folder, with a text file and a subfolder that are not counted, and
  // one loose file beside the folder.
  for (int i = 0; i < 300; ++i)
    test::write_bytes(dir.path / "many" / ("f" + std::to_string(i) + ".wav"), test::wav16({0.1f, 0.2f}, 1, 48000));
  test::write_bytes(dir.path / "many" / "notes.txt", {1, 2, 3});
  test::write_bytes(dir.path / "many" / "inner" / "g.wav", test::wav16({0.1f, 0.2f}, 1, 48000));
  const auto loose = dir.path / "loose.wav";
  test::write_bytes(loose, test::wav16({0.1f, 0.2f}, 1, 48000));
  const struct {
    std::vector<std::filesystem::path> paths;
    const char* text;
  } cases[] = {
      {{dir.path / "many"}, "over a limit: 300 files is over the 256 frames of a Table"},
      {{dir.path / "many", loose}, "over a limit: 301 files is over the 256 frames of a Table"},
      {{loose, dir.path / "many"}, "over a limit: 301 files is over the 256 frames of a Table"},
  };
  for (const auto& c : cases) {
    const JobPoll r = loader.wait(loader.submit(job_request::Build{build_kind::TableFromFiles{}, c.paths, 0}), 10, 0);
    EXPECT_EQ(r.kind, JobPoll::Kind::Failed);
    EXPECT_EQ(r.text, c.text);
  }
}

TEST_F(LoaderFixture, BuildsTablesZoneSetsAndRelinks) {
  std::vector<float> frames(4096);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 5 * i / 2048.0));
  const auto wt = dir.path / "Waves/wt.wav";
  test::write_bytes(wt, test::wav_float(frames, 1, 48000));
  JobPoll t = loader.wait(loader.submit(job_request::Build{build_kind::TableFromFile{2, 0}, {wt}, 0}), 10, 0);
  ASSERT_EQ(t.kind, JobPoll::Kind::Ready) << t.text;
  EXPECT_EQ(t.material->kind(), MaterialKind::Table);
  EXPECT_EQ(t.material->note, "Imported from wt as a Table of 2 equal frames");
  EXPECT_EQ(cache.path(t.material->hash), std::optional<std::string>(wt.string()));
  // A file made into a Table still imports as its Recording, not as the Table (cut into two frames, not
  // taken as they are, so that the Table's content id is not the Recording's).
  const auto other = dir.path / "Waves/other.wav";
  test::write_bytes(other, test::wav_float(std::vector<float>(frames.begin(), frames.begin() + 3000), 1, 48000));
  JobPoll made = loader.wait(loader.submit(job_request::Build{build_kind::TableFromFile{1, 2}, {other}, 0}), 10, 0);
  ASSERT_EQ(made.kind, JobPoll::Kind::Ready) << made.text;
  EXPECT_EQ(cache.lookup_file(other), nullptr);
  const JobPoll imported = loader.wait(loader.submit(job_request::ImportFile{other}), 10, 0);
  ASSERT_EQ(imported.kind, JobPoll::Kind::Ready) << imported.text;
  EXPECT_EQ(imported.material->kind(), MaterialKind::Recording);
  EXPECT_EQ(cache.lookup_file(other), imported.material);
  std::filesystem::remove(other);

  JobPoll f = loader.wait(loader.submit(job_request::Build{build_kind::TableFromFiles{}, {dir.path / "Waves"}, 0}), 10, 0);
  ASSERT_EQ(f.kind, JobPoll::Kind::Ready) << f.text;
  EXPECT_EQ(f.material->name, "Waves");
  EXPECT_EQ(f.material->note, "Imported 1 files as a Table, a file a frame");

  test::write_bytes(dir.path / "Kit/C3.wav", test::wav16(test::sine_wave(261.6, 0.1, 48000), 1, 48000));
  JobPoll z = loader.wait(loader.submit(job_request::Build{build_kind::ZoneSetFromFiles{}, {dir.path / "Kit"}, 0}), 10, 0);
  ASSERT_EQ(z.kind, JobPoll::Kind::Ready) << z.text;
  // Its member is in the cache as an entry of its own.
  const ZoneSet& set = std::get<ZoneSet>(z.material->payload);
  EXPECT_EQ(cache.get(set.members[0]->hash), set.members[0]);

  // The folder moves: relinking by content finds the file again.
  const MaterialHash wanted = set.members[0]->hash;
  std::filesystem::rename(dir.path / "Kit", dir.path / "Moved");
  loader.set_folders({dir.path / "Moved"});
  JobPoll found = loader.wait(loader.submit(job_request::Relocate{"C3.wav", wanted}), 10, 0);
  ASSERT_EQ(found.kind, JobPoll::Kind::Ready) << found.text;
  EXPECT_EQ(found.material->hash, wanted);
  EXPECT_EQ(cache.path(wanted), std::optional<std::string>((dir.path / "Moved/C3.wav").string()));
  EXPECT_EQ(loader.wait(loader.submit(job_request::Relink{std::nullopt, "gone.wav", MaterialHash{}, 255, {dir.path}}), 10, 0).text,
            "unreadable: gone.wav was not found in the folders searched (0 near misses offered)");
  const MaterialHash odd = file_content_hash(dir.path / "Moved/C3.wav", default_material_limits(), no_progress()).value();
  JobPoll not_frames = loader.wait(loader.submit(job_request::Relink{std::nullopt, "C3.wav", odd, 0, {dir.path / "Moved"}}), 10, 0);
  EXPECT_EQ(not_frames.text, "unreadable: 4800 samples is not a whole number of 2,048-sample frames");
}

}  // namespace
}  // namespace vesk::helvix
