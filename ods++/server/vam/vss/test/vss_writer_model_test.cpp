// The writer model built from the scripted snapshot service: writers,
// components, dependencies and file descriptors, their texts and dumps,
// and which failures of a writer's file set are tolerated.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ods++/server/vam/test/support/vam_suite.h"
#include "ods++/server/vam/test/support/vss_service.h"
#include "ods++/server/vam/vss/vss_texts.h"
#include "platform/volume_functions.h"
#include "sup++/core/y_raise.h"
#include "sup++/test/support/thrown.h"
#include "sup/test/support/trace_capture.h"

namespace {

// These three GUIDs start with different bytes, so a test that mixed up the writer, the instance
// and the dependency's writer would fail on the compared text.
const char kWriterId[] = "a1a1a1a1-0000-0000-0000-000000000001";
const char kInstanceId[] = "b1b1b1b1-0000-0000-0000-000000000001";
const char kDependencyWriter[] = "c1c1c1c1-0000-0000-0000-000000000001";

// The one writer the tests start from. Its entries carry the awkward cases: a caption with a line
// break and a backslash, logical paths with and without a closing backslash, and paths holding
// "denied" or "badname", which FailingLookups refuses. Log, the component that has the files, must
// stay first, since many tests reach it with front().
const std::string kWriters = std::string(R"(<writers>
 <writer classId=")") + kWriterId +
                             R"(" instanceId=")" + kInstanceId +
                             R"(" name="Test Writer" instanceName="One"
         schema="0x3" restoreMethod="6" service="TestSvc" userProcedure="http://restore"
         writerRestore="2" rebootRequired="1" mappings="2">
  <exclude path="C:\data\skip" spec="*.tmp" recursive="1"/>
  <exclude path="C:\data\denied" spec="*"/>
  <exclude path="C:\data\keep" spec="*.bak"/>
  <component name="Log" logicalPath="Databases\DB1" caption="Line1&#xD;&#xA;A\B" type="1"
             selectable="1" selectableForRestore="1" restoreMetadata="1"
             notifyOnBackupComplete="1" flags="0x4">
   <file kind="database" path="%SystemRoot%\System32\config" spec="*.*" typeMask="0xF"/>
   <file kind="log" path="C:\data" spec="*.log" typeMask="0x1"/>
   <file kind="group" path="C:\data\denied" spec="*.grp" recursive="1"/>
   <file kind="group" path="C:\data\badname" spec="*.grp"/>
   <file kind="group" path="C:\data" spec="*.grp" recursive="1"/>
   <dependency writerId=")" + kDependencyWriter +
                             R"(" logicalPath="Shared" componentName="Catalog"/>
  </component>
  <component name="Catalog" caption="Cat" type="2"/>
  <component name="DB1" logicalPath="Databases\" type="1"/>
 </writer>
</writers>)";

// Look-ups of paths that hold these names fail as Windows would.
void FailingLookups(const TQ::YString& path) {
  // Error 5 leaves out a file of whatever kind. The 123 raised below does so only for a file-group
  // file or a writer exclude; on a database or log file it ends the component.
  if (path.find("denied") != std::string::npos)
    TQ::YRaise(CRITICAL, 5, TQ::YERROR_KIND_WIN32, __LINE__, __FILE__, "lookup");
  if (path.find("badname") != std::string::npos)
    TQ::YRaise(CRITICAL, 123, TQ::YERROR_KIND_WIN32, __LINE__, __FILE__, "lookup");
}

// The text ends in a backslash: the tests append a folder name to it directly and compare it whole
// with mount paths.
std::string GuidOf(const char* root) { return TQ::YVolume(root).GetGuidPath().c_str(); }

class VssWriterModelTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    const std::filesystem::path root = LibraryMachine::root();
    // The Windows folder is made as WINDOWS/system32/Config, while machine.ini says C:\Windows and
    // the script says System32\config. The three spellings differ in case only, so a path that
    // comes out as on disk shows that the model took the case from the folders.
    for (const char* dir : {"C/data/skip", "C/data/keep", "C/WINDOWS/system32/Config", "D"})
      std::filesystem::create_directories(root / dir);
    std::ofstream(root / "machine.ini", std::ios::trunc)
        << "[windows]\nmajor=6\nminor=1\n[drives]\nC=C\nD=D\n[environment]\nSystemRoot=C:"
           "\\Windows\n"
        << "LONG=" << LongTail() << "\n";
    // The stream above is a temporary that closes at the end of its statement, so machine.ini is
    // complete on disk before the reload.
    platform::ReloadMachine();
    WriteVssService(kWriters);
    YVssFileDescriptor::SetVolumeLookupSeam(&FailingLookups);
  }
  void TearDown() override {
    // The seam is set on the class and not on one descriptor, so without this it would outlast the
    // fixture and go on refusing paths in later tests of the same process.
    YVssFileDescriptor::SetVolumeLookupSeam(nullptr);
    VamSuite::TearDown();
  }

  // 300 components of ten characters: a path of over 3000 characters.
  static std::string LongTail() {
    // Each pass adds nine letters and a backslash, so the text ends in a backslash and a file name
    // can follow it directly.
    std::string tail;
    for (int i = 0; i < 300; ++i) tail += "component\\";
    return tail;
  }

  // Keeps the requester in the fixture, so that it is still there when a test adds components to
  // it or counts live objects. The size check is an EXPECT because gtest's ASSERT macros leave
  // with a plain return, which a function with a result cannot have; the script must therefore
  // hold a writer for front().
  std::shared_ptr<YWriter> OnlyWriter(bool forBackup = true) {
    requester_ = MakeRequester();
    auto writers = GatherWriters(requester_.Get(), forBackup);
    EXPECT_EQ(writers.size(), 1u);
    return writers.front();
  }

  // Holds one reference. Assigning the next requester releases the former one, so a test that
  // gathers in a loop keeps only the latest.
  YComPtr<platform::IVssBackupComponents> requester_;
};

TEST_F(VssWriterModelTest, AWriterTakesItsIdentityRestoreMethodExcludesAndComponents) {
  auto writer = OnlyWriter();
  EXPECT_EQ(writer->m_writerName, "Test Writer");
  // Both sides pass through YWinGuid's text, so the spelling of the constant, with its lower-case
  // digits, does not matter.
  EXPECT_EQ(writer->m_writerId.GetString(),
            TQ::YWinUtil::YWinGuid(TQ::YString(kWriterId)).GetString());
  EXPECT_EQ(writer->m_instanceId.GetString(),
            TQ::YWinUtil::YWinGuid(TQ::YString(kInstanceId)).GetString());
  EXPECT_EQ(writer->m_restoreMethod, 6u);
  EXPECT_EQ(writer->m_restoreService, "TestSvc");
  EXPECT_EQ(writer->m_userRestoreProcedure, "http://restore");
  EXPECT_EQ(writer->m_writerRestoreCondition, 2u);
  EXPECT_TRUE(writer->m_rebootRequired);
  EXPECT_EQ(writer->m_alternateMappingCount, 2u);
  EXPECT_EQ(writer->m_instanceName, "One");
  EXPECT_EQ(writer->m_backupSchema, 3u);
  // The count is what the metadata reports, before any look-up. It stays 3 although the list
  // checked below holds only 2.
  EXPECT_EQ(writer->m_excludeCount, 3u);
  EXPECT_EQ(writer->m_componentCount, 3u);

  // The exclude whose look-up is refused (5) is left out; the others stay.
  ASSERT_EQ(writer->m_excludes.size(), 2u);
  EXPECT_EQ(writer->m_excludes.front()->GetPath(), "C:\\data\\skip");
  EXPECT_EQ(writer->m_excludes.back()->GetPath(), "C:\\data\\keep");
  EXPECT_EQ(writer->m_excludes.back()->GetType(), YVssFileDescriptor::DESCRIPTOR_WRITER_EXCLUDE);
  EXPECT_TRUE(writer->m_excludes.front()->IsRecursive());

  struct Row {
    const char* name;
    const char* logicalPath;
    const char* fullPath;
    const char* caption;
  };
  // The full paths show the three joins. "Databases\DB1" needs a separator before "Log", an empty
  // logical path gives a single leading backslash, and "Databases\" already ends in one, so none
  // is doubled. In the caption the line break vanishes without a space and the backslash becomes "
  // - ", which turns "Line1", CR, LF, "A\B" into "Line1A - B".
  const Row rows[] = {{"Log", "Databases\\DB1", "\\Databases\\DB1\\Log", "Line1A - B"},
                      {"Catalog", "", "\\Catalog", "Cat"},
                      {"DB1", "Databases\\", "\\Databases\\DB1", ""}};
  ASSERT_EQ(writer->m_components.size(), 3u);
  auto component = writer->m_components.begin();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The list holds shared pointers: the first dereference gives the pointer, the second the
    // component, and the iterator has moved on by then.
    const YComponent& c = **component++;
    EXPECT_EQ(c.m_name, row.name);
    EXPECT_EQ(c.m_logicalPath, row.logicalPath);
    EXPECT_EQ(c.m_fullPath, row.fullPath);
    EXPECT_EQ(c.m_caption, row.caption);
    EXPECT_EQ(c.m_writerName, "Test Writer");
    EXPECT_TRUE(VssGuidEqual(c.m_writerId, writer->m_writerId));
  }

  const YComponent& log = *writer->m_components.front();
  EXPECT_EQ(log.m_componentType, 1u);
  EXPECT_TRUE(log.m_selectableForBackup && log.m_selectableForRestore && log.m_hasRestoreMetadata &&
              log.m_notifyOnBackupComplete);
  EXPECT_EQ(log.m_componentFlags, 4u);
  // File-group files first (the refused ones left out), then the database
  // and log files.
  std::vector<std::pair<std::string, uint32_t>> files;
  // The script lists the database and log files before the group files, so the order found here
  // comes from the model and not from the script. Of five files two are refused, "denied" with 5
  // and "badname" with 123, which leaves three.
  for (const auto& d : log.m_fileDescriptors) files.emplace_back(d->GetPath(), d->GetType());
  EXPECT_EQ(files, (std::vector<std::pair<std::string, uint32_t>>{
                       {"C:\\data", 2}, {"C:\\WINDOWS\\system32\\Config", 3}, {"C:\\data", 4}}));
#if KT_VAM_WINVER >= 0x600
  // The mask 0xF holds the four single bits 1, 2, 4 and 8, and also matches the combined "all"
  // value, so five names come out, each followed by two spaces. The log file's mask 0x1 gives only
  // the first name, and the group file, scripted without a mask, gives an empty text.
  EXPECT_EQ((*std::next(log.m_fileDescriptors.begin()))->GetTypeMaskDesc(),
            "VSS_FSBT_FULL_BACKUP_REQUIRED  VSS_FSBT_DIFFERENTIAL_BACKUP_REQUIRED  "
            "VSS_FSBT_INCREMENTAL_BACKUP_REQUIRED  VSS_FSBT_LOG_BACKUP_REQUIRED  "
            "VSS_FSBT_ALL_BACKUP_REQUIRED  ");
  EXPECT_EQ(log.m_fileDescriptors.back()->GetTypeMaskDesc(), "VSS_FSBT_FULL_BACKUP_REQUIRED  ");
  EXPECT_EQ(log.m_fileDescriptors.front()->GetTypeMaskDesc(), "");
#endif
  ASSERT_EQ(log.m_dependencies.size(), 1u);
  EXPECT_EQ(log.m_dependencies.front()->m_writerId.GetString(),
            TQ::YWinUtil::YWinGuid(TQ::YString(kDependencyWriter)).GetString());
  EXPECT_EQ(log.m_dependencies.front()->m_logicalPath, "Shared");
  EXPECT_EQ(log.m_dependencies.front()->m_componentName, "Catalog");

  // Every interface and string the service handed out was given back; the
  // requester is the one object left.
  EXPECT_EQ(platform::LiveVssObjects(), 1u);
  EXPECT_EQ(platform::LiveSysStrings(), 0u);
}

// Log is the first component and fails on its first database file. Its information block is
// fetched twice by then, once for the listing fields and once for the files, which is why two
// frees are expected and none for the components after it.
TEST_F(VssWriterModelTest, ADatabaseFileThatCannotBeResolvedEndsTheComponent) {
  // The same 123 that a file-group file survives ends a database file.
  std::string writers = kWriters;
  // The replaced text occurs once in the script, in Log's database entry, so the group files keep
  // their paths and their own refusals are still survived on the way there.
  writers.replace(writers.find("%SystemRoot%\\System32\\config"),
                  std::string("%SystemRoot%\\System32\\config").size(), "C:\\data\\badname");
  WriteVssService(writers);
  requester_ = MakeRequester();
  const TQ::YError error = Thrown([&] { GatherWriters(requester_.Get()); });
  EXPECT_EQ(error.GetOriginalCcode(), 123u);
  EXPECT_EQ(error.GetType(), uint32_t(TQ::YERROR_KIND_WIN32));
  // The information block was freed before the error went on.
  EXPECT_EQ(VssCallsOf("IVssWMComponent::FreeComponentInfo").size(), 2u);
  EXPECT_EQ(platform::LiveVssObjects(), 1u);
  EXPECT_EQ(platform::LiveSysStrings(), 0u);
}

// A listing must not even ask the service for files. The empty lists alone would not show this, as
// files could be read and then dropped, so the recorded calls are checked too.
TEST_F(VssWriterModelTest, AListingReadsComponentsButNoFiles) {
  auto writer = OnlyWriter(false);
  EXPECT_EQ(writer->m_components.size(), 3u);
  EXPECT_TRUE(writer->m_excludes.empty());
  EXPECT_TRUE(writer->m_components.front()->m_fileDescriptors.empty());
  EXPECT_TRUE(VssCallsOf("IVssExamineWriterMetadata::GetExcludeFile").empty());
  EXPECT_TRUE(VssCallsOf("IVssWMComponent::GetFile").empty());
}

TEST_F(VssWriterModelTest, AFailingServiceCallEndsTheWriterWithItsHresult) {
  // The second argument scripts the result of a named call. Read as a signed HRESULT, 0x80042302
  // is negative, which is what makes the check raise it.
  WriteVssService(kWriters, "[results]\nIVssExamineWriterMetadata::GetBackupSchema=0x80042302\n");
  requester_ = MakeRequester();
  const TQ::YError error = Thrown([&] { GatherWriters(requester_.Get()); });
#if KT_VAM_WINVER > 0x501
  // The error keeps the HRESULT's bits as an unsigned number, so it compares equal to the scripted
  // value.
  EXPECT_EQ(error.GetOriginalCcode(), 0x80042302u);
  EXPECT_EQ(error.GetType(), uint32_t(TQ::YERROR_KIND_COM));
  EXPECT_STREQ(error.GetFunction(), "YWriter::Initialize");
#endif
}

TEST_F(VssWriterModelTest, WithoutTheExtendedMetadataTheInstanceNameStaysEmpty) {
  // Unlike the failing schema call in the test before, a refused QueryInterface does not end the
  // writer: only the instance name is lost, and the components are still read.
  WriteVssService(kWriters, "[results]\nIVssExamineWriterMetadata::QueryInterface=0x80004002\n");
  auto writer = OnlyWriter();
  EXPECT_EQ(writer->m_instanceName, "");
  EXPECT_EQ(writer->m_components.size(), 3u);
}

TEST_F(VssWriterModelTest, ComponentsAreFoundByFullPathWithoutCaseAndByNameWithCase) {
  auto writer = OnlyWriter();
  // The search ignores case, but the component found keeps the writer's own spelling.
  EXPECT_EQ(writer->FindComponentByFullPath("\\DATABASES\\db1")->m_fullPath, "\\Databases\\DB1");
  EXPECT_EQ(writer->FindComponentByName("Catalog")->m_fullPath, "\\Catalog");
  TraceCapture trace;
  // "log" differs from the component "Log" only in case, so the search by name finds nothing and
  // raises 5124 instead of returning null.
  const TQ::YError error = Thrown([&] { writer->FindComponentByName("log"); });
  EXPECT_EQ(error.GetCcode(), 5124u);
  EXPECT_EQ(error.GetMessageMask(), TRACE_MESSAGE(VAM_EXC));
  // "\Databases" is the start of two full paths but the whole of none, so a search by prefix would
  // wrongly succeed here.
  EXPECT_EQ(Thrown([&] { writer->FindComponentByFullPath("\\Databases"); }).GetCcode(), 5124u);
}

TEST_F(VssWriterModelTest, EqualComponentsIgnoreCaptionTypeAndListsButNotTheWriterName) {
  auto writer = OnlyWriter();
  const YComponent& log = *writer->m_components.front();
  struct Row {
    const char* change;
    // A plain function pointer is enough, since the lambdas in the rows capture nothing.
    void (*apply)(YComponent&);
    bool equal;
  };
  const Row rows[] = {
      {"caption", [](YComponent& c) { c.m_caption = "Other"; }, true},
      {"type", [](YComponent& c) { c.m_componentType = 2; }, true},
      {"files", [](YComponent& c) { c.m_fileDescriptors.clear(); }, true},
      {"dependencies", [](YComponent& c) { c.m_dependencies.clear(); }, true},
      {"writer name", [](YComponent& c) { c.m_writerName = "Test Writer 2"; }, false},
      {"name", [](YComponent& c) { c.m_name = "log"; }, false},
      {"logical path", [](YComponent& c) { c.m_logicalPath = "databases\\DB1"; }, false},
      {"writer id", [](YComponent& c) { c.m_writerId = TQ::YWinUtil::YWinGuid(); }, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.change);
    // The copy is built field by field from an empty component. The type, the flags and the
    // selectable marks are not carried over, so the rows expected to be equal also show that these
    // do not count.
    YComponent changed;
    changed.m_name = log.m_name;
    changed.m_writerName = log.m_writerName;
    changed.m_logicalPath = log.m_logicalPath;
    changed.m_fullPath = log.m_fullPath;
    changed.m_caption = log.m_caption;
    changed.m_writerId = log.m_writerId;
    changed.m_fileDescriptors = log.m_fileDescriptors;
    changed.m_dependencies = log.m_dependencies;
    // Must follow the copying, which would otherwise overwrite the change. It touches one field
    // only: a changed name leaves m_fullPath as it was, so the result rests on that field alone.
    row.apply(changed);
    EXPECT_EQ(changed == log, row.equal);
  }
}

TEST_F(VssWriterModelTest, RestoreComponentsReplaceTheListButTheExchangeWritersAddToIt) {
  for (const char* name : {"Test Writer", "Microsoft Exchange Writer"}) {
    SCOPED_TRACE(name);
    std::string writers = kWriters;
    // 11 is the length of "Test Writer", whose first and only place in the script is the writer's
    // name attribute.
    writers.replace(writers.find("Test Writer"), 11, name);
    WriteVssService(writers);
    // A listing is enough, as the test needs the three components but none of their files.
    auto writer = OnlyWriter(false);
    // Puts Log into the requester's own document with type 1, which is where the restored
    // component's type comes from.
    ASSERT_EQ(requester_->AddComponent(writer->m_instanceId, writer->m_writerId, 1,
                                       u"Databases\\DB1", u"Log"),
              0);
    YComPtr<platform::IVssWriterComponentsExt> entry;
    ASSERT_EQ(requester_->GetWriterComponents(0, &entry), 0);
    writer->InitializeComponentsForRestore(entry);
    const bool exchange = std::string(name) == "Microsoft Exchange Writer";
    // The listing has already filled in three components. For the Exchange name the restored one
    // is added, 3 + 1 = 4; for the other name it replaces them, which leaves 1.
    ASSERT_EQ(writer->m_components.size(), exchange ? 4u : 1u);
    const YComponent& restored = *writer->m_components.back();
    EXPECT_EQ(restored.m_fullPath, "\\Databases\\DB1\\Log");
    EXPECT_EQ(restored.m_componentType, 1u);
    EXPECT_EQ(restored.m_writerName, name);
    // A component read for restore gets no caption, while the listed Log has "Line1A - B". An
    // empty one therefore proves that back() is the restored component and not a listed one.
    EXPECT_EQ(restored.m_caption, "");
  }
}

TEST_F(VssWriterModelTest, SchemaRestoreMethodAndConditionTexts) {
  struct Row {
    uint32_t value;
    std::string text;
  };
  // The schema is read bit by bit, and each set bit adds its name and a space: 0x3 is 1 + 2 and
  // gives two names. 0x4400 is 0x4000 + 0x400, two bits that only the Windows 6 build can name, so
  // the older build writes the unrecognized text twice. Zero has a text of its own without the
  // space, and 0x80000000 shows that the top bit is reached.
  const Row schemas[] = {
    {0x3, "VSS_BS_DIFFERENTIAL VSS_BS_INCREMENTAL "},
    {0x800, "UNRECOGNIZED_SCHEMA_VALUE "},
    {0, "VSS_BS_UNDEFINED"},
#if KT_VAM_WINVER >= 0x600
    {0x4400, "VSS_BS_INDEPENDENT_SYSTEM_STATE VSS_BS_AUTHORITATIVE_RESTORE "},
#else
    {0x4400, "UNRECOGNIZED_SCHEMA_VALUE UNRECOGNIZED_SCHEMA_VALUE "},
#endif
    {0x80000000u, "UNRECOGNIZED_SCHEMA_VALUE "}
  };
  for (const Row& row : schemas)
    EXPECT_EQ(BackupSchemaToString(row.value), row.text) << std::hex << row.value;
  // 7 is the last method with a name and 8 lies just past it. 0 is told apart from such unknown
  // values by its own text.
  const Row methods[] = {
      {6, "Restore at reboot if cannot replace"}, {7, "Custom"}, {8, "Unknown"}, {0, "Undefined"}};
  for (const Row& row : methods) EXPECT_EQ(RestoreMethodToString(row.value), row.text) << row.value;
  const Row conditions[] = {{2, "VSS_WRE_IF_REPLACE_FAILS"}, {3, "Unknown"}};
  for (const Row& row : conditions)
    EXPECT_EQ(WriterRestoreToString(row.value), row.text) << row.value;
  // 15 falls in a gap between two named states and gives an empty text, not the "Unknown" that the
  // restore texts use.
  const Row states[] = {{14, "VSS_WS_FAILED_AT_POST_RESTORE"}, {15, ""}, {16, "VSS_WS_COUNT"}};
  for (const Row& row : states) EXPECT_EQ(WriterStateToString(row.value), row.text) << row.value;
}

TEST_F(VssWriterModelTest, TheWriterDumpShowsItsFieldsAndTheComponentsInChunks) {
  auto writer = OnlyWriter();
  std::vector<std::string> entries;
  DumpWriter(*writer, [&](const TQ::YString& entry) { entries.push_back(entry); });
  // Log has three descriptors, far below the hundred that would split it, so each of the three
  // components takes one entry.
  ASSERT_EQ(entries.size(), 4u) << "the writer, then each component";
  EXPECT_NE(entries[0].find("    Alternate mapping count: 2    Count includes: 0    Count "
                            "excludes: 3    Count components: 3\n"),
            std::string::npos);
  EXPECT_NE(entries[0].find("    Backup schema mask: VSS_BS_DIFFERENTIAL VSS_BS_INCREMENTAL "),
            std::string::npos);
  EXPECT_NE(entries[0].find("    Restore method: Restore at reboot if cannot replace\n"),
            std::string::npos);
  // A reverse search that starts at position 0 can match only there, so this checks that the entry
  // begins with the text.
  EXPECT_EQ(entries[1].rfind("Component: \n    Name: Log\n", 0), 0u);
  EXPECT_NE(entries[1].find("\t\tRecursive descriptor: C:\\data (*.grp)\n"), std::string::npos);
  // The GUID is written as four 32-bit numbers, not in the usual grouping. Its last four bytes are
  // 00 00 00 01, which read as a little-endian number give 01000000.
  EXPECT_NE(entries[1].find("        dependency writer ID {C1C1C1C1-00000000-00000000-01000000}"
                            "        dependency logical path Shared"
                            "        dependency component name Catalog"),
            std::string::npos)
      << entries[1];

  // 250 descriptor lines: a new entry after each hundred.
  YComponent big;
  for (int i = 0; i < 250; ++i)
    big.m_fileDescriptors.push_back(std::make_shared<YVssFileDescriptor>());
  std::vector<size_t> lines;
  // Every descriptor line starts with two tabs and the heading fields have none, so counting tab
  // pairs counts descriptors.
  DumpComponent(big, [&](const TQ::YString& entry) {
    size_t count = 0;
    for (size_t at = entry.find("\t\t"); at != std::string::npos; at = entry.find("\t\t", at + 2))
      ++count;
    lines.push_back(count);
  });
  // The line that triggers a new entry is written into it without being counted, so the second
  // entry holds 101 lines. The sum is still 250: 100 + 101 + 49.
  EXPECT_EQ(lines, (std::vector<size_t>{100, 101, 49}));
}

TEST_F(VssWriterModelTest, ADescriptorIsExpandedInOnDiskCaseWithoutTheLongPathPrefix) {
  auto writer = OnlyWriter();
  // The second descriptor is the database file, as the one surviving group file stands before it.
  const YVssFileDescriptor& config =
      **std::next(writer->m_components.front()->m_fileDescriptors.begin());
  EXPECT_EQ(config.GetPath(), "C:\\WINDOWS\\system32\\Config");
  // The script's "*.*" comes out as "*".
  EXPECT_EQ(config.GetFileSpec(), "*");
  EXPECT_FALSE(config.IsRecursive());
  EXPECT_FALSE(config.IsReport());
  EXPECT_EQ(config.GetVolumeGuid(), GuidOf("C:\\"));
  EXPECT_EQ(config.GetMountPath(), "C:\\");
}

TEST_F(VssWriterModelTest, VolumeGuidPathsKeepTheirPrefixAndLongExpansionsComeOutWhole) {
  const std::string d = GuidOf("D:\\");
  std::string writers = kWriters;
  // 12 is the length of the path being replaced. The GUID path brings its own closing backslash,
  // so "keep" becomes a folder directly on D:.
  writers.replace(writers.find("C:\\data\\keep"), 12, d + "keep");
  writers.replace(writers.find("C:\\data\\skip"), 12, "C:\\data\\%LONG%end");
  WriteVssService(writers);
  std::filesystem::create_directories(LibraryMachine::root() / "D" / "keep");
  auto writer = OnlyWriter();
  ASSERT_EQ(writer->m_excludes.size(), 2u);
  // The refused exclude is still left out between the two, so back() is the entry that was "keep"
  // and front() the one that was "skip".
  const YVssFileDescriptor& onGuid = *writer->m_excludes.back();
  EXPECT_EQ(onGuid.GetPath(), d + "keep");
  // The mount path stays in the GUID form as well and is not turned back into a drive letter.
  EXPECT_EQ(onGuid.GetMountPath(), d);
  EXPECT_EQ(onGuid.GetVolumeGuid(), d);
  const YVssFileDescriptor& long_ = *writer->m_excludes.front();
  EXPECT_EQ(long_.GetPath(), "C:\\data\\" + LongTail() + "end");
  // 8 characters of "C:\data\", 3000 of the variable and 3 of "end" make 3011. None of the folders
  // below C:\data exist, so the path comes out whole without being found on disk.
  EXPECT_GT(long_.GetPath().size(), 3000u);
}

TEST_F(VssWriterModelTest, TheXmlFormKeepsTheAttributeOrderAndDefaultsWhatIsMissing) {
  auto writer = OnlyWriter();
  const YVssFileDescriptor& exclude = *writer->m_excludes.front();
  TiXmlDocument document;
  exclude.SaveToXmlNode(&document);
  const std::filesystem::path file = LibraryMachine::root() / "descriptor.xml";
  ASSERT_TRUE(document.SaveFile(file.c_str()));
  // xmllint reads the file and lists the attributes in document order.
  const std::string command = "xmllint --xpath '/Descriptor/@*' " + file.string() + " 2>&1";
  // The command joins the tool's error output to its normal output, so that a failure below can
  // print the reason.
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  // The shell ends with 127 when it cannot find the command. The test is then skipped as a whole,
  // the loading checks further down included.
  if (WEXITSTATUS(status) == 127) GTEST_SKIP() << "xmllint is not installed";
  ASSERT_EQ(status, 0) << output;
  std::vector<std::string> names;
  // The name lies between the last space and the equals sign. The position then jumps to the
  // closing quote, so an equals sign inside a value is not taken for another attribute.
  for (size_t at = 0; (at = output.find('=', at)) != std::string::npos; ++at) {
    const size_t begin = output.rfind(' ', at) + 1;
    names.push_back(output.substr(begin, at - begin));
    at = output.find('"', output.find('"', at) + 1);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"path", "fileSpec", "isRecursive", "volumeGuid",
                                             "mountPath", "type"}));
  EXPECT_NE(output.find("path=\"C:\\data\\skip\""), std::string::npos) << output;
  EXPECT_NE(output.find("isRecursive=\"1\""), std::string::npos) << output;
  EXPECT_NE(output.find("type=\"1\""), std::string::npos) << output;

  YVssFileDescriptor loaded(document.RootElement());
  EXPECT_EQ(loaded.GetPath(), exclude.GetPath());
  EXPECT_EQ(loaded.GetMountPath(), "C:\\");
  EXPECT_EQ(loaded.GetVolumeGuid(), exclude.GetVolumeGuid());
  EXPECT_TRUE(loaded.IsRecursive());
  EXPECT_EQ(loaded.GetType(), YVssFileDescriptor::DESCRIPTOR_WRITER_EXCLUDE);

  // An element with nothing but a path stands for an incomplete document: the other attributes
  // must fall back to their defaults without an error.
  TiXmlElement bare("Descriptor");
  bare.SetAttribute("path", "C:\\data");
  YVssFileDescriptor defaults(&bare);
  EXPECT_EQ(defaults.GetPath(), "C:\\data");
  EXPECT_EQ(defaults.GetFileSpec(), "");
  EXPECT_FALSE(defaults.IsRecursive());
  EXPECT_EQ(defaults.GetType(), YVssFileDescriptor::DESCRIPTOR_NONE);
}

TEST_F(VssWriterModelTest, AfterAFolderMountMovesTheDescriptorFollowsIt) {
  const std::filesystem::path root = LibraryMachine::root();
  std::filesystem::create_directories(root / "C" / "Mount" / "Data");
  std::filesystem::create_directories(root / "C" / "Mount" / "Other");
  std::filesystem::create_directories(root / "D" / "vm");
  const std::string d = GuidOf("D:\\");
  // D: starts out on a neighbouring folder, so the descriptor's own path still lies on C: when it
  // is made.
  ASSERT_EQ(platform::SetVolumeMountPoint("C:\\Mount\\Other\\", d), 0u);
  YVssFileDescriptor descriptor("C:\\Mount\\Data\\vm\\disk.vhdx");
  EXPECT_EQ(descriptor.GetMountPath(), "C:\\");
  // D: moves to the descriptor's folder, as a pinned cluster volume does.
  ASSERT_EQ(platform::DeleteVolumeMountPoint("C:\\Mount\\Other\\"), 0u);
  ASSERT_EQ(platform::SetVolumeMountPoint("C:\\Mount\\Data\\", d), 0u);
  descriptor.UpdateAfterVolumeChange();
  EXPECT_EQ(descriptor.GetMountPath(), "C:\\Mount\\Data\\");
  EXPECT_EQ(descriptor.GetVolumeGuid(), d);
  // The path is kept as a folder with its closing backslash; the file name disk.vhdx is not part
  // of it.
  EXPECT_EQ(descriptor.GetPath(), "C:\\Mount\\Data\\vm\\");
  platform::DeleteVolumeMountPoint("C:\\Mount\\Data\\");

  TraceCapture trace;
  // The constructor stands outside Thrown, so it must accept the refused path; the error has to
  // come from the update alone. The traced path again ends at the folder.
  YVssFileDescriptor denied("C:\\data\\denied\\file.txt");
  EXPECT_EQ(Thrown([&] { denied.UpdateAfterVolumeChange(); }).GetOriginalCcode(), 5u);
  EXPECT_TRUE(trace.Contains("Failed to update file descriptor for path C:\\data\\denied\\"));
}

}  // namespace
