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
#include "dtb/test/support/catalog_files_suite.h"
#include "sup/config/path_map.h"
#include "sup/core/memory.h"
#include "sup/core/resource_lock.h"
#include "sup/file/record_file.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/record_fixture.h"

namespace {

class CatalogRecordsTest : public CatalogFilesSuite {
 protected:
  void SetUp() override {
    FreshDb();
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
// keeps what it held before it; the others commit, and the check that runs
// at once makes the indexes agree with the records. A check that cannot
// commit either keeps the marker, so that the next open checks again.
TEST_F(CatalogRecordsTest, AFailedCommitFailsTheChangeAndTheCheckMendsTheIndexes) {
  const std::filesystem::path marker = Db() / "catalog.open";
  for (const char* log : {"objects.log", "properties.log", "names.log", "propidx.log"}) {
    SCOPED_TRACE(log);
    _tagGuid kept;
    ASSERT_EQ(Add(std::string("kept ") + log, &kept), 0u);
    Commit();
    uint32_t before = 0, after = 0;
    SvcGetNumberActiveRecords(DtbState().files[DTB_FILE_OBJECTS], &before);
    FailingWrites failing;
    platform::SetFiles(&failing);
    failing.ArmFlush(log, 0);
    _tagGuid lost;
    EXPECT_EQ(Add(log + std::string(900, 'x'), &lost), 0u);
    char value[100] = "value";
    _tagDTBPROPOP property = {&request_, lost, 7, sizeof(value), value, nullptr};
    ASSERT_EQ(DtbClsPutPersistentProperty(&property), 0u);
    EXPECT_NE(PrvUnlockCatalog(), 0u);
    platform::SetFiles(nullptr);
    EXPECT_GT(failing.failures(), 0u);
    // A failed index commit leaves records whose keys the check has to add
    // to that index again, through the same failing flush.
    const bool failedIndex = std::string(log) == "names.log" || std::string(log) == "propidx.log";
    EXPECT_EQ(DtbState().checkPending, failedIndex);
    PrvCloseDatabase();
    EXPECT_EQ(std::filesystem::exists(marker), failedIndex);
    ASSERT_EQ(PrvOpenDatabase(), 0u);
    EXPECT_FALSE(DtbState().checkPending);
    ASSERT_EQ(PrvLockCatalog(), 0u);
    EXPECT_TRUE(IndexesAgree());
    _tagDTBPRIMARY primary;
    EXPECT_EQ(DtbClsReadPrimary(&request_, &kept, &primary), 0u);
    if (std::string(log) == "objects.log") {
      SvcGetNumberActiveRecords(DtbState().files[DTB_FILE_OBJECTS], &after);
      EXPECT_EQ(after, before);
      EXPECT_EQ(DtbClsReadPrimary(&request_, &lost, &primary), 1004u);
    }
  }
}

// Fails one flush of a file, as a disk that recovers.
class FailingOneFlush : public FailingWrites {
 public:
  uint32_t FlushFile(HANDLE handle) override {
    uint32_t status = FailingWrites::FlushFile(handle);
    if (status != 0) Disarm();
    return status;
  }
};

TEST_F(CatalogRecordsTest, ACheckAfterAFailedCommitThatCompletesClearsThePendingCheck) {
  FailingOneFlush failing;
  platform::SetFiles(&failing);
  failing.ArmFlush("names.log", 0);
  _tagGuid added;
  ASSERT_EQ(Add("keyed by the check", &added), 0u);
  EXPECT_NE(PrvUnlockCatalog(), 0u);
  platform::SetFiles(nullptr);
  EXPECT_FALSE(DtbState().checkPending);
  ASSERT_EQ(PrvLockCatalog(), 0u);
  EXPECT_TRUE(IndexesAgree());
  // The record kept its key: adding the name again collides.
  _tagGuid again;
  EXPECT_EQ(Add("keyed by the check", &again), 62u);
  EXPECT_EQ(again.word[3], added.word[3]);
}

// An open that finds the marker repairs what a crash can leave: keys
// without their record or of another name, records without a key,
// properties of a removed object, and an index that cannot be walked.
TEST_F(CatalogRecordsTest, AnOpenAfterACrashMendsKeysAndRecords) {
  const uint64_t* files = DtbState().files;
  _tagGuid unkeyed, renamed, removed;
  ASSERT_EQ(Add("unkeyed", &unkeyed), 0u);
  ASSERT_EQ(Add(std::string(600, 'r'), &renamed), 0u);
  ASSERT_EQ(Add("removed", &removed), 0u);
  char value[16] = "v";
  for (const _tagGuid& id : {unkeyed, removed}) {
    _tagDTBPROPOP property = {&request_, id, 3, sizeof(value), value, nullptr};
    ASSERT_EQ(DtbClsPutPersistentProperty(&property), 0u);
  }
  Commit();
  // The crash's leftovers, written past the change batches.
  _tagDTBNAMEKEY key;
  PrvMakeNameKey(parent_.word[3], unkeyed.word[2], 0, 0, 1539, "unkeyed", &key);
  ASSERT_EQ(SvcDeleteKey(files[DTB_FILE_NAME_INDEX], &key), 0u);
  _tagDTBPRIMARY primary = Primary(renamed);
  strcpy(primary.text, "short now");
  primary.firstNameRecord = DTB_NO_RECORD;
  ASSERT_EQ(SvcWriteRecord(files[DTB_FILE_OBJECTS], renamed.word[3], &primary), 0u);
  ASSERT_EQ(SvcReleaseRecord(files[DTB_FILE_OBJECTS], removed.word[3]), 0u);
  _tagDTBPROPKEY dangling = {unkeyed, 9};
  uint32_t nowhere = 5000;
  ASSERT_EQ(SvcAddKey(files[DTB_FILE_PROPERTY_INDEX], &dangling, &nowhere), 0u);
  _tagDTBPROPKEY propertyKey = {unkeyed, 3};
  ASSERT_EQ(SvcDeleteKey(files[DTB_FILE_PROPERTY_INDEX], &propertyKey), 0u);
  EXPECT_FALSE(IndexesAgree());
  ASSERT_EQ(PrvUnlockCatalog(), 0u);
  PrvCloseDatabase();
  ASSERT_FALSE(std::filesystem::exists(Db() / "catalog.open"));  // a clean close

  for (bool damagedIndex : {false, true}) {
    SCOPED_TRACE(damagedIndex ? "damaged name index" : "keys and records");
    std::ofstream(Db() / "catalog.open");
    if (damagedIndex) {
      // Page 1, the root, becomes bytes no page holds.
      std::fstream names(Db() / "names - 000.dat", std::ios::in | std::ios::out | std::ios::binary);
      names.seekp(SYSREC_HEADER_SIZE + SYSIDX_PAGE_SIZE);
      names << std::string(SYSIDX_PAGE_SIZE, '\xFF');
    }
    ASSERT_EQ(PrvOpenDatabase(), 0u);
    ASSERT_EQ(PrvLockCatalog(), 0u);
    EXPECT_TRUE(IndexesAgree());
    _tagGuid again;
    EXPECT_EQ(Add("unkeyed", &again), 62u);
    EXPECT_EQ(Add("short now", &again), 62u);
    if (!damagedIndex) EXPECT_EQ(Add("removed", &again), 0u);
    EXPECT_EQ(PrvReadPersistentProperty(&request_, &unkeyed, 3, sizeof(value), value), 0u);
    EXPECT_EQ(PrvReadPersistentProperty(&request_, &removed, 3, sizeof(value), value), 64u);
    uint32_t properties = 0;
    SvcGetNumberActiveRecords(files[DTB_FILE_PROPERTIES], &properties);
    EXPECT_EQ(properties, 1u);
    ASSERT_EQ(PrvUnlockCatalog(), 0u);
    PrvCloseDatabase();
    EXPECT_FALSE(std::filesystem::exists(Db() / "catalog.open"));
  }
  ASSERT_EQ(PrvOpenDatabase(), 0u);
  ASSERT_EQ(PrvLockCatalog(), 0u);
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

// Copies the log (a host path) when the record file deletes it, as a crash
// after its commit would have left it.
class KeptLogs : public platform::FileSystemWrapper {
 public:
  KeptLogs(const std::filesystem::path& log, const std::filesystem::path& copy)
      : FileSystemWrapper(platform::PosixFileSystem()), log_(log), copy_(copy) {}
  uint32_t DeleteFile(const std::string& path) override {
    if (path.find(log_.filename().string()) != std::string::npos)
      std::filesystem::copy_file(log_, copy_, std::filesystem::copy_options::overwrite_existing);
    return FileSystemWrapper::DeleteFile(path);
  }

 private:
  std::filesystem::path log_, copy_;
};

// Restored copies replace the files, with or without a start that stopped
// after two renames; a committed log of the replaced file is not applied
// to its copy (it goes with the file), and a name that only starts with
// "rst" stays.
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

    // The files move on after the copies were taken, and the committed log
    // of that change is left behind: applied, it would rename the object.
    ASSERT_EQ(PrvOpenDatabase(), 0u);
    ASSERT_EQ(PrvLockCatalog(), 0u);
    ASSERT_EQ(Add("later", &later), 0u);
    ASSERT_EQ(PrvRenameObjectRecords(&request_, &restored, "renamed", 0), 0u);
    KeptLogs logs(db / "objects.log", db.parent_path() / "stale.log");
    platform::SetFiles(&logs);
    ASSERT_EQ(PrvUnlockCatalog(), 0u);
    platform::SetFiles(nullptr);
    PrvCloseDatabase();
    ASSERT_TRUE(std::filesystem::exists(db.parent_path() / "stale.log"));
    std::filesystem::copy_file(db.parent_path() / "stale.log", db / "objects.log");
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
    char text[32] = {};
    EXPECT_EQ(PrvReadObjectText(&request_, &restored, text, sizeof(text)), 0u);
    EXPECT_STREQ(text, "restored");
    _tagGuid again;
    EXPECT_EQ(Add("later", &again), 0u);  // not in the restored name index
    EXPECT_EQ(Add("restored", &again), 62u);
  }
}

}  // namespace
