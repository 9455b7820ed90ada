#pragma once
// A stand-in Audio Unit (version 2) host: loads a built bundle's library with dlopen, reaches it only
// through its exported factory and view hooks, and drives one instance as a host does (Open, Lookup,
// Initialize, properties, parameters, MIDI, StartNote, Render, Close). It also exports the host-side
// functions a unit calls (property reads and writes on a unit, parameter and event listener
// notifications) and records every notification the library makes.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/au_abi.h"
#include "plugin/au/au_view_hooks.h"

namespace vesk::testhost {

namespace au = vesk::platform::au;

/// A loaded library's Audio Unit exports.
class AuModule {
 public:
  /// CT: dlopens <bundle>/Contents/<arch>-linux/<name>.so and finds its Audio Unit exports; nothing on
  /// failure (error() tells why).
  static std::unique_ptr<AuModule> load(const std::string& bundle, std::string* error = nullptr);
  ~AuModule();
  /// CT: the factory's answer for a description (null: none given).
  au::PlugInInterface* make(const au::ComponentDescription* description) const;
  /// Any: the library's view hooks.
  const plugin::au::AuViewHooks* hooks() const;
  void* handle() const { return handle_; }

 private:
  void* handle_ = nullptr;
  au::FactoryFn factory_ = nullptr;
  const plugin::au::AuViewHooks* (*hooks_)() = nullptr;
};

/// This product's component description.
au::ComponentDescription product_description();

/// One notification the library made to the host.
struct AuNotice {
  enum Kind { Parameter, BeginGesture, EndGesture } kind = Parameter;
  au::Unit unit = nullptr;
  au::ParameterId id = 0;
};

/// One opened instance.
class AuUnit {
 public:
  /// CT: makes an instance with the product's description and opens it.
  static std::unique_ptr<AuUnit> open(const AuModule& module, std::string* error = nullptr);
  ~AuUnit();  // Close

  /// The host's handle of the instance (what it passed to Open).
  au::Unit unit() { return this; }
  au::PlugInInterface* iface() const { return iface_; }
  /// CT: the entry of a selector (null when Lookup has none).
  template <class Fn>
  Fn entry(std::int16_t selector) const {
    return reinterpret_cast<Fn>(iface_->lookup(selector));
  }

  au::OSStatus initialize();
  au::OSStatus uninitialize();
  au::OSStatus reset();
  au::OSStatus info(au::PropertyId id, au::Scope scope, au::Element element, std::uint32_t* size, au::Boolean* writable);
  au::OSStatus get(au::PropertyId id, au::Scope scope, au::Element element, void* data, std::uint32_t* size);
  au::OSStatus set(au::PropertyId id, au::Scope scope, au::Element element, const void* data, std::uint32_t size);
  /// CT: a fixed-size property.
  template <class T>
  au::OSStatus read(au::PropertyId id, T& out, au::Scope scope = au::kScopeGlobal, au::Element element = 0) {
    std::uint32_t size = sizeof(T);
    return get(id, scope, element, &out, &size);
  }
  template <class T>
  au::OSStatus write(au::PropertyId id, const T& value, au::Scope scope = au::kScopeGlobal, au::Element element = 0) {
    return set(id, scope, element, &value, sizeof(T));
  }

  /// CT: sets both stream formats' rate (output, then input) and the slice size, then Initialize.
  au::OSStatus prepare(double rate, std::uint32_t max_frames);
  /// RT: one Render of `frames` into left/right (null: the unit's own buffers).
  au::OSStatus render(float* left, float* right, std::uint32_t frames, const au::TimeStamp* time = nullptr,
                      std::uint32_t bus = 0);
  /// RT: Render with a list the caller gives (null allowed).
  au::OSStatus render_list(au::BufferList* list, std::uint32_t frames);
  /// The buffer list of the last render (the unit may have filled in its own buffers).
  const au::BufferListN<2>& last_list() const { return list_; }

  au::OSStatus midi(std::uint32_t status, std::uint32_t d1, std::uint32_t d2, std::uint32_t offset = 0);
  au::OSStatus start_note(std::uint32_t group, std::uint32_t* id, float pitch, float velocity, std::uint32_t offset = 0);
  au::OSStatus stop_note(std::uint32_t group, std::uint32_t id, std::uint32_t offset = 0);
  au::OSStatus set_param(au::ParameterId id, float value, std::uint32_t offset = 0, au::Scope scope = 0, au::Element element = 0);
  au::OSStatus get_param(au::ParameterId id, float* value, au::Scope scope = 0, au::Element element = 0);
  au::OSStatus schedule(const std::vector<au::ParameterEvent>& events);

 private:
  AuUnit() = default;
  au::PlugInInterface* iface_ = nullptr;
  au::BufferListN<2> list_{};
};

/// Any: the notifications recorded so far, and forgetting them.
std::vector<AuNotice> au_notices();
void au_notices_clear();

}  // namespace vesk::testhost
