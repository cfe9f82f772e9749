// The catalog files and records: text split over name records, renames,
// property sizes, serial checks, name-key order, the overlay and serials
// after a restart. Each change runs under the catalog lock, so it commits
// through the files' logged batches.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "dtb/service/catalog_files.h"
#include "dtb/service/object_records.h"
#include "dtb/service/object_update.h"
#include "dtb/service/startup.h"
#include "sup/config/path_map.h"
#include "sup/core/memory.h"
#include "sup/core/resource_lock.h"
#include "sup/file/record_file.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/record_fixture.h"

namespace {

class CatalogRecordsTest : public LibrarySuite {
 protected:
  static void SetUpTestSuite() {
    LibrarySuite::SetUpTestSuite();
    std::filesystem::create_directory_symlink(std::string(KT_STAGE_DIR) + "/resource",
                                              LibraryMachine::root() / "C" / "App" / "resource");
    ASSERT_EQ(PrvDtbLoadMessage(), 0u);
    DtbServiceState& state = DtbState();
    ASSERT_EQ(SvcAllocateResourceLockEx("Dtb: Catalog Lock", &state.lockHandle, &state.lockRecord),
              0u);
  }
  static void TearDownTestSuite() {
    DtbServiceState& state = DtbState();
    SvcReleaseResourceLockEx(state.lockHandle, &state.lockRecord);
    PrvDtbUnloadMessage();
    LibrarySuite::TearDownTestSuite();
  }
  void SetUp() override {
    std::filesystem::remove_all(LibraryMachine::root() / "C" / "db");
    ASSERT_EQ(SvcSetPathMap(PATHDATABASE, "C:\\db"), 0u);
    ASSERT_EQ(PrvOpenDatabase(), 0u);
    ASSERT_EQ(PrvLockCatalog(), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(PrvUnlockCatalog(), 0u);
    PrvCloseDatabase();
  }

  // Commits what the test changed so far and takes the lock again.
  static void Commit() {
    ASSERT_EQ(PrvUnlockCatalog(), 0u);
    ASSERT_EQ(PrvLockCatalog(), 0u);
  }

  uint32_t Add(const std::string& text, _tagGuid* id, uint32_t classId = 1539,
               uint32_t nameType = 0, _tagDTBREQUEST* request = nullptr) {
    _tagDTBOBJECT object = {};
    object.parentId = parent_;
    object.classId = classId;
    object.nameType = nameType;
    return PrvStoreObjectRecords(request ? request : &request_, &object, text.c_str(), 0, id);
  }

  _tagDTBPRIMARY Primary(const _tagGuid& id) {
    _tagDTBPRIMARY primary = {};
    EXPECT_EQ(DtbClsReadPrimary(&request_, &id, &primary), 0u);
    return primary;
  }

  _tagDTBREQUEST request_ = {};
  _tagGuid parent_ = {{0x1002, 0, 0, 77}};
};

TEST_F(CatalogRecordsTest, TextsSplitOverNameRecordsAndRenamesReleaseTheSurplus) {
  struct {
    size_t length;
    uint32_t nameRecords;
  } rows[] = {{1, 0}, {319, 0}, {320, 1}, {802, 1}, {803, 2}, {1768, 3}};
  for (const auto& row : rows) {
    std::string text(row.length, 'a' + row.length % 26);
    _tagGuid id;
    ASSERT_EQ(Add(text, &id), 0u) << row.length;
    _tagDTBPRIMARY primary = Primary(id);
    uint32_t count = 0;
    for (uint32_t next = primary.firstNameRecord; next != DTB_NO_RECORD; ++count) {
      _tagDTBNAMEREC record;
      ASSERT_EQ(DtbClsReadObjectRecord(&request_, next, &record), 0u);
      EXPECT_EQ(record.magic, DTB_NAMEREC_MAGIC);
      EXPECT_EQ(record.sequence, count + 1) << row.length;
      EXPECT_EQ(memcmp(&record.objectId, &id, sizeof(id)), 0);
      next = record.nextRecord;
    }
    EXPECT_EQ(count, row.nameRecords) << row.length;
    char back[DTB_MAX_TEXT + 1];
    ASSERT_EQ(PrvReadObjectText(&request_, &id, back, sizeof(back)), 0u);
    EXPECT_EQ(back, text);
  }
  _tagGuid id;
  EXPECT_EQ(Add("", &id), 1003u);
  EXPECT_EQ(Add(std::string(1769, 'z'), &id), 36u);

  // Long to short: the name records go back to the free list.
  ASSERT_EQ(Add(std::string(1000, 'L'), &id), 0u);
  Commit();
  uint32_t before = 0, after = 0;
  SvcGetNumberActiveRecords(DtbState().files[DTB_FILE_OBJECTS], &before);
  ASSERT_EQ(PrvRenameObjectRecords(&request_, &id, "short", 0), 0u);
  Commit();
  SvcGetNumberActiveRecords(DtbState().files[DTB_FILE_OBJECTS], &after);
  EXPECT_EQ(before - after, 2u);
  EXPECT_EQ(Primary(id).firstNameRecord, 0xFFFFFFFFu);
  char back[DTB_MAX_TEXT + 1];
  ASSERT_EQ(PrvReadObjectText(&request_, &id, back, sizeof(back)), 0u);
  EXPECT_STREQ(back, "short");
  EXPECT_EQ(PrvRenameObjectRecords(&request_, &id, "", 0), 36u);
  // The new name is keyed, the old one is free again.
  _tagGuid other;
  EXPECT_EQ(Add("short", &other), 62u);
  EXPECT_EQ(memcmp(&other, &id, sizeof(id)), 0);
  EXPECT_EQ(Add(std::string(1000, 'L'), &other), 0u);
}

TEST_F(CatalogRecordsTest, NameKeysCollideWithoutCaseUnlessBothAreCaseSensitive) {
  struct {
    const char* first;
    uint32_t firstType;
    const char* second;
    uint32_t secondType;
    uint32_t secondClass;
    uint32_t status;
  } rows[] = {
      {"Data", 0, "data", 0, 1539, 62}, {"Data", 3, "data", 0, 1539, 62},
      {"Data", 3, "data", 4, 1539, 0},  {"Data", 0, "data", 0, 1538, 0},
      {"Data", 0, "Data", 0, 1539, 62},
  };
  uint32_t parent = 100;
  for (const auto& row : rows) {
    parent_.word[3] = ++parent;  // each row under a parent of its own
    _tagGuid first, second;
    ASSERT_EQ(Add(row.first, &first, 1539, row.firstType), 0u);
    EXPECT_EQ(Add(row.second, &second, row.secondClass, row.secondType), row.status)
        << row.first << "/" << row.second;
    if (row.status == 62) EXPECT_EQ(memcmp(&first, &second, sizeof(first)), 0);
  }
  // Order: parent, containers first, class, name.
  _tagDTBNAMEKEY a, b;
  auto order = [&]() {
    int32_t result = 0;
    _tagVariant args[3] = {};
    args[0].value.ptr = &a;
    args[1].value.ptr = &b;
    args[2].value.ptr = &result;
    EXPECT_EQ(PrvNameKeyCallback(0, args), 0u);
    return result;
  };
  PrvMakeNameKey(1, 0, 0, 0, 5, "a", &a);
  PrvMakeNameKey(2, 0, DTB_OBJ_CONTAINER, 0, 1, "a", &b);
  EXPECT_LT(order(), 0);
  PrvMakeNameKey(2, 0, DTB_OBJ_CONTAINER, 0, 9, "z", &a);
  PrvMakeNameKey(2, 0, 0, 0, 1, "a", &b);
  EXPECT_LT(order(), 0);
  PrvMakeNameKey(2, 0, 0, 0, 1, "b", &a);
  EXPECT_GT(order(), 0);
  _tagVariant args[2] = {};
  uint32_t length = 0;
  args[0].value.ptr = &a;
  args[1].value.ptr = &length;
  EXPECT_EQ(PrvNameKeyCallback(1, args), 0u);
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(PrvNameKeyCallback(2, args), 3u);
}

TEST_F(CatalogRecordsTest, SerialsAndOverlayIdsAreChecked) {
  _tagGuid id;
  ASSERT_EQ(Add("object", &id), 0u);
  _tagDTBPRIMARY primary;
  struct {
    uint32_t serial;
    uint32_t status;
  } rows[] = {{id.word[2], 0}, {0xFFFFFFFF, 0}, {id.word[2] + 1, 1004}, {0, 1004}};
  for (const auto& row : rows) {
    _tagGuid probe = id;
    probe.word[2] = row.serial;
    EXPECT_EQ(DtbClsReadPrimary(&request_, &probe, &primary), row.status) << row.serial;
  }
  _tagGuid foreign = id;
  foreign.word[0] = 7;
  EXPECT_EQ(DtbClsReadPrimary(&request_, &foreign, &primary), 1004u);
  uint32_t recordId = 0;
  EXPECT_EQ(DtbClsGetRecordId(&foreign, &recordId), 1004u);
  EXPECT_EQ(recordId, 0xFFFFFFFFu);

  // Outside an overlay view, overlay ids are refused.
  uint8_t record[DTB_OBJECT_RECORD_SIZE];
  EXPECT_EQ(DtbClsReadObjectRecord(&request_, 0xF0000000, record), 36u);
  EXPECT_EQ(DtbClsWriteObjectRecord(&request_, 0xF0000001, record), 36u);
  EXPECT_EQ(DtbClsReleaseObjectRecord(&request_, 0xF0000000), 36u);

  // Through an overlay view: an unwritten id reads zeros, which fail the
  // primary check; writes stay in the view.
  std::unique_ptr<_tagDTBVIEW> view(new _tagDTBVIEW());
  view->filter.flags = 0x19;
  view->nextOverlayId = DTB_OVERLAY_FIRST_ID;
  _tagDTBREQUEST overlay = {0, 1, view.get()};
  memset(record, 0xAB, sizeof(record));
  ASSERT_EQ(DtbClsReadObjectRecord(&overlay, 0xF0000005, record), 0u);
  EXPECT_EQ(std::count(record, record + sizeof(record), 0), DTB_OBJECT_RECORD_SIZE);
  _tagGuid overlayId = {{0x1002, 0, 0xFFFFFFFF, 0xF0000005}};
  EXPECT_EQ(DtbClsReadPrimary(&overlay, &overlayId, &primary), 1004u);
  _tagGuid added;
  ASSERT_EQ(Add("overlay only", &added, 1539, 0, &overlay), 0u);
  EXPECT_EQ(added.word[3], 0xF0000000u);
  EXPECT_EQ(added.word[2], 0u);
  EXPECT_EQ(DtbClsReadPrimary(&overlay, &added, &primary), 0u);
  EXPECT_EQ(DtbClsReadPrimary(&request_, &added, &primary), 36u);
  // The name was not keyed in the file's index.
  _tagGuid again;
  EXPECT_EQ(Add("overlay only", &again), 0u);
  while (view->overlay.first) {
    _tagSYSITEM* item = view->overlay.first;
    view->overlay.first = item->next;
    SvcReleaseMemory(item);
  }
}

TEST_F(CatalogRecordsTest, PropertiesUpTo12000BytesAreStoredAndReadBack) {
  struct {
    uint32_t length;
    uint32_t status;
  } rows[] = {{0, 0}, {1, 0}, {12000, 0}, {12001, 1006}};
  std::vector<uint8_t> value(12001);
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 7);
  _tagGuid object = {{0x1002, 1, 2, 3}};
  uint32_t propertyId = 10;
  for (const auto& row : rows) {
    _tagDTBPROPOP put = {&request_, object, ++propertyId, row.length, value.data(), nullptr};
    EXPECT_EQ(DtbClsPutPersistentProperty(&put), row.status) << row.length;
    std::vector<uint8_t> back(12000, 0xEE);
    uint32_t read = PrvReadPersistentProperty(&request_, &object, propertyId, 12000, back.data());
    if (row.status != 0) {
      EXPECT_EQ(read, 64u);
      continue;
    }
    ASSERT_EQ(read, 0u);
    EXPECT_EQ(memcmp(back.data(), value.data(), row.length), 0);
    EXPECT_EQ(std::count(back.begin() + row.length, back.end(), 0), 12000 - row.length);
  }
  // A second put replaces the value in the same record.
  uint32_t active = 0, again = 0;
  SvcGetNumberActiveRecords(DtbState().files[DTB_FILE_PROPERTIES], &active);
  _tagDTBPROPOP put = {&request_, object, 11, 3, "xyz", nullptr};
  ASSERT_EQ(DtbClsPutPersistentProperty(&put), 0u);
  SvcGetNumberActiveRecords(DtbState().files[DTB_FILE_PROPERTIES], &again);
  EXPECT_EQ(active, again);
  char back[4] = {};
  ASSERT_EQ(PrvReadPersistentProperty(&request_, &object, 11, 3, back), 0u);
  EXPECT_STREQ(back, "xyz");
}

TEST_F(CatalogRecordsTest, OtherInfoWordsAndClassStamps) {
  _tagGuid id;
  ASSERT_EQ(Add("info", &id), 0u);
  EXPECT_EQ(DtbClsUpdateObjectInfo(&request_, &id, 23, 0x1234), 0u);
  EXPECT_EQ(Primary(id).otherInfo[23], 0x1234u);
  EXPECT_EQ(DtbClsUpdateObjectInfo(&request_, &id, 24, 1), 36u);

  _tagDTBCLASS container = {}, stamped = {};
  container.flags = DTB_CLASS_CONTAINER;
  stamped.flags = DTB_CLASS_STAMPED;
  _tagDTBOBJECT object = {};
  object.flags = DTB_OBJ_STAMPED;
  strcpy(object.name, "  padded  ");
  DtbClsCheckObject(&request_, &container, &object);
  EXPECT_EQ(object.flags, uint32_t{DTB_OBJ_CONTAINER});
  EXPECT_STREQ(object.name, "  padded  ");
  DtbClsCheckObject(&request_, &stamped, &object);
  EXPECT_EQ(object.flags, uint32_t{DTB_OBJ_STAMPED});
  EXPECT_STREQ(object.name, "padded");
  EXPECT_NE(object.createTime, 0u);
  EXPECT_EQ(object.createTime, object.modifyTime);
}

TEST_F(CatalogRecordsTest, ReopenKeepsRecordsAndContinuesSerials) {
  // Stored serials 7 and 90: the next object after a restart gets 91.
  for (uint32_t serial : {7u, 90u}) {
    _tagGuid id;
    ASSERT_EQ(Add("serial " + std::to_string(serial), &id), 0u);
    _tagDTBPRIMARY primary = Primary(id);
    primary.serialNumber = serial;
    ASSERT_EQ(DtbClsWriteObjectRecord(&request_, id.word[3], &primary), 0u);
  }
  uint32_t databaseId = DtbState().databaseId;
  ASSERT_EQ(PrvUnlockCatalog(), 0u);
  PrvCloseDatabase();
  ASSERT_EQ(PrvOpenDatabase(), 0u);
  ASSERT_EQ(PrvLockCatalog(), 0u);
  EXPECT_EQ(DtbState().databaseId, databaseId);
  _tagGuid next;
  ASSERT_EQ(Add("after restart", &next), 0u);
  EXPECT_EQ(next.word[2], 91u);
  EXPECT_EQ(next.word[1], databaseId);
  // Version word 1 in each record file's header.
  for (DtbFile file : {DTB_FILE_HEADER, DTB_FILE_OBJECTS, DTB_FILE_PROPERTIES}) {
    _tagSYSRECHDR header;
    ASSERT_EQ(SvcGetRecordFileHeader(DtbState().files[file], &header), 0u);
    EXPECT_EQ(header.version, 1u) << file;
  }
}

// A commit whose log cannot be flushed fails the change, and the file
// keeps what it held before it.
TEST_F(CatalogRecordsTest, AFailedCommitFailsTheChange) {
  _tagGuid kept;
  ASSERT_EQ(Add("kept", &kept), 0u);
  Commit();
  uint32_t before = 0, after = 0;
  SvcGetNumberActiveRecords(DtbState().files[DTB_FILE_OBJECTS], &before);
  FailingWrites failing;
  platform::SetFiles(&failing);
  failing.ArmFlush("objects.log", 0);
  _tagGuid lost;
  ASSERT_EQ(Add(std::string(900, 'x'), &lost), 0u);
  EXPECT_NE(PrvUnlockCatalog(), 0u);
  platform::SetFiles(nullptr);
  ASSERT_EQ(PrvLockCatalog(), 0u);
  EXPECT_GT(failing.failures(), 0u);
  SvcGetNumberActiveRecords(DtbState().files[DTB_FILE_OBJECTS], &after);
  EXPECT_EQ(after, before);
  _tagDTBPRIMARY primary;
  EXPECT_EQ(DtbClsReadPrimary(&request_, &kept, &primary), 0u);
  EXPECT_EQ(DtbClsReadPrimary(&request_, &lost, &primary), 1004u);
}

// Fails every rename after the first `passing`, as a start killed there.
class FailingRenames : public platform::FileSystemWrapper {
 public:
  explicit FailingRenames(uint32_t passing)
      : FileSystemWrapper(platform::PosixFileSystem()), passing_(passing) {}
  uint32_t MoveFile(const std::string& from, const std::string& to) override {
    if (passing_ == 0) return 5;
    --passing_;
    return FileSystemWrapper::MoveFile(from, to);
  }

 private:
  uint32_t passing_;
};

// Restored copies replace the files, with or without a start that stopped
// after two renames; a committed log of the replaced file is not applied
// to its copy (it goes with the file), and a name that only starts with "rst" stays.
TEST_F(CatalogRecordsTest, RestoredCopiesReplaceTheFilesAndAnInterruptedSwapIsFinished) {
  const std::filesystem::path db = LibraryMachine::root() / "C" / "db";
  for (bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "interrupted" : "whole");
    ASSERT_EQ(PrvUnlockCatalog(), 0u);
    PrvCloseDatabase();
    std::filesystem::remove_all(db);
    ASSERT_EQ(PrvOpenDatabase(), 0u);
    ASSERT_EQ(PrvLockCatalog(), 0u);
    _tagGuid restored, later;
    ASSERT_EQ(Add("restored", &restored), 0u);
    ASSERT_EQ(PrvUnlockCatalog(), 0u);
    PrvCloseDatabase();
    const std::filesystem::path copies = db.parent_path() / "copies";
    std::filesystem::remove_all(copies);
    std::filesystem::copy(db, copies);

    // The files move on after the copies were taken, and a log of the
    // object file is left behind.
    ASSERT_EQ(PrvOpenDatabase(), 0u);
    ASSERT_EQ(PrvLockCatalog(), 0u);
    ASSERT_EQ(Add("later", &later), 0u);
    ASSERT_EQ(PrvUnlockCatalog(), 0u);
    PrvCloseDatabase();
    std::ofstream(db / "objects.log") << "a log of the replaced file";
    for (const auto& entry : std::filesystem::directory_iterator(copies))
      std::filesystem::copy_file(entry.path(), db / ("rst " + entry.path().filename().string()));
    std::ofstream(db / "rstX.dat") << "not a copy";

    if (interrupted) {
      FailingRenames renames(2);
      platform::SetFiles(&renames);
      EXPECT_NE(PrvOpenDatabase(), 0u);
      platform::SetFiles(nullptr);
      EXPECT_TRUE(std::filesystem::exists(db / "restore.swap"));
    }
    ASSERT_EQ(PrvOpenDatabase(), 0u);
    ASSERT_EQ(PrvLockCatalog(), 0u);
    EXPECT_FALSE(std::filesystem::exists(db / "restore.swap"));
    EXPECT_FALSE(std::filesystem::exists(db / "objects.log"));
    EXPECT_TRUE(std::filesystem::exists(db / "rstX.dat"));
    for (const auto& entry : std::filesystem::directory_iterator(db))
      EXPECT_NE(entry.path().filename().string().compare(0, 4, "rst "), 0) << entry.path();
    _tagDTBPRIMARY primary;
    EXPECT_EQ(DtbClsReadPrimary(&request_, &restored, &primary), 0u);
    _tagGuid again;
    EXPECT_EQ(Add("later", &again), 0u);  // not in the restored name index
    EXPECT_EQ(Add("restored", &again), 62u);
  }
}

}  // namespace
