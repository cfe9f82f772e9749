// The catalog after the process dies mid-change: a child process makes a
// run of committed changes through the record functions (keyed objects
// added, renamed and released, properties put) and kills itself at a
// chosen file write; the next open finds the marker and checks the
// catalog, and every index then agrees with its records.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dtb/service/object_update.h"
#include "dtb/test/support/catalog_files_suite.h"
#include "sup/test/support/killing_files.h"

namespace {

namespace fs = std::filesystem;

const _tagGuid kParent = {{0x1002, 0, 0, 77}};
const uint32_t kProperties = 3;

_tagDTBREQUEST request;

std::string Text(std::mt19937& random, uint32_t serial) {
  // Up to three name records, so that renames grow and shrink chains.
  return "object " + std::to_string(serial) + std::string(random() % 1200, 'a' + serial % 26);
}

bool AddObject(std::mt19937& random, std::vector<_tagGuid>* live) {
  _tagDTBOBJECT object = {};
  object.parentId = kParent;
  object.classId = 1539;
  _tagGuid id;
  bool ok = PrvStoreObjectRecords(&request, &object, Text(random, random() % 100000).c_str(), 0,
                                  &id) == 0;
  if (ok) live->push_back(id);
  return ok;
}

bool PutProperty(std::mt19937& random, const _tagGuid& id) {
  std::vector<uint8_t> value(random() % DTB_PROPERTY_VALUE_SIZE, static_cast<uint8_t>(random()));
  _tagDTBPROPOP property = {
      &request,     id,     1 + random() % kProperties, static_cast<uint32_t>(value.size()),
      value.data(), nullptr};
  return DtbClsPutPersistentProperty(&property) == 0;
}

// Removes an object as the catalog's delete will: its properties, its name
// key, its name records and its primary record.
bool Release(const _tagGuid& id) {
  const uint64_t* files = DtbState().files;
  for (uint32_t propertyId = 1; propertyId <= kProperties; ++propertyId) {
    _tagDTBPROPKEY key = {id, propertyId};
    uint32_t recordId = 0;
    if (SvcFindKey(files[DTB_FILE_PROPERTY_INDEX], &key, &recordId) != 0) continue;
    if (DtbClsReleasePropertyRecord(&request, recordId) != 0 ||
        PrvJoinCatalogChange(DTB_FILE_PROPERTY_INDEX) != 0 ||
        SvcDeleteKey(files[DTB_FILE_PROPERTY_INDEX], &key) != 0)
      return false;
  }
  _tagDTBPRIMARY primary;
  char text[DTB_MAX_TEXT + 1];
  if (DtbClsReadPrimary(&request, &id, &primary) != 0 ||
      PrvReadObjectText(&request, &id, text, sizeof(text)) != 0)
    return false;
  _tagDTBNAMEKEY key;
  PrvMakeNameKey(primary.parentId.word[3], primary.serialNumber, primary.flags, primary.nameType,
                 primary.classId, text, &key);
  if (PrvJoinCatalogChange(DTB_FILE_NAME_INDEX) != 0 ||
      SvcDeleteKey(files[DTB_FILE_NAME_INDEX], &key) != 0)
    return false;
  for (uint32_t next = primary.firstNameRecord; next != DTB_NO_RECORD;) {
    _tagDTBNAMEREC record;
    if (DtbClsReadObjectRecord(&request, next, &record) != 0 ||
        DtbClsReleaseObjectRecord(&request, next) != 0)
      return false;
    next = record.nextRecord;
  }
  return DtbClsReleaseObjectRecord(&request, id.word[3]) == 0;
}

// The objects of the starting catalog: read back from the name index.
std::vector<_tagGuid> LiveObjects() {
  std::vector<_tagGuid> live;
  uint64_t cursor = 0;
  SvcAllocateIndexCursor(DtbState().files[DTB_FILE_NAME_INDEX], &cursor);
  _tagDTBNAMEKEY key;
  uint32_t value = 0;
  for (uint32_t step = SvcFindFirstIndexKey(cursor, &key, &value); step == 0;
       step = SvcFindNextIndexKey(cursor, &key, &value)) {
    _tagGuid id;
    DtbClsSetRecordId(value, key.serialNumber, &id);
    live.push_back(id);
  }
  SvcReleaseIndexCursor(cursor);
  return live;
}

// Opens the catalog, makes `changes` changes from the seed, each committed
// on its own, and closes it.
bool Changes(uint32_t seed, uint32_t changes) {
  if (PrvOpenDatabase() != 0) return false;
  std::mt19937 random(seed);
  bool ok = PrvLockCatalog() == 0;
  std::vector<_tagGuid> live = LiveObjects();
  for (uint32_t change = 0; ok && change < changes; ++change) {
    uint32_t pick = live.empty() ? 0 : random() % live.size();
    switch (live.empty() ? 0 : random() % 4) {
      case 0:
        ok = AddObject(random, &live);
        break;
      case 1: {
        std::string name = Text(random, random() % 100000);
        ok = PrvRenameObjectRecords(&request, &live[pick], name.c_str(), 0) == 0;
        break;
      }
      case 2:
        ok = Release(live[pick]);
        live.erase(live.begin() + pick);
        break;
      default:
        ok = PutProperty(random, live[pick]);
    }
    ok = PrvUnlockCatalog() == 0 && ok;
    ok = ok && PrvLockCatalog() == 0;
  }
  ok = PrvUnlockCatalog() == 0 && ok;
  return PrvCloseDatabase() == 0 && ok;
}

class CatalogCrashTest : public CatalogFilesSuite {
 protected:
  void Save() {
    fs::remove_all(backup_);
    fs::copy(Db(), backup_, fs::copy_options::recursive);
  }
  void Restore() {
    fs::remove_all(Db());
    fs::copy(backup_, Db(), fs::copy_options::recursive);
  }

  // Runs the changes in a child that dies at write killAt; false when the
  // child ended some other way.
  static ::testing::AssertionResult RunChild(uint32_t seed, uint32_t changes, uint64_t killAt,
                                             bool torn) {
    pid_t child = fork();
    if (child == 0) {
      KillingFiles files(killAt, torn, seed);
      platform::SetFiles(&files);
      _exit(Changes(seed, changes) ? 0 : 3);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return ::testing::AssertionFailure() << "no child";
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return ::testing::AssertionSuccess();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "child status " << status;
  }

  const fs::path backup_ = LibraryMachine::root() / "C" / "catalog backup";
};

TEST_F(CatalogCrashTest, EveryIndexAgreesWithItsRecordsAfterAKill) {
  const uint32_t seed = 1207, changes = 40;
  FreshDb();
  ASSERT_TRUE(Changes(seed, 12));  // a starting catalog with objects and properties
  Save();

  KillingFiles counting(0, false, 0);
  platform::SetFiles(&counting);
  ASSERT_TRUE(Changes(seed + 1, changes));
  platform::SetFiles(nullptr);
  const uint64_t total = counting.writes();
  ASSERT_GT(total, 0u);

  // Kill points spread over all the writes, at a random place within each
  // stretch.
  std::mt19937 random(seed);
  const uint32_t runs = 24;
  uint32_t checked = 0;
  for (uint32_t run = 0; run < runs; ++run) {
    uint64_t from = 1 + run * total / runs, to = (run + 1) * total / runs;
    uint64_t killAt = from + (to > from ? random() % (to - from + 1) : 0);
    bool torn = random() % 2;
    SCOPED_TRACE("kill at write " + std::to_string(killAt) + " of " + std::to_string(total) +
                 (torn ? " (torn)" : "") + ", seed " + std::to_string(seed));
    Restore();
    ASSERT_TRUE(RunChild(seed + 1, changes, killAt, torn));
    if (fs::exists(Db() / "catalog.open")) ++checked;
    ASSERT_EQ(PrvOpenDatabase(), 0u);
    EXPECT_FALSE(DtbState().checkPending);
    EXPECT_TRUE(IndexesAgree());
    ASSERT_EQ(PrvCloseDatabase(), 0u);
    EXPECT_FALSE(fs::exists(Db() / "catalog.open"));
  }
  EXPECT_GT(checked, 0u);
}

}  // namespace
