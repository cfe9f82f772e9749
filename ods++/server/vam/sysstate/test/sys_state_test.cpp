// The system state's tables, its children's names, the system files'
// selections and tolerated open failures, and the OS filter's exclusions
// and filter lines, in process over the scripted snapshot service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/object/win/y_fs_container_base.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/sysstate/sys_state_tables.h"
#include "ods++/server/vam/sysstate/y_os_filter_object.h"
#include "ods++/server/vam/sysstate/y_sys_file_object.h"
#include "ods++/server/vam/sysstate/y_sys_state_container.h"
#include "ods++/server/vam/test/support/vam_suite.h"
#include "ods++/server/vam/test/support/vss_service.h"
#include "ods++/server/vam/test/support/writer_xml.h"
#include "platform/registry_security.h"
#include "sup++/core/y_registry_multi_string.h"
#include "sup++/filter/y_file_descriptor.h"
#include "sup++/test/support/thrown.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/y_registry.h"
#include "sup/core/global_data.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_tree.h"

namespace {

// Each multi-string value under this key is a list of entries that the OS filter turns into
// exclusions. The tests write and clear it here, so entries left behind would show up in the next
// test's expected rules.
const char kFilesNotToBackup[] =
    "SYSTEM\\CurrentControlSet\\Control\\BackupRestore\\FilesNotToBackup";

// The second argument is the same for each writer, so they differ only by class id, instance
// number, instance name and components.
std::string Writer(const char* classId, int instance, const char* instanceName,
                   const std::string& components = "") {
  return WriterXml(classId, "c2c2c2c2", instance, instanceName, components);
}

// Writers of rows 1, 3, 4, 5 (flag 2), 9 and 23, and one no row carries.
std::string Writers() {
  // Seven writers, one of them with a component of its own. The last has a class id that no record
  // matches, so it must add no child to the system state.
  return "<writers>\n" + Writer("59B1F0CF-90EF-465F-9609-6CA8B2938366", 1, "TaskInstance") +
         Writer("AFBAB4A2-367D-4D15-A586-71DBB18F8485", 2, "RegistryInstance") +
         Writer("542DA469-D3E1-473C-9F4F-7847F01FC64F", 3, "ComInstance") +
         Writer("CD3F2362-8BEF-46C7-9181-D62844CDC062", 4, "FlaggedInstance") +
         Writer("BE000CBE-11FE-4426-9C58-531AA6355FC4", 5, "BcdInstance") +
         Writer("E8132975-6F93-4464-A53E-1050253AE220", 6, "SystemInstance",
                "<component name=\"s\" logicalPath=\"S\"><file path=\"C:\\comp\" spec=\"c.bin\" "
                "recursive=\"0\"/></component>") +
         Writer("01234567-89AB-CDEF-0123-456789ABCDEF", 7, "UnknownInstance") + "</writers>\n";
}

// Folders compare as Windows names do; a descriptor keeps its folder's
// case on disk and a "\\" after it.
struct Rule {
  // The spec is kept exactly as parsed, because some rows check that an unrecognised switch stays
  // inside it.
  std::string folder, spec;
  bool recursive;
  static std::string Folded(std::string text) {
    // A root such as "C:\" has three characters and keeps its backslash, while "C:\Windows\" loses
    // it and folds to "c:\windows".
    if (text.size() > 3 && text.back() == '\\') text.pop_back();
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
  // Only the folder is folded: "*.TMP" and "*.tmp" are different specs here, and a differing
  // recursion flag also fails the match.
  bool operator==(const Rule& other) const {
    return Folded(folder) == Folded(other.folder) && spec == other.spec &&
           recursive == other.recursive;
  }
};

// googletest prints a Rule through this operator, so a failed comparison shows folders and specs
// rather than raw bytes.
std::ostream& operator<<(std::ostream& out, const Rule& rule) {
  return out << "(" << rule.folder << ", " << rule.spec << ", " << rule.recursive << ")";
}

// The list order is kept, so comparing the result with a vector checks the order of the rules as
// well as their content.
std::vector<Rule> Rules(const std::list<std::shared_ptr<TQ::YFileDescriptor>>& descriptors) {
  std::vector<Rule> rules;
  for (const auto& d : descriptors)
    rules.push_back({d->GetPath().c_str(), d->GetFileSpec().c_str(), d->IsRecursive()});
  return rules;
}

// The system files' object whose opens are refused as a test asks.
class RefusedSysFileObject : public YSysFileObject {
 public:
  using YSysFileObject::YSysFileObject;
  // False raises a TQ::YError with code 5, true a std::runtime_error, so one object can show which
  // kind of failure BackupFileOpen tolerates.
  bool foreignException = false;

 protected:
  // This takes the place of the real open beneath BackupFileOpen and ends in an exception either
  // way, so no file has to exist on disk.
  uint32_t OpenForBackup(const StreamContext&, const Entry&, uint32_t,
                         const TQ::YString&) override {
    if (foreignException) throw std::runtime_error("not a YError");
    TQ::YRaise(SUP_EXC, 5, TQ::YERROR_KIND_STATUS, __LINE__, "test", "OpenForBackup");
  }
};

// Builds a scripted machine and writer list, lets the manager make its object tree from them, and
// hands each test the root, the system state and the OS filter.
class SysStateTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    // Two lettered drives and one volume without a letter: a rule meant for each lettered drive
    // must come out twice, for C and D, and not for Vol.
    WriteMachine("[drives]\nC=C\nD=D\n[volume:Vol]\ndir=Vol\n", 6, 1);
    WriteVssService(Writers());
    // The machine and the writers are in place before the manager starts and refreshes, and the
    // objects can be looked up only after that.
    scope_.manager().Initialize();
    scope_.manager().RefreshObjects(true);
    root_ = scope_.manager().GetRootContainer();
    state_ = root_->FindObject(TQ::YString("System State"));
    osFilter_ = std::dynamic_pointer_cast<YOsFilterObject>(
        root_->FindObject(TQ::YString("Operating System Files")));
    // Also makes the key when it is absent, so a test starts with a key that exists and holds no
    // values.
    ClearFilesNotToBackup();
  }
  void TearDown() override {
    // The key, the configuration and ktfilter.ini lie outside the fixture object and would
    // otherwise outlive the test.
    ClearFilesNotToBackup();
    WriteConfiguration("");
    std::filesystem::remove(LibraryMachine::root() / "C" / "App" / "config" / "ktfilter.ini");
    // The fixture's references are dropped, children before root, while the manager is still
    // initialized, so that none of them keeps an object alive past Deinitialize.
    osFilter_.reset();
    state_.reset();
    root_.reset();
    scope_.manager().Deinitialize();
    VamSuite::TearDown();
  }

  // Can be called again in mid-test to change the version; the object tree already built stays as
  // it is.
  static void WriteMachine(const std::string& drives, uint32_t major, uint32_t minor) {
    for (const char* dir : {"C", "D", "Vol"})
      std::filesystem::create_directories(LibraryMachine::root() / dir);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before ReloadMachine reads it.
    std::ofstream(LibraryMachine::root() / "machine.ini")
        << "[windows]\nmajor=" << major << "\nminor=" << minor << "\n"
        << drives;
    platform::ReloadMachine();
    // The global data holds its own copy of the version, so it is set along with the file to keep
    // the two in step.
    SvcGetGlobalDataEx()->osMajor = major;
    SvcGetGlobalDataEx()->osMinor = minor;
  }

  static void ClearFilesNotToBackup() {
    TQ::YRegistry key;
    key.Create(HKEY_LOCAL_MACHINE, kFilesNotToBackup, 0, platform::KEY_ALL_ACCESS);
    // Names are collected first and deleted afterwards: deleting during the enumeration would
    // shift the remaining values and skip some.
    std::vector<TQ::YString> names;
    while (key.EnumValue()) names.push_back(key.GetCurrentValueName());
    for (const TQ::YString& name : names) key.DeleteValue(name);
  }
  // Writes one value holding the entries in the given order. Blank entries are passed on as they
  // are, since one row depends on them.
  static void SetFilesNotToBackup(const char* name, const std::vector<std::string>& entries) {
    TQ::YRegistry key(HKEY_LOCAL_MACHINE, kFilesNotToBackup);
    TQ::YRegistryMultiString list;
    for (const std::string& entry : entries) list += TQ::YString(entry.c_str());
    key.SetValueMultiString(name, list);
  }

  // Contexts are made for the fixture's one backup job, passed by address, so they must not
  // outlive the fixture. Rules gather in the context, hence a fresh one for each BackupInitialize.
  YObjectBase::Context ContextOf(const std::shared_ptr<YObject>& object) {
    return object->CreateObjectContext(&job_);
  }

  // Declared first and therefore destroyed last, after the job and the object pointers below.
  ManagerScope scope_;
  YJobContext job_{nullptr, YJobContextBase::INIT_LEVEL_BACKUP};
  std::shared_ptr<YRootContainer> root_;
  std::shared_ptr<YObject> state_;
  std::shared_ptr<YOsFilterObject> osFilter_;
};

TEST_F(SysStateTest, TheTablesHoldTheirRows) {
  const YSysStateTables& tables = SysStateTables();
  // The sizes are asserted, not merely expected, because the lines after them index into the
  // tables.
  ASSERT_EQ(tables.keysNotToRestore.size(), 3u);
  EXPECT_EQ(tables.keysNotToRestore[0].kind, 2u);
  EXPECT_EQ(tables.keysNotToRestore[1].kind, 1u);
  EXPECT_EQ(tables.keysNotToRestore[2].kind, 0u);
  EXPECT_EQ(tables.keysNotToRestore[2].keyPath, "CurrentControlSet\\Services\\");
  EXPECT_EQ(tables.keysNotToRestore[0].hive, "system");
  ASSERT_EQ(tables.systemFilesToBackup.size(), 13u);
  const YFileSpecRecord& winsxs = tables.systemFilesToBackup[5];
  EXPECT_EQ(Rule({winsxs.directory.c_str(), winsxs.fileSpec.c_str(), winsxs.recursive}),
            (Rule{"C:\\Windows\\winsxs", "*", true}));
  EXPECT_FALSE(tables.systemFilesToBackup[12].recursive);
  ASSERT_EQ(tables.filesWithErrorsIgnored.size(), 1u);
  EXPECT_EQ(tables.filesWithErrorsIgnored[0].directory, "C:\\Windows");
}

TEST_F(SysStateTest, TheSystemStatesChildrenAreNamedByTheirRecords) {
  EXPECT_NE(std::dynamic_pointer_cast<YSysStateContainer>(state_), nullptr);
  std::vector<std::string> names = ChildNames(state_);
  // Sorted so that the test pins the set of names and not the order in which the children were
  // made.
  std::sort(names.begin(), names.end());
  // Names come from the table's records: "Registry" appears, not the writer's "RegistryInstance",
  // and nothing stands for the unknown writer.
  EXPECT_EQ(names, (std::vector<std::string>{"Boot Configuration Data",
                                             "COM+ Registration Database", "Disaster Recovery",
                                             "Event Logs", "Lightweight Directory Services",
                                             "Registry", "System Files", "Task Scheduler"}));
  auto files =
      std::dynamic_pointer_cast<YSysFileObject>(state_->FindObject(TQ::YString("System Files")));
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(files->GetRestoreOrder(), 22600u);
  EXPECT_TRUE(files->IsBound());

  // One GUID serves as both ids. No record has it, so asking for a name must raise an error rather
  // than fall back to the writer's own name.
  const TQ::YWinUtil::YWinGuid unknown(TQ::YString("01234567-89AB-CDEF-0123-456789ABCDEF"));
  auto writer = std::make_shared<YWriter>(unknown, unknown, "Unknown");
  const TQ::YError error = Thrown(
      [&] { std::dynamic_pointer_cast<YSysStateContainer>(state_)->GetWriterObjectName(writer); });
  EXPECT_EQ(error.GetOriginalCcode(), 64u);
  EXPECT_EQ(error.GetMessageMask(), VAM_EXC);
}

TEST_F(SysStateTest, TheSystemFilesBackUpTheTableFirst) {
  auto files = state_->FindObject(TQ::YString("System Files"));
  auto context = ContextOf(files);
  files->BackupInitialize(context);
  const std::vector<Rule> rules = Rules(context->m_filesToBackup);
  // At least 13, not exactly 13: the table's rows come first and others may follow them. Index 5
  // is the winsxs row here as it is in the table, which shows that the order is kept.
  ASSERT_GE(rules.size(), 13u);
  EXPECT_EQ(rules[0], (Rule{"C:\\Windows\\system32", "Perf*.dat", false}));
  EXPECT_EQ(rules[5], (Rule{"C:\\Windows\\winsxs", "*", true}));
  EXPECT_EQ(rules[11], (Rule{"C:\\Windows\\system32\\tasks", "*", true}));
  EXPECT_EQ(rules[12], (Rule{"C:\\Windows\\tasks", "*", false}));
}

TEST_F(SysStateTest, OpenFailuresOfTheToleratedFileAreIgnored) {
  // Reusing the real child's record gives the refusing object the same description, while its own
  // display name tells the two apart under the system state.
  auto record = state_->FindObject(TQ::YString("System Files"))->GetObjectInfo();
  auto files = std::make_shared<RefusedSysFileObject>(state_, record);
  files->SetDisplayName("Refused Files");
  state_->AddObject(files);
  auto context = ContextOf(files);
  auto stream = std::make_shared<YFileBackupContext>(0, nullptr, context.get(), nullptr);
  auto entry = std::make_shared<YFileBackupEntry>();
  // The tolerated record is the folder C:\Windows with t2embed.dll. A file deeper down still
  // matches; C:\Windows2 only shares the leading text and does not; other.dll fails on the spec.
  const struct {
    const char* path;
    bool tolerated;
  } rows[] = {
      {"C:\\Windows\\winsxs\\x\\t2embed.dll", true},
      {"C:\\Windows\\t2embed.dll", true},
      {"C:\\Windows2\\t2embed.dll", false},
      {"C:\\Windows\\other.dll", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    // A new capture for each row, so the check that nothing was ignored cannot see lines from an
    // earlier row.
    TraceCapture trace({BKP_FILE});
    if (row.tolerated) {
      EXPECT_EQ(files->BackupFileOpen(stream, entry, 0, row.path), IFileBackup::FILE_FAILED);
      EXPECT_TRUE(trace.Contains(std::string("Checking if ") + row.path));
      EXPECT_TRUE(
          trace.Contains("Ignoring error on file matched to filespec: C:\\Windows (t2embed.dll)"));
    } else {
      EXPECT_EQ(
          Thrown([&] { files->BackupFileOpen(stream, entry, 0, row.path); }).GetOriginalCcode(),
          5u);
      EXPECT_FALSE(trace.Contains("Ignoring error"));
    }
  }
  // Even for the tolerated path an exception that is not a TQ::YError passes through unchanged.
  files->foreignException = true;
  EXPECT_THROW(files->BackupFileOpen(stream, entry, 0, "C:\\Windows\\t2embed.dll"),
               std::runtime_error);
}

TEST_F(SysStateTest, FilesNotToBackupEntriesBecomeExclusions) {
  // An entry is expanded, trimmed and split at its last backslash: "%windir%\Temp\* /s" gives the
  // folder C:\Windows\Temp, the spec "*" and recursion. Only a lower-case "/s" is a switch, so
  // "C:\a\b /S" keeps "b /S" as its spec. A path without a drive gives one rule for C and one for
  // D. An entry of blanks alone ends the list, so C:\one\b is dropped.
  const struct {
    const char* name;
    std::vector<std::string> entries;
    std::vector<Rule> rules;
  } rows[] = {
      {"recursive", {"%windir%\\Temp\\* /s"}, {{"C:\\Windows\\Temp", "*", true}}},
      {"capital S", {"C:\\a\\b /S"}, {{"C:\\a", "b /S", false}}},
      {"blanks trimmed in turns", {" \t \tC:\\x\\y \t \t"}, {{"C:\\x", "y", false}}},
      {"no volume: every lettered one",
       {"\\pagefile.sys"},
       {{"C:\\", "pagefile.sys", false}, {"D:\\", "pagefile.sys", false}}},
      {"below the root",
       {"\\dir\\*.tmp /s"},
       {{"C:\\dir", "*.tmp", true}, {"D:\\dir", "*.tmp", true}}},
      {"a blank entry ends the list",
       {"C:\\one\\a", " \t ", "C:\\one\\b"},
       {{"C:\\one", "a", false}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ClearFilesNotToBackup();
    SetFilesNotToBackup("T", row.entries);
    auto context = ContextOf(osFilter_);
    TraceCapture trace({VAM_OSFLT});
    osFilter_->BackupInitialize(context);
    EXPECT_EQ(Rules(context->m_filesToExclude), row.rules);
    EXPECT_TRUE(trace.Contains("Adding FilesNotToBackup exclude "));
    EXPECT_FALSE(trace.Contains("Metro page file")) << "not on 6.1";
  }
}

TEST_F(SysStateTest, Windows8AddsItsPageFile) {
  // The version changes after the tree was built, so this also shows that the filter reads it when
  // a backup starts. The registry key is empty, which leaves the page file as the only source of
  // exclusions.
  WriteMachine("[drives]\nC=C\nD=D\n[volume:Vol]\ndir=Vol\n", 6, 2);
  auto context = ContextOf(osFilter_);
  TraceCapture trace({VAM_OSFLT});
  osFilter_->BackupInitialize(context);
  EXPECT_EQ(Rules(context->m_filesToExclude),
            (std::vector<Rule>{{"C:\\", "swapfile.sys", false}, {"D:\\", "swapfile.sys", false}}));
  EXPECT_TRUE(trace.Contains("Adding Windows 8 / Server 2012 Metro page file filter"));
}

TEST_F(SysStateTest, AMissingFilesNotToBackupKeyFailsTheObjectAndTheFilterBuild) {
  TQ::YRegistry parent(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\BackupRestore");
  ClearFilesNotToBackup();
  ASSERT_EQ(platform::RegDeleteKey(parent.GetOpenKeyHandle(), u"FilesNotToBackup"), 0u);
  // Called directly, the missing key surfaces as an error with code 2.
  EXPECT_EQ(Thrown([&] { osFilter_->BackupInitialize(ContextOf(osFilter_)); }).GetOriginalCcode(),
            2u);
  auto fs =
      std::dynamic_pointer_cast<YFsContainerBase>(root_->FindObject(TQ::YString("File Systems")));
  ASSERT_NE(fs, nullptr);
  {
    // The file systems' filter build meets the same failure but only traces it as critical; an
    // exception escaping here would fail the test.
    TraceCapture trace({CRITICAL});
    fs->BuildFsFilters();
    EXPECT_TRUE(trace.Contains("Failed to add file system filters "));
  }
  ClearFilesNotToBackup();  // makes the key again
}

TEST_F(SysStateTest, FilterLinesOfBothFilesBecomeInclusionsInOrder) {
  const std::string section = osFilter_->GetProfileSectionName().c_str();
  // Lines after "filter" count up to the end of the section. For "key=C:\$prefix$\a.txt" the part
  // after "=" is the path, and its macro is expanded.
  WriteConfiguration("[" + section + "]\nfilter\nC:\\sys\\*.log /s\nkey=C:\\$prefix$\\a.txt\n");
  // "other=1" stands before "filter=" and is not taken, and "[Next]" ends the section, so C:\no\x
  // must not appear. This file's rule comes after those of the configuration.
  std::ofstream(LibraryMachine::root() / "C" / "App" / "config" / "ktfilter.ini")
      << "[" << section << "]\nother=1\nfilter=\nC:\\data\\skip\\* /s\n[Next]\nC:\\no\\x\n";
  SetFilesNotToBackup("P", {"C:\\p\\pagefile.sys"});
  auto context = ContextOf(osFilter_);
  TraceCapture trace({VAM_OSFLT});
  osFilter_->BackupInitialize(context);
  // The expected folder is built with the same macro expansion. An empty result would reduce it to
  // "C:\" and prove nothing about the substitution.
  const std::string prefix = TQ::YUtil::ExpandMacros("$prefix$").c_str();
  ASSERT_FALSE(prefix.empty());
  EXPECT_EQ(Rules(context->m_filesToBackup), (std::vector<Rule>{{"C:\\sys", "*.log", true},
                                                                {"C:\\" + prefix, "a.txt", false},
                                                                {"C:\\data\\skip", "*", true}}));
  EXPECT_EQ(Rules(context->m_filesToExclude),
            (std::vector<Rule>{{"C:\\p", "pagefile.sys", false}}));
  EXPECT_TRUE(trace.Contains("Adding ini exclude C:\\sys\\*.log /s"));
  EXPECT_TRUE(trace.Contains("Adding ini exclude C:\\data\\skip\\* /s"));

  // A zeroed record is enough, since the filter object refuses to populate one.
  _tagDTBOBJECT record{};
  const TQ::YError error = Thrown([&] { osFilter_->PopulateObject(record); });
  EXPECT_EQ(error.GetOriginalCcode(), 105u);
  EXPECT_EQ(error.GetMessageMask(), VAM_EXC);
}

}  // namespace
