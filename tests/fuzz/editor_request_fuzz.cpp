// The editor link's requests: each input is up to 16 text frames, one a line, read and checked as the
// socket does and routed into two fresh instance documents, one of the test plug-in and one with the
// tests' engine state half, the "plugin" handler registered. "@P" and "@H" in a frame stand for the two
// instances' ids, so inputs reach real instances. Every frame must get a reply that is valid JSON.
// The private home holds a sample library of two WAV files and a kit, named in last.json, so the
// samples methods reach a library once a frame opens it.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/home_folders.h"
#include "fuzz_support.h"
#include "host/document/host_document.h"
#include "host/editor/connection_holds.h"
#include "host/editor/plugin_handler.h"
#include "host/editor/state_half_methods.h"
#include "host/protocol/envelopes.h"
#include "host/protocol/router.h"
#include "host/samples/sample_kits.h"
#include "host/samples/sample_library.h"
#include "host/samples/samples_commands.h"
#include "test_half.h"
#include "test_plugin.h"

namespace {
namespace editor_request_fuzz {

using namespace vesk::host;

std::string with_ids(std::string_view frame, const std::string& plain, const std::string& half) {
  std::string out;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (frame[i] == '@' && i + 1 < frame.size() && (frame[i + 1] == 'P' || frame[i + 1] == 'H')) {
      out += frame[i + 1] == 'P' ? plain : half;
      ++i;
    } else {
      out += frame[i];
    }
  }
  return out;
}

std::string wav_bytes(std::uint16_t channels, std::uint32_t frames) {
  std::string data;
  for (std::uint32_t i = 0; i < frames * channels; ++i) {
    const auto v = static_cast<std::uint16_t>(i * 2654435761u >> 16);
    data += static_cast<char>(v & 0xff);
    data += static_cast<char>(v >> 8);
  }
  const auto le = [](std::string& out, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::string fmt;
  le(fmt, 1, 2);
  le(fmt, channels, 2);
  le(fmt, 48000, 4);
  le(fmt, 48000u * 2 * channels, 4);
  le(fmt, 2u * channels, 2);
  le(fmt, 16, 2);
  std::string out = "RIFF";
  le(out, static_cast<std::uint32_t>(4 + 8 + fmt.size() + 8 + data.size()), 4);
  out += "WAVEfmt ";
  le(out, static_cast<std::uint32_t>(fmt.size()), 4);
  out += fmt + "data";
  le(out, static_cast<std::uint32_t>(data.size()), 4);
  return out + data;
}

void library_make(const std::string& home) {
  static const std::string kick = wav_bytes(1, 480), pad = wav_bytes(2, 960);
  vesk::fuzz::home_write("lib/drums/kick.wav", kick);
  vesk::fuzz::home_write("lib/pad.wav", pad);
  samples::SampleLibrary library;
  library.root = home + "/lib";
  library.store = vesk::samples_folder();
  for (const auto& [rel, name, folder, bytes, channels] :
       {std::tuple{"drums/kick.wav", "kick", "drums", &kick, 1}, std::tuple{"pad.wav", "pad", "", &pad, 2}}) {
    samples::Entry e;
    e.rel = rel;
    e.id = samples::fnv1a_hex(e.rel);
    e.name = name;
    e.folder = folder;
    e.bytes = bytes->size();
    e.rate = 48000;
    e.channels = static_cast<std::uint16_t>(channels);
    e.bits = 16;
    e.frames = 480;
    e.secs = 0.01;
    e.peaks = {0.5f, 1.0f};
    library.entries.push_back(std::move(e));
  }
  (void)samples::kit_create(library, "Kit", 4);
  (void)samples::library_save(library);
  vesk::fuzz::home_write(library.store->substr(home.size() + 1) + "/last.json", R"({"root":")" + library.root + R"("})");
}

void run(std::string_view input) {
  static const std::string& home = vesk::fuzz::home_path();
  static testing::HalfRegistration registration;
  // The state-half methods, as the socket registers them when it starts.
  static const bool methods = (editor::state_half_methods_register_all(), true);
  (void)methods;
  // The library is made once, its files then written back before every input.
  static const vesk::fuzz::HomeFiles start = [] {
    vesk::fuzz::home_clear();
    library_make(home);
    return vesk::fuzz::home_snapshot();
  }();
  vesk::fuzz::home_restore(start);

  auto registry = std::make_shared<editor::InstanceRegistry>();
  auto router = std::make_shared<protocol::Router>();
  router->register_handler(
      std::make_shared<editor::PluginHandler>(registry, std::make_shared<std::atomic<std::size_t>>(1), 4000));
  auto plain = HostDocument::create(testing::test_descriptor(), PluginFormat::Vst3, testing::test_presets());
  auto half = HostDocument::create(testing::half_descriptor(), PluginFormat::Vst3, testing::test_presets());
  for (const auto& doc : {plain, half}) {
    auto link = std::make_shared<editor::InstanceLink>();
    link->router = router;
    registry->insert(doc->instance_id(), {doc, link});
    (void)doc->listen_publish(router);
  }
  auto rx = router->subscribe();
  editor::HoldSet holds;
  const auto release = [&registry](const std::vector<editor::Hold>& h) { editor::hold_release(*registry, h); };

  int frames = 0;
  while (!input.empty() && frames++ < 16) {
    const std::size_t end = input.find('\n');
    const std::string frame = with_ids(input.substr(0, end), plain->instance_id(), half->instance_id());
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

    auto command = protocol::command_read(frame);
    if (!command || !protocol::command_check(*command)) continue;
    // Methods of the tests' half that only set its scaffolding up, and take their params on trust.
    if (command->method == "plugin.blob-fill" || command->method == "plugin.layer-copy" ||
        command->method == "plugin.limits-set")
      continue;
    const auto intent = editor::connection_holds(*command);
    // The socket answers a request that throws with an error reply; only the tests' half throws on
    // purpose ("crash"), anything else escaping a method is a fault.
    const bool may_throw = command->method == "plugin.crash";
    protocol::ZintraReply reply;
    try {
      reply = router->route(std::move(*command));
    } catch (const std::exception&) {
      if (!may_throw) throw;
      reply.outcome = protocol::RouterError::yoln("the request failed inside the plug-in");
    }
    if (intent) {
      const auto* result = std::get_if<nlohmann::json>(&reply.outcome);
      holds.apply(*intent, !std::holds_alternative<protocol::RouterError>(reply.outcome), result, release);
    }
    std::string out;
    protocol::reply_to_json(reply, out);
    if (!nlohmann::json::accept(out)) std::abort();  // a reply the page could not read
  }
  // The page goes away: its holds close, and what was published stays readable.
  release(holds.take_all());
  std::shared_ptr<const std::string> event;
  while (rx->try_recv_text(event) != protocol::EventChannel::Receiver::Status::Empty)
    if (event && !nlohmann::json::accept(*event)) std::abort();
  for (const auto& doc : {plain, half}) registry->remove(doc->instance_id());
  // A scan runs to its end after its instance goes: none may save over the next input's files.
  for (const auto& doc : {plain, half})
    if (const auto samples = doc->samples_state([] { return nullptr; })) samples->scans_wait();
}

}  // namespace editor_request_fuzz
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vesk::fuzz::on_host_stack(
      [&] { editor_request_fuzz::run(std::string_view(reinterpret_cast<const char*>(data), size)); });
  return 0;
}
