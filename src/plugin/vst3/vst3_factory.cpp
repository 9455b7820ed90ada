// The VST3 factory: describes the one class of the library and creates its instances.
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "base/float_mode.h"
#include "platform/vst3_text.h"
#include "plugin/process_log.h"
#include "plugin/vst3/vst3_component.h"

namespace vesk::plugin::vst3 {
namespace {

using namespace vesk::platform::vst3;

// Gives the host a reference-counted object that describes the plug-in class and builds instances
// of it. A call may arrive through one of three interface pointers, and all three lead back to the
// same object, counter and descriptor. The host reads the class id from the class info at index 0
// and passes it back to create an instance. Both steps take the id from the same conversion of the
// descriptor's words, so they agree byte for byte. The factory must stay alive while the host
// holds a reference to it, and the descriptor must outlive the factory.
struct Vst3Factory;
// An interface pointer given to the host is the address of one of these. The table pointer must
// stay first, because a caller reads it from the start of the object.
struct FactorySlot {
  const IPluginFactoryVtbl* vtbl;
  Vst3Factory* owner;
};

// The slots live inside the object and point back to it, so it must stay at one address for its
// whole life. The strong count starts at 1 for the pointer that vst3_get_plugin_factory returns.
struct Vst3Factory {
  std::array<FactorySlot, 3> slots;  // IPluginFactory, IPluginFactory2, IPluginFactory3
  std::atomic<std::int64_t> strong{1};
  std::atomic<std::int64_t> weak{1};
  // Borrowed, not freed with the factory.
  const PluginDescriptor* descriptor;
};

// Going through the owner pointer makes this right for all three slots. A direct cast to
// Vst3Factory would fit the first slot alone.
Vst3Factory* factory_of(IPluginFactory* self) noexcept { return reinterpret_cast<FactorySlot*>(self)->owner; }

tresult f_query_interface(IPluginFactory* self, const char* iid, void** obj) noexcept {
  Vst3Factory* f = factory_of(self);
  int position = -1;
  // The base interface answers with slot 0 whichever slot was asked, so a host comparing base
  // pointers sees one object.
  if (iid_equal(iid, kFUnknownIid) || iid_equal(iid, kIPluginFactoryIid)) position = 0;
  else if (iid_equal(iid, kIPluginFactory2Iid)) position = 1;
  else if (iid_equal(iid, kIPluginFactory3Iid)) position = 2;
  // A refusal comes before the count is raised and leaves the host's out pointer as it was.
  if (position < 0 || obj == nullptr) return kNoInterface;
  count_reference(f->strong);
  *obj = &f->slots[static_cast<std::size_t>(position)];
  return kResultOk;
}

std::uint32_t f_add_ref(IPluginFactory* self) noexcept {
  return static_cast<std::uint32_t>(count_reference(factory_of(self)->strong));
}

std::uint32_t f_release(IPluginFactory* self) noexcept {
  Vst3Factory* f = factory_of(self);
  const std::int64_t left = drop_reference(f->strong);
  // The count to return was read into a local first, since the factory cannot be touched after
  // this.
  if (left == 0) delete f;
  return static_cast<std::uint32_t>(left);
}

tresult f_get_factory_info(IPluginFactory* self, PFactoryInfo* info) noexcept {
  if (info == nullptr) return kInvalidArgument;
  const PluginDescriptor& d = *factory_of(self)->descriptor;
  *info = PFactoryInfo{};
  copy_ascii(d.vendor, info->vendor, sizeof info->vendor);
  copy_ascii(d.vendor_url, info->url, sizeof info->url);
  copy_ascii("", info->email, sizeof info->email);
  info->flags = 16;
  return kResultOk;
}

// Must agree with the class info queries, which accept index 0 alone.
std::int32_t f_count_classes(IPluginFactory*) noexcept { return 1; }

constexpr std::int32_t kManyInstances = 0x7FFFFFFF;
// Hosts pick out audio processor classes by this exact text, so it cannot be reworded like a
// label.
constexpr std::string_view kCategory = "Audio Module Class";
constexpr std::string_view kSdkVersion = "VST 3.7.9";

// A template because the three info structs are separate types that share these field names. The
// callers clear the struct first, as only the common fields are written here.
template <class Info>
void fill_common(const PluginDescriptor& d, Info* info) noexcept {
  const auto cid = vst3_class_id_bytes(d);
  for (std::size_t i = 0; i < 16; ++i) info->cid[i] = cid[i];
  info->cardinality = kManyInstances;
  copy_ascii(kCategory, info->category, sizeof info->category);
}

tresult f_get_class_info(IPluginFactory* self, std::int32_t index, PClassInfo* info) noexcept {
  if (index != 0 || info == nullptr) return kInvalidArgument;
  const PluginDescriptor& d = *factory_of(self)->descriptor;
  *info = PClassInfo{};
  fill_common(d, info);
  copy_ascii(d.name, info->name, sizeof info->name);
  return kResultOk;
}

tresult f_get_class_info2(IPluginFactory* self, std::int32_t index, PClassInfo2* info) noexcept {
  if (index != 0 || info == nullptr) return kInvalidArgument;
  const PluginDescriptor& d = *factory_of(self)->descriptor;
  *info = PClassInfo2{};
  fill_common(d, info);
  copy_ascii(d.name, info->name, sizeof info->name);
  info->classFlags = 0;
  copy_ascii(d.category, info->subCategories, sizeof info->subCategories);
  copy_ascii(d.vendor, info->vendor, sizeof info->vendor);
  copy_ascii(d.version, info->version, sizeof info->version);
  copy_ascii(kSdkVersion, info->sdkVersion, sizeof info->sdkVersion);
  return kResultOk;
}

tresult f_get_class_info_unicode(IPluginFactory* self, std::int32_t index, PClassInfoW* info) noexcept {
  if (index != 0 || info == nullptr) return kInvalidArgument;
  const PluginDescriptor& d = *factory_of(self)->descriptor;
  *info = PClassInfoW{};
  fill_common(d, info);
  // Wide fields take their capacity in UTF-16 units, so sizeof, which counts bytes, would be twice
  // too large here. The subcategories below are still a byte string.
  copy_utf16(d.name, info->name, 64);
  info->classFlags = 0;
  copy_ascii(d.category, info->subCategories, sizeof info->subCategories);
  copy_utf16(d.vendor, info->vendor, 64);
  copy_utf16(d.version, info->version, 64);
  copy_utf16(kSdkVersion, info->sdkVersion, 64);
  return kResultOk;
}

tresult f_set_host_context(IPluginFactory*, FUnknown*) noexcept { return kResultOk; }

tresult f_create_instance(IPluginFactory* self, FIDString cid, FIDString iid, void** obj) noexcept {
  const ControlFloatMode float_mode;  // the instance is built in our mode; the host's comes back after
  if (cid == nullptr || iid == nullptr || obj == nullptr) return kInvalidArgument;
  const PluginDescriptor& d = *factory_of(self)->descriptor;
  const auto ours = vst3_class_id_bytes(d);
  // The id is 16 raw bytes that may include zeros, so despite its string type it is not compared
  // as terminated text.
  if (std::memcmp(cid, ours.data(), 16) != 0) return kInvalidArgument;
  Vst3Component* component = nullptr;
  // This function is noexcept, so an exception leaving it would end the host's process.
  try {
    component = vst3_new_component(d);
  } catch (...) {
    return kInternalError;
  }
  // On success the query adds the host's reference, so the count goes 1, 2 and back to 1 after the
  // release below. On failure it goes from 1 to 0.
  const tresult result = vst3_query_interface(component, iid, obj);
  vst3_release(component);  // the creation reference; destroys the object when the id was unknown
  return result;
}

// The order is the binary interface and must not change. The later factory interfaces append their
// methods to the earlier ones, so one table can serve all three slots.
const IPluginFactoryVtbl kFactoryVtbl = {
    f_query_interface, f_add_ref,         f_release,       f_get_factory_info,       f_count_classes,
    f_get_class_info,  f_create_instance, f_get_class_info2, f_get_class_info_unicode, f_set_host_context,
};

std::once_flag g_setup_once;

}  // namespace

std::array<unsigned char, 16> vst3_class_id_bytes(const PluginDescriptor& d) noexcept {
  std::array<unsigned char, 16> out{};
  for (std::size_t w = 0; w < 4; ++w) {
    // The highest byte of a word goes first whatever the processor's byte order: 0x01234567 is
    // shifted by 24, 16, 8 and 0 and gives 01 23 45 67.
    for (std::size_t k = 0; k < 4; ++k) out[w * 4 + k] = static_cast<unsigned char>(d.class_id[w] >> (24 - 8 * k));
  }
  return out;
}

// Each call makes a separate factory and passes its first reference to the caller, who must
// release it. A failed allocation throws from here.
IPluginFactory* vst3_get_plugin_factory(const PluginDescriptor& d) {
  auto* f = new Vst3Factory{};
  for (auto& slot : f->slots) slot = FactorySlot{&kFactoryVtbl, f};
  f->descriptor = &d;
  return reinterpret_cast<IPluginFactory*>(&f->slots[0]);
}

bool vst3_module_entry() noexcept {
  try {
    // If opening the log throws, the flag stays unset and a later entry tries again. The entry
    // reports success either way, so a missing log does not stop the plug-in from loading.
    std::call_once(g_setup_once, [] { open_host_log(); });
  } catch (...) {
    // The process runs without a log.
  }
  return true;
}

}  // namespace vesk::plugin::vst3
