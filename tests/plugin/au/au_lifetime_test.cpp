// What the Audio Unit adapter's Close frees, in process.
#include <gtest/gtest.h>

#include <memory>

#include "host/document/host_document.h"
#include "platform/au_abi.h"
#include "platform/cf_objects.h"
#include "plugin/au/au_instance.h"
#include "plugin/descriptor.h"

namespace vesk::plugin::au {
namespace {

using namespace vesk::platform::au;
namespace cf = vesk::platform::cf;

// Close frees the instance's document, after a host set a value and restored a saved state (the
// restore reaches the document's listener, which queues a job for the host's main thread). A
// document listener that held the instance's record kept every closed instance's document alive:
// a host that opened and closed instances grew by a whole document each time.
TEST(AuLifetime, CloseFreesTheInstanceDocument) {
  PlugInInterface* iface = au_factory(descriptor(), nullptr);
  ASSERT_NE(iface, nullptr);
  const std::weak_ptr<host::HostDocument> document = inst_of(iface).document;
  int host_unit = 0;
  ASSERT_EQ(iface->open(iface, &host_unit), kNoErr);
  const auto set_param = reinterpret_cast<SetParameterFn>(iface->lookup(kSetParameterSelect));
  const auto get_property = reinterpret_cast<GetPropertyFn>(iface->lookup(kGetPropertySelect));
  const auto set_property = reinterpret_cast<SetPropertyFn>(iface->lookup(kSetPropertySelect));
  ASSERT_TRUE(set_param && get_property && set_property);
  ASSERT_EQ(set_param(iface, 121, kScopeGlobal, 0, 0.5f, 0), kNoErr);
  cf::Ref saved = nullptr;
  std::uint32_t size = sizeof saved;
  ASSERT_EQ(get_property(iface, kPropClassInfo, kScopeGlobal, 0, &saved, &size), kNoErr);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(set_property(iface, kPropClassInfo, kScopeGlobal, 0, &saved, sizeof saved), kNoErr);
  cf::release(saved);
  ASSERT_FALSE(document.expired());
  EXPECT_EQ(iface->close(iface), kNoErr);
  EXPECT_TRUE(document.expired());
}

}  // namespace
}  // namespace vesk::plugin::au
