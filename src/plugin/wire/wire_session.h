#pragma once
// The process-wide wire session. Every plug-in library of the framework exports one session record
// under the same data symbol and uses the first one the process can find, so that instances of
// different libraries meet in one registry. A record found that way comes from another library and
// is checked before use: only a record whose header names this layout and this build's binary
// interface (magic, version, size, ABI tag, and a symbol of exactly the record's size) is shared;
// anything else is ignored and this library keeps to its own record. The record holds only C
// primitives: the header, a C mutex, a poisoned flag and the registry's address.

#include <cstdint>
#include <pthread.h>

namespace vesk::plugin::wire {

class WireRegistry;

/// The exported record's name.
inline constexpr char kWireSessionSymbol[] = "ZINTRA_WIRE_SESSION_0_1_0";
inline constexpr std::uint32_t kWireSessionMagic = 0x5A575331;  // "ZWS1"
inline constexpr std::uint32_t kWireSessionVersion = 1;

extern "C" {
/// The exported session record (C layout). The header is constant data; the registry is made on first
/// use under the lock and never torn down.
struct ZintraWireSession {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t size;
  std::uint32_t flags;
  std::uint64_t abi_tag;  ///< what this build's registry objects look like in memory
  pthread_mutex_t lock;   ///< never taken on an audio thread
  std::uint32_t poisoned; ///< set when a registry change failed half-way; the session is then left alone
  std::uint32_t reserved;
  void* registry;         ///< the WireRegistry, null until first use
};
}

/// Any: this build's ABI tag: the compiler's C++ ABI, the standard library's, and the sizes of the
/// registry's objects.
std::uint64_t wire_abi_tag() noexcept;
/// Any: this library's own record (the one it exports).
ZintraWireSession& wire_own_session() noexcept;
/// Any: whether a record found under the symbol is one this build may share (the symbol's size is
/// checked by the caller before anything is read).
bool wire_session_compatible(const ZintraWireSession& s) noexcept;
/// CT: the session to use: the first record the process exports under the symbol when it is a data
/// symbol of the record's size with a compatible header; otherwise this library's own.
ZintraWireSession& wire_session_find() noexcept;

/// The session's lock, held for one registry change on a control thread.
class WireSessionLock {
 public:
  /// CT: waits for the lock.
  explicit WireSessionLock(ZintraWireSession& s) noexcept;
  /// CT: gives it back.
  ~WireSessionLock();
  WireSessionLock(const WireSessionLock&) = delete;
  WireSessionLock& operator=(const WireSessionLock&) = delete;
  /// CT: whether an earlier change failed half-way (the registry is not touched then).
  bool poisoned() const noexcept { return session_.poisoned != 0; }
  /// CT: marks the session poisoned.
  void poison() noexcept { session_.poisoned = 1; }
  /// CT: the registry, made on first use (allocates).
  WireRegistry& registry();

 private:
  ZintraWireSession& session_;
};

/// Any: this library's token for the members it registers.
const void* wire_owner_token() noexcept;

}  // namespace vesk::plugin::wire
