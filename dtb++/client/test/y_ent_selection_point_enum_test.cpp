// Selection points against the scripted catalog: what each step asks of
// the catalog (host lookups, object reads, paths), copies and the reads
// without a point.
#include "dtb++/client/y_ent_selection_point_enum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dtb/client/object_control.h"
#include "dtb/client/selection_calls.h"
#include "dtb/test/support/catalog_suite.h"
#include "sup++/test/support/thrown.h"

namespace {

// Fixture with a folder that is selected and a file inside it that is de-selected. Every walk
// without a filter therefore meets two points, the folder first and the file second.
class YEntSelectionPointEnumTest : public CatalogSuite {
 protected:
  void SetUp() override {
    CatalogSuite::SetUp();
    const _tagGuid top{{DTB_OBJECT_ID_KIND, 1, 1, 0}};
    catalog_->PutAt(top, "Network", 1025);
    folder_ = catalog_->Put(top, "F", 1538, DTB_OBJ_CONTAINER);
    file_ = catalog_->Put(folder_, "f", 1539, 0x10);
    view_ = DTB::YEntView(PreparedView());
    // A fatal failure in SetUp keeps the test body from running, so no test walks an incomplete
    // selection.
    ASSERT_EQ(EntSelectObject(view_, &folder_), 0u);
    ASSERT_EQ(EntDeselectObject(view_, &file_), 0u);
    // Drops the commands sent while preparing, so the tests count from zero.
    catalog_->Clear();
  }

  size_t Count(uint32_t command) const {
    std::vector<uint32_t> ids = catalog_->Commands();
    return std::count(ids.begin(), ids.end(), command);
  }
  // A host lookup's answer naming that host.
  static ScriptedReply HostReply(const _tagGuid& host) {
    // Builds the answer as a complete reply structure, with the host id in the first result, and
    // then cuts off the command header, since a scripted payload starts behind it.
    _tagDTBRPL_CONTROL_OBJECT answer{};
    answer.results[0].type = 12;
    memcpy(answer.results[0].value.bytes, &host, sizeof(host));
    std::vector<uint8_t> bytes = BytesOf(answer);
    return {0, std::vector<uint8_t>(bytes.begin() + SYS_CMD_HEADER_LENGTH, bytes.end()), -1};
  }

  _tagGuid folder_{}, file_{};
  DTB::YEntView view_;
};

TEST_F(YEntSelectionPointEnumTest, WithoutHostFilterEveryPointPassesWithoutAHostLookup) {
  // The constructor fetches all points with a single request. The walk then runs over that list,
  // which is why the command list is unchanged after the last Enum.
  DTB::YEntSelectionPointEnum points(view_);
  EXPECT_EQ(catalog_->Commands(), std::vector<uint32_t>{DTBCMD_SELECTION_POINTS});
  ASSERT_TRUE(points.Enum());
  EXPECT_TRUE(points.IsSelected());
  ASSERT_TRUE(points.Enum());
  EXPECT_FALSE(points.IsSelected());
  EXPECT_FALSE(points.Enum());
  EXPECT_EQ(catalog_->Commands(), std::vector<uint32_t>{DTBCMD_SELECTION_POINTS});

  // A zero host id given as a filter is no filter either.
  points.Begin(view_, DTB::YObjId());
  EXPECT_TRUE(points.Enum());
  EXPECT_TRUE(points.Enum());
  // No control command means that no host was looked up, neither for the missing filter nor for
  // the zero id.
  EXPECT_EQ(Count(DTBCMD_CONTROL_OBJECT), 0u);
}

TEST_F(YEntSelectionPointEnumTest, PointsOnOtherHostsArePassedOverInsideOneEnum) {
  // Differs from the real host only in its last word, so the filter has to compare the entire id.
  const _tagGuid other{{DTB_OBJECT_ID_KIND, 1, 1, 0x4444}};
  DTB::YEntSelectionPointEnum points(view_, ScriptedCatalog::HostId());
  catalog_->Clear();
  // Answers the first lookup only; the second gets the catalog's own reply, which names the host
  // being filtered for.
  catalog_->Script(DTBCMD_CONTROL_OBJECT, HostReply(other));
  ASSERT_TRUE(points.Enum());
  // The folder's host was the other one: the de-selection is the first
  // point that passes, after two lookups.
  EXPECT_FALSE(points.IsSelected());
  EXPECT_EQ(Count(DTBCMD_CONTROL_OBJECT), 2u);
  EXPECT_EQ(catalog_->Last(DTBCMD_CONTROL_OBJECT).As<_tagDTBCMD_CONTROL_OBJECT>()->code,
            uint32_t{DTB_CONTROL_HOST_ID});
  EXPECT_FALSE(points.Enum());
}

TEST_F(YEntSelectionPointEnumTest, ObjectRecordIsReadOncePerPointAndThePathAtEveryCall) {
  DTB::YEntSelectionPointEnum points(view_);
  ASSERT_TRUE(points.Enum());
  catalog_->Clear();
  // GetObject returns the record as it stands and does not fetch it, so the class is 0 until
  // GetClassId or GetFlags has read the object.
  EXPECT_EQ(points.GetObject().classId, 0u);
  EXPECT_EQ(points.GetClassId(), 1538u);
  EXPECT_EQ(points.GetFlags(), uint32_t{DTB_OBJ_CONTAINER});
  EXPECT_EQ(points.GetClassId(), 1538u);
  // Three getter calls cost one read, and the same record now also supplies the name through
  // GetObject.
  EXPECT_EQ(Count(DTBCMD_GET_OBJECT), 1u);
  EXPECT_STREQ(points.GetObject().name, "F");

  ASSERT_TRUE(points.Enum());
  // Moving to the next point discards the record, so this read fetches the file's own flags. A
  // stale record would still show the folder's.
  EXPECT_EQ(points.GetFlags(), 0x10u);
  EXPECT_EQ(points.GetClassId(), 1539u);
  EXPECT_EQ(Count(DTBCMD_GET_OBJECT), 2u);

  EXPECT_EQ(points.GetPath().GetLeafComponentName(), TQ::YString("f"));
  EXPECT_EQ(points.GetPath().GetComponentCount(), 3u);
  // The path is not kept: the two GetPath calls cost two requests, so a caller needing it
  // repeatedly should hold on to the result.
  EXPECT_EQ(Count(DTBCMD_GET_PATH), 2u);
}

TEST_F(YEntSelectionPointEnumTest, CopyKeepsItsPositionInItsOwnBuffer) {
  auto points = std::make_unique<DTB::YEntSelectionPointEnum>(view_);
  ASSERT_TRUE(points->Enum());
  DTB::YEntSelectionPointEnum copy(*points);
  DTB::YEntSelectionPointEnum assigned;
  assigned = *points;
  // The source is destroyed before the copies are used, so a pointer left into its buffer would
  // show up in the walk below.
  points.reset();
  for (DTB::YEntSelectionPointEnum* walk : {&copy, &assigned}) {
    // Each copy starts at the folder, where the source stood, and reaches the file by itself;
    // moving one does not move the other.
    EXPECT_TRUE(walk->IsSelected());
    ASSERT_TRUE(walk->Enum());
    EXPECT_FALSE(walk->IsSelected());
    EXPECT_FALSE(walk->Enum());
  }
}

TEST_F(YEntSelectionPointEnumTest, ReadsWithoutAPointThrow36) {
  struct Case {
    const char* function;
    std::function<void(const DTB::YEntSelectionPointEnum&)> read;
  } cases[] = {
      {"DTB::YEntSelectionPointEnum::IsSelected",
       [](const DTB::YEntSelectionPointEnum& p) { p.IsSelected(); }},
      {"DTB::YEntSelectionPointEnum::GetPath",
       [](const DTB::YEntSelectionPointEnum& p) { p.GetPath(); }},
      {"DTB::YEntSelectionPointEnum::GetClassId",
       [](const DTB::YEntSelectionPointEnum& p) { p.GetClassId(); }},
      {"DTB::YEntSelectionPointEnum::GetFlags",
       [](const DTB::YEntSelectionPointEnum& p) { p.GetFlags(); }},
  };
  // There are two ways to have no point: an enumerator that was never begun, and one that was
  // begun but not yet advanced with Enum. Both must give the same error, under the name of the
  // function called.
  DTB::YEntSelectionPointEnum empty;
  DTB::YEntSelectionPointEnum begun(view_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    for (const DTB::YEntSelectionPointEnum* points : {&empty, &begun}) {
      TQ::YError error = Thrown([&] { c.read(*points); });
      EXPECT_EQ(error.GetOriginalCcode(), 36u);
      EXPECT_EQ(uint32_t{error.GetMessageMask()}, uint32_t{CRITICAL});
      EXPECT_STREQ(error.GetFunction(), c.function);
    }
  }
  // Advancing an enumerator that was never begun just returns false; only the reads throw.
  EXPECT_FALSE(empty.Enum());
  // The missing point is detected before a request is built, so no object or path read reaches the
  // catalog.
  EXPECT_EQ(Count(DTBCMD_GET_OBJECT) + Count(DTBCMD_GET_PATH), 0u);
}

TEST_F(YEntSelectionPointEnumTest, FailedRequestThrowsAndLeavesTheEnumeratorEmpty) {
  DTB::YEntSelectionPointEnum points(view_);
  // Puts the enumerator on a valid point first, so that the failing Begin has something to
  // discard.
  ASSERT_TRUE(points.Enum());
  catalog_->Script(DTBCMD_SELECTION_POINTS, {1004, {}, -1});
  TQ::YError error = Thrown([&] { points.Begin(view_); });
  EXPECT_EQ(error.GetOriginalCcode(), 1004u);
  EXPECT_EQ(uint32_t{error.GetMessageMask()}, uint32_t{CRITICAL});
  EXPECT_STREQ(error.GetFunction(), "DTB::YEntSelectionPointEnum::Begin");
  // The earlier list still had the file to come, so false shows that the old points are gone and
  // the walk does not continue on them.
  EXPECT_FALSE(points.Enum());
  EXPECT_EQ(Thrown([&] { points.IsSelected(); }).GetOriginalCcode(), 36u);
}

}  // namespace
