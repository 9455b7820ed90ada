// The user-file methods through the real socket, driven by Python page clients: a stand-in panel
// picks a folder of generated WAV files, which is scanned, searched, tagged and made into a kit
// whose bank then plays; presets, patches, preferences and sessions; dropped files as tokens;
// MIDI learn; and hostile requests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "command_run.h"
#include "host/document/host_document.h"
#include "host/document/midi_learn.h"
#include "host/document/session_store.h"
#include "host/editor/file_picks.h"
#include "host/editor/plugin_handler.h"
#include "host/editor/yoln_socket.h"
#include "host/samples/sample_bank.h"
#include "host/samples/samples_commands.h"
#include "test_plugin.h"
#include "user_files_support.h"

namespace vesk::host::editor {
namespace {

using Json = nlohmann::json;

// A panel that picks the test's folder a moment later, as a user would.
struct StandInPicker final : FilePicker {
  std::string folder;
  void pick(const PickRequest&, PickCompletion done) override {
    std::thread([f = folder, done = std::move(done)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done(std::vector<std::string>{f});
    }).detach();
  }
};

class UserFilesSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [rel, seconds, channels] : std::vector<std::tuple<std::string, double, int>>{
             {"Drums/kick.wav", 0.1, 1}, {"Drums/snare.wav", 0.2, 2}, {"Drums/tom.wav", 0.3, 1},
             {"Loops/groove.wav", 2.0, 2}, {"FX/riser.wav", 1.2, 2}})
      test::write_file(root / rel, test::wav_tone(48000, static_cast<std::uint16_t>(channels), seconds));
    test::write_file(root / "song.mp3", "x");
    test::write_file(root / "Drums/.hidden.wav", "x");
    SocketOptions options;
    options.discovery_file = false;
    auto started = YolnSocket::start(options);
    ASSERT_TRUE(started.has_value()) << started.error();
    socket = *started;
    doc = HostDocument::create(testing::test_descriptor(), PluginFormat::Vst3, testing::test_presets());
    socket->instance_register(doc);
    auto picker = std::make_shared<StandInPicker>();
    picker->folder = root.path();
    doc->file_picker_install(picker);
    // The test plug-in's document commands: a drop on the editor, loading a file by its token,
    // and a controller played on the audio thread.
    doc_command_lookup_install([this](std::string_view) -> DocCommandFn {
      return [this](const std::map<std::string, double>&, const Json&, std::string_view command,
                    const Json& args) -> std::variant<DocCommandOutcome, std::string> {
        DocCommandOutcome out;
        out.label = std::string(command);
        if (command == "drop-here") {
          push_drop(*socket, doc->instance_id(), {root / "Drums/kick.wav", root / "Drums/snare.wav"}, 5, 6);
        } else if (command == "load") {
          const std::string path = args.value("path", "");
          {
            std::lock_guard lock(loaded_mu);
            loaded_paths.push_back(path);
          }
          out.reply = Json{{"loaded", std::filesystem::path(path).filename().string()}};
        } else if (command == "play-cc") {
          const auto learn = session_midi_learn(doc->instance_id(), testing::test_descriptor());
          const auto change = learn->apply(3, args["cc"].get<std::uint8_t>(), args["value"].get<std::uint16_t>());
          if (change) doc->param_set_host(change->id, change->position);
          out.reply = Json{{"moved", change.has_value()}};
        }
        return out;
      };
    });
  }
  void TearDown() override {
    doc_command_lookup_install({});
    if (socket && doc) socket->instance_release(doc->instance_id());
    samples::instance_samples(*doc)->scans_wait();
  }
  void expect_client(const std::string& scenario) {
    const std::string cmd = test::shell_word(VESK_WS_PYTHON) + " " + test::shell_word(VESK_USER_FILES_CLIENT) + " " + scenario + " " +
                            std::to_string(socket->port()) + " " + socket->token() + " " + doc->instance_id() + " " +
                            test::shell_word(root.path());
    const test::CommandRun ran = test::run_command(cmd);
    output += ran.output;
    EXPECT_EQ(ran.status, 0) << output;
  }
  test::TempHome home;
  test::TempDir root;
  std::shared_ptr<YolnSocket> socket;
  std::shared_ptr<HostDocument> doc;
  std::mutex loaded_mu;  // the socket's workers load; the test reads
  std::vector<std::string> loaded_paths;
  std::string output;
};

TEST_F(UserFilesSocket, APickedFolderIsScannedSearchedTaggedAndItsKitPlays) {
  expect_client("library");
  // The kit reached the instance's bank: its player sounds slot 0 (the kick) on note 36.
  const auto s = samples::instance_samples(*doc);
  ASSERT_EQ(s->bank().slots().size(), 4u);
  samples::BankPlayer player(s->bank());
  player.take_view();
  player.note_on(samples::BankPlayer::kFirstNote, 127, 0);
  std::vector<float> l(512, 0.0f), r(512, 0.0f);
  player.render(l.data(), r.data(), l.size(), 48000);
  float peak = 0;
  for (const float v : l) peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 0.1f);
  // The library's index files sit in the user's data folder, named after the root.
  EXPECT_TRUE(std::filesystem::exists(home / "data/Tonmarra/samples/last.json"));
}

TEST_F(UserFilesSocket, PatchesPreferencesSessionsAndTheSetOffer) {
  expect_client("files");
  EXPECT_TRUE(std::filesystem::exists(home / "data/Tonmarra/tonmarra-vesk58/patches/Deep Bass.tmpatch.json"));
  EXPECT_TRUE(std::filesystem::exists(home / "config/Tonmarra/tonmarra-vesk58/prefs.json"));
  // The page's session travels with the state the host saves.
  EXPECT_NE(doc->state_save().find(R"("editor":{"open":[1,2],"tab":"mod"})"), std::string::npos);
}

TEST_F(UserFilesSocket, DroppedFilesReachCommandsOnlyAsTokens) {
  expect_client("tokens");
  std::lock_guard lock(loaded_mu);
  ASSERT_EQ(loaded_paths.size(), 1u);
  EXPECT_EQ(loaded_paths[0], root / "Drums/kick.wav");
}

TEST_F(UserFilesSocket, ALearnedControllerMovesItsParameter) { expect_client("learn"); }

TEST_F(UserFilesSocket, HostileRequestsAreRefusedAndScansDoNotPileUp) {
  expect_client("hostile");
  const auto s = samples::instance_samples(*doc);
  s->scans_wait();
  // One pick and a thousand rescans: requests that arrive while a scan runs fold into one waiting
  // scan. How many fold depends on how fast requests arrive against scans (slow under sanitizers),
  // so the bound only tells folding from one scan per request.
  EXPECT_LE(s->scans_started(), 250u);
}

}  // namespace
}  // namespace vesk::host::editor
