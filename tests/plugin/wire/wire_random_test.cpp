// Seeded random interleavings of what the instances of one process do to the wire's registry:
// members joining (again) with random ports, leaving, a hub coming and going, audio sides that take
// their routing at once, late or never, and frames sent and received on whatever routing each holds.
// After every operation the registry's links, the hub, every routing an audio side takes, the
// replaced count, every frame received (its ring, order, number and kind) and every link's drops are
// compared with a plain model of the linking rule, the rings of four and the shared frame numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "plugin/wire/wire_registry.h"

namespace vesk::plugin::wire {
namespace {
namespace wirerandom {

// Links are compared with the registry's index by index, so their order in a list matters as much
// as their fields.
struct Link {
  std::string signal, from, from_port, to, to_port;
  std::uint64_t serial = 0;
  std::uint8_t type = 0;
};

// All links of one sender that carry the same signal share one outlet. Its serials stand in link
// order, one for each ring a send has to reach.
struct Outlet {
  std::string signal;
  std::uint8_t type = 0;
  std::vector<std::uint64_t> serials;
};

struct Routing {
  std::vector<Outlet> outlets;
  std::vector<Link> inlets;
};

struct Sent {
  std::uint64_t time = 0;
  std::uint32_t seq = 0;
  std::uint8_t kind = 0;
};

// The registry's rules, written plainly; rings are named by their link's serial, which no
// other link ever has.
struct Model {
  // Kept sorted by name, because rebuild walks the names in this order and so fixes the order of
  // links and their serials.
  std::map<std::string, std::vector<WirePort>> members;
  std::optional<std::string> hub;
  // Never set back, so a rebuilt link gets a new serial and with it an empty ring, even when its
  // two ends are the same as before.
  std::uint64_t serial = 0;
  std::vector<Link> links;
  // An absent name and an empty optional both mean that nothing waits for that member.
  std::map<std::string, std::optional<Routing>> pending;  // published, not yet taken
  std::map<std::string, std::uint64_t> replaced;
  // Keyed by member and signal. Neither join nor leave erases an entry, so a member that comes
  // back goes on with its old numbers.
  std::map<std::pair<std::string, std::string>, std::uint32_t> counters;
  // Entries outlive their links, because an audio side may still send or receive on a routing that
  // a rebuild has made outdated.
  std::map<std::uint64_t, std::deque<Sent>> rings;
  std::map<std::uint64_t, std::uint64_t> drops;

  // Links every output of x to every matching input of y. Ports are not merged: two outputs and
  // two inputs of one signal and type make four links.
  void link(const std::string& x, const std::string& y) {
    for (const WirePort& o : members[x]) {
      // An output is any port whose lowest direction bit is clear, so 0 and 2 both send, while an
      // input must be exactly 1. Direction 3 therefore does neither.
      if ((o.direction & 1) != 0 || o.signal.empty()) continue;
      for (const WirePort& p : members[y])
        if (p.direction == 1 && p.signal == o.signal && p.type == o.type)
          links.push_back(Link{o.signal, x, o.name, y, p.name, serial++, o.type});
    }
  }

  // Makes every link again and publishes a new routing to every member, whether or not its own
  // links changed.
  void rebuild() {
    links.clear();
    std::vector<std::string> names;
    for (const auto& [n, ports] : members) names.push_back(n);
    // Each pair is visited once and linked both ways before the next. Members a, b and c give a-b,
    // a-c, b-c; with c as hub, a-b is left out.
    for (std::size_t i = 0; i < names.size(); ++i)
      for (std::size_t j = i + 1; j < names.size(); ++j)
        if (!hub || names[i] == *hub || names[j] == *hub) {
          link(names[i], names[j]);
          link(names[j], names[i]);
        }
    for (const std::string& n : names) {
      Routing r;
      std::map<std::string, Outlet> by_signal;  // in order of signal
      for (const Link& l : links) {
        if (l.from == n) {
          // The first link of a signal creates the outlet and settles its type. Later links of
          // that signal only add their serials.
          auto [it, made] = by_signal.try_emplace(l.signal, Outlet{l.signal, l.type, {}});
          it->second.serials.push_back(l.serial);
        }
        // Inlets keep the order of the links, which decides whose ring receive empties first when
        // several carry one signal.
        if (l.to == n) r.inlets.push_back(l);
      }
      for (auto& [s, o] : by_signal) r.outlets.push_back(std::move(o));
      // A routing that was still waiting is lost to the newer one and counted. A first
      // publication, or one after a take, finds nothing here and counts nothing.
      if (pending[n]) ++replaced[n];
      pending[n] = std::move(r);
    }
  }

  // Joining again is a leave followed by a join, with a rebuild for each. If a's routing is still
  // waiting when b rejoins, a's replaced count rises by two.
  void join(const std::string& name, std::vector<WirePort> ports, bool as_hub) {
    if (members.contains(name)) {
      members.erase(name);
      pending.erase(name);
      replaced.erase(name);
      if (hub == name) hub.reset();
      rebuild();
    }
    members[name] = std::move(ports);
    // A later hub takes over from an earlier one. A hub that rejoins without the flag has already
    // been cleared above.
    if (as_hub) hub = name;
    rebuild();
  }

  // A name that is no member still causes a rebuild, so all links get new serials and waiting
  // routings are replaced.
  void leave(const std::string& name) {
    members.erase(name);
    pending.erase(name);
    replaced.erase(name);
    if (hub == name) hub.reset();
    rebuild();
  }
};

struct Probe {
  std::mt19937 rng;
  WireRegistry registry;
  Model m;
  std::map<std::string, WireHandle> handles;
  std::map<std::string, Routing> current;  // what each audio side holds, as the model has it
  // Raised for each send, so the time alone tells any two frames apart.
  std::uint64_t time = 0;
  std::string trail;
  // Only its address is used: it is the same owner for every join and leave, which lets a name be
  // joined again.
  int owner = 0;

  explicit Probe(std::uint32_t seed) : rng(seed) {}
  // n must be at least 1, since n - 1 would wrap round at zero. Callers that pick from a container
  // check first that it is not empty.
  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); }
  bool chance(unsigned percent) { return pick(100) < percent; }
  std::string any_name() { return std::string(1, static_cast<char>('a' + pick(5))); }
  // Weighted towards x and y so that links are common. The empty signal must never link, and X
  // must stay distinct from x.
  std::string any_signal() {
    static const char* signals[] = {"x", "x", "x", "y", "y", "z", "", "X"};
    return signals[pick(8)];
  }

  // Gives none to four ports, with repeated names and signals allowed. Type 0 comes up in 62.5
  // percent of them: half outright, and a quarter of the other half.
  std::vector<WirePort> any_ports() {
    static const std::uint8_t directions[] = {0, 0, 0, 1, 1, 1, 2, 3};
    static const char* names[] = {"out", "in", "aux"};
    std::vector<WirePort> ports;
    for (unsigned i = 0, n = pick(5); i < n; ++i)
      ports.push_back(WirePort{names[pick(3)], any_signal(), directions[pick(8)],
                               static_cast<std::uint8_t>(chance(50) ? 0u : pick(4))});
    return ports;
  }

  void join() {
    const std::string name = any_name();
    auto ports = any_ports();
    const bool hub = chance(12);
    trail += "join " + name + (hub ? " hub" : "") + " ports";
    for (const WirePort& p : ports)
      trail += " " + p.name + ":" + p.signal + ":" + std::to_string(p.direction) + ":" + std::to_string(p.type);
    trail += "\n";
    auto h = registry.join(name, ports, hub, &owner);
    ASSERT_TRUE(h);
    // The old handle has to go first, because emplace leaves an existing entry untouched and would
    // throw the new handle away.
    handles.erase(name);
    // A fresh handle has taken no routing yet, so send and receive skip this member until a take
    // succeeds.
    current.erase(name);
    handles.emplace(name, std::move(*h));
    m.join(name, std::move(ports), hub);
  }

  void leave() {
    const std::string name = any_name();
    trail += "leave " + name + "\n";
    registry.leave(name, &owner);
    handles.erase(name);
    current.erase(name);
    m.leave(name);
  }

  // The audio side takes what waits in its handoff; the routing it gets must be the model's.
  void take(const std::string& name) {
    WireHandle& h = handles.at(name);
    const bool took = h.routing.take();
    auto& want = m.pending[name];
    ASSERT_EQ(took, want.has_value()) << name << "\n" << trail;
    if (!took) return;
    const WireRouting& got = *h.routing.current();
    ASSERT_EQ(got.outlets.size(), want->outlets.size()) << name << "\n" << trail;
    for (std::size_t i = 0; i < got.outlets.size(); ++i) {
      EXPECT_EQ(got.outlets[i].name, want->outlets[i].signal) << name << " outlet " << i;
      EXPECT_EQ(got.outlets[i].type, want->outlets[i].type) << name << " outlet " << i;
      EXPECT_EQ(got.outlets[i].serials, want->outlets[i].serials) << name << " outlet " << i << "\n" << trail;
      EXPECT_EQ(got.outlets[i].rings.size(), want->outlets[i].serials.size());
    }
    ASSERT_EQ(got.inlets.size(), want->inlets.size()) << name << "\n" << trail;
    for (std::size_t i = 0; i < got.inlets.size(); ++i) {
      const Link& l = want->inlets[i];
      EXPECT_EQ(got.inlets[i].name, l.signal);
      EXPECT_EQ(got.inlets[i].type, l.type);
      EXPECT_EQ(got.inlets[i].from_member, l.from);
      EXPECT_EQ(got.inlets[i].from_port, l.from_port);
      EXPECT_EQ(got.inlets[i].serial, l.serial) << name << " inlet " << i << "\n" << trail;
    }
    current[name] = std::move(*want);
    // A moved-from optional still has a value. Without the reset the next rebuild would count this
    // routing as replaced.
    want.reset();
  }

  // Sends on the routing this side holds, which may be older than the registry's links. The frames
  // then go into rings that newer routings no longer name.
  void send(const std::string& name) {
    auto it = current.find(name);
    if (it == current.end() || it->second.outlets.empty()) return;
    const Outlet& o = it->second.outlets[pick(static_cast<unsigned>(it->second.outlets.size()))];
    WireOutlet* outlet = wire_outlet_find(*handles.at(name).routing.current(), o.signal);
    ASSERT_NE(outlet, nullptr);
    // Mostly picks what the outlet is meant for. Events are accepted on an outlet of any type;
    // only samples on an events outlet are refused.
    const bool events = o.type == kPortEvents ? chance(85) : chance(10);
    const std::uint64_t t = ++time;
    trail += "send " + name + " " + o.signal + (events ? " events" : " samples") + " t" + std::to_string(t) + "\n";
    std::uint8_t got = 0;
    if (events) {
      WireEntry e;
      const std::uint8_t bytes[] = {0x90, 60, 100};
      ASSERT_TRUE(wire_entry_new(0, bytes, 3, e));
      got = wire_send_events(*outlet, &e, 1, t, 0);
    } else {
      const float samples[4] = {0.1f, 0.2f, 0.3f, 0.4f};
      got = wire_send_samples(*outlet, samples, 1, 4, t, 0);
    }
    // The number is taken before the frame is checked: a refused send still advances it.
    const std::uint32_t seq = m.counters[{name, o.signal}]++;
    std::uint8_t want = kWireDone;
    if (!events && o.type == kPortEvents) {
      want = kWireWrongPort;
    } else {
      const std::uint8_t kind = events ? 4 : static_cast<std::uint8_t>(o.type + 1);
      // Each ring gets its own copy. With two rings of which one is full, the other still receives
      // the frame, yet the send as a whole reports a drop.
      for (const std::uint64_t s : o.serials) {
        auto& ring = m.rings[s];
        if (ring.size() >= 4) {
          ++m.drops[s];
          want = kWireDropped;
        } else {
          ring.push_back(Sent{t, seq, kind});
        }
      }
    }
    EXPECT_EQ(got, want) << trail;
  }

  void receive(const std::string& name) {
    auto it = current.find(name);
    if (it == current.end() || it->second.inlets.empty()) return;
    const std::string signal = it->second.inlets[pick(static_cast<unsigned>(it->second.inlets.size()))].signal;
    trail += "receive " + name + " " + signal + "\n";
    std::optional<Sent> want;
    // The first inlet of the signal that has a frame waiting supplies it, and exactly one frame is
    // taken for each call.
    for (const Link& l : it->second.inlets) {
      if (l.signal != signal) continue;
      auto& ring = m.rings[l.serial];
      if (ring.empty()) continue;
      want = ring.front();
      ring.pop_front();
      break;
    }
    auto frame = std::make_unique<WireFrame>();
    const bool got = wire_receive(*handles.at(name).routing.current(), signal, *frame);
    ASSERT_EQ(got, want.has_value()) << trail;
    if (!got) return;
    EXPECT_EQ(frame->time, want->time) << trail;
    EXPECT_EQ(frame->seq, want->seq) << trail;
    EXPECT_EQ(frame->kind, want->kind) << trail;
  }

  void check() {
    const auto& links = registry.links();
    ASSERT_EQ(links.size(), m.links.size()) << trail;
    for (std::size_t i = 0; i < links.size(); ++i) {
      const Link& l = m.links[i];
      EXPECT_EQ(links[i].signal, l.signal);
      EXPECT_EQ(links[i].from_member + "." + links[i].from_port + ">" + links[i].to_member + "." + links[i].to_port,
                l.from + "." + l.from_port + ">" + l.to + "." + l.to_port)
          << "link " << i << "\n" << trail;
      EXPECT_EQ(links[i].serial, l.serial);
      EXPECT_EQ(links[i].type, l.type);
      EXPECT_EQ(links[i].drops->load(), m.drops[l.serial]) << "link " << i << "\n" << trail;
    }
    EXPECT_EQ(registry.hub(), m.hub);
    for (const auto& [name, ports] : m.members) {
      EXPECT_TRUE(registry.has_member(name));
      EXPECT_EQ(registry.replaced_routings(name), m.replaced[name]) << name << "\n" << trail;
    }
    for (const std::string n : {"a", "b", "c", "d", "e"}) {
      if (!m.members.contains(n)) {
        EXPECT_FALSE(registry.has_member(n)) << n;
      }
    }
  }

  // Of a hundred steps about 6 join, 3 leave, 15 take, 38 send and 38 receive. While nobody is
  // joined, the last three do nothing.
  void run(unsigned steps) {
    for (unsigned i = 0; i < steps; ++i) {
      const unsigned op = pick(100);
      if (op < 6) {
        join();
      } else if (op < 9) {
        leave();
      } else if (!handles.empty()) {
        auto it = handles.begin();
        std::advance(it, pick(static_cast<unsigned>(handles.size())));
        const std::string name = it->first;
        if (op < 24) take(name);
        else if (op < 62) send(name);
        else receive(name);
      }
      // A failed ASSERT only returns from the helper it stands in, so the loop has to look for
      // itself. Stopping here keeps later mismatches from hiding the first one.
      if (::testing::Test::HasFailure()) return;
      check();
      if (::testing::Test::HasFailure()) return;
    }
  }
};

class WireRandom : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(WireRandom, LinksRoutingsRingsAndNumbersFollowTheirRulesThroughAnyInterleaving) {
  Probe probe(GetParam());
  probe.run(5000);
  // Prints only the last 3000 characters of the trail. The size test keeps the unsigned
  // subtraction from wrapping when the trail is shorter.
  EXPECT_FALSE(HasFailure()) << "seed " << GetParam() << "\n"
                             << probe.trail.substr(probe.trail.size() > 3000 ? probe.trail.size() - 3000 : 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, WireRandom, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

}  // namespace wirerandom
}  // namespace
}  // namespace vesk::plugin::wire
