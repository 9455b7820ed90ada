// A page's set or gesture that follows a host value still waiting in the document's queue gives
// the same document, undo and slot whether or not a drain (the editor link's push pass) ran between.
#include <gtest/gtest.h>

#include "doc_fixture.h"

namespace vesk::host::testing {
namespace {

using PageAfterHost = DocFixture;

// The push pass drains on a thread of its own every 33 ms; each case runs with and without one
// falling between the host's store and the page's request.
TEST_F(PageAfterHost, AHostValueStoredBeforeAPagesClickIsWhereTheGestureStarts) {
  const std::uint32_t cutoff = 0;
  for (const bool pass_between : {false, true}) {
    SetUp();
    const double host = doc->param_set_host(cutoff, 0.25);
    if (pass_between) doc->host_changes_drain();
    ASSERT_TRUE(*doc->param_begin("cutoff"));
    ASSERT_TRUE(doc->param_end("cutoff"));  // a click: the knob never moved
    doc->host_changes_drain();
    const char* when = pass_between ? "drained between" : "not drained between";
    EXPECT_EQ(param("cutoff"), host) << when;
    EXPECT_EQ(doc->values().rt_param_value_at(cutoff), host) << when;
  }
}

TEST_F(PageAfterHost, APagesSetAfterAHostValueUndoesToTheHostsValue) {
  const std::uint32_t cutoff = 0;
  for (const bool pass_between : {false, true}) {
    SetUp();
    const double host = doc->param_set_host(cutoff, 0.25);
    if (pass_between) doc->host_changes_drain();
    ASSERT_TRUE(doc->param_set("cutoff", 700.0, Source::Ui));
    ASSERT_TRUE(doc->doc_undo());
    EXPECT_EQ(param("cutoff"), host) << (pass_between ? "drained between" : "not drained between");
  }
}

}  // namespace
}  // namespace vesk::host::testing
