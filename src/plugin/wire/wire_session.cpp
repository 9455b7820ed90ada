#include "plugin/wire/wire_session.h"

#include <atomic>
#include <dlfcn.h>
#include <map>
#include <string>
#include <string_view>
#include <vector>
#if defined(__linux__)
#include <link.h>
#endif

#include "plugin/process_log.h"
#include "plugin/wire/wire_registry.h"

namespace vesk::plugin::wire {
namespace {

constexpr std::uint64_t fnv(std::uint64_t h, std::string_view text) {
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}
constexpr std::uint64_t fnv(std::uint64_t h, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    h ^= (v >> (8 * i)) & 0xFF;
    h *= 1099511628211ull;
  }
  return h;
}

#define VESK_WIRE_STR2(x) #x
#define VESK_WIRE_STR(x) VESK_WIRE_STR2(x)

// Everything that decides whether another library's registry objects can be used as this build's:
// the compiler's C++ ABI, the standard library and its string ABI, and the objects' sizes.
constexpr std::uint64_t compute_abi_tag() {
  std::uint64_t h = 14695981039346656037ull;
  h = fnv(h, "zintra-wire 0.1.0");
#if defined(__GXX_ABI_VERSION)
  h = fnv(h, "itanium " VESK_WIRE_STR(__GXX_ABI_VERSION));
#endif
#if defined(_GLIBCXX_RELEASE)
  h = fnv(h, "libstdc++ " VESK_WIRE_STR(_GLIBCXX_RELEASE) " cxx11-abi " VESK_WIRE_STR(_GLIBCXX_USE_CXX11_ABI));
#elif defined(_LIBCPP_VERSION)
  h = fnv(h, "libc++ " VESK_WIRE_STR(_LIBCPP_ABI_VERSION));
#endif
  for (const std::uint64_t size :
       {sizeof(void*), sizeof(WireFrame), sizeof(WireRing), alignof(WireRing), sizeof(WirePort), sizeof(WireLink),
        sizeof(WireOutlet), sizeof(WireInlet), sizeof(WireRouting), sizeof(WireHandle), sizeof(WireRegistry),
        sizeof(std::string), sizeof(std::vector<int>), sizeof(std::map<int, int>),
        sizeof(helvix::HandoffShared<WireRouting>), sizeof(pthread_mutex_t), sizeof(ZintraWireSession)}) {
    h = fnv(h, size);
  }
  return h;
}
constexpr std::uint64_t kAbiTag = compute_abi_tag();

std::atomic<bool> g_foreign_noted{false};

void note_foreign() noexcept {
  if (g_foreign_noted.exchange(true)) return;
  log_line(LogLevel::Warn, "zintra_plugin_host::wire",
           "wire: the process's session record is not of this build; this library keeps its own session");
}

}  // namespace
}  // namespace vesk::plugin::wire

// The exported record, constant-initialised: its header is readable before any code of this library
// runs. On ELF systems this library reaches the record under a hidden name of its own and exports the
// common name as an alias of the same storage: a reference to the exported name would go through the
// dynamic linker and bind to whichever image exported the name into the process's global scope first,
// so "this library's own record" would be that image's record, used without any check.
#if defined(__ELF__)
#define VESK_WIRE_OWN_RECORD vesk_wire_own_session_record
#define VESK_WIRE_OWN_VISIBILITY "hidden"
#else
#define VESK_WIRE_OWN_RECORD ZINTRA_WIRE_SESSION_0_1_0
#define VESK_WIRE_OWN_VISIBILITY "default"
#endif
extern "C" {
__attribute__((visibility(VESK_WIRE_OWN_VISIBILITY))) constinit vesk::plugin::wire::ZintraWireSession VESK_WIRE_OWN_RECORD = {vesk::plugin::wire::kWireSessionMagic,
                                 vesk::plugin::wire::kWireSessionVersion,
                                 sizeof(vesk::plugin::wire::ZintraWireSession),
                                 0,
                                 vesk::plugin::wire::kAbiTag,
                                 PTHREAD_MUTEX_INITIALIZER,
                                 0,
                                 0,
                                 nullptr};
#if defined(__ELF__)
__attribute__((visibility("default"), alias("vesk_wire_own_session_record")))
extern vesk::plugin::wire::ZintraWireSession ZINTRA_WIRE_SESSION_0_1_0;
#endif
}

namespace vesk::plugin::wire {

std::uint64_t wire_abi_tag() noexcept { return kAbiTag; }

ZintraWireSession& wire_own_session() noexcept { return VESK_WIRE_OWN_RECORD; }

const void* wire_owner_token() noexcept { return &VESK_WIRE_OWN_RECORD; }

bool wire_session_compatible(const ZintraWireSession& s) noexcept {
  return s.magic == kWireSessionMagic && s.version == kWireSessionVersion && s.size == sizeof(ZintraWireSession) &&
         s.abi_tag == kAbiTag;
}

ZintraWireSession& wire_session_find() noexcept {
  ZintraWireSession& own = wire_own_session();
  void* found = ::dlsym(RTLD_DEFAULT, kWireSessionSymbol);
  if (found == nullptr || found == &own) return own;
#if defined(__linux__)
  // Nothing of the found record is read before its symbol is known to be data of the record's size.
  Dl_info info{};
  void* entry = nullptr;
  const int known = ::dladdr1(found, &info, &entry, RTLD_DL_SYMENT);
  const auto* sym = static_cast<const ElfW(Sym)*>(entry);
  if (known == 0 || sym == nullptr ||
      ELF64_ST_TYPE(sym->st_info) != STT_OBJECT || sym->st_size != sizeof(ZintraWireSession)) {
    note_foreign();
    return own;
  }
#endif
  auto* s = static_cast<ZintraWireSession*>(found);
  if (!wire_session_compatible(*s)) {
    note_foreign();
    return own;
  }
  return *s;
}

WireSessionLock::WireSessionLock(ZintraWireSession& s) noexcept : session_(s) { ::pthread_mutex_lock(&session_.lock); }

WireSessionLock::~WireSessionLock() { ::pthread_mutex_unlock(&session_.lock); }

WireRegistry& WireSessionLock::registry() {
  if (session_.registry == nullptr) session_.registry = new WireRegistry();  // lives as long as the process
  return *static_cast<WireRegistry*>(session_.registry);
}

}  // namespace vesk::plugin::wire
