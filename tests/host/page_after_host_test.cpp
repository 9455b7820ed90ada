// A page's set or gesture that follows a host value still waiting in the document's queue gives
// the same document, undo and slot whether or not a drain (the editor link's push pass) ran between.
#include <gtest/gtest.h>

#include "doc_fixture.h"

namespace vesk::host::testing {
namespace {

constexpr std::uint32_t kCutoff = 0;

struct PageAfterHost : DocFixture {
  // A fresh document whose cutoff the host has set, the value drained by a push pass or still
  // waiting in the queue.
  double host_cutoff_stored(bool pass_between) {
    SetUp();
    const double host = doc->param_set_host(kCutoff, 0.25);
    if (pass_between) doc->host_changes_drain();
    return host;
  }
};

// The push pass drains on a thread of its own every 33 ms; each case runs with and without one
// falling between the host's store and the page's request.
TEST_F(PageAfterHost, AHostValueStoredBeforeAPagesClickIsWhereTheGestureStarts) {
  for (const bool pass_between : {false, true}) {
    const double host = host_cutoff_stored(pass_between);
    ASSERT_TRUE(*doc->param_begin("cutoff"));
    ASSERT_TRUE(doc->param_end("cutoff"));  // a click: the knob never moved
    doc->host_changes_drain();
    const char* when = pass_between ? "drained between" : "not drained between";
    EXPECT_EQ(param("cutoff"), host) << when;
    EXPECT_EQ(doc->values().rt_param_value_at(kCutoff), host) << when;
  }
}

TEST_F(PageAfterHost, APagesSetAfterAHostValueUndoesToTheHostsValue) {
  for (const bool pass_between : {false, true}) {
    const double host = host_cutoff_stored(pass_between);
    ASSERT_TRUE(doc->param_set("cutoff", 700.0, Source::Ui));
    ASSERT_TRUE(doc->doc_undo());
    EXPECT_EQ(param("cutoff"), host) << (pass_between ? "drained between" : "not drained between");
  }
}

}  // namespace
}  // namespace vesk::host::testing
