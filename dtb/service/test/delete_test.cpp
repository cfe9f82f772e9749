// Deleting objects, links and properties: a locked child keeps its
// container, links and hive files go with their object and a refused hive
// file keeps it, a link goes alone, protected objects, property ranges and
// object-id lists, and the subtree removal of a load.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dtb/client/object_id.h"
#include "dtb/service/delete_object.h"
#include "dtb/service/delete_property.h"
#include "dtb/service/find_object.h"
#include "dtb/service/hives.h"
#include "dtb/service/links.h"
#include "dtb/service/object_id_list.h"
#include "dtb/service/object_locks.h"
#include "dtb/service/put_property.h"
#include "dtb/service/subtree_removal.h"
#include "dtb/service/test/support/catalog_fixture.h"
#include "dtb/service/test/support/failing_deletes.h"
#include "sup/core/tagged_list.h"
#include "sup/file/file_api.h"
#include "sup/file/record_file.h"
#include "sup/net/connection_manager.h"

namespace {

namespace fs = std::filesystem;
// Drives the deletion of objects, links and properties on a small catalog and checks both the
// catalog records and the files in the database directory. The tests add objects below root_,
// delete through request_, commit and then ask Exists, Stored or DatabaseFiles what is left. A
// second request, other_, runs on its own connection, so a lock it takes is foreign to request_.
// The failure tests swap the file layer with platform::SetFiles and put the normal one back before
// they look at the result.
constexpr uint32_t kCreate = FILE_MODE_READ | FILE_MODE_WRITE | FILE_MODE_OPEN_ALWAYS;
// Stored as a plain four-byte value; it shows whether an object's own values went or stayed.
constexpr uint32_t kValue = 0x10000001;

class DeleteTest : public CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    // The list sits in the shared DtbState, so it is made anew for each test and freed in
    // TearDown. Locking an object needs it.
    ASSERT_EQ(SvcInitializeTaggedList(1, sizeof(DTBLOCK), &DtbState().lockList), 0u);
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&other_.connection), 0u);
    // Both requests share one record but not the connection, which is what makes a lock taken by
    // other_ block request_.
    other_.record = request_.record;
  }
  void TearDown() override {
    // The lock list goes last, so it is still there while the connection is released and the base
    // tears the catalog down.
    SvcReleaseConnection(other_.connection);
    CatalogFixture::TearDown();
    SvcDeinitializeTaggedList(&DtbState().lockList);
  }
  uint32_t Put(const _tagGuid& id, uint32_t property, uint32_t value) {
    return DtbClsPutProperty(&request_, &id, property, sizeof(value), 0, &value);
  }
  // Gives the names as a set, so two snapshots compare equal whatever order the directory is
  // listed in.
  static std::set<std::string> DatabaseFiles() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(LibraryMachine::root() / "C" / "db"))
      names.insert(entry.path().filename().string());
    return names;
  }
  // Plain hives 0 and 4090 and the record hive 3841, each with content.
  void GiveHives(const _tagGuid& id) {
    // In a map of 4096 bits, hive 0 falls in the first byte and hive 4090 in the last (4090 / 8 =
    // 511), so both ends of the map are in use.
    for (uint32_t hive : {0u, 4090u}) {
      uint64_t handle = 0;
      ASSERT_EQ(DtbClsOpenHive(&request_, &id, hive, kCreate, &handle), 0u);
      // Five bytes: the text without its terminating null.
      uint32_t length = 5;
      ASSERT_EQ(DtbClsWriteHive(&request_, handle, 0, &length, "hive!"), 0u);
      ASSERT_EQ(DtbClsCloseHive(&request_, handle), 0u);
    }
    uint64_t records = 0;
    // The 300 agrees with the buffer written below; keep the two equal when changing either.
    ASSERT_EQ(DtbClsOpenRecordHive(&request_, &id, 3841, kCreate, 16, 300, &records), 0u);
    uint32_t number = 0;
    ASSERT_EQ(SvcAllocateRecord(records, &number), 0u);
    char record[300] = "record";
    ASSERT_EQ(SvcWriteRecord(records, number, record), 0u);
    ASSERT_EQ(DtbClsCloseRecordHive(&request_, records), 0u);
    // Commits the set-up first, so that what a test deletes afterwards is committed or refused on
    // its own.
    Commit();
  }

  _tagDTBREQUEST other_ = {};  // another connection's request
};

TEST_F(DeleteTest, ALockedThirdChildKeepsItselfAndTheContainerAndTheOthersGo) {
  _tagGuid folder, children[5];
  ASSERT_EQ(Add(root_, 1538, "folder", &folder), 0u);
  for (uint32_t i = 0; i < 5; ++i)
    ASSERT_EQ(Add(folder, 1539, "c" + std::to_string(i), &children[i]), 0u);
  // Taken through the other connection; request_ meets it as a foreign lock.
  ASSERT_EQ(DtbClsLockObject(&other_, &children[2]), 0u);
  Commit();

  // The status reports the locked child, but the deletion does not stop there: c3 and c4, which
  // come after it, go as well.
  EXPECT_EQ(DtbClsDeleteObject(&request_, &folder, 0), DTB_STATUS_LOCKED);
  // Committed in spite of the error status, because a partial deletion is kept and not rolled
  // back.
  Commit();
  EXPECT_TRUE(Exists(folder));
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(Exists(children[i]), i == 2) << i;
  // The names of the deleted ones are free again, the kept one's is not.
  _tagGuid again;
  EXPECT_EQ(Add(folder, 1539, "c0", &again), 0u);
  // 62 is the status for a name already in use under the same parent.
  EXPECT_EQ(Add(folder, 1539, "c2", &again), 62u);

  ASSERT_EQ(DtbClsUnlockObject(&other_, &children[2]), 0u);
  // With the lock released the same call deletes the folder, although it holds a new c0 beside c2
  // by now.
  EXPECT_EQ(DtbClsDeleteObject(&request_, &folder, 0), 0u);
  Commit();
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(Exists(children[2]));
  EXPECT_EQ(Add(root_, 1538, "folder", &again), 0u);
}

TEST_F(DeleteTest, HiddenChildrenAndLinksInsideGoWithTheirContainerTargetsStay) {
  _tagGuid folder, hidden, target, link;
  ASSERT_EQ(Add(root_, 1538, "folder", &folder), 0u);
  ASSERT_EQ(Add(folder, 1539, "hidden", &hidden, DTB_ADD_HIDDEN), 0u);
  ASSERT_EQ(Add(root_, 1539, "target", &target), 0u);
  // The link lies in the folder while its target hangs under root_. A deletion that followed the
  // link would take the target too.
  ASSERT_EQ(DtbClsAddLink(&request_, &target, &folder, 0, "link", 0, &link), 0u);
  Commit();
  ASSERT_EQ(DtbClsDeleteObject(&request_, &folder, 0), 0u);
  Commit();
  EXPECT_FALSE(Exists(folder) || Exists(hidden) || Exists(link));
  EXPECT_TRUE(Exists(target));
}

TEST_F(DeleteTest, AnObjectTakesItsLinksPropertiesAndEveryHiveFileWithIt) {
  const std::set<std::string> before = DatabaseFiles();
  _tagGuid target, elsewhere, links[2];
  ASSERT_EQ(Add(root_, 1539, "target", &target), 0u);
  ASSERT_EQ(Add(root_, 1538, "elsewhere", &elsewhere), 0u);
  // The links lie in another container, so a walk over the target's children would not meet them;
  // they have to be found from the target itself.
  for (uint32_t i = 0; i < 2; ++i)
    ASSERT_EQ(DtbClsAddLink(&request_, &target, &elsewhere, 0, ("l" + std::to_string(i)).c_str(), 0,
                            &links[i]),
              0u);
  ASSERT_EQ(Put(target, kValue, 42), 0u);
  GiveHives(target);
  // More than two new files means at least one for each of the three hives. Without this check the
  // comparison at the end could pass with no file ever made.
  ASSERT_GT(DatabaseFiles().size(), before.size() + 2);

  ASSERT_EQ(DtbClsDeleteObject(&request_, &target, 0), 0u);
  Commit();
  EXPECT_FALSE(Exists(target));
  for (const _tagGuid& link : links) EXPECT_FALSE(Exists(link));
  // Comparing whole sets catches a file left behind as well as one deleted too many.
  EXPECT_EQ(DatabaseFiles(), before);
  // The next object on the same record id starts without hives or values.
  _tagGuid next;
  ASSERT_EQ(Add(root_, 1539, "next", &next), 0u);
  EXPECT_FALSE(Stored(next, DTB_HIVE_MAP_PROPERTY));
  EXPECT_FALSE(Stored(next, kValue));
}

TEST_F(DeleteTest, ARefusedHiveFileKeepsTheObjectItsMapAndTheFile) {
  _tagGuid owner;
  ASSERT_EQ(Add(root_, 1539, "owner", &owner), 0u);
  GiveHives(owner);
  char name[64];
  // Asked for while the object still exists; the name picks out the one file whose deletion is
  // refused.
  ASSERT_EQ(DtbClsGetHiveFileName(&owner, 4090, sizeof(name), name), 0u);
  FailingDeletes refusing;
  platform::SetFiles(&refusing);
  refusing.deleteTarget = name;
  // A file that outlives its deletion is the file layer's 16.
  EXPECT_EQ(DtbClsDeleteObject(&request_, &owner, 0), 16u);
  Commit();
  // Put back before the checks and before the local object goes out of scope, since the file layer
  // would otherwise keep a dangling pointer.
  platform::SetFiles(nullptr);
  EXPECT_TRUE(Exists(owner));
  // The map has to survive with the object, or a later deletion could not tell which hive files to
  // remove.
  EXPECT_TRUE(Stored(owner, DTB_HIVE_MAP_PROPERTY));
  EXPECT_TRUE(fs::exists(LibraryMachine::root() / "C" / "db" / name));

  // The same call now goes through, so the refused attempt left nothing that blocks another try.
  EXPECT_EQ(DtbClsDeleteObject(&request_, &owner, 0), 0u);
  Commit();
  EXPECT_FALSE(Exists(owner));
  EXPECT_FALSE(fs::exists(LibraryMachine::root() / "C" / "db" / name));
}

TEST_F(DeleteTest, AFailedCommitOfTheObjectFileKeepsTheObjectAndItsSubtree) {
  _tagGuid victim, child;
  ASSERT_EQ(Add(root_, 1538, "victim", &victim), 0u);
  ASSERT_EQ(Add(victim, 1539, "child", &child), 0u);
  Commit();
  FailingWrites failing;
  platform::SetFiles(&failing);
  // Makes the flush of the object file's log fail, which is reached at commit and not during the
  // deletion.
  failing.ArmFlush("objects.log", 0);
  // Succeeds, because the deletion is only pending here; the failure comes out of the unlock
  // below, which does the commit.
  ASSERT_EQ(DtbClsDeleteObject(&request_, &victim, 0), 0u);
  EXPECT_NE(PrvUnlockCatalog(), 0u);
  failing.Disarm();
  platform::SetFiles(nullptr);
  // The unlock gave the lock away, so it is taken again before the catalog is read.
  ASSERT_EQ(PrvLockCatalog(), 0u);
  EXPECT_TRUE(Exists(victim) && Exists(child));
  // The check that follows the failure gave the kept records their keys.
  _tagGuid found;
  // Searching by name depends on the name key and not just on the record, so it shows that both
  // are back.
  ASSERT_EQ(DtbClsFindObject(&request_, &root_, "victim", 0, &found), 0u);
  EXPECT_TRUE(Same(found, victim));
}

TEST_F(DeleteTest, ALinkGoesAloneAndLeavesItsTargetsList) {
  _tagGuid target, link, kept;
  ASSERT_EQ(Add(root_, 1539, "target", &target), 0u);
  ASSERT_EQ(DtbClsAddLink(&request_, &target, &root_, 0, "link", 0, &link), 0u);
  ASSERT_EQ(DtbClsAddLink(&request_, &target, &root_, 0, "kept", 0, &kept), 0u);
  ASSERT_EQ(Put(target, kValue, 42), 0u);
  Commit();

  ASSERT_EQ(DtbClsDeleteObject(&request_, &link, 0), 0u);
  Commit();
  EXPECT_FALSE(Exists(link));
  EXPECT_TRUE(Exists(target) && Exists(kept));
  EXPECT_TRUE(Stored(target, kValue));
  _tagDTBLINKLIST list = {};
  ASSERT_EQ(DtbClsGetProperty(&request_, &target, DTB_LINK_LIST_PROPERTY, sizeof(list), 0, &list),
            0u);
  std::vector<_tagGuid> listed;
  // Unused slots hold no valid object id, so this filter leaves just the real links.
  for (const _tagGuid& id : list.links)
    if (EntCheckObjectId(&id) == 0) listed.push_back(id);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(Same(listed[0], kept));
  // A link to a container is keyed as a container: its name is free again.
  _tagGuid folder, folderLink;
  ASSERT_EQ(Add(root_, 1538, "folder", &folder), 0u);
  ASSERT_EQ(DtbClsAddLink(&request_, &folder, &root_, 0, "folder link", 0, &folderLink), 0u);
  ASSERT_EQ(DtbClsDeleteObject(&request_, &folderLink, 0), 0u);
  EXPECT_EQ(DtbClsAddLink(&request_, &folder, &root_, 0, "folder link", 0, &folderLink), 0u);
}

TEST_F(DeleteTest, ClientsCannotDeleteProtectedObjectsTheServiceCan) {
  // The DTB_CLIENT flag marks the call as a client's; for a protected object it ends in status 3
  // and changes nothing.
  EXPECT_EQ(DtbClsDeleteObject(&request_, &root_, DTB_CLIENT), 3u);
  EXPECT_TRUE(Exists(root_));
  // Names the root by its fixed id instead of the one in root_. The last check shows that both
  // lead to the same object.
  _tagGuid fixedRoot = {{DTB_OBJECT_ID_KIND, 0, 0, DTB_FIXED_ROOT}};
  EXPECT_EQ(DtbClsDeleteObject(&request_, &fixedRoot, 0), 0u);
  Commit();
  EXPECT_FALSE(Exists(root_));
}

TEST_F(DeleteTest, PropertyRangesDeleteExactlyWhatTheyName) {
  _tagGuid owner;
  ASSERT_EQ(Add(root_, 1539, "owner", &owner), 0u);
  // Three neighbouring ids, so a range that is off by one at either end would take a wrong one.
  const uint32_t ids[] = {0x10010115, 0x10010116, 0x10010117};
  for (uint32_t id : ids) ASSERT_EQ(Put(owner, id, id), 0u);
  Commit();

  // Both bounds are inclusive: first and last are equal here, and exactly one property goes.
  ASSERT_EQ(DtbClsDeleteProperties(&request_, &owner, 0, 0x10010116, 0x10010116), 0u);
  EXPECT_TRUE(Stored(owner, ids[0]));
  EXPECT_FALSE(Stored(owner, ids[1]));
  EXPECT_TRUE(Stored(owner, ids[2]));
  // A single deletion reports a missing property with 64, while a range that matches nothing, as
  // in the next call, is a success.
  EXPECT_EQ(DtbClsDeleteProperty(&request_, &owner, 0, ids[1]), 64u);
  EXPECT_EQ(DtbClsDeleteProperties(&request_, &owner, 0, 0x10010116, 0x10010116), 0u);
  // The widest possible range clears the stored values but leaves the object itself.
  ASSERT_EQ(DtbClsDeleteProperties(&request_, &owner, 0, 0, 0xFFFFFFFF), 0u);
  Commit();
  EXPECT_FALSE(Stored(owner, ids[0]));
  EXPECT_FALSE(Stored(owner, ids[2]));
  EXPECT_TRUE(Exists(owner));

  _tagGuid unknown = owner;
  // Moves the id to one that names no object; even the widest range must then fail instead of
  // finding nothing to do.
  unknown.word[3] += 1000;
  EXPECT_NE(DtbClsDeleteProperties(&request_, &unknown, 0, 0, 0xFFFFFFFF), 0u);
}

TEST_F(DeleteTest, AnObjectIdListTakesItsOwnerOffThePartnersLists) {
  _tagGuid a, b;
  ASSERT_EQ(Add(root_, 1539, "a", &a), 0u);
  ASSERT_EQ(Add(root_, 1539, "b", &b), 0u);
  // The partner id is derived from the list's id: when b stands in a's list, a stands in b's
  // partner list.
  const uint32_t list = 0x14010001, partner = PrvPartnerProperty(list);
  _tagVariant value = {};
  value.type = 5;
  // Both sides are written by hand, so the deletion starts from a matching pair of entries.
  ASSERT_EQ(PrvListSetEntry(&request_, &a, list, &b, &value), 0u);
  ASSERT_EQ(PrvListSetEntry(&request_, &b, partner, &a, &value), 0u);
  Commit();

  ASSERT_EQ(DtbClsDeleteProperty(&request_, &a, 0, list), 0u);
  Commit();
  EXPECT_FALSE(Stored(a, list));
  _tagDTBIDLIST entries;
  ASSERT_EQ(DtbClsGetProperty(&request_, &b, partner, sizeof(entries), DTB_PROP_RAW, &entries), 0u);
  // Looks at every slot, because a's entry must be gone wherever it stood.
  for (const _tagGuid& id : entries.ids) EXPECT_FALSE(Same(id, a));
}

TEST_F(DeleteTest, SubtreeRemovalKeepsKeptClassesAndWhatItCouldNotDelete) {
  // 1032 is a class the load keeps (class flag 2); 1538 and 1539 are not.
  _tagGuid kept, folder, file, innerKept, innerFile, locked;
  ASSERT_EQ(Add(root_, 1032, "kept", &kept), 0u);
  ASSERT_EQ(Add(kept, 1538, "folder", &folder), 0u);
  ASSERT_EQ(Add(folder, 1539, "file", &file), 0u);
  ASSERT_EQ(Add(kept, 1032, "inner kept", &innerKept), 0u);
  ASSERT_EQ(Add(innerKept, 1539, "inner file", &innerFile), 0u);
  Commit();

  // The walk goes down into kept objects too: "inner kept" stays, yet the file inside it goes.
  ASSERT_EQ(PrvRemoveSubtree(&request_, &kept), 0u);
  Commit();
  EXPECT_TRUE(Exists(kept) && Exists(innerKept));
  EXPECT_FALSE(Exists(folder) || Exists(file) || Exists(innerFile));

  ASSERT_EQ(Add(kept, 1539, "locked", &locked), 0u);
  ASSERT_EQ(DtbClsLockObject(&other_, &locked), 0u);
  // An object that could not be deleted stays, and its status is what the caller gets.
  EXPECT_EQ(PrvRemoveSubtree(&request_, &kept), DTB_STATUS_LOCKED);
  EXPECT_TRUE(Exists(locked));
  // Given back before TearDown releases the connection that holds the lock.
  ASSERT_EQ(DtbClsUnlockObject(&other_, &locked), 0u);
}

}  // namespace
