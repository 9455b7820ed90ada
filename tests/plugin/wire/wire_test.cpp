// The wire between plug-in instances of one process: frames and their codes, the registry's links,
// rings and routings, the session found through the exported symbol, and memberships exchanging audio
// and MIDI.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/invariant.h"
#include "plugin/process_log.h"
#include "plugin/wire/wire_member.h"

#ifndef VESK_FOREIGN_SESSION_LIB
#define VESK_FOREIGN_SESSION_LIB ""
#endif

namespace vesk::plugin::wire {
namespace {

// Takes one to three bytes, the lengths wire_entry_new accepts. A refusal is recorded as a failure
// of the running test, but the entry is returned all the same.
WireEntry entry(std::uint32_t id, std::vector<std::uint8_t> bytes) {
  WireEntry e;
  EXPECT_TRUE(wire_entry_new(id, bytes.data(), bytes.size(), e));
  return e;
}

// Direction 0 is an output and 1 an input. The first string names the port within its member; the
// second is the signal that links are matched by.
WirePort out_port(std::string name, std::string signal, std::uint8_t type = kPortAudio) {
  return WirePort{std::move(name), std::move(signal), 0, type};
}
WirePort in_port(std::string name, std::string signal, std::uint8_t type = kPortAudio) {
  return WirePort{std::move(name), std::move(signal), 1, type};
}

// An outlet of the given type with one subscriber ring, as a routing would carry it.
WireOutlet lone_outlet(std::uint8_t type, std::shared_ptr<WireRing> ring = std::make_shared<WireRing>()) {
  WireOutlet o;
  o.name = "x";
  o.type = type;
  // Serials, rings and drops run in parallel: the same index in each belongs to one subscriber, so
  // all three need the same length.
  o.serials = {0};
  o.rings = {std::move(ring)};
  o.drops = {std::make_shared<std::atomic<std::uint64_t>>(0)};
  o.scratch = std::make_unique<WireFrame>();
  // Shared, so that in a registry the numbering can outlive the outlet. Here it simply starts at
  // zero for each lone outlet.
  o.counter = std::make_shared<std::atomic<std::uint32_t>>(0);
  return o;
}

// An events frame holds a four-byte count, then for each entry a four-byte id, a length byte and
// the message. An entry of two bytes thus takes 7 and one of three takes 8: 4 + 4096 x 8 is
// 32,772, just over the 32,768 bytes of the buffer, while 4095 such entries need 32,764.
TEST(WireFrame, EntryCountsAndSizesAsTheLimitsSay) {
  struct Case {
    std::size_t count;
    std::size_t length;
    std::uint8_t status;
    std::uint32_t used;
  };
  const Case cases[] = {
      {0, 1, kWireDone, 4},          // an empty frame
      {4096, 2, kWireDone, 28676},   // 4 + 4096 x 7
      {4096, 3, kWireTooLarge, 0},   // 32,772 bytes: one entry too large
      {4097, 1, kWireTooMany, 0},    // whatever the size
      {4095, 3, kWireDone, 32764},   // the last count that fits 3-byte entries
  };
  auto frame = std::make_unique<WireFrame>();
  for (const Case& c : cases) {
    std::vector<WireEntry> entries(c.count, entry(7, std::vector<std::uint8_t>(c.length, 0x42)));
    // The fill makes any write visible. A refused build must leave these bytes alone, which the
    // check of used below relies on.
    std::memset(frame.get(), 0xEE, sizeof(WireFrame));
    const std::uint8_t status = wire_frame_build(*frame, entries.data(), entries.size(), 11, 3, 48000.0f);
    EXPECT_EQ(status, c.status) << c.count << " entries of " << c.length;
    if (status == kWireDone) {
      EXPECT_EQ(frame->used, c.used);
      EXPECT_EQ(frame->kind, kKindEvents);
      EXPECT_EQ(frame->channels, 0u);
      EXPECT_EQ(frame->frames, 0u);
      EXPECT_EQ(frame->time, 11u);
      EXPECT_EQ(frame->seq, 3u);
    } else {
      EXPECT_EQ(frame->used, 0xEEEEEEEEu) << "a refused build leaves the frame as it was";
    }
  }
  // A message has one to three bytes, so the lengths on either side of that range must be refused.
  WireEntry none;
  const std::uint8_t four[4] = {1, 2, 3, 4};
  EXPECT_FALSE(wire_entry_new(0, four, 0, none));
  EXPECT_FALSE(wire_entry_new(0, four, 4, none));
}

TEST(WireFrame, DecodeRoundTripsAndReportsEachFault) {
  auto frame = std::make_unique<WireFrame>();
  // One message of each length. The frame uses 4 + 8 + 7 + 6 = 25 bytes, a size the faults further
  // down depend on.
  const std::vector<WireEntry> sent = {entry(0, {0x90, 60, 100}), entry(17, {0xC0, 5}), entry(4095, {0xF8})};
  ASSERT_EQ(wire_frame_build(*frame, sent.data(), sent.size(), 0, 0, 0), kWireDone);
  WireEntry got[3];
  const WireDecode ok = wire_frame_decode(*frame, got, 3);
  ASSERT_EQ(ok.status, kWireDone);
  ASSERT_EQ(ok.count, 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].id, sent[i].id);
    EXPECT_EQ(got[i].length, sent[i].length);
    // Compares all three bytes even for shorter messages, so the bytes past the length must match
    // as well.
    EXPECT_EQ(std::memcmp(got[i].bytes, sent[i].bytes, 3), 0);
  }
  // The bytes of a frame, with one fault each.
  struct Case {
    const char* what;
    void (*spoil)(WireFrame&);
    std::size_t capacity;
    std::uint8_t status;
  };
  // Byte 8 of the buffer is the first entry's length, after the count and the id at four bytes
  // each. Taking one from used leaves 24, so the last entry, which ends at 25, no longer fits. The
  // final case spoils nothing and only offers too little room for the result.
  const Case cases[] = {
      {"an audio frame", [](WireFrame& f) { f.kind = kKindAudio; }, 3, kWireWrongKind},
      {"used 4, count 1", [](WireFrame& f) { f.used = 4; }, 3, kWireCutShort},
      {"used 3", [](WireFrame& f) { f.used = 3; }, 3, kWireCutShort},
      {"count above 4096", [](WireFrame& f) { const std::uint32_t n = 4097; std::memcpy(f.buffer, &n, 4); }, 3,
       kWireTooMany},
      {"length byte 0", [](WireFrame& f) { f.buffer[8] = 0; }, 3, kWireBadEntry},
      {"length byte 4", [](WireFrame& f) { f.buffer[8] = 4; }, 3, kWireBadEntry},
      {"an entry past used", [](WireFrame& f) { f.used -= 1; }, 3, kWireBadEntry},
      {"room for 2 of 3", [](WireFrame&) {}, 2, kWireTooMany},
  };
  // Each case spoils a fresh copy, so one fault never carries over into the next.
  for (const Case& c : cases) {
    auto copy = std::make_unique<WireFrame>();
    wire_frame_copy(*copy, *frame);
    c.spoil(*copy);
    const WireDecode d = wire_frame_decode(*copy, got, c.capacity);
    EXPECT_EQ(d.status, c.status) << c.what;
    // A frame of the wrong kind still has its kind reported, so a caller can tell what it was
    // handed.
    if (c.status == kWireWrongKind) {
      EXPECT_EQ(d.kind, kKindAudio);
    }
  }
}

TEST(WireOutlet, SampleSendsByPortType) {
  struct Case {
    std::uint8_t type;
    std::uint32_t channels, frames;
    std::uint8_t status;
    std::uint8_t kind;
  };
  // Audio takes one to eight channels of at most 1024 frames: 8 x 1024 x 4 is 32,768 bytes. Nine
  // channels of 16 frames would fit by size and are refused for their count alone. A stream port
  // takes a single channel, and more of them make it the wrong port, not too many.
  const Case cases[] = {
      {kPortAudio, 2, 1024, kWireDone, kKindAudio},    // 8,192 bytes
      {kPortAudio, 8, 1024, kWireDone, kKindAudio},    // the whole payload
      {kPortAudio, 9, 16, kWireTooMany, 0},
      {kPortAudio, 2, 1025, kWireTooMany, 0},
      {kPortAudio, 0, 16, kWireTooMany, 0},
      {kPortStream1, 1, 64, kWireDone, kKindStream1},
      {kPortStream2, 1, 64, kWireDone, kKindStream2},
      {kPortStream1, 2, 64, kWireWrongPort, 0},
      {kPortStream2, 1, 1025, kWireTooMany, 0},
      {kPortEvents, 1, 16, kWireWrongPort, 0},
  };
  // Large enough for every case that is read: the biggest accepted send needs 8 x 1024 floats. The
  // rising values would show samples that were shifted or left out.
  std::vector<float> samples(8 * 1025);
  std::iota(samples.begin(), samples.end(), 0.0f);
  for (const Case& c : cases) {
    WireOutlet o = lone_outlet(c.type);
    EXPECT_EQ(wire_send_samples(o, samples.data(), c.channels, c.frames, 5, 44100.0f), c.status);
    WireRing& ring = *o.rings[0];
    // The write position counts published frames, so a refused send must leave it at zero.
    ASSERT_EQ(ring.write.load(), c.status == kWireDone ? 1u : 0u);
    if (c.status != kWireDone) continue;
    const WireFrame& f = ring.slots[0];
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.used, c.channels * c.frames * 4);
    EXPECT_EQ(f.value, 44100.0f);
    EXPECT_EQ(std::memcmp(f.buffer, samples.data(), f.used), 0);
  }
  // A refused send still takes a number: the next frame is two after the last one sent.
  WireOutlet o = lone_outlet(kPortAudio);
  ASSERT_EQ(wire_send_samples(o, samples.data(), 1, 8, 0, 0), kWireDone);
  ASSERT_EQ(wire_send_samples(o, samples.data(), 9, 8, 0, 0), kWireTooMany);
  ASSERT_EQ(wire_send_samples(o, samples.data(), 1, 8, 0, 0), kWireDone);
  // The refused send took number 1 but no slot. The two accepted frames therefore sit side by side
  // in slots 0 and 1 with numbers 0 and 2.
  EXPECT_EQ(o.rings[0]->slots[1].seq - o.rings[0]->slots[0].seq, 2u);
}

// Six sends meet a ring of four. The frames already waiting are kept, and the two that come too
// late are lost and counted.
TEST(WireRing, FullRingLosesTheNewFrameAndCountsIt) {
  WireOutlet o = lone_outlet(kPortEvents);
  WireRouting reader;
  // The inlet holds the same ring as the outlet, so the two ends meet without any registry.
  reader.inlets.push_back(WireInlet{"x", kPortEvents, "a", "out", o.rings[0], 0});
  for (std::uint32_t i = 0; i < 6; ++i) {
    const WireEntry e = entry(i, {0x90, 60, 1});
    EXPECT_EQ(wire_send_events(o, &e, 1, i, 0), i < 4 ? kWireDone : kWireDropped) << i;
  }
  EXPECT_EQ(o.drops[0]->load(), 2u);
  auto frame = std::make_unique<WireFrame>();
  for (std::uint64_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(wire_receive(reader, "x", *frame));
    EXPECT_EQ(frame->time, i) << "the first four frames come back in order";
  }
  // An emptied ring and a signal that no inlet carries look alike to the caller: both give false.
  EXPECT_FALSE(wire_receive(reader, "x", *frame));
  EXPECT_FALSE(wire_receive(reader, "y", *frame));
}

// A registry and the routings its members' audio sides have taken.
struct Members {
  WireRegistry registry;
  std::map<std::string, WireHandle> handles;
  void join(const std::string& name, std::vector<WirePort> ports, bool hub = false) {
    // The address of this object is the owner, so a test that calls the registry itself has to
    // pass the same address to be obeyed.
    auto h = registry.join(name, std::move(ports), hub, this);
    ASSERT_TRUE(h);
    // Emplace would keep an existing entry, so the old handle is destroyed first. A test that
    // wants to keep it must move it out before joining again.
    handles.erase(name);
    handles.emplace(name, std::move(*h));
  }
  // Takes a waiting routing if there is one and otherwise gives the one already held. The member
  // must have joined. After another join or leave it has to be called again, since an earlier
  // reference still shows the old links.
  WireRouting& routing(const std::string& name) {
    WireHandle& h = handles.at(name);
    h.routing.take();
    return *h.routing.current();
  }
  // Keeps the registry's order, so comparing the result also checks the order of the links and not
  // just which ones exist.
  std::vector<std::string> pairs() const {
    std::vector<std::string> out;
    for (const WireLink& l : registry.links()) out.push_back(l.from_member + ">" + l.to_member + ":" + l.signal);
    return out;
  }
};

TEST(WireRegistry, LinksOutputsToInputsOfTheSameSignalAndType) {
  struct Case {
    const char* what;
    std::vector<WirePort> a, b;
    std::vector<std::string> links;
  };
  // The expected links follow the order of the member names, with both directions of a pair
  // together. That is why a>b stands before b>a in the case that links both ways.
  const std::vector<Case> cases = {
      {"an output to an input", {out_port("o", "x")}, {in_port("i", "x")}, {"a>b:x"}},
      {"types differ", {out_port("o", "x")}, {in_port("i", "x", kPortStream1)}, {}},
      {"signals differ", {out_port("o", "x")}, {in_port("i", "y")}, {}},
      {"an empty signal", {out_port("o", "")}, {in_port("i", "")}, {}},
      {"both ways", {out_port("o", "x"), in_port("i", "y")}, {out_port("o", "y"), in_port("i", "x")}, {"a>b:x", "b>a:y"}},
      {"no self links", {out_port("o", "x"), in_port("i", "x")}, {}, {}},
      {"direction 3 is not an input", {out_port("o", "x")}, {WirePort{"i", "x", 3, kPortAudio}}, {}},
  };
  for (const Case& c : cases) {
    Members m;
    m.join("a", c.a);
    m.join("b", c.b);
    EXPECT_EQ(m.pairs(), c.links) << c.what;
  }
  Members m;
  m.join("a", {out_port("o", "x")});
  m.join("b", {in_port("i", "x")});
  // Checks the same link from its two ends: the sender holds one outlet with one ring, and the
  // receiver one inlet that names the sender.
  EXPECT_EQ(m.routing("a").outlets.size(), 1u);
  EXPECT_EQ(m.routing("a").outlets[0].rings.size(), 1u);
  EXPECT_EQ(m.routing("b").inlets.size(), 1u);
  EXPECT_EQ(m.routing("b").inlets[0].from_member, "a");
}

// With c as the hub a and b are linked to c but not to each other. Once c is gone, the remaining
// two are linked directly.
TEST(WireRegistry, AHubTakesEveryLinkUntilItLeaves) {
  Members m;
  const std::vector<WirePort> ports = {out_port("o", "x"), in_port("i", "x")};
  m.join("a", ports);
  m.join("b", ports);
  m.join("c", ports, true);
  EXPECT_EQ(m.pairs(), (std::vector<std::string>{"a>c:x", "c>a:x", "b>c:x", "c>b:x"}));
  // The owner must be the address that Members::join passed; a leave by any other owner is
  // ignored.
  m.registry.leave("c", &m);
  EXPECT_FALSE(m.registry.hub());
  EXPECT_EQ(m.pairs(), (std::vector<std::string>{"a>b:x", "b>a:x"}));
}

TEST(WireRegistry, RejoinKeepsTheOldHandleAndNumbering) {
  Members m;
  m.join("a", {out_port("o", "x")});
  m.join("b", {in_port("i", "x")});
  WireRouting& old_b = m.routing("b");
  // Moved out before the join below, which would otherwise destroy it. The checks that follow need
  // the old handle alive beside the new one.
  WireHandle old_handle = std::move(m.handles.at("b"));
  WireRouting& a = m.routing("a");
  // This frame takes number 0 and goes into the ring of the link that is about to be replaced.
  ASSERT_EQ(wire_send_samples(a.outlets[0], std::vector<float>(4).data(), 1, 4, 0, 0), kWireDone);
  m.join("b", {in_port("i", "x")});
  EXPECT_NE(&old_handle.routing.shared(), &m.handles.at("b").routing.shared()) << "a new handoff";
  EXPECT_FALSE(old_handle.routing.take()) << "the old handle receives no routings";
  // The old audio side keeps its last routing, at the same address, so what it is reading is not
  // pulled away by the rejoin.
  EXPECT_EQ(old_handle.routing.current(), &old_b);
  // The new link has a new, empty ring, so the next frame lands in slot 0 again. Only its number,
  // 1, shows that a frame was sent before.
  WireRouting& new_a = m.routing("a");
  ASSERT_EQ(wire_send_samples(new_a.outlets[0], std::vector<float>(4).data(), 1, 4, 0, 0), kWireDone);
  EXPECT_EQ(new_a.outlets[0].rings[0]->slots[0].seq, 1u) << "frame numbers continue across rebuilds";
}

TEST(WireRegistry, ANameRegisteredByAnotherLibraryIsNeverReplaced) {
  WireRegistry registry;
  // Only the addresses matter. The values are equal on purpose, so an owner can't be told apart by
  // what it points to.
  const int ours = 0, theirs = 0;
  ASSERT_TRUE(registry.join("inst", {in_port("i", "x")}, false, &ours));
  EXPECT_FALSE(registry.join("inst", {out_port("o", "x")}, false, &theirs));
  // Returns without an error although it changes nothing; has_member is what shows that the leave
  // was refused.
  registry.leave("inst", &theirs);
  EXPECT_TRUE(registry.has_member("inst")) << "nor removed by it";
  EXPECT_TRUE(registry.join("inst", {out_port("o", "x")}, false, &ours)) << "its own library may";
}

TEST(WireRegistry, TheFirstInletOfASignalDrainsFirst) {
  Members m;
  m.join("a", {out_port("o", "x")});
  m.join("b", {in_port("i", "x")});
  m.join("c", {out_port("o", "x")});
  // Taken after the last join. An earlier routing would lack the link from c, and its ring from a
  // would not be the one a sends to now.
  WireRouting& b = m.routing("b");
  ASSERT_EQ(b.inlets.size(), 2u);
  const float one = 1, two = 2;
  // Sent by c first and by a second, against the order of the inlets. Reading 1 before 2 shows
  // that the order of the links decides and not the order of arrival.
  ASSERT_EQ(wire_send_samples(m.routing("c").outlets[0], &two, 1, 1, 0, 0), kWireDone);
  ASSERT_EQ(wire_send_samples(m.routing("a").outlets[0], &one, 1, 1, 0, 0), kWireDone);
  auto frame = std::make_unique<WireFrame>();
  std::vector<float> got;
  while (wire_receive(b, "x", *frame)) got.push_back(*reinterpret_cast<const float*>(frame->buffer));
  EXPECT_EQ(got, (std::vector<float>{1, 2}));
}

TEST(WireSession, ARecordOfAnotherBuildIsIgnored) {
  ASSERT_NE(std::string(VESK_FOREIGN_SESSION_LIB), "");
  // Loaded with global scope because the search by RTLD_DEFAULT below, and the session lookup
  // under test, can only find symbols that are visible there.
  void* lib = ::dlopen(VESK_FOREIGN_SESSION_LIB, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(lib, nullptr) << ::dlerror();
  auto* foreign = static_cast<ZintraWireSession*>(::dlsym(RTLD_DEFAULT, kWireSessionSymbol));
  ASSERT_NE(foreign, nullptr);
  // Makes sure the lookup reached the loaded library's record. If it had found this program's own,
  // the refusals below would prove nothing.
  ASSERT_NE(foreign, &wire_own_session());
  // A copy of the untouched record, whose tag is put back at the end.
  const ZintraWireSession as_built = *foreign;
  EXPECT_EQ(&wire_session_find(), &wire_own_session()) << "an unknown binary interface";

  struct Case {
    const char* what;
    void (*spoil)(ZintraWireSession&);
  };
  const Case cases[] = {
      {"magic", [](ZintraWireSession& s) { s.magic ^= 1; }},
      {"an older version", [](ZintraWireSession& s) { s.version = 0; }},
      {"size", [](ZintraWireSession& s) { s.size += 8; }},
      {"ABI tag", [](ZintraWireSession& s) { s.abi_tag ^= 1; }},
  };
  // Each round first writes a fully valid header and then spoils one field, so the refusal can
  // only come from that field.
  for (const Case& c : cases) {
    foreign->magic = kWireSessionMagic;
    foreign->version = kWireSessionVersion;
    foreign->size = sizeof(ZintraWireSession);
    foreign->abi_tag = wire_abi_tag();
    c.spoil(*foreign);
    EXPECT_EQ(&wire_session_find(), &wire_own_session()) << c.what;
  }
  // A record of this very build is shared: the instance's member lives in its registry.
  foreign->magic = kWireSessionMagic;
  foreign->version = kWireSessionVersion;
  foreign->size = sizeof(ZintraWireSession);
  foreign->abi_tag = wire_abi_tag();
  ASSERT_EQ(&wire_session_find(), foreign);
  {
    // The inner scope ends the member's life before the last look at the registry, which checks
    // that its destructor leaves.
    WireLayout layout;
    layout.ports = {in_port("i", "shared")};
    auto member = wire_join(layout, "foreign-member");
    ASSERT_TRUE(member);
    // The registry pointer is untyped in the record, so it is checked before each use through a
    // cast; joining is expected to have filled it.
    ASSERT_NE(foreign->registry, nullptr);
    EXPECT_TRUE(static_cast<WireRegistry*>(foreign->registry)->has_member("foreign-member"));
  }
  EXPECT_FALSE(static_cast<WireRegistry*>(foreign->registry)->has_member("foreign-member")) << "left on destruction";
  // With the foreign tag back, the lookup refuses the record again. Otherwise members joined by
  // later tests in this process would land in the library's registry.
  foreign->abi_tag = as_built.abi_tag;  // later tests keep to their own session
  EXPECT_EQ(&wire_session_find(), &wire_own_session());
}

// A library loaded after another image that put the session name into the process's global scope
// still judges that record by its header and keeps to its own record when it refuses it.
// In a child process: the foreign record stays in the process's global scope once loaded so.
TEST(WireSessionDeathTest, ALibraryLoadedAfterAForeignRecordKeepsItsOwn) {
  // This style starts the test program anew for the child, so the libraries are loaded into a
  // process that has not loaded them before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [] {
    // The order of the two loads is the point of the test: the foreign record must already be
    // global when the peer is loaded. The peer itself stays local, so its symbols are looked up
    // through its own handle.
    void* foreign = ::dlopen(VESK_FOREIGN_SESSION_LIB, RTLD_NOW | RTLD_GLOBAL);
    void* peer = ::dlopen(VESK_WIRE_PEER_MODULE, RTLD_NOW | RTLD_LOCAL);
    // Each way to fail has its own exit code: 2 for a library that did not load, 3 for a setup
    // that does not fit the test, 4 for the wrong record and 5 for the wrong token.
    if (foreign == nullptr || peer == nullptr) std::_Exit(2);
    auto* foreign_record = static_cast<ZintraWireSession*>(::dlsym(foreign, kWireSessionSymbol));
    auto* peer_record = static_cast<ZintraWireSession*>(::dlsym(peer, kWireSessionSymbol));
    auto found = reinterpret_cast<void* (*)()>(::dlsym(peer, "vesk_wire_peer_found"));
    auto token = reinterpret_cast<const void* (*)()>(::dlsym(peer, "vesk_wire_peer_token"));
    // The foreign record must be distinct from the peer's and be refused by its header. If either
    // did not hold, finding the peer's own record would say nothing about the choice.
    if (foreign_record == nullptr || peer_record == nullptr || foreign_record == peer_record || found == nullptr ||
        token == nullptr || wire_session_compatible(*foreign_record))
      std::_Exit(3);
    if (found() != peer_record) std::_Exit(4);  // a refused record is never used, whoever came first
    std::_Exit(token() == peer_record ? 0 : 5);  // the library's token is its own record
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// The home folder of a death test's child: named by the parent, under `variable`, since the child
// runs the test again from its start (and its own process id is another). Made empty.
std::filesystem::path child_home(const char* variable, const std::string& stem) {
  // The parent finds the variable unset and names the folder after its own process id. The child
  // inherits the variable and so arrives at the same folder.
  if (std::getenv(variable) == nullptr) {
    const auto named = std::filesystem::temp_directory_path() / (stem + std::to_string(::getpid()));
    ::setenv(variable, named.c_str(), 1);
  }
  const std::filesystem::path home = std::getenv(variable);
  // Runs in the child too, before it writes any log. The parent must therefore read the log only
  // after the child has ended, and before it calls this function again.
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  return home;
}

// In a death test's child: the process log opened under `home` and a member joined, so the wire's
// panic hook is in place.
void join_with_a_log(const std::filesystem::path& home, const char* member_name) {
  ::setenv("HOME", home.c_str(), 1);
  // The home folder is set first, so that the log opens below it. Exit codes 2 and 3 tell a failed
  // setup from the death the tests expect.
  if (!open_host_log()) std::_Exit(2);
  WireLayout layout;
  layout.ports = {in_port("i", member_name)};
  // Static, so the member stays joined after this function returns. A local one would be destroyed
  // before the caller causes its panic.
  static std::unique_ptr<WireMember> member = wire_join(layout, member_name);
  if (!member) std::_Exit(3);
}

std::string log_text(const std::filesystem::path& home) {
  // A log that was never created gives an empty text, so the searches for its lines fail and no
  // separate check is needed.
  std::ifstream in(home / "Library/Logs/DezizoVazodi/host.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A member's library installs the wire's panic hook: a broken invariant anywhere in the process and
// an exception no one catches reach the host log with their texts (and the invariant its place)
// before the process ends. Each in a child process of its own, whose log was never opened.
TEST(WireMemberDeathTest, ThePanicHookLogsABrokenInvariantAndAnUncaughtException) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::filesystem::path home = child_home("VESK_WIRE_PANIC_HOME", "vesk58-wire-panic-");
  EXPECT_DEATH(
      {
        join_with_a_log(home, "panicking-member");
        broken_invariant("a test's own fault", "with its detail");
      },
      "broken invariant: a test's own fault: with its detail");
  // The child of the second death test runs the test from its start and skips the first death, so
  // it passes these checks with an emptied log. They are EXPECT and not ASSERT because a return
  // here would keep it from reaching its own statement.
  std::string text = log_text(home);
  EXPECT_NE(text.find("PANIC in a plug-in (the wire's hook)"), std::string::npos) << text;
  EXPECT_NE(text.find("what=a test's own fault: with its detail at="), std::string::npos) << text;
  // The place: this file and a line (which line a macro's statement reports is the compiler's).
  const std::size_t at = text.find("wire_test.cpp:");
  // The text searched for is 14 characters long, so at + 14 is the character right after the
  // colon. A digit there shows that a line number follows.
  EXPECT_TRUE(at != std::string::npos && std::isdigit(static_cast<unsigned char>(text[at + 14]))) << text;

  // Empties the folder, so a line of the first death cannot satisfy the search for the second.
  home = child_home("VESK_WIRE_PANIC_HOME", "vesk58-wire-panic-");
  EXPECT_DEATH(
      {
        join_with_a_log(home, "panicking-member");
        std::thread([] { throw std::runtime_error("nobody caught this"); }).join();
      },
      "");
  text = log_text(home);
  // An exception carries its text but not the place it was thrown from, hence the unknown place.
  // It is thrown on a second thread, so the hook has to work beyond the main one.
  EXPECT_NE(text.find("what=nobody caught this at=unknown"), std::string::npos) << text;
  std::filesystem::remove_all(home);
  ::unsetenv("VESK_WIRE_PANIC_HOME");
}

// A process forked from a member's (a death test's child, a helper before its exec) has no log
// writer thread: a panic there still logs its line and ends, never waiting for a writer that is gone.
TEST(WireMemberDeathTest, APanicInAForkedChildOfAMemberEndsWithoutWaitingForTheLogWriter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path home = child_home("VESK_WIRE_FORK_HOME", "vesk58-wire-fork-");
  // Three processes take part: the test, its child with the member, and a process forked from that
  // child. The middle one waits for the last and passes the outcome on: 0 if it ended by SIGABRT,
  // 4 if the fork or the wait failed, 5 for any other end.
  EXPECT_EXIT(
      {
        join_with_a_log(home, "forking-member");
        const pid_t child = ::fork();
        if (child == 0) {
          ::alarm(20);  // a wait for the gone writer would end here, by the alarm, not by the abort
          // Has to end in an abort. A hang is cut off by the alarm after 20 seconds and shows as
          // SIGALRM, which the waiting process turns into exit code 5.
          broken_invariant("in a forked child");
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child) std::_Exit(4);
        std::_Exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
  // The line comes from the innermost process, which has only the thread that called fork, so it
  // must have been written without the writer's help.
  const std::string text = log_text(home);
  EXPECT_NE(text.find("what=in a forked child at="), std::string::npos) << text;
  std::filesystem::remove_all(home);
  ::unsetenv("VESK_WIRE_FORK_HOME");
}

TEST(WireMember, TwoInstancesExchangeAudioAndMidi) {
  WireLayout sender;
  sender.ports = {out_port("main", "bus"), out_port("notes", "midi", kPortEvents)};
  // The layout picks its ports by port name and not by signal: main carries the signal bus, and
  // notes carries midi.
  sender.audio_out = "main";
  sender.events_out = "notes";
  WireLayout receiver;
  receiver.ports = {in_port("main", "bus"), in_port("notes", "midi", kPortEvents)};
  receiver.audio_in = "main";
  auto a = wire_join(sender, "exchange-a");
  auto b = wire_join(receiver, "exchange-b");
  ASSERT_TRUE(a && b);
  // The receiver's layout names no input for events, yet the member has one. What it holds is the
  // signal midi and not the port name notes.
  EXPECT_EQ(b->events_in, "midi");
  // Taken after both have joined. A routing from before the second join would have no link to the
  // other member, and the audio would go nowhere.
  a->take_routing();
  b->take_routing();

  // 1500 frames go as two audio frames (1024 + 476), interleaved, and come back as two channels.
  std::vector<float> left(1500), right(1500);
  // The right channel is the negative of the left, so swapped or wrongly interleaved channels
  // would show from the second sample on.
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = static_cast<float>(i), right[i] = -static_cast<float>(i);
  EXPECT_TRUE(wire_post_block(*a, left.data(), left.size(), right.data(), right.size(), 100, 48000));
  // One read joins both waiting frames: 1024 and 476 samples give 1500, well within the 4096 asked
  // for.
  const WireAudioIn in = wire_read_audio(*b, 4096);
  ASSERT_EQ(in.count, 1500u);
  for (std::size_t i = 0; i < in.count; ++i) {
    ASSERT_EQ(in.left[i], left[i]);
    ASSERT_EQ(in.right[i], right[i]);
  }
  EXPECT_EQ(wire_read_audio(*b, 4096).count, 0u) << "nothing waits any more";

  // Block events become one message (one frame) each at time + offset; a note on of velocity 0 goes
  // as 1. A ring holds four frames: the fifth and later of a block that nobody reads are lost.
  const BlockMidiEvent events[] = {{0, 60, 0, 3}, {1, 60, 0, 9}, {2, 0, 0, 10},      {3, 7, 100, 11},
                                   {4, 0, 8192 + 5, 12}, {5, 40, 0, 13}};
  // A note off, all notes off and channel pressure leave the last byte at zero. The bend value
  // 8197 is 64 x 128 + 5 and is sent with the low seven bits first, as 5 and then 64.
  const std::uint8_t expected[6][3] = {{0x90, 60, 1}, {0x80, 60, 0}, {0xB0, 123, 0},
                                       {0xB0, 7, 100}, {0xE0, 5, 64}, {0xD0, 40, 0}};
  // Two batches of three, because each event takes a slot of its own and all six at once would
  // overrun the ring of four.
  for (std::size_t batch = 0; batch < 2; ++batch) {
    EXPECT_TRUE(wire_post_events(*a, events + 3 * batch, 3, 1000, 48000));
    WireEntry entries[16];
    ASSERT_EQ(wire_read_frames(*b, entries, 16), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(std::memcmp(entries[i].bytes, expected[3 * batch + i], 3), 0) << 3 * batch + i;
      EXPECT_EQ(entries[i].id, 0u) << "MIDI entries carry id 0; the frame carries the time";
    }
  }
  EXPECT_FALSE(wire_post_events(*a, events, 6, 0, 48000)) << "the last sends met a full ring";
  WireEntry entries[16];
  // The four events sent before the ring was full are still delivered, although the post as a
  // whole returned false.
  EXPECT_EQ(wire_read_frames(*b, entries, 16), 4u);
}

TEST(WireMember, ReadEventsKeepsNotesAndAllNotesOff) {
  WireLayout sender;
  sender.ports = {out_port("notes", "m2", kPortEvents)};
  sender.events_out = "notes";
  WireLayout receiver;
  receiver.ports = {in_port("notes", "m2", kPortEvents)};
  auto a = wire_join(sender, "events-a");
  auto b = wire_join(receiver, "events-b");
  ASSERT_TRUE(a && b);
  a->take_routing();
  b->take_routing();
  // Looked up by signal, not by port name. Sending through the outlet directly allows several
  // messages in one frame, with ids chosen here.
  WireOutlet* out = wire_outlet_find(*a->routing(), "m2");
  ASSERT_NE(out, nullptr);
  const std::vector<WireEntry> sent = {entry(5, {0x90, 60, 0}),  entry(6, {0x91, 62, 90}), entry(7, {0x80, 64}),
                                       entry(8, {0xB0, 123, 0}), entry(9, {0xB0, 7, 100}), entry(10, {0x92, 65}),
                                       entry(11, {0xC0, 1})};
  // All seven entries travel in one frame and so take a single slot of the ring.
  ASSERT_EQ(wire_send_events(*out, sent.data(), sent.size(), 0, 0), kWireDone);
  BlockMidiEvent events[8] = {};
  // An event that is there already. Reading starts behind it at count 1 and must leave it alone;
  // the six returned are this one and five new ones.
  events[0] = BlockMidiEvent{3, 1, 2, 0};
  WireEntry scratch[64];
  ASSERT_EQ(wire_read_events(*b, events, 8, 1, scratch, 64), 6u);
  // The note on with velocity 0 becomes a note off, and so does the one sent without a velocity
  // byte. Controller 123 becomes all notes off, while controller 7 and the program change are
  // skipped. The channel is not kept, and each entry's id turns into the offset, so the gaps at 9
  // and 11 mark the skipped ones.
  const BlockMidiEvent expected[] = {{3, 1, 2, 0}, {1, 60, 0, 5}, {0, 62, 90, 6}, {1, 64, 0, 7}, {2, 0, 0, 8}, {1, 65, 0, 10}};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(events[i].kind, expected[i].kind) << i;
    EXPECT_EQ(events[i].data, expected[i].data) << i;
    EXPECT_EQ(events[i].value, expected[i].value) << i;
    EXPECT_EQ(events[i].offset, expected[i].offset) << i;
  }
}

TEST(WireMember, AOneChannelFrameFillsBothChannels) {
  WireLayout sender;
  sender.ports = {out_port("o", "mono")};
  WireLayout receiver;
  receiver.ports = {in_port("i", "mono")};
  receiver.audio_in = "i";
  auto a = wire_join(sender, "mono-a");
  auto b = wire_join(receiver, "mono-b");
  ASSERT_TRUE(a && b);
  a->take_routing();
  b->take_routing();
  std::vector<float> samples(100);
  std::iota(samples.begin(), samples.end(), 1.0f);
  // Sends a single channel straight through the only outlet, since wire_post_block would take a
  // left and a right side.
  ASSERT_EQ(wire_send_samples(a->routing()->outlets[0], samples.data(), 1, 100, 0, 0), kWireDone);
  const WireAudioIn in = wire_read_audio(*b, 512);
  ASSERT_EQ(in.count, 100u);
  // Both sides must hold the full samples, neither silence on the right nor half of the samples on
  // each side.
  EXPECT_EQ(std::vector<float>(in.left, in.left + 100), samples);
  EXPECT_EQ(std::vector<float>(in.right, in.right + 100), samples);
}

TEST(WireMember, ALayoutWithoutPortsNeverJoins) {
  // Compared with its earlier value and not with null, because other tests in this process may
  // already have created a registry.
  const void* registry_before = wire_own_session().registry;
  EXPECT_EQ(wire_join(WireLayout{}, "no-ports"), nullptr);
  EXPECT_EQ(wire_own_session().registry, registry_before) << "no session access";
}

}  // namespace
}  // namespace vesk::plugin::wire
