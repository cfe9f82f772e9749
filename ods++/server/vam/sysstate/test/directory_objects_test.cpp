// The directory-service objects and the COM+ object in process over the
// scripted snapshot service: the AD LDS instances' children and the
// components they add to backups only, the COM+ object as a generic writer
// object, the directory database restore refused outside the restore
// mode, and the direct open of its files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/file/y_file_restore_manager.h"
#include "ods++/server/vam/header/piece/piece_format.h"
#include "ods++/server/vam/header/piece/y_vam_header.h"
#include "ods++/server/vam/sysstate/y_acd_lw_container.h"
#include "ods++/server/vam/sysstate/y_acd_lw_object.h"
#include "ods++/server/vam/sysstate/y_acd_object.h"
#include "ods++/server/vam/sysstate/y_com_object.h"
#include "ods++/server/vam/test/support/vam_suite.h"
#include "ods++/server/vam/test/support/vss_service.h"
#include "ods++/server/vam/test/support/writer_xml.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "ods++/server/vam/vss/vss_object_context.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_registry.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_tree.h"
#include "support/task_record.h"

namespace {

namespace fs = std::filesystem;

// These class ids are matched as text against the scripted writers. The two directory instances
// share the first one, so a class id alone does not tell them apart.
const char kLds[] = "DD846AAA-A1B6-42A8-AAF8-03DCB6114BFD";
const char kCom[] = "542DA469-D3E1-473C-9F4F-7847F01FC64F";
const char kNtds[] = "B2014C9E-8711-4C5C-A5A9-3CF384484757";
const char kSafeBootOption[] = "SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Option";

// The prefix marks the owner: "a" gives a1 and a2, "p" gives p1 and p2, so a recorded name shows
// whose component was added.
std::string Components(const char* prefix) {
  return std::string("<component name=\"") + prefix + "1\" logicalPath=\"L\" type=\"2\"/>" +
         "<component name=\"" + prefix + "2\" logicalPath=\"L\" type=\"2\"/>";
}

// Passing false leaves out both instances of the first class while the COM+ and NTDS writers stay,
// which lets a test make an instance vanish after the objects were listed.
std::string Writers(bool lds = true) {
  std::string writers = "<writers>\n";
  if (lds)
    writers += WriterXml(kLds, "d1d1d1d1", 1, "ADAM (Inst1)", Components("a")) +
               WriterXml(kLds, "d1d1d1d1", 2, "Plain", Components("p"));
  return writers + WriterXml(kCom, "d1d1d1d1", 3, "COM", Components("c")) +
         WriterXml(kNtds, "d1d1d1d1", 4, "NTDS") + "</writers>\n";
}

class DirectoryObjectsTest : public VamSuite {
 protected:
  // The script has to be written before the manager is initialized and refreshed, because the
  // children of the container come from the writers it lists. A missing object ends the setup with
  // an assertion, so tests may use state_ and lds_ unchecked.
  void SetUp() override {
    VamSuite::SetUp();
    fs::create_directories(LibraryMachine::root() / "C");
    WriteVssService(Writers());
    scope_.manager().Initialize();
    scope_.manager().RefreshObjects(true);
    state_ = scope_.manager().GetRootContainer()->FindObject(TQ::YString("System State"));
    ASSERT_NE(state_, nullptr);
    lds_ = std::dynamic_pointer_cast<YAcdLwContainer>(
        state_->FindObject(TQ::YString("Lightweight Directory Services")));
    ASSERT_NE(lds_, nullptr);
    task_ = std::make_unique<TaskRecord>();
  }
  // The fixture lets go of its objects before the manager is deinitialized, so it holds no part of
  // the tree by then.
  void TearDown() override {
    lds_.reset();
    state_.reset();
    scope_.manager().Deinitialize();
    task_.reset();
    VamSuite::TearDown();
  }

  // A context of the job with a task, made in the task-less job (which
  // reads nothing of the catalog); a backup's manager is open with the
  // object's writer selected.
  YObjectBase::Context TaskContext(const std::shared_ptr<YObject>& object, YJobContext& job) {
    // The context is made for the task-less job and then pointed at the real one. It keeps a plain
    // pointer, so callers declare the job before the context and the context is destroyed first.
    auto context = object->CreateObjectContext(&taskless_);
    context->m_jobContext = &job;
    // A restore job skips this step; the restore tests prepare a listing manager of their own on a
    // stored context.
    if (job.IsModeBackup()) {
      job.VssMgr().InitializeForBackup(YVssManager::SNAP_MODE_FULL);
      job.VssMgr().AddToWriterList(object);
    }
    return context;
  }
  // The component names of the recorded additions of the kind, in order.
  static std::vector<std::string> Added(const std::string& call) {
    std::vector<std::string> names;
    // The name is what follows the last space of a recorded line, so component names must hold no
    // space. A line without any space is taken whole, as npos plus one wraps to 0.
    for (const std::string& line : VssCallsOf(call))
      names.push_back(line.substr(line.rfind(' ') + 1));
    return names;
  }

  ManagerScope scope_;
  std::shared_ptr<YObject> state_;
  std::shared_ptr<YAcdLwContainer> lds_;
  std::unique_ptr<TaskRecord> task_;
  // It is a member so that it outlives the contexts the tests create with it.
  YJobContext taskless_{nullptr, YJobContextBase::INIT_LEVEL_BACKUP};
};

TEST_F(DirectoryObjectsTest, EveryInstanceIsAChildNamedByItsParenthesisedName) {
  EXPECT_EQ(ChildNames(lds_), (std::vector<std::string>{"Inst1", "Plain"}));
  const TQ::YWinUtil::YWinGuid id{TQ::YString(kLds)};
  // The rows fix the edge cases: with two pairs the first wins, so "a (b) (c)" gives b. An opening
  // parenthesis alone leaves the text whole, while "x)y(z" holds both and gives what follows the
  // opening one. An empty pair gives an empty name.
  const struct {
    const char* instance;
    const char* name;
  } rows[] = {
      {"ADAM (Inst1)", "Inst1"},    {"Plain", "Plain"}, {"a (b) (c)", "b"}, {"x)y(z", "z"},
      {"only (open", "only (open"}, {"()", ""},
  };
  for (const auto& row : rows) {
    auto writer = std::make_shared<YWriter>(id, id, "W");
    writer->m_instanceName = row.instance;
    EXPECT_EQ(std::string(lds_->GetWriterObjectName(writer).c_str()), row.name) << row.instance;
  }
  // An instance that goes takes its child with it.
  WriteVssService("<writers>\n" + WriterXml(kLds, "d1d1d1d1", 2, "Plain", Components("p")) +
                  "</writers>\n");
  // The rewritten script takes effect in the tree with this refresh; without it the container
  // would still show Inst1.
  scope_.manager().RefreshObjects(true);
  EXPECT_EQ(ChildNames(lds_), std::vector<std::string>{"Plain"});
}

TEST_F(DirectoryObjectsTest, AnInstanceAddsItsComponentsToBackupsOnly) {
  auto inst1 = std::dynamic_pointer_cast<YAcdLwObject>(lds_->FindObject(TQ::YString("Inst1")));
  ASSERT_NE(inst1, nullptr);
  {
    YJobContext backup(task_->get(), YJobContextBase::INIT_LEVEL_BACKUP);
    auto context = TaskContext(inst1, backup);
    // Preparing the job has already talked to the service, so the call record is deleted to leave
    // just what AddComponents does.
    fs::remove(LibraryMachine::root() / "vss" / "calls");
    inst1->AddComponents(context);
    // Plain has the same class but its p1 and p2 must not appear, which shows that the writer is
    // chosen by instance and not by class.
    EXPECT_EQ(Added("IVssBackupComponents::AddComponent"), (std::vector<std::string>{"a1", "a2"}));
  }
  {
    YJobContext restore(task_->get(), YJobContextBase::INIT_LEVEL_RESTORE);
    auto context = TaskContext(inst1, restore);
    // The container's own context serves its children's restore.
    auto served = lds_->CreateObjectContext(&taskless_);
    // The served context is bound to the restore job before it is stored there, and its manager is
    // opened for listing, so AddComponents has everything a restore could use and still must
    // select nothing.
    served->m_jobContext = &restore;
    restore.StoreObjectContext(served);
    auto* own = dynamic_cast<YVssObjectContext*>(served.get());
    ASSERT_NE(own, nullptr);
    own->m_vssManager.InitializeForListing();
    fs::remove(LibraryMachine::root() / "vss" / "calls");
    inst1->AddComponents(context);
    // A selection could be recorded under either interface, so both have to be empty.
    EXPECT_TRUE(VssCallsOf("IVssBackupComponents::SetSelectedForRestore").empty());
    EXPECT_TRUE(VssCallsOf("IVssBackupComponentsEx::SetSelectedForRestoreEx").empty());
  }
  // The instance went after the listing: its backup fails.
  WriteVssService(Writers(false));
  YJobContext later(task_->get(), YJobContextBase::INIT_LEVEL_BACKUP);
  // TaskContext is avoided here because it would also select the writer; this way the error can
  // come from AddComponents alone. No refresh ran, so inst1 still stands for the instance that is
  // gone from the script.
  auto context = inst1->CreateObjectContext(&taskless_);
  context->m_jobContext = &later;
  later.VssMgr().InitializeForBackup(YVssManager::SNAP_MODE_FULL);
  const TQ::YError error = Thrown([&] { inst1->AddComponents(context); });
  EXPECT_EQ(error.GetOriginalCcode(), 64u);
}

TEST_F(DirectoryObjectsTest, TheComObjectIsAGenericWriterObject) {
  auto com = std::dynamic_pointer_cast<YComObject>(
      state_->FindObject(TQ::YString("COM+ Registration Database")));
  ASSERT_NE(com, nullptr);
  // Being bound means the object found its writer in the script, which the component listing below
  // relies on.
  EXPECT_TRUE(com->IsBound());
  YJobContext backup(task_->get(), YJobContextBase::INIT_LEVEL_BACKUP);
  auto context = TaskContext(com, backup);
  fs::remove(LibraryMachine::root() / "vss" / "calls");
  com->AddComponents(context);
  EXPECT_EQ(Added("IVssBackupComponents::AddComponent"), (std::vector<std::string>{"c1", "c2"}));
}

TEST_F(DirectoryObjectsTest, ADirectoryRestoreNeedsTheRestoreModeWhileTheWriterRuns) {
  auto ad =
      std::dynamic_pointer_cast<YAcdObject>(state_->FindObject(TQ::YString("Active Directory")));
  ASSERT_NE(ad, nullptr);
  YJobContext restore(task_->get(), YJobContextBase::INIT_LEVEL_RESTORE);
  auto context = ad->CreateObjectContext(&taskless_);
  context->m_jobContext = &restore;
  auto served = state_->CreateObjectContext(&taskless_);
  served->m_jobContext = &restore;
  restore.StoreObjectContext(served);
  // The cast is to a reference, so a context of another type throws at once instead of giving a
  // null pointer.
  dynamic_cast<YVssObjectContext&>(*served).m_vssManager.InitializeForListing();
  TQ::YRegistry option;
  option.Create(HKEY_LOCAL_MACHINE, kSafeBootOption, 0, platform::KEY_ALL_ACCESS);
  // Option values 0 and 4 are refused with 3128 while 1 and 2 pass. The unbound row comes last
  // because Unbind is not undone: any row after it would pass whatever its option value.
  const struct {
    uint32_t optionValue;
    bool bound;
    uint32_t code;
  } rows[] = {{0, true, 3128}, {4, true, 3128}, {1, true, 0}, {2, true, 0}, {0, false, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.optionValue);
    SCOPED_TRACE(row.bound);
    option.SetValueDWORD("OptionValue", row.optionValue);
    // Unbound, the restore found no writer of its class.
    if (!row.bound) ad->Unbind();
    // The capture is made anew for each row, so the 3128 of an earlier row cannot satisfy the
    // trace check of a later one.
    TraceCapture trace({VAM_EXC});
    // Zero stands for no exception, which lets accepted and refused rows share one comparison.
    uint32_t code = 0;
    try {
      ad->AddComponents(context);
    } catch (const TQ::YError& error) {
      code = error.GetOriginalCcode();
      EXPECT_EQ(error.GetMessageMask(), VAM_EXC);
    }
    EXPECT_EQ(code, row.code);
    EXPECT_EQ(trace.Contains("3128"), row.code != 0);
  }
  // The value lives in the machine's registry and not in the fixture, so it is removed here to
  // keep it from reaching later tests.
  option.DeleteValue("OptionValue");
}

// A Windows metadata header of the path with the attributes.
YVamHeader AttributesHeader(const std::string& path, uint32_t attributes) {
  // The fixed part starts as zeros, so fields not set below read as 0. The text is appended behind
  // it.
  std::vector<uint8_t> bytes(VAM_FILE_METADATA_WINDOWS_PATHS, 0);
  auto put32 = [&](size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); };
  // Each character becomes one little-endian UTF-16 unit with a zero high byte, which holds for
  // ASCII paths only. "C:\ntds\logs*" has 13 characters and takes 26 bytes.
  auto units = [&](const std::string& text) {
    for (char c : text) bytes.push_back(static_cast<uint8_t>(c)), bytes.push_back(0);
  };
  units(path + "*");
  bytes.insert(bytes.end(), 4, 0);
  units("\n\n");
  put32(0, VAM_FILE_METADATA_SIGNATURE_WINDOWS);
  put32(4, VAM_FILE_METADATA_MARKER_WINDOWS);
  // The total size can be written only now, after the last append; an earlier value would leave
  // out the text.
  put32(16, static_cast<uint32_t>(bytes.size()));
  put32(28, attributes);
  // One path entry follows the fixed part.
  put32(132, 1);
  YVamHeader header;
  header.CopyAndResize(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return header;
}

TEST_F(DirectoryObjectsTest, TheDatabaseFilesOpenDirectlyAndFoldersThroughTheGenericOpen) {
  auto ad =
      std::dynamic_pointer_cast<YAcdObject>(state_->FindObject(TQ::YString("Active Directory")));
  ASSERT_NE(ad, nullptr);
  EXPECT_EQ(ad->GetRestoreOrder(), 7500u);
  // The parent folder must exist before the files are opened in it.
  fs::create_directories(LibraryMachine::root() / "C" / "ntds");
  YJobContext restore(task_->get(), YJobContextBase::INIT_LEVEL_RESTORE);
  auto context = ad->CreateObjectContext(&taskless_);
  context->m_jobContext = &restore;
  YFileRestoreManager files;
  // The second row adds attribute bit 0x4000 to the first and expects 65, which is 1 plus 64, so
  // that bit must reach the open options. The folder row expects 9, from 1 and 8.
  const struct {
    const char* path;
    uint32_t attributes, options;
  } rows[] = {
      {"C:\\ntds\\ntds.dit", 0x20, 1},
      {"C:\\ntds\\secret.edb", 0x4020, 65},
      // The generic open: restore, folder.
      {"C:\\ntds\\logs", 0x10, 1 | 0x08},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    // The file's own context: its end drops what the open left.
    auto file = std::make_shared<YFileRestoreContext>(0, &files, context.get(), nullptr);
    IFileRestore::Context restoreContext = file;
    YVamHeader header = AttributesHeader(row.path, row.attributes);
    ad->RestoreFileOpen(restoreContext, row.path, header);
    EXPECT_TRUE(file->m_backupFile.IsOpen());
    // The options tell the two ways of opening apart; that the file is open would hold for either.
    EXPECT_EQ(file->m_backupFile.GetOptions(), row.options);
  }
}

}  // namespace
