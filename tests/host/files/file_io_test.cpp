// Where user files live, how they are written and read, and what a rooted open refuses.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/files/file_io.h"
#include "host/files/user_folders.h"
#include "host/samples/sample_kits.h"
#include "host/samples/sample_library.h"
#include "host/samples/wav_reader.h"
#include "child_exit.h"
#include "null_writes.h"
#include "user_files_support.h"

// Another writer's step, played once right after the next read (or positioned read) that returns
// bytes.
static std::function<void()> g_after_read;
static std::function<void()> g_after_pread;
#if defined(VESK_TEST_WRAPS_READ)
extern "C" ssize_t __real_read(int fd, void* buf, size_t n);
extern "C" ssize_t __wrap_read(int fd, void* buf, size_t n) {
  const ssize_t r = __real_read(fd, buf, n);
  if (r > 0)
    if (auto step = std::exchange(g_after_read, nullptr)) step();
  return r;
}
extern "C" ssize_t __real_pread(int fd, void* buf, size_t n, off_t at);
extern "C" ssize_t __wrap_pread(int fd, void* buf, size_t n, off_t at) {
  const ssize_t r = __real_pread(fd, buf, n, at);
  if (r > 0)
    if (auto step = std::exchange(g_after_pread, nullptr)) step();
  return r;
}
#endif

namespace vesk::host::files {
namespace {

using test::TempDir;
using test::TempHome;

TEST(UserFolders, FollowTheXdgFoldersAndTheProductBase) {
  TempHome home;
  EXPECT_EQ(user_files_folder(), home / "data/Tonmarra");
  EXPECT_EQ(preferences_folder(), home / "config/Tonmarra");
  EXPECT_EQ(samples_folder(), home / "data/Tonmarra/samples");
  EXPECT_EQ(set_state_folder(), home / "config/Tonmarra");
  EXPECT_EQ(set_library_folder(), home / "Music/Ableton/User Library");
  // Unset or relative XDG folders fall back to the usual ones under HOME.
  home.unset("XDG_DATA_HOME");
  home.set("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(user_files_folder(), home / ".local/share/Tonmarra");
  EXPECT_EQ(preferences_folder(), home / ".config/Tonmarra");
  // An empty product base counts as unset; a set one holds patches and preferences alike.
  home.set("TONMARRA_PATCH_BASE", "");
  EXPECT_EQ(user_files_folder(), home / ".local/share/Tonmarra");
  home.set("TONMARRA_PATCH_BASE", "/base");
  EXPECT_EQ(user_files_folder(), "/base");
  EXPECT_EQ(preferences_folder(), "/base");
  EXPECT_EQ(samples_folder(), home / ".local/share/Tonmarra/samples");
  home.set("ZINTRA_SET_LIBRARY_DIR", "");
  EXPECT_EQ(set_library_folder(), "");
  // An empty state folder is no folder (the file would land at the root): the usual one.
  home.set("ZINTRA_SET_STATE_DIR", "");
  EXPECT_EQ(set_state_folder(), home / ".config/Tonmarra");
  home.set("ZINTRA_SET_STATE_DIR", "/state");
  EXPECT_EQ(set_state_folder(), "/state");
  // Without HOME the account's own home folder is used, never a shared one.
  home.unset("HOME");
  EXPECT_EQ(home_folder().front(), '/');
  EXPECT_NE(home_folder(), "");
}

TEST(UserFolders, SlugsAndPathTexts) {
  for (const auto& [id, ok] : std::vector<std::pair<std::string, bool>>{
           {"tonmarra-vesk58", true}, {"A_b-9", true}, {"", false}, {"a/b", false}, {"a.b", false},
           {"..", false}, {std::string(65, 'a'), false}, {std::string(64, 'a'), true}})
    EXPECT_EQ(product_slug_valid(id), ok) << id;
  EXPECT_EQ(path_text("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(path_last_component("/x/y/"), "y");
  EXPECT_EQ(path_last_component("/"), "");
}

TEST(FileReplace, WritesWholeFilesAndLeavesNoTemporaryFiles) {
  TempDir dir;
  const std::string path = dir / "prefs.json";
  ASSERT_FALSE(file_replace(path, "one"));
  ASSERT_FALSE(file_replace(path, "two, longer"));
  EXPECT_EQ(test::read_file(path), "two, longer");
  // Writers at once each replace the file whole: it always holds one writer's full text.
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) ASSERT_FALSE(file_replace(path, std::string(1000 + w, static_cast<char>('a' + w))));
    });
  for (auto& t : writers) t.join();
  const std::string text = *test::read_file(path);
  ASSERT_GE(text.size(), 1000u);
  EXPECT_EQ(text, std::string(text.size(), text.front()));
  EXPECT_EQ(text.size(), 1000u + static_cast<std::size_t>(text.front() - 'a'));
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
  // A folder that does not exist fails before anything is written.
  const auto err = file_replace(dir / "missing/x.json", "x");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->stage, WriteError::Stage::Write);
}

TEST(FileReplace, AReplacedFileKeepsThePermissionsItsOwnerGaveIt) {
  TempDir dir;
  const std::string path = dir / "Warm Pad.tmpatch.json";
  const mode_t mask = ::umask(022);
  ASSERT_FALSE(file_replace(path, "one"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // a new file: 0666 before the mask
  for (const mode_t given : {0600u, 0640u, 0444u}) {
    ASSERT_EQ(::chmod(path.c_str(), given), 0);
    ASSERT_FALSE(file_replace(path, "saved again"));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, given);
    EXPECT_EQ(test::read_file(path), "saved again");
  }
  ::umask(mask);
}

TEST(FoldersMake, UsesNoNameAnotherUserMadeFirstInASharedFolder) {
  TempDir dir;
  // A folder like the shared temporary folder: every user may write to it.
  const std::string shared = dir / "shared";
  const std::string elsewhere = dir / "elsewhere";
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0777), 0);
  // The name was taken first, as a link to a folder of the one who took it.
  ASSERT_EQ(::symlink(elsewhere.c_str(), (shared + "/.local").c_str()), 0);
  const auto refused = folders_make(shared + "/.local/share/Tonmarra/samples");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().find('/'), std::string::npos) << refused.error();  // pages see this text: no path
  EXPECT_FALSE(std::filesystem::exists(elsewhere + "/share"));
  // A folder of ours there is used as before.
  EXPECT_TRUE(folders_make(shared + "/mine/Tonmarra"));
  EXPECT_TRUE(folder_exists(shared + "/mine/Tonmarra"));
  // Below a folder of ours, a link the user made is followed as before.
  ASSERT_EQ(::symlink(elsewhere.c_str(), (shared + "/mine/linked").c_str()), 0);
  EXPECT_TRUE(folders_make(shared + "/mine/linked/patches"));
  EXPECT_TRUE(folder_exists(elsewhere + "/patches"));
}

TEST(FileReplace, ATargetNamedNearTheNameLimitIsWritten) {
  TempDir dir;
  // 80 three-byte characters and the patch suffix: 253 bytes, a name the file system takes.
  std::string name;
  for (int i = 0; i < 80; ++i) name += "\xE2\x82\xAC";
  for (const std::string& file : {name + ".tmpatch.json", std::string(255, 'n')}) {
    ASSERT_FALSE(file_replace(dir / file, "the patch")) << file.size();
    EXPECT_EQ(test::read_file(dir / file), "the patch");
  }
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);
}

TEST(FileReplace, AKilledWriterLosesNothing) {
  TempDir dir;
  const std::string path = dir / "favourites.json";
  const std::string old_text(4096, 'o');
  ASSERT_FALSE(file_replace(path, old_text));
  // A child rewrites the file with 8 MB over and over and is killed in the middle.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string big(8 << 20, 'n');
    for (;;) (void)file_replace(path, big);
  }
  ::usleep(150000);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string text = *test::read_file(path);
  EXPECT_TRUE(text == old_text || text == std::string(8 << 20, 'n')) << text.size();
}

// A write the system cuts short (here the file size limit, as a full disk would) fails as a write, leaves
// the target as it was and takes its temporary file away. In a child process: the limit is process-wide.
TEST(FileReplaceDeathTest, AWriteCutShortLeavesTheTargetAndNoTemporaryFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string path = dir / "favourites.json";
  ASSERT_FALSE(file_replace(path, "old"));
  const auto cut_short = [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto err = file_replace(path, std::string(4096, 'n'));
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
    const bool as_said = err && err->stage == WriteError::Stage::Write && err->text == errno_text(EFBIG);
    test::exit_removing(dir.path(), as_said && test::read_file(path) == "old" && files == 1 ? 0 : 1);
  };
  EXPECT_EXIT(cut_short(), ::testing::ExitedWithCode(0), "");
}

// A file system that answers a write with 0 (some user-space ones when full) fails the save as a
// write, leaves the target and takes the temporary away, instead of retrying for ever.
TEST(FileReplace, AWriteThatMovesNothingFailsAndLeavesTheTarget) {
  TempDir dir;
  const std::string path = dir / "prefs.json";
  ASSERT_FALSE(file_replace(path, "old"));
  const int code = test::run_with_writes_moving_nothing([&] {
    const auto err = file_replace(path, "new text");
    return err && err->stage == WriteError::Stage::Write;
  });
  if (code < 0) GTEST_SKIP() << "no system call filter here";
  EXPECT_EQ(code, 0) << "128 + " << SIGALRM << " is the alarm: the write was retried for ever";
  EXPECT_EQ(test::read_file(path), "old");
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
}

// A file set aside keeps its bytes under a new name in its folder, its extension last; a dot in a
// folder's name or a leading dot is no extension, and nothing at the path is nothing to do.
TEST(FileSetAside, KeepsTheFileUnderANameOfItsOwn) {
  TempDir dir;
  const struct Case {
    std::string name;
    std::string before;  // the kept name, up to the ULID
    std::string after;   // and after it
  } cases[] = {
      {"k.library.json", "k.library.refused-", ".json"},
      {"a.b/plain", "a.b/plain.refused-", ""},
      {".hidden", ".hidden.refused-", ""},
  };
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    test::write_file(path, "kept " + c.name);
    ASSERT_TRUE(file_set_aside(path)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(path));
    const std::string folder = std::filesystem::path(path).parent_path();
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(folder)) found.push_back(e.path());
    const auto it = std::find_if(found.begin(), found.end(), [&](const std::string& f) {
      return f.starts_with(dir / c.before) && f.ends_with(c.after) && f.size() == (dir / c.before).size() + 26 + c.after.size();
    });
    ASSERT_NE(it, found.end()) << c.name;
    EXPECT_EQ(test::read_file(*it), "kept " + c.name);
    std::filesystem::remove(*it);
  }
  EXPECT_TRUE(file_set_aside(dir / "missing.json"));
}

TEST(FileRead, RefusesWhatIsNoRegularFileAndWhatIsTooLarge) {
  TempDir dir;
  test::write_file(dir / "small", "abc");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ::symlink((dir / "small").c_str(), (dir / "link").c_str());
  ::truncate((test::write_file(dir / "huge", ""), (dir / "huge").c_str()), 1 << 20);
  EXPECT_EQ(std::get<std::string>(file_read_regular(dir / "small", 10)), "abc");
  EXPECT_EQ(std::get<ReadError>(file_read_regular(dir / "fifo", 10)).kind, ReadError::Kind::NotRegular);
  EXPECT_EQ(std::get<ReadError>(file_read_regular(dir / "huge", 1000)).kind, ReadError::Kind::TooLarge);
  EXPECT_EQ(std::get<ReadError>(file_read_regular(dir / "huge", 1000)).size, 1u << 20);
  EXPECT_EQ(std::get<ReadError>(file_read_regular(dir / "nothing", 10)).kind, ReadError::Kind::Open);
  EXPECT_EQ(std::get<std::string>(file_read_regular(dir / "link", 10)), "abc");
  EXPECT_EQ(std::get<ReadError>(file_read_regular(dir / "link", 10, false)).kind, ReadError::Kind::Open);
}

// Writes the bytes over the file in place (cut, then written), as an editor or a plain copy does.
void rewrite_in_place(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

TEST(FileRead, AFileChangedInPlaceWhileItIsReadGivesOneWholeVersionOrAnError) {
#if !defined(VESK_TEST_WRAPS_READ)
  GTEST_SKIP() << "needs the read wrapper of GNU ld";
#else
  TempDir dir;
  const std::string path = dir / "doc.json";
  const std::string before(300000, 'o'), after(300000, 'n');
  const auto whole_or_error = [&](const std::variant<std::string, ReadError>& got, const std::string& now) {
    if (const auto* text = std::get_if<std::string>(&got)) {
      EXPECT_TRUE(*text == before || *text == now) << text->size() << " bytes taken as the whole file, "
                                                   << std::count(text->begin(), text->end(), 'n') << " of them new";
    }
  };
  // Cut to nothing after the first read: 65,536 bytes of a file that held 300,000 and now holds none.
  test::write_file(path, before);
  g_after_read = [&] { ASSERT_EQ(::truncate(path.c_str(), 0), 0); };
  whole_or_error(file_read_regular(path, 1 << 20), "");
  // Cut short after the first read.
  test::write_file(path, before);
  g_after_read = [&] { ASSERT_EQ(::truncate(path.c_str(), 50001), 0); };
  whole_or_error(file_read_regular(path, 1 << 20), before.substr(0, 50001));
  // Rewritten in place with other bytes of the same length: the old ones and the new, never a mix.
  test::write_file(path, before);
  g_after_read = [&] { rewrite_in_place(path, after); };
  whole_or_error(file_read_regular(path, 1 << 20), after);
  g_after_read = nullptr;
  // A file that keeps changing while every read of it runs fails with a text of its own.
  test::write_file(path, before);
  std::function<void()> again = [&] {
    rewrite_in_place(path, before);
    g_after_read = again;
  };
  g_after_read = again;
  const auto kept_changing = file_read_regular(path, 1 << 20);
  g_after_read = nullptr;
  ASSERT_TRUE(std::holds_alternative<ReadError>(kept_changing));
  EXPECT_EQ(std::get<ReadError>(kept_changing).describe(), "the file changed while it was read");
#endif
}

TEST(SampleLoad, AWavRewrittenInPlaceBetweenItsPiecesIsRefusedNotMixed) {
#if !defined(VESK_TEST_WRAPS_READ)
  GTEST_SKIP() << "needs the read wrapper of GNU ld";
#else
  TempDir root;
  // A 16-bit mono take of 10 s at half scale, rewritten as a float stereo one at 0.9 after the
  // header, the format and the data chunk's head were read.
  const std::string quiet = test::wav_tone(48000, 1, 10.0);
  const std::string loud = test::text_of(test::wav_float(test::sine_wave(440, 10.0, 44100, 0.9, 2), 2, 44100));
  test::write_file(root / "take.wav", quiet);
  samples::SampleLibrary library;
  library.root = root.path();
  samples::Entry entry;
  entry.id = "0000000000000001";
  entry.rel = "take.wav";
  library.entries.push_back(entry);
  int reads = 0;
  std::function<void()> count = [&] {
    if (++reads == 4) rewrite_in_place(root / "take.wav", loud);
    else g_after_pread = count;
  };
  g_after_pread = count;
  auto audio = samples::load_sample(library, entry.id);
  g_after_pread = nullptr;
  if (audio) {
    float peak = 0.0f;
    for (float v : audio->data) peak = std::max(peak, std::fabs(v));
    const bool old_take = audio->rate == 48000 && audio->channels == 1 && audio->data.size() == 480000 && peak <= 0.5f;
    const bool new_take = audio->rate == 44100 && audio->channels == 2 && audio->data.size() == 882000;
    EXPECT_TRUE(old_take || new_take) << audio->data.size() << " samples at " << audio->rate << " Hz, peak " << peak;
  } else {
    EXPECT_EQ(audio.error(), "take.wav: the file changed while it was read");
  }
#endif
}

TEST(RootedOpen, OpensOnlyRegularFilesBelowTheRoot) {
  TempDir outside;
  test::write_file(outside / "secret.wav", "secret");
  TempDir root;
  test::write_file(root / "a/b.wav", "inside");
  test::write_file(root / "back\\slash.wav", "plain");
  ::symlink((outside / "secret.wav").c_str(), (root / "out.wav").c_str());
  ::symlink(outside.path().c_str(), (root / "outdir").c_str());
  ::mkfifo((root / "pipe.wav").c_str(), 0600);
  test::write_file(root / "big.wav", "");
  ::truncate((root / "big.wav").c_str(), 4096);

  struct Case {
    std::string rel;
    std::string error;  // empty: opens
  } cases[] = {
      {"a/b.wav", ""},
      {"back\\slash.wav", ""},  // "\" is a character of the name on this system
      {"../outside/secret.wav", "not a plain relative path"},
      {"a/../a/b.wav", "not a plain relative path"},
      {"/etc/passwd", "not a plain relative path"},
      {"a//b.wav", "not a plain relative path"},
      {"./a/b.wav", "not a plain relative path"},
      {"", "not a plain relative path"},
      {"out.wav", "not a regular file"},
      {"outdir/secret.wav", "a folder on the way is a link"},
      {"pipe.wav", "not a regular file"},
      {"a", "not a regular file"},
      {"big.wav", "4096 bytes, more than 1000"},
      {"none.wav", "No such file or directory"},
  };
  for (const Case& c : cases) {
    auto opened = rooted_open(root.path(), c.rel, 1000);
    if (c.error.empty()) {
      ASSERT_TRUE(opened) << c.rel << ": " << opened.error();
      EXPECT_GT(opened->size(), 0u);
      EXPECT_EQ(opened->read_at(0, 100)->size(), opened->size());
    } else {
      ASSERT_FALSE(opened) << c.rel;
      EXPECT_EQ(opened.error(), c.error) << c.rel;
    }
  }
  for (const auto& [rel, ok] : std::vector<std::pair<std::string, bool>>{
           {"x", true}, {"a/b", true}, {"a\\..\\b", true}, {"..", false}, {".", false}, {"a/", false}, {"/a", false}})
    EXPECT_EQ(relative_path_valid(rel), ok) << rel;
}

// A folder `length` bytes long below the temporary folder, made one name of at most 200 bytes at a time.
std::string folder_of_length(const std::string& top, std::size_t length) {
  std::string folder = top;
  while (folder.size() + 2 <= length) {
    folder += "/" + std::string(std::min<std::size_t>(200, length - folder.size() - 1), 'd');
    if (::mkdir(folder.c_str(), 0700) != 0) return {};
  }
  return folder;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") out.emplace_back(e->d_name);
    ::closedir(d);
  }
  return out;
}

// The path of the file fits in a path's 4095 bytes; the hidden temporary name beside it is 22 bytes
// longer, and its whole path would not fit. The file is still made and replaced, and nothing stays.
TEST(FileReplace, AFileWhosePathFitsIsWrittenWhereItsTemporarysWholePathWouldNot) {
  test::TempDir top;
  const std::string folder = folder_of_length(top.path(), 4070);
  ASSERT_EQ(folder.size(), 4070u);
  const std::string path = folder + "/" + std::string(4095 - folder.size() - 1, 'f');
  ASSERT_EQ(path.size(), 4095u);
  const auto made = file_create(path, "first");
  EXPECT_FALSE(made) << made->text;
  const auto replaced = file_replace(path, "second");
  EXPECT_FALSE(replaced) << replaced->text;
  const auto read = file_read_regular(path, 64);
  ASSERT_TRUE(std::holds_alternative<std::string>(read));
  EXPECT_EQ(std::get<std::string>(read), "second");
  EXPECT_EQ(names_in(folder).size(), 1u);
  ::unlink(path.c_str());
}

// The sample library's store in such a folder: a kit made there is still there when it is opened again.
TEST(FileReplace, ALibraryStoredNearThePathLimitKeepsItsKits) {
  test::TempDir top;
  const std::string store = folder_of_length(top.path(), 4050);
  ASSERT_EQ(store.size(), 4050u);
  samples::SampleLibrary library = samples::library_open(top.path(), store);
  ASSERT_LT(samples::library_file_path(library)->size(), 4096u);
  (void)samples::kit_create(library, "Drums", 12);
  const Status saved = samples::library_save(library);
  EXPECT_TRUE(saved) << saved.error();
  EXPECT_EQ(samples::library_open(top.path(), store).kits.size(), 1u);
  for (const std::string& name : names_in(store)) ::unlink((store + "/" + name).c_str());
}

}  // namespace
}  // namespace vesk::host::files
