// The restore of a storage group in process, over streams built here: the
// ESE road (open, databases, old logs, logs, complete, close), the move
// restore, the open's checks, the names and counts that would leave the
// group's folders, links in the temporary folder, and the older stream
// forms.
#include "ods/dd/exc/group_restore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dtb/client/path.h"
#include "ods/dd/exc/configuration.h"
#include "ods/dd/exc/test/ex2_suite.h"
#include "ods/dd/exc/test/mta_stream.h"
#include "platform/utf16_text.h"
#include "sup/config/path_map.h"
#include "sup/file/attribute_buffer.h"
#include "sup/test/support/trace_capture.h"

namespace {

namespace fs = std::filesystem;

const char kGroup[] = "First Storage Group";
const uint8_t kGuid[16] = {0x0A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                           0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

std::u16string Wide(const std::string& text) { return platform::Utf8ToUtf16Text(text); }

// A stream put together from its parts.
class StreamBuilder {
 public:
  StreamBuilder& Count(uint32_t build, uint32_t count) {
    const _tagEX2_COUNT_HDR header = Ex2CountHeader(build, count);
    return Raw(&header, sizeof(header));
  }
  StreamBuilder& Backup(uint32_t type, const std::vector<std::string>& paths,
                        uint32_t fileCount = ~0u) {
    std::vector<std::u16string> wide;
    for (const std::string& path : paths) wide.push_back(Wide(path));
    auto header = std::make_unique<_tagEX2_BACKUP_HDR>();
    EXPECT_EQ(Ex2BackupHeader(EX2_CLASS_STORAGE_GROUP, type, 1, wide, u"Mailbox Store",
                              Wide(kGroup), kGuid, header.get()),
              0u);
    if (fileCount != ~0u) header->fileCount = fileCount;
    return Raw(header.get(), sizeof(*header));
  }
  StreamBuilder& File(const std::string& name, const std::string& content) {
    const _tagEX2_FILE_HDR header = Ex2FileHeader(content.size(), false, uint32_t(name.size() + 1));
    Raw(&header, sizeof(header));
    Raw(name.c_str(), uint32_t(name.size() + 1));
    return Raw(content.data(), uint32_t(content.size()));
  }
  // The log header and table; the entries follow with File.
  StreamBuilder& Logs(const std::vector<std::string>& names) {
    std::vector<std::u16string> wide;
    for (const std::string& name : names) wide.push_back(Wide(name));
    _tagEX2_LOG_HDR header{};
    std::vector<uint8_t> table;
    EXPECT_EQ(Ex2LogHeader(wide, &header, &table), 0u);
    Raw(&header, sizeof(header));
    return Raw(table.data(), uint32_t(table.size()));
  }
  StreamBuilder& Raw(const void* bytes, uint32_t size) {
    bytes_.append(static_cast<const char*>(bytes), size);
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

class GroupRestoreTest : public Ex2Suite {
 protected:
  void SetUp() override {
    Ex2Suite::SetUp();
    char previous[512] = {};
    SvcGetPathMap(PATHTEMP, sizeof(previous), previous);
    previousTemp_ = previous;
    ASSERT_EQ(SvcSetPathMap(PATHTEMP, "C:\\Temp"), 0u);
    std::error_code ignored;
    for (const char* folder : {"C/Temp", "C/Exch", "C/alt", "C/outside"})
      fs::remove_all(Root() / folder, ignored);
    fs::create_directories(Root() / "C" / "Temp");
    fs::create_directories(Root() / "C" / "Exch" / "Logs");
    instance_ = std::make_unique<_tagEX2_INSTANCE>();
    memset(instance_.get(), 0, sizeof(*instance_));
    Ex2SetWideField(instance_->serverName, EX2_NAME_CHARS, u"EXCHCLUSTER");
    ASSERT_EQ(Ex2RebuildGroupConfigList(instance_.get(), {kGroup}), 0u);
  }
  void TearDown() override {
    Ex2FreeGroupConfigList(instance_.get());
    SvcSetPathMap(PATHTEMP, previousTemp_.empty() ? nullptr : previousTemp_.c_str());
    EXPECT_EQ(platform::EseLiveObjects(), 0u);
    Ex2Suite::TearDown();
  }

  // The group's page 0x80F9501 set as the configuration opcode sets it.
  void MoveTo(const char* alternate) {
    _tagDTBPRP_CONFIG_EX2_SG record = instance_->groupConfigList[0];
    record.alternateRestore = 1;
    memset(record.alternateRestorePath, 0, sizeof(record.alternateRestorePath));
    strncpy(record.alternateRestorePath, alternate, sizeof(record.alternateRestorePath) - 1);
    ASSERT_EQ(Ex2Configure(instance_.get(), 2, EX2_PAGE_GROUP, sizeof(record), &record, kGroup),
              0u);
    const uint32_t set = instance_->groupConfigList[0].alternateRestore;  // packed
    ASSERT_EQ(set, 1u);
  }

  Ex2Result Restore(const std::string& stream, uint32_t finalize = 1, uint32_t format = 0) {
    MemorySource source(stream);
    Ex2RestoreWork work;
    work.source = &source;
    work.groupName = kGroup;
    work.finalize = finalize;
    work.dataFormatVersion = format;
    return LclEseRestoreWork(instance_.get(), &work);
  }

  // A full stream of one database (two files) and the given logs.
  static std::string FullStream(const std::vector<std::string>& logs,
                                const std::vector<std::string>& logNames = {}) {
    StreamBuilder stream;
    stream.Count(0, 1)
        .Backup(1, {"C:\\Exch\\priv1.edb", "C:\\Exch\\priv1.stm"})
        .File("C:\\Exch\\priv1.edb", "edb bytes")
        .File("C:\\Exch\\priv1.stm", "stm bytes")
        .Logs(logNames.empty() ? logs : logNames);
    for (const std::string& log : logs) stream.File(log, "log " + log);
    return stream.bytes();
  }

  static std::string CallNames() {
    std::string names;
    for (const std::string& line : Calls()) names += line.substr(0, line.find('\t')) + "\n";
    return names;
  }
  static std::string Host(const std::string& relative) {
    std::ifstream in(Root() / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<_tagEX2_INSTANCE> instance_;
  std::string previousTemp_;
};

TEST_F(GroupRestoreTest, AFullRestoreGoesThroughEseAndCompletes) {
  Write("C/Exch/E00OLD.log", "stale");
  TraceCapture trace({EXCHANGE, CRITICAL});
  const Ex2Result result =
      Restore(FullStream({"C:\\Exch\\Logs\\E0000001.log", "C:\\Exch\\Logs\\E0000002.log"}));
  ASSERT_EQ(result.kind, EX2_OK) << result.code << "\n" << CallNames();
  EXPECT_EQ(Host("C/Exch/priv1.edb"), "edb bytes");
  EXPECT_EQ(Host("C/Exch/priv1.stm"), "stm bytes");
  EXPECT_FALSE(fs::exists(Root() / "C/Exch/E00OLD.log"));
  // Complete moved the logs from the temporary folder to the group's.
  EXPECT_EQ(Host("C/Exch/Logs/E0000001.log"), "log C:\\Exch\\Logs\\E0000001.log");
  EXPECT_TRUE(fs::exists(Root() / "C/Exch/Logs/E0000002.log"));
  const std::vector<std::string> calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(),
            "HrESERestoreOpen\tEXCHCLUSTER First Storage Group C:\\Temp\\First Storage "
            "Group\\\t0x00000000");
  std::string joined;
  for (const std::string& line : calls) joined += line + "\n";
  EXPECT_NE(joined.find("HrESERestoreAddDatabase\tMailbox Store 0A112233445566778899AABBCCDDEEFF "
                        "C:\\Exch\\priv1.edb C:\\Exch\\priv1.stm\t0x00000000"),
            std::string::npos)
      << joined;
  EXPECT_NE(joined.find("HrESERestoreComplete\tC:\\Temp\\First Storage Group\\ C:\\Temp\\First "
                        "Storage Group\\ First Storage Group 1\t0x00000000"),
            std::string::npos)
      << joined;
  EXPECT_EQ(calls.back(), "HrESERestoreClose\t0\t0x00000000");
  EXPECT_LT(joined.find("HrESERestoreSaveEnvironment"), joined.find("HrESERestoreComplete"));
  EXPECT_TRUE(trace.Contains("EX2: Restoring from Full backup set ..."));
  EXPECT_TRUE(trace.Contains("EX2: RestoreClose normally..."));
}

TEST_F(GroupRestoreTest, AMoveRestoreWritesIntoTheAlternateFolderWithoutEse) {
  MoveTo("C:\\alt");
  const Ex2Result result = Restore(FullStream({"C:\\Exch\\Logs\\E0000001.log"}));
  ASSERT_EQ(result.kind, EX2_OK) << result.code;
  EXPECT_EQ(Host("C/alt/priv1.edb"), "edb bytes");
  EXPECT_EQ(Host("C/alt/priv1.stm"), "stm bytes");
  EXPECT_EQ(Host("C/alt/E0000001.log"), "log C:\\Exch\\Logs\\E0000001.log");
  EXPECT_FALSE(fs::exists(Root() / "C/Exch/priv1.edb"));
  EXPECT_EQ(CallNames().find("HrESERestore"), std::string::npos) << CallNames();
}

TEST_F(GroupRestoreTest, AlternateFoldersOutsideADriveAreRefusedBeforeAnythingIsMade) {
  for (const char* alternate : {"C:\\alt\\..\\..\\x", "alt", "Z:\\tmp", "Q:\\alt", "C:/alt"}) {
    MoveTo(alternate);
    const Ex2Result result = Restore(FullStream({"C:\\Exch\\Logs\\E0000001.log"}));
    EXPECT_EQ(result.kind, EX2_STATUS) << alternate;
    EXPECT_EQ(result.code, 36u) << alternate;
  }
  EXPECT_FALSE(fs::exists(Root() / "C/alt"));
  EXPECT_FALSE(fs::exists(Root() / "x"));
  EXPECT_FALSE(fs::exists(Root() / "C/x"));
  EXPECT_TRUE(Calls().empty());
}

TEST_F(GroupRestoreTest, LogNamesThatLeaveTheFolderFailAndAbort) {
  for (const char* name : {"..", "a:b", "", "C:\\Exch\\..", "C:\\Exch\\", "E0000001.log.",
                           "C:\\Exch\\NUL", "E0000001.log "}) {
    std::filesystem::remove(Root() / "ese.calls");
    const Ex2Result result = Restore(FullStream({"E0000001.log"}, {name}));
    EXPECT_EQ(result.kind, EX2_STATUS) << name;
    EXPECT_EQ(result.code, 3201u) << name;
    ASSERT_FALSE(Calls().empty());
    EXPECT_EQ(Calls().back(), "HrESERestoreClose\t1\t0x00000000") << name;
    EXPECT_EQ(CallNames().find("HrESERestoreComplete"), std::string::npos) << name;
  }
}

TEST_F(GroupRestoreTest, LogFoldersFromTheStreamAreDroppedForTheTemporaryFolder) {
  const Ex2Result result =
      Restore(FullStream({"..\\..\\x.log", "C:\\Windows\\y.log", "C:/Windows/z.log"}), 0);
  ASSERT_EQ(result.kind, EX2_OK) << result.code;
  const fs::path temporary = Root() / "C" / "Temp" / kGroup;
  EXPECT_TRUE(fs::exists(temporary / "x.log"));
  EXPECT_TRUE(fs::exists(temporary / "y.log"));
  EXPECT_TRUE(fs::exists(temporary / "z.log"));
  EXPECT_TRUE(fs::exists(temporary / "restore.env"));
  EXPECT_FALSE(fs::exists(Root() / "C" / "Windows" / "y.log"));
  EXPECT_FALSE(fs::exists(Root() / "x.log"));
  EXPECT_EQ(CallNames().find("HrESERestoreComplete"), std::string::npos);
  EXPECT_EQ(Calls().back(), "HrESERestoreClose\t0\t0x00000000");
}

TEST_F(GroupRestoreTest, MoreDatabaseFilesThanListedOrPlacedAreRefused) {
  struct Case {
    std::vector<std::string> paths;
    uint32_t fileCount;
  };
  const std::vector<std::string> five = {"C:\\Exch\\priv1.edb", "C:\\Exch\\priv1.stm",
                                         "C:\\Exch\\a", "C:\\Exch\\b", "C:\\Exch\\c"};
  for (const Case& c : {Case{five, 5}, Case{{"C:\\Exch\\priv1.edb"}, 2}}) {
    StreamBuilder stream;
    stream.Count(0, 1).Backup(1, c.paths, c.fileCount);
    for (uint32_t f = 0; f < c.fileCount; ++f) stream.File("C:\\Exch\\f" + std::to_string(f), "x");
    const Ex2Result result = Restore(stream.bytes());
    EXPECT_EQ(result.code, 3201u) << c.fileCount;
    EXPECT_EQ(Calls().back(), "HrESERestoreClose\t1\t0x00000000");
  }
  EXPECT_FALSE(fs::exists(Root() / "C/Exch/priv1.edb"));
}

TEST_F(GroupRestoreTest, ALinkInTheTemporaryFolderIsNotFollowed) {
  fs::create_directories(Root() / "C" / "Temp" / kGroup);
  fs::create_directories(Root() / "C" / "outside");
  Write("C/outside/target.log", "kept");
  fs::create_symlink(Root() / "C" / "outside" / "target.log",
                     Root() / "C" / "Temp" / kGroup / "E0000001.log");
  const Ex2Result result = Restore(FullStream({"E0000001.log"}), 0);
  EXPECT_NE(result.kind, EX2_OK);
  EXPECT_EQ(Host("C/outside/target.log"), "kept");
  EXPECT_EQ(Calls().back(), "HrESERestoreClose\t1\t0x00000000");
}

TEST_F(GroupRestoreTest, AMountedDatabaseFailsWith3213) {
  Script(std::string(kScript).replace(std::string(kScript).find("priv1.stm|0"), 11, "priv1.stm|1"));
  TraceCapture trace({EXCHANGE, CRITICAL});
  const Ex2Result result = Restore(FullStream({"E0000001.log"}));
  EXPECT_EQ(result.kind, EX2_STATUS);
  EXPECT_EQ(result.code, 3213u);
  EXPECT_TRUE(trace.Contains(
      "EX2: Mailbox database is in use, please dismount it and re-try the restore operation."));
  EXPECT_EQ(Calls().back(), "HrESERestoreClose\t1\t0x00000000");
}

TEST_F(GroupRestoreTest, OlderStreamFormsRestore) {
  // Version 0 without a count header: one database.
  {
    StreamBuilder stream;
    stream.Backup(1, {"C:\\Exch\\priv1.edb"})
        .File("C:\\Exch\\priv1.edb", "v0 edb")
        .Logs({"E0000001.log"})
        .File("E0000001.log", "v0 log");
    const Ex2Result result = Restore(stream.bytes());
    ASSERT_EQ(result.kind, EX2_OK) << result.code;
    EXPECT_EQ(Host("C/Exch/priv1.edb"), "v0 edb");
    EXPECT_EQ(Host("C/Exch/Logs/E0000001.log"), "v0 log");
  }
  // Data format 1: a 5750-byte backup header and the 4168-byte log block.
  {
    auto header = std::make_unique<_tagEX2_BACKUP_HDR_V1>();
    memset(header.get(), 0, sizeof(*header));
    header->signature = SIG_BACKUP;
    header->version = 2;
    header->fileCount = 1;
    header->databaseCount = 1;
    header->classId = EX2_CLASS_STORAGE_GROUP;
    header->backupType = 1;
    const std::u16string path = u"C:\\Exch\\priv1.edb";
    memcpy(header->paths, path.data(), path.size() * 2);
    Ex2SetWideField(header->databaseName, 261, u"Mailbox Store");
    Ex2SetWideField(header->groupName, 261, Wide(kGroup));
    Ex2SetWideField(header->guidText, 261, Ex2GuidText(kGuid));
    uint8_t logs[8 + EX2_V1_LOG_NAME_BYTES] = {};
    const uint32_t words[2] = {SIG_LOG_OLD, 1};
    memcpy(logs, words, sizeof(words));
    const std::u16string log = u"E0000009.log";
    memcpy(logs + 8, log.data(), log.size() * 2);
    StreamBuilder stream;
    stream.Raw(header.get(), sizeof(*header))
        .File("C:\\Exch\\priv1.edb", "v1 edb")
        .Raw(logs, sizeof(logs))
        .File("E0000009.log", "v1 log");
    const Ex2Result result = Restore(stream.bytes(), 1, 1);
    ASSERT_EQ(result.kind, EX2_OK) << result.code;
    EXPECT_EQ(Host("C/Exch/priv1.edb"), "v1 edb");
    EXPECT_EQ(Host("C/Exch/Logs/E0000009.log"), "v1 log");
  }
}

TEST_F(GroupRestoreTest, AStreamCutInsideAFileFailsAndAborts) {
  std::string stream = FullStream({"E0000001.log"});
  const size_t cut = stream.find("edb bytes") + 4;
  TraceCapture trace({EXCHANGE, CRITICAL});
  const Ex2Result result = Restore(stream.substr(0, cut));
  EXPECT_NE(result.kind, EX2_OK);
  EXPECT_TRUE(trace.Contains("EX2: Unable to read file (3085)"));
  EXPECT_EQ(Calls().back(), "HrESERestoreClose\t1\t0x00000000");
}

TEST(ServicePackTest, TapeAndInstalledBuildsPair) {
  struct Case {
    uint32_t tape, installed;
    bool compatible;
  };
  for (const Case& c : {Case{4712, 5762, false}, Case{5762, 6249, true}, Case{4417, 4712, true},
                        Case{4712, 4500, true}, Case{4712, 6000, false}, Case{6249, 4417, false},
                        Case{6249, 7000, true}, Case{5762, 5000, false}, Case{7638, 4417, true}})
    EXPECT_EQ(Ex2ServicePacksCompatible(c.tape, c.installed), c.compatible)
        << c.tape << " on " << c.installed;
  EXPECT_STREQ(Ex2ServicePackText(4712), "service pack 1");
  EXPECT_STREQ(Ex2ServicePackText(5762), "service pack 2");
  EXPECT_STREQ(Ex2ServicePackText(7638), "service pack Unknown");
}

// The open: finalize from the flags, the data format from tag 48, and the
// group's name from the object's path.
class GroupRestoreOpenTest : public GroupRestoreTest {
 protected:
  uint32_t Open(const std::string& group, uint32_t options, int format) {
    object_ = std::make_unique<_tagODSOBJECT>();
    memset(object_.get(), 0, sizeof(*object_));
    object_->classId = EX2_CLASS_STORAGE_GROUP;
    object_->options = options;
    const std::string path = "Microsoft Exchange Server|" + group;
    EXPECT_EQ(EntGetPathFromStringEx(path.c_str(), sizeof(object_->path), '|',
                                     reinterpret_cast<_tagDTBPATH_HDR*>(object_->path)),
              0u);
    EXPECT_EQ(SvcAllocateAttributeBuffer(&object_->attributes), 0u);
    if (format >= 0) SvcPutTagDword(&object_->attributes, EX2_TAG_DATA_FORMAT, uint32_t(format));
    const uint32_t status = Ex2OpenGroupRestore(instance_.get(), object_.get());
    SvcReleaseAttributeBuffer(object_->attributes);
    object_->attributes = nullptr;
    return status;
  }
  std::unique_ptr<_tagODSOBJECT> object_;
};

TEST_F(GroupRestoreOpenTest, FlagsFormatAndNameDecideTheOpen) {
  struct Case {
    std::string group;
    uint32_t options;
    int format;
    uint32_t status;
  };
  for (const Case& c : {Case{kGroup, 0, -1, 0}, Case{kGroup, EX2_NO_FINALIZE, 1, 0},
                        Case{kGroup, 0, 2, 3203}, Case{"..", 0, 0, 36}, Case{".", 0, 0, 36},
                        Case{"a:b", 0, 0, 36}, Case{"a\\b", 0, 0, 36}, Case{"a/b", 0, 0, 36},
                        Case{"CON", 0, 0, 36}, Case{"Group.", 0, 0, 36}}) {
    EXPECT_EQ(Open(c.group, c.options, c.format), c.status) << c.group << " " << c.format;
    if (c.status == 0) EXPECT_EQ(object_->tag20Value, uint32_t(EX2_METHOD_RESTORE));
  }
}

}  // namespace
