// Selections through a view: the marks of a selected folder, its contents
// and its parent, deselection below it, repeated selection, views without
// the selection filter, unknown ids, commands 22 and 64, and the open, save
// and close of a job object that keeps its selection.
#include "dtb/service/selections.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "dtb/client/view.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/hives.h"
#include "dtb/service/object_control.h"
#include "dtb/service/test/support/catalog_fixture.h"
#include "dtb/service/view_object_controls.h"
#include "dtb/service/views.h"
#include "sup/core/list.h"
#include "sup/core/variant_qword.h"

namespace {

// Selects and deselects objects through views over a small tree, host above P above F above the
// files a, b and c, which is built anew for each test. A change leaves an entry in the view's
// selections list and is counted on the objects above it in the ancestors list. Reading an object
// through the same view then gives its marks. The tests compare these marks with the two lists,
// and go on to the command packets and to job objects that are saved and opened again. A request
// taken on a view must be put back before the view is closed or released.
constexpr uint32_t kSel = DTB_OBJ_SELECTED, kBelow = DTB_OBJ_SELECTED_BELOW;

class SelectionsTest : public CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    ASSERT_EQ(Add(root_, 1027, "host", &host_), 0u);
    ASSERT_EQ(Add(host_, 1815, "P", &p_), 0u);
    ASSERT_EQ(Add(p_, 1538, "F", &f_), 0u);
    for (const char* name : {"a", "b", "c"}) {
      _tagGuid id;
      ASSERT_EQ(Add(f_, 1539, name, &id), 0u);
      // Kept in the order a, b, c, so files_[1] is b.
      files_.push_back(id);
    }
  }
  // Each request is put back before its view is released, and all of this comes before the base
  // class closes the catalog.
  void TearDown() override {
    for (uint64_t view : views_) {
      DtbClsPutRequest(&requests_[view]);
      EXPECT_EQ(DtbClsReleaseView(view), 0u);
    }
    CatalogFixture::TearDown();
  }

  // The returned pointer stays valid while more views are added, because a std::map does not move
  // its elements. A vector here would leave earlier pointers dangling when it grows.
  _tagDTBREQUEST* View(uint32_t type) {
    uint64_t view = 0;
    EXPECT_EQ(DtbClsAllocateView(0, type, &view), 0u);
    views_.push_back(view);
    EXPECT_EQ(DtbClsGetRequest(0, view, &requests_[view]), 0u);
    return &requests_[view];
  }
  uint32_t Marks(_tagDTBREQUEST* view, const _tagGuid& id) {
    return Get(id, 0, nullptr, view).object.flags & (kSel | kBelow);
  }
  // Copies the entries out in list order, so the result can still be compared after the view is
  // gone. The cast relies on the list link being at the start of the entry.
  static std::vector<_tagDTBOBJ_SEL> Entries(_tagDTBREQUEST* view) {
    std::vector<_tagDTBOBJ_SEL> entries;
    for (_tagSYSITEM* item = view->record->selections.first; item; item = item->next) {
      auto* entry = reinterpret_cast<_tagDTBSELENTRY*>(item);
      entries.push_back({entry->flags, entry->objectId});
    }
    return entries;
  }
  // An object without a counter reads as 0, the same as a counter of 0.
  static uint32_t Counter(_tagDTBREQUEST* view, const _tagGuid& id) {
    for (_tagSYSITEM* item = view->record->ancestors.first; item; item = item->next) {
      auto* counter = reinterpret_cast<_tagDTBSELCOUNTER*>(item);
      if (Same(counter->objectId, id)) return counter->count;
    }
    return 0;
  }

  _tagGuid host_ = {}, p_ = {}, f_ = {};
  std::vector<_tagGuid> files_;
  std::vector<uint64_t> views_;
  std::map<uint64_t, _tagDTBREQUEST> requests_;
};

TEST_F(SelectionsTest, ASelectedFolderMarksItsContentsAndItsParentShowsEntriesBelow) {
  _tagDTBREQUEST* view = View(DTB_VIEW_OPENED_OBJECT);
  EXPECT_EQ(Marks(view, f_), 0u);
  ASSERT_EQ(DtbClsSelectObject(view, &f_), 0u);
  // F shows entries below although only F itself was selected and nothing beneath it has an entry;
  // P has the mark because F's entry lies below it.
  EXPECT_EQ(Marks(view, f_), kSel | kBelow);
  EXPECT_EQ(Marks(view, p_), kBelow);
  // The files have no entries of their own; their mark comes from the selected folder.
  for (const _tagGuid& file : files_) EXPECT_EQ(Marks(view, file), kSel);

  // Deselecting inside a selected folder adds an entry for b instead of removing one. F then
  // counts 1, for b, and P counts 2, for F and b.
  ASSERT_EQ(DtbClsDeselectObject(view, &files_[1]), 0u);
  EXPECT_EQ(Marks(view, files_[0]), kSel);
  EXPECT_EQ(Marks(view, files_[1]), 0u);
  EXPECT_EQ(Marks(view, files_[2]), kSel);
  EXPECT_EQ(Marks(view, f_), kSel | kBelow);
  EXPECT_EQ(Counter(view, f_), 1u);
  EXPECT_EQ(Counter(view, p_), 2u);

  // Selecting the file again replaces its entry; counters stay.
  ASSERT_EQ(DtbClsSelectObject(view, &files_[1]), 0u);
  EXPECT_EQ(Marks(view, files_[1]), kSel);
  EXPECT_EQ(Entries(view).size(), 2u);
  EXPECT_EQ(Counter(view, p_), 2u);

  // A view without the selection filter shows nothing.
  _tagDTBREQUEST* plain = View(7);
  // The call succeeds; it is only the marks that stay away when objects are read through this
  // view.
  ASSERT_EQ(DtbClsSelectObject(plain, &f_), 0u);
  EXPECT_EQ(Marks(plain, f_), 0u);
  EXPECT_EQ(Marks(plain, files_[0]), 0u);
}

TEST_F(SelectionsTest, SelectingTwiceKeepsOneEntryAndCountersOfOne) {
  _tagDTBREQUEST* view = View(DTB_VIEW_OPENED_OBJECT);
  ASSERT_EQ(DtbClsSelectObject(view, &f_), 0u);
  ASSERT_EQ(DtbClsSelectObject(view, &f_), 0u);
  ASSERT_EQ(Entries(view).size(), 1u);
  EXPECT_EQ(Counter(view, p_), 1u);
  EXPECT_EQ(Counter(view, host_), 1u);
  // An entry is counted above its object and not on the object itself.
  EXPECT_EQ(Counter(view, f_), 0u);

  _tagGuid unknown = f_;
  // Changes the id so that no object has it. The call must fail without leaving an entry behind.
  unknown.word[3] += 900;
  EXPECT_EQ(DtbClsSelectObject(view, &unknown), 1004u);
  EXPECT_EQ(Entries(view).size(), 1u);

  // Taking the entry's counters away makes every change fail the check.
  ASSERT_EQ(PrvRebuildAncestorCounters(view), 0u);
  // The rebuild starts over from the entries: P stays at 1 and does not go up to 2.
  EXPECT_EQ(Counter(view, p_), 1u);
  SvcReleaseList(&view->record->ancestors);
  EXPECT_EQ(DtbClsSelectObject(view, &files_[0]), 64u);
  // F's entry outlived its counters, so the rebuild can restore them, and the next change is
  // accepted again.
  ASSERT_EQ(PrvRebuildAncestorCounters(view), 0u);
  EXPECT_EQ(DtbClsDeselectObject(view, &f_), 0u);
  EXPECT_EQ(Marks(view, files_[0]), 0u);
}

TEST_F(SelectionsTest, CommandsTwentyTwoAndSixtyFourOnTheirOwnView) {
  _tagDTBREQUEST* view = View(DTB_VIEW_OPENED_OBJECT);
  alignas(8) uint8_t packet[256] = {};
  auto* command = reinterpret_cast<_tagDTBCMD_SUB_OBJECT*>(packet);
  // Fills the packet anew for each call, because the command writes its reply length over the
  // request's.
  auto select = [&](uint32_t sub, uint32_t length = sizeof(_tagDTBCMD_SUB_OBJECT)) {
    memset(packet, 0, sizeof(packet));
    command->header.commandLength = length;
    command->subRequest = sub;
    command->view = view->view;
    command->objectId = f_;
    return PrvSelectCommand(nullptr, 0, length, &command->header);
  };
  // The refused rows come first, so the entry checked after the loop stems from the two accepted
  // ones. Both name F, and the second replaces the first's entry.
  struct Row {
    uint32_t sub, length, status;
  } rows[] = {{2, sizeof(_tagDTBCMD_SUB_OBJECT), 3},
              {0, 70, 36},
              {0, sizeof(_tagDTBCMD_SUB_OBJECT), 0},
              {1, sizeof(_tagDTBCMD_SUB_OBJECT), 0}};
  for (const Row& row : rows) {
    EXPECT_EQ(select(row.sub, row.length), row.status) << row.sub;
    // The reply length is set for the refused requests as well.
    EXPECT_EQ(command->header.commandLength, 52u);
  }
  ASSERT_EQ(Entries(view).size(), 1u);
  EXPECT_EQ(Entries(view)[0].flags, 0u);

  // Without entries the list answers a count of 0 in the request's length.
  _tagDTBREQUEST* empty = View(DTB_VIEW_OPENED_OBJECT);
  // With the bytes preset to 0xEE, a count of 0 can only come from the command; an untouched field
  // would read 0xEEEEEEEE.
  memset(packet, 0xEE, sizeof(packet));
  auto* list = reinterpret_cast<_tagDTBCMD_VIEW_TEXT*>(packet);
  list->header.commandLength = DTB_SELECTION_POINTS_LENGTH;
  list->view = empty->view;
  ASSERT_EQ(PrvSelectionPointsCommand(nullptr, 0, DTB_SELECTION_POINTS_LENGTH, &list->header), 0u);
  EXPECT_EQ(reinterpret_cast<_tagDTBRPL_SELECTION_POINTS*>(packet)->count, 0u);
  EXPECT_EQ(list->header.commandLength, uint32_t{DTB_SELECTION_POINTS_LENGTH});
  EXPECT_EQ(PrvSelectionPointsCommand(nullptr, 0, 50, &list->header), 36u);
}

TEST_F(SelectionsTest, AJobObjectKeepsItsSelectionFromSaveToTheNextOpen) {
  _tagGuid job;
  ASSERT_EQ(Add(root_, 832, "job", &job), 0u);
  uint64_t opened = 0;
  _tagVariant variants[DTB_CONTROL_VARIANTS] = {};
  ASSERT_EQ(DtbClsControlObject(&request_, &job, DTB_CONTROL_OPEN, variants), 0u);
  EXPECT_EQ(variants[0].type, uint32_t{VARIANT_QWORD});
  opened = VariantQword(variants[0]);
  // This view is not in views_, so TearDown does not release it; the test has to put the request
  // back and close the view itself.
  _tagDTBREQUEST view;
  ASSERT_EQ(DtbClsGetRequest(0, opened, &view), 0u);
  EXPECT_EQ(view.record->filter.viewType, uint32_t{DTB_VIEW_OPENED_OBJECT});
  EXPECT_TRUE(Same(view.record->objectId, job));
  ASSERT_EQ(DtbClsSelectObject(&view, &f_), 0u);
  ASSERT_EQ(DtbClsDeselectObject(&view, &files_[2]), 0u);
  // Selecting host above the other two leaves their entries in place, so three are saved.
  ASSERT_EQ(DtbClsSelectObject(&view, &host_), 0u);
  const std::vector<_tagDTBOBJ_SEL> saved = Entries(&view);
  DtbClsPutRequest(&view);
  ASSERT_EQ(DtbClsSaveObject(&request_, opened), 0u);

  char name[64];
  ASSERT_EQ(DtbClsGetHiveFileName(&job, DTB_SELECTION_HIVE, sizeof(name), name), 0u);
  EXPECT_EQ(std::filesystem::file_size(LibraryMachine::root() / "C" / "db" / name), 80u);
  _tagDTBFILTER filter;
  uint32_t delivered = 0;
  ASSERT_EQ(DtbClsGetPropertyEx(&request_, &job, nullptr, DTB_FILTER_PROPERTY, sizeof(filter), 0,
                                &delivered, &filter),
            0u);
  EXPECT_EQ(delivered, 1826u);
  EXPECT_EQ(filter.viewType, uint32_t{DTB_VIEW_OPENED_OBJECT});
  ASSERT_EQ(DtbClsCloseObject(&request_, opened), 0u);
  EXPECT_NE(DtbClsGetRequest(0, opened, &view), 0u);
  // Commits what the save and close changed, so the next open starts from a committed catalog.
  Commit();

  ASSERT_EQ(DtbClsOpenObject(&request_, &job, &opened), 0u);
  ASSERT_EQ(DtbClsGetRequest(0, opened, &view), 0u);
  const std::vector<_tagDTBOBJ_SEL> loaded = Entries(&view);
  ASSERT_EQ(loaded.size(), 3u);
  // Comparing by position also checks that the order of the entries survives.
  for (size_t i = 0; i < loaded.size(); ++i) {
    EXPECT_EQ(loaded[i].flags, saved[i].flags) << i;
    EXPECT_TRUE(Same(loaded[i].id, saved[i].id)) << i;
  }
  EXPECT_EQ(Marks(&view, files_[0]), kSel);
  EXPECT_EQ(Marks(&view, files_[2]), 0u);
  // P counts 2, for F and c; the entry of host lies above P and adds nothing.
  EXPECT_EQ(Counter(&view, p_), 2u);
  // Closing the view through itself would wait on its own pin.
  EXPECT_EQ(DtbClsCloseObject(&view, opened), 36u);
  DtbClsPutRequest(&view);
  EXPECT_EQ(DtbClsCloseObject(&request_, opened), 0u);
}

// Class 833 differs from the 832 of the test before in the view it opens: an overlay view instead
// of an opened object view.
TEST_F(SelectionsTest, AnOverlayJobGetsAnOverlayView) {
  _tagGuid job;
  ASSERT_EQ(Add(root_, 833, "overlay job", &job), 0u);
  uint64_t opened = 0;
  ASSERT_EQ(DtbClsOpenObject(&request_, &job, &opened), 0u);
  _tagDTBREQUEST view;
  ASSERT_EQ(DtbClsGetRequest(0, opened, &view), 0u);
  EXPECT_EQ(view.record->filter.viewType, uint32_t{DTB_VIEW_OVERLAY});
  DtbClsPutRequest(&view);
  EXPECT_EQ(DtbClsCloseObject(&request_, opened), 0u);
}

}  // namespace
