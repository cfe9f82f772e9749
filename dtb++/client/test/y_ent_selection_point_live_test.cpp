// Selection points against the catalog module itself: a view's
// selections and de-selections on two hosts, walked for one host.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "dtb++/client/y_ent_selection_point_enum.h"
#include "dtb++/client/y_ent_util.h"
#include "dtb/client/object_calls.h"
#include "dtb/client/selection_calls.h"
#include "dtb/test/support/live_catalog_suite.h"

namespace {

// Checks YEntSelectionPointEnum against the live catalog. SetUp allocates the view on the context
// of the base suite, Add creates the objects a test needs, and the test then marks some of them as
// selected or de-selected and walks the resulting points.
class YEntSelectionPointLiveTest : public LiveCatalogSuite {
 protected:
  void SetUp() override {
    LiveCatalogSuite::SetUp();
    view_.Allocate(DTB::YEntContext(context_), 7);
  }
  void TearDown() override {
    // The view goes first because it was allocated on the context that the base suite tears down.
    view_.Release();
    LiveCatalogSuite::TearDown();
  }

  _tagGuid Add(const _tagGuid& parent, const char* name, uint32_t classId) {
    _tagDTBOBJECT record{};
    record.classId = classId;
    strncpy(record.name, name, sizeof(record.name) - 1);
    _tagGuid id{};
    uint32_t status = EntAddObject(view_, &parent, 0, &record, &id);
    // Status 62 is accepted as well as 0. The expectation is not fatal, so the id is returned
    // whatever the status was.
    EXPECT_TRUE(status == 0 || status == 62) << name << ": " << status;
    return id;
  }

  DTB::YEntView view_;
};

TEST_F(YEntSelectionPointLiveTest, HostFilterGivesTheHostsPointsWithTheirKinds) {
  const DTB::YObjId network = DTB::YEntUtil::GetFixedObjectId(DTB::YEntUtil::NETWORK_FIXED_ID);
  const _tagGuid h1 = Add(network, "H1", 1027), h2 = Add(network, "H2", 1027);
  const _tagGuid folder = Add(h1, "F", 1538), other = Add(h1, "G", 1538);
  const _tagGuid inside = Add(folder, "x", 1539), elsewhere = Add(h2, "K", 1538);
  ASSERT_EQ(EntSelectObject(view_, &folder), 0u);
  ASSERT_EQ(EntSelectObject(view_, &elsewhere), 0u);
  ASSERT_EQ(EntSelectObject(view_, &other), 0u);
  // x lies inside the selected F, so its de-selection is a point of its own with IsSelected false.
  // K belongs to H2 and must not show up in the walk of H1.
  ASSERT_EQ(EntDeselectObject(view_, &inside), 0u);

  DTB::YEntSelectionPointEnum points(view_, DTB::YObjId(h1));
  std::map<std::string, bool> seen;  // leaf name: selected
  std::map<std::string, uint32_t> classes;
  while (points.Enum()) {
    const std::string name = points.GetPath().GetLeafComponentName();
    seen[name] = points.IsSelected();
    classes[name] = points.GetClassId();
    EXPECT_EQ(points.GetPath().GetHostComponentName(), TQ::YString("H1"));
  }
  EXPECT_EQ(seen, (std::map<std::string, bool>{{"F", true}, {"G", true}, {"x", false}}));
  EXPECT_EQ(classes, (std::map<std::string, uint32_t>{{"F", 1538}, {"G", 1538}, {"x", 1539}}));

  points.Begin(view_, DTB::YObjId(h2));
  ASSERT_TRUE(points.Enum());
  EXPECT_EQ(points.GetClassId(), 1538u);
  EXPECT_STREQ(points.GetObject().name, "K");
  EXPECT_FALSE(points.Enum());

  // Without a host the walk covers both: F, G and x on H1 plus K on H2 make 4.
  points.Begin(view_);
  int all = 0;
  while (points.Enum()) ++all;
  EXPECT_EQ(all, 4);
}

TEST_F(YEntSelectionPointLiveTest, ViewWithoutPointsEndsAtTheFirstEnum) {
  DTB::YEntSelectionPointEnum points(view_);
  EXPECT_FALSE(points.Enum());
}

}  // namespace
