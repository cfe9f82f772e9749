// The backup road of an object: the job-start step, the file index name,
// the open and its object thread, the object XML and part sizes, and the
// two closes with a good, a failed and a cancelled thread.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/test/support/task_record.h"
#include "sup++/test/support/thrown.h"
#include "sup++/util/path_util.h"
#include "sup/config/path_map.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_roads.h"
#include "support/vam_suite.h"

namespace {

using Descriptor = YObjectBase::Descriptor;
using Descriptors = YObjectBase::Descriptors;

// Joins path and spec with nothing between them. A descriptor made from "C:\\data" and "*" is
// expected as "C:\\data\\*", so the separator comes from GetPath().
std::vector<std::string> Paths(const Descriptors& list) {
  std::vector<std::string> paths;
  for (const Descriptor& descriptor : list)
    paths.push_back(std::string(descriptor->GetPath().c_str()) + descriptor->GetFileSpec().c_str());
  return paths;
}

// Fixture for the backup road. Each test gets a fresh machine with one drive, a root object with
// "Vol" made under it, and two jobs without a task record, one for backup and one for restore.
// Tests drive BackupOpen and the closes from the test thread, and use the hooks of RoadObject and
// RecordingContext to look in from the object thread or from the deinitialisation.
class BackupRoadTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    const std::filesystem::path root = LibraryMachine::root();
    // The drive's folder and machine.ini must exist before ReloadMachine. The ofstream is a
    // temporary, so the ini is flushed and closed at the end of its statement, before the reload.
    std::filesystem::create_directories(root / "C" / "data");
    std::ofstream(root / "machine.ini", std::ios::trunc)
        << "[windows]\nmajor=6\nminor=1\n[drives]\nC=C\n";
    platform::ReloadMachine();
    root_ = MakeChild(nullptr, "ROOT");
    object_ = Object("Vol");
  }
  void TearDown() override {
    // Drops the fixture's reference to the object before its parent is deinitialised.
    object_.reset();
    root_->Deinitialize();
    // Some tests return with the database folder still mapped. Clearing the map here keeps it from
    // reaching the next test, whose index would otherwise land in the wrong folder.
    SvcSetPathMap(PATHDATABASE, nullptr);
    VamSuite::TearDown();
  }

  // An object under the root that the container does not hold.
  std::shared_ptr<RoadObject> Object(const char* name) {
    auto record = TestRecord(1815, name);
    // Three streams and allowed file failures are the record's values. Tests compare against them
    // to tell a default from a value taken out of the options XML.
    record->m_streamCount = 3;
    record->m_allowFileFailures = true;
    return std::make_shared<RoadObject>(root_, record);
  }
  // A context the job keeps, in place of the object's earlier one.
  std::shared_ptr<RecordingContext> Context(const std::shared_ptr<RoadObject>& object,
                                            YJobContextBase& job) {
    // RemoveObjectContext throws when the job holds no context for the object, which is the normal
    // case on first use, so that error is swallowed. When there is one, its removal makes room for
    // the new context.
    try {
      job.RemoveObjectContext(object);
    } catch (const TQ::YError&) {
      // none yet
    }
    // The context gets a plain pointer to the job, so the job has to outlive the context's use of
    // it.
    auto context = std::make_shared<RecordingContext>(object, &job);
    job.StoreObjectContext(context);
    return context;
  }
  // Valid only for a context of a backup job; a restore job's context holds a
  // YPiecesRestoreManager in the same field.
  static YPiecesBackupManager* Pieces(YObjectContextBase& context) {
    return context.m_piecesManager.Cast<YPiecesBackupManager>();
  }
  // The index of object "Vol" as a server that goes on with it finds it:
  // committed up to sequence, so an open with id continues at once.
  static void Committed(const TQ::YGuid& id, uint64_t sequence, const std::string& name = "Vol") {
    // Has to match the name BackupOpen builds from the object name "Srv" and the display name, or
    // the open would not find this index.
    const std::string file = "Srv - " + name;
    // Removes the index an earlier open or loop pass may have left, so that the record added below
    // is the only one.
    std::filesystem::remove(LibraryMachine::root() / "C" / "App" / "index" / (file + ".db"));
    // A local, so this handle on the index is gone before the test opens the object.
    YVamDatabase index(file.c_str(), nullptr);
    YVamDatabase::YCommitRecord record;
    record.commitId = id;
    record.lastValidServerSequenceId = sequence;
    record.lastValidClientSequenceId = sequence;
    index.Add(record);
  }
  // Reads the commit record through the context's own index, so it works only between the open and
  // the deinitialisation. A missing record fails the test but still returns a default one, because
  // an ASSERT cannot leave a function that returns a value.
  static YVamDatabase::YCommitRecord Stored(YObjectContextBase& context) {
    YVamDatabase::YCommitRecord record;
    EXPECT_TRUE(context.m_fileIndex->Find(record));
    return record;
  }

  // Members are destroyed in reverse order, so the two jobs and the contexts they keep go first
  // and the manager scope goes last.
  ManagerScope scope_;
  std::shared_ptr<TestObject> root_;
  std::shared_ptr<RoadObject> object_;
  YJobContextBase backup_{nullptr, YJobContextBase::INIT_LEVEL_BACKUP};
  YJobContextBase restore_{nullptr, YJobContextBase::INIT_LEVEL_RESTORE};
};

// Characters a file name cannot hold become % and two digits, where the low digit counts on from
// '@' after 9: ':' is 0x3A and gives %3@, '\\' is 0x5C and gives %5B, '/' is 0x2F and gives %2E.
// Dots and spaces stay as they are.
TEST_F(BackupRoadTest, IndexNameEncodesTheObjectAndDisplayNamesInsideTheDatabaseFolder) {
  const std::string folder = "C:\\App\\database";
  ASSERT_EQ(SvcSetPathMap(PATHDATABASE, folder.c_str()), 0u);
  std::filesystem::create_directories(LibraryMachine::root() / "C" / "App" / "database");
  struct Case {
    const char* objectName;
    const char* displayName;
    const char* fileName;
  } cases[] = {
      {"Srv", "C:\\", "Srv - C%3@%5B.db"},      {"Srv", "Data disk", "Srv - Data disk.db"},
      {"..\\x", "C:\\", "..%5Bx - C%3@%5B.db"}, {"a/b", "E:", "a%2Eb - E%3@.db"},
      {"..", "?*", ".. - %3E%2@.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.objectName + std::string(" / ") + c.displayName);
    auto object = Object(c.displayName);
    auto context = Context(object, backup_);
    // The index has no commit that matches this id, so the open returns a null id: there is
    // nothing to continue from.
    EXPECT_TRUE(object->BackupOpen(context, TQ::YGuid(1, 2, 3, 4), c.objectName, "").IsNull());
    EXPECT_EQ(context->m_fileIndexPrefix, c.objectName) << "kept as sent";
    const TQ::YString path = context->m_fileIndex->GetDatabasePath();
    EXPECT_EQ(std::string(path.c_str()), folder + "\\" + c.fileName);
    // Cutting at the last backslash must give the mapped folder again. With "..\\x" as object name
    // this would fail if the backslash were kept, since the name would then add a folder level.
    EXPECT_EQ(std::string(TQ::YUtil::RemoveFileFromPath(path, "\\").c_str()), folder + "\\");
    // The object thread still waits for a first commit here. The failed close ends it before the
    // next case starts.
    object->BackupClose_Fail(context);
  }
  SvcSetPathMap(PATHDATABASE, nullptr);
}

// Opens over a damaged index and checks what the open has set up while the object thread is still
// held back. The rebuilt index cannot match the server's id, so the thread waits until the test
// commits; the state can be read in between without racing the file backup.
TEST_F(BackupRoadTest, OpenReadiesTheManagersAndTheCorruptionWarning) {
  // The object's index is found corrupt when the backup opens it.
  ASSERT_EQ(SvcSetPathMap(PATHDATABASE, "C:\\App\\database"), 0u);
  const std::filesystem::path folder = LibraryMachine::root() / "C" / "App" / "database";
  std::filesystem::create_directories(folder);
  // 4096 bytes of 'x' have no database header, so opening the file gives the "file is not a
  // database" error checked below.
  std::ofstream(folder / "Srv - Vol.db", std::ios::trunc) << std::string(4096, 'x');
  auto context = Context(object_, backup_);
  // Read on the object thread before the object XML takes its ids.
  uint64_t sequenceId = 0;
  object_->onBackupFiles = [&sequenceId](const YObjectBase::Context& seen) {
    sequenceId = seen->m_headerManager.GetNextSequenceId();
  };
  TraceCapture trace({VAM_OBJECT, VAM_FILEM});
  const TQ::YGuid server(7, 7, 7, 7);
  object_->BackupOpen(context, server, "Srv",
                      "<Options><Option Type=\"file\" StreamCount=\"5\"/></Options>");
  EXPECT_TRUE(context->m_isOpen);
  EXPECT_EQ(context->m_headerManager.GetContext(), context.get());
  EXPECT_TRUE(Pieces(*context)->IsWatchdogActive());
  const YVamDatabase::YCommitRecord fresh = Stored(*context);
  EXPECT_FALSE(fresh.commitId.IsNull()) << "the rebuilt index has a commit id of its own";
  EXPECT_EQ(fresh.lastValidClientSequenceId, 0u);
  // The option's 5 wins over the record's 3, and the type "file" is accepted in lower case.
  EXPECT_EQ(context->m_fileManager->GetStreamCount(), 5u);
  EXPECT_TRUE(context->m_fileManager->GetAllowFileFailures());
  EXPECT_TRUE(trace.Contains(
      "Initializing file manager with stream count 5 allowance of file failures true"));
  EXPECT_FALSE(context->m_pathFilter.IsPathSelected("C:\\data\\x"))
      << "an index in the default folder excludes nothing";

  ASSERT_EQ(backup_.m_warningQueue.GetWarningCount(), 1u);
  // Takes the warning out of the queue, so a later count starts from zero again.
  auto warning = backup_.m_warningQueue.GetNextWarningPiece();
  EXPECT_EQ(warning->messageNumber, 5147u);
  EXPECT_STREQ(warning->text, "file is not a database");

  // The server's first commit lets the thread go on.
  Pieces(*context)->Commit(server, 0);
  // The close waits for the object thread, so sequenceId has been written by the time it is
  // compared.
  object_->BackupClose_Successful(context, server, 0);
  // The hook refers to a local of this test, while the object lives on into TearDown and is opened
  // once more below.
  object_->onBackupFiles = nullptr;
  EXPECT_EQ(sequenceId, 1u) << "the open starts the ids again";
  const std::vector<std::string> texts = trace.Texts();
  std::vector<std::string> expected = {
      "RoadObject: Backup open for object Vol:",
      "RoadObject: Starting main object data thread",
      "RoadObject: Object fully opened for backup",
  };
  for (const std::string& line : expected) EXPECT_TRUE(trace.Contains(line)) << line;

  // Without the option the record's stream count applies.
  auto plain = Context(object_, backup_);
  object_->BackupOpen(plain, server, "Srv", "");
  EXPECT_EQ(plain->m_fileManager->GetStreamCount(), 3u);
  object_->BackupClose_Fail(plain);
}

// The user's options (exclusions among them) that do not parse are not
// dropped silently: the server is warned, and the defaults apply.
TEST_F(BackupRoadTest, OptionsThatDoNotParseGiveAJobWarningNamingTheDocument) {
  // The first Option element is never closed, so the closing Options tag does not match and the
  // parse fails. The stream count of 5 was already read at that point, yet neither it nor any part
  // of the document may be used: the root is null and the record's 3 applies.
  auto context = Context(object_, backup_);
  TraceCapture trace;
  object_->BackupOpen(context, TQ::YGuid(7, 7, 7, 7), "Srv",
                      "<Options><Option Type=\"File\" StreamCount=\"5\"></Options>");
  EXPECT_EQ(context->m_fileManager->GetStreamCount(), 3u) << "the defaults";
  EXPECT_EQ(context->m_optionsXml.RootElement(), nullptr);
  ASSERT_EQ(backup_.m_warningQueue.GetWarningCount(), 1u);
  const auto warning = backup_.m_warningQueue.GetNextWarningPiece();
  EXPECT_EQ(warning->messageNumber, 36u);
  const std::string text = warning->text;
  EXPECT_NE(text.find("Options XML for 'Vol:"), std::string::npos) << text;
  EXPECT_NE(text.find("does not parse: "), std::string::npos) << text;
  // The document is a single line, so the row is certain. The column is left open because it
  // depends on where the parser gives up.
  EXPECT_NE(text.find(" at row 1, column "), std::string::npos) << text;
  EXPECT_TRUE(trace.Contains("does not parse: "));
  object_->BackupClose_Fail(context);

  // Empty or blank options are no document, and no warning.
  for (const char* blank : {"", " \r\n\t"}) {
    auto plain = Context(object_, backup_);
    object_->BackupOpen(plain, TQ::YGuid(7, 7, 7, 7), "Srv", blank);
    // The one warning from above was already taken from the queue, so any count here would come
    // from the blank options.
    EXPECT_EQ(backup_.m_warningQueue.GetWarningCount(), 0u) << "[" << blank << "]";
    object_->BackupClose_Fail(plain);
  }
}

// The full good run: the index continues from a known commit, the thread backs up without waiting,
// and the close joins it, commits and deinitialises the context. The managers are gone after the
// close, so they are examined in the onDeinitialize hook, which runs inside it.
TEST_F(BackupRoadTest, AGoodThreadIsCommittedByTheSuccessfulClose) {
  Committed(TQ::YGuid(5, 5, 5, 5), 5);
  auto context = Context(object_, backup_);
  uint32_t backupThread = 0;
  object_->onBackupFiles = [&](const YObjectBase::Context& seen) {
    EXPECT_EQ(seen, context);
    backupThread = SvcGetCurrentThreadIdEx();
  };
  // Planted so that the object document rebuilt after the files has a failed path to report; the
  // DirtyPaths element is looked up at the end.
  context->m_failedFiles.push_back("C:\\data\\locked");
  bool committed = false;
  context->onDeinitialize = [&](YObjectContextBase& seen) {
    YPiecesBackupManager* pieces = Pieces(seen);
    // The commit id and client sequence 42 are the ones handed to the close, while the server
    // sequence is the last id the backup itself used.
    const YVamDatabase::YCommitRecord record = Stored(seen);
    EXPECT_EQ(record.commitId.GetString(), TQ::YGuid(9, 8, 7, 6).GetString());
    EXPECT_EQ(record.lastValidClientSequenceId, 42u);
    EXPECT_TRUE(pieces->GetPiecesStore().IsComplete()) << "finalized";
    // Continued after 5: the object XML's record 6, begin 7, data 8/9, the
    // empty read's pair 10/11 and end 12.
    EXPECT_EQ(record.lastValidServerSequenceId, 12u);
    EXPECT_TRUE(seen.m_fileManager->GetDispatchQueue().IsComplete()) << "the file streams ended";
    EXPECT_FALSE(pieces->IsEndOfData()) << "a good thread ends no manager";
    // Shows that the hook ran. Without this flag the checks above could be skipped unnoticed.
    committed = true;
  };
  TraceCapture trace({VAM_OBJECT, VAM, VAM_FILEM});
  // The id sent by the server equals the one in the index, so the open returns it and the ids go
  // on after 5.
  EXPECT_EQ(object_->BackupOpen(context, TQ::YGuid(5, 5, 5, 5), "Srv", "").GetString(),
            TQ::YGuid(5, 5, 5, 5).GetString());
  object_->BackupClose_Successful(context, TQ::YGuid(9, 8, 7, 6), 42);
  EXPECT_TRUE(committed);
  // Zero would mean that the hook never ran; the next check shows that the files were backed up
  // off the calling thread.
  EXPECT_NE(backupThread, 0u);
  EXPECT_NE(backupThread, SvcGetCurrentThreadIdEx());
  EXPECT_FALSE(context->m_isOpen);
  EXPECT_TRUE(context->m_piecesManager.IsEmpty()) << "the context was deinitialised";
  // The object document was rebuilt after the files, dirty paths and all.
  TiXmlElement* root = context->m_objectXml.RootElement();
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->Attribute("name"), "Vol");
  ASSERT_NE(root->FirstChildElement("DirtyPaths"), nullptr);
  for (const char* line :
       {"Backup thread starting for object 'Vol:", "Backup thread ending for object 'Vol:",
        "Deinitializing file backup manager, total submitted 0", "Backup close successful Vol:"})
    EXPECT_TRUE(trace.Contains(line)) << line;
}

// The thread ends with an error in two ways: the file step raises 5, or the job's cancel ends the
// wait for a commit with 66. In both, the successful close must throw the thread's code, hand that
// same code to both managers and leave the index uncommitted.
TEST_F(BackupRoadTest, AFailedThreadIsRethrownByTheSuccessfulCloseWithoutACommit) {
  struct Case {
    const char* name;
    bool cancelJob;
    uint32_t code;
  } cases[] = {{"thread error", false, 5}, {"job cancelled", true, 66}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A job for each case, because the second case cancels its job and that must not reach another
    // case.
    YJobContextBase job(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
    auto context = Context(object_, job);
    bool filesBackedUp = false;
    object_->onBackupFiles = [&](const YObjectBase::Context&) {
      filesBackedUp = true;
      TQ::YRaise(VAM_EXC, c.code, TQ::YERROR_KIND_STATUS, __LINE__, "test", "BackupFiles");
    };
    // The error case goes on with its index; the cancelled job's thread
    // waits for a commit and sees the cancel there.
    if (!c.cancelJob) Committed(TQ::YGuid(5, 5, 5, 5), 5);
    // Cancelled before the open, so the result does not depend on how far the thread has got.
    if (c.cancelJob) job.Cancel();
    bool deinitialized = false;
    context->onDeinitialize = [&](YObjectContextBase&) { deinitialized = true; };
    TraceCapture trace({VAM_OBJECT});
    // A null id makes the thread wait for a commit; the id that matches the index lets it go
    // straight on to the files, where the hook raises.
    object_->BackupOpen(context, c.cancelJob ? TQ::YGuid() : TQ::YGuid(5, 5, 5, 5), "Srv", "");
    // Client sequence 9 is a marker: it appears nowhere else in this test, so finding it in the
    // index would prove a commit.
    TQ::YError error = Thrown([&] { object_->BackupClose_Successful(context, TQ::YGuid(), 9); });
    EXPECT_EQ(error.GetCcode(), c.code);
    EXPECT_EQ(filesBackedUp, !c.cancelJob) << "the cancel is seen before the files";
    EXPECT_NE(Stored(*context).lastValidClientSequenceId, 9u) << "no commit";
    EXPECT_EQ(Pieces(*context)->GetEndStatus(), c.code);
    EXPECT_EQ(DispatchError(*context->m_fileManager.Get()), c.code);
    EXPECT_TRUE(context->m_cancelled);
    EXPECT_FALSE(context->m_isOpen);
    // Unlike the close of a good thread, a close that rethrows leaves the context initialised,
    // which is why the index and managers can still be read above.
    EXPECT_FALSE(deinitialized) << "the job's removal of the context deinitialises it";
    EXPECT_TRUE(trace.Contains("' terminating with error "));
    object_->onBackupFiles = nullptr;
  }
}

// An open with a null commit id leaves the thread waiting for the server's
// first commit; each way the object can end ends that wait, and nothing of
// the object is backed up or committed.
TEST_F(BackupRoadTest, EveryEndOfTheObjectEndsTheWaitForTheFirstCommit) {
  struct Case {
    const char* name;
    std::function<void(YJobContextBase&, const std::shared_ptr<RecordingContext>&)> end;
    // The code the end is expected to throw; 0 means that it returns normally.
    uint32_t thrown;
  } cases[] = {
      {"successful close without a commit",
       [&](YJobContextBase&, const std::shared_ptr<RecordingContext>& context) {
         object_->BackupClose_Successful(context, TQ::YGuid(3, 3, 3, 3), 9);
       },
       66},
      {"failed close",
       [&](YJobContextBase&, const std::shared_ptr<RecordingContext>& context) {
         object_->BackupClose_Fail(context);
       },
       0},
      {"the job's removal of the context",
       [&](YJobContextBase& job, const std::shared_ptr<RecordingContext>&) {
         job.RemoveObjectContext(object_);
       },
       0},
      {"the job cancelled, then the successful close",
       [&](YJobContextBase& job, const std::shared_ptr<RecordingContext>& context) {
         job.Cancel();
         object_->BackupClose_Successful(context, TQ::YGuid(3, 3, 3, 3), 9);
       },
       66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    YJobContextBase job(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
    auto context = Context(object_, job);
    bool filesBackedUp = false;
    object_->onBackupFiles = [&](const YObjectBase::Context&) { filesBackedUp = true; };
    EXPECT_TRUE(object_->BackupOpen(context, TQ::YGuid(), "Srv", "").IsNull());
    // Kept by a reference of its own, since some of these ends deinitialise the context and the
    // index must still be readable afterwards.
    const std::shared_ptr<YVamDatabase> index = context->m_fileIndex;
    uint32_t thrown = 0;
    try {
      c.end(job, context);
    } catch (const TQ::YError& error) {
      thrown = error.GetCcode();
    }
    EXPECT_EQ(thrown, c.thrown);
    // Each end has to join the thread, not just signal it, before it returns.
    EXPECT_FALSE(context->m_objectThread.IsThreadActive());
    EXPECT_FALSE(filesBackedUp);
    YVamDatabase::YCommitRecord record;
    // The result is not checked: a record that was not found keeps its default sequence, which is
    // not 9 either.
    index->Find(record);
    EXPECT_NE(record.lastValidClientSequenceId, 9u) << "no commit";
    object_->onBackupFiles = nullptr;
  }
}

TEST_F(BackupRoadTest, TheFailedCloseEndsTheManagersOfAGoodThreadWith66) {
  Committed(TQ::YGuid(5, 5, 5, 5), 5);
  auto context = Context(object_, backup_);
  bool ended = false;
  context->onDeinitialize = [&](YObjectContextBase& seen) {
    EXPECT_TRUE(Pieces(seen)->GetPiecesStore().IsComplete()) << "the thread ran to its end";
    EXPECT_EQ(seen.m_piecesManager->GetEndStatus(), 66u);
    EXPECT_EQ(DispatchError(*seen.m_fileManager.Get()), 66u);
    EXPECT_EQ(Stored(seen).lastValidClientSequenceId, 5u) << "no commit";
    ended = true;
  };
  object_->BackupOpen(context, TQ::YGuid(5, 5, 5, 5), "Srv", "");
  // Lets the thread finish well before the close starts. Without the wait the close could cut the
  // thread short, and the test would no longer show that even a completed backup is ended with 66
  // and not committed.
  context->m_objectThread.WaitForCompletion();
  object_->BackupClose_Fail(context);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(context->m_cancelled);
  EXPECT_FALSE(context->m_isOpen);
}

// Both closes check that the context is open before they do anything but trace. Nothing is
// deinitialised, cancelled or ended, and no error is thrown, so a close that comes without an open
// does no work.
TEST_F(BackupRoadTest, ClosesOfAContextThatIsNotOpenOnlyTrace) {
  auto context = Context(object_, backup_);
  // Only this one trace area is captured, so the whole list of texts can be compared.
  TraceCapture trace({VAM_OBJECT});
  object_->BackupClose_Successful(context, TQ::YGuid(), 1);
  object_->BackupClose_Fail(context);
  EXPECT_EQ(trace.Texts(),
            (std::vector<std::string>{
                "RoadObject: Backup close successful " + std::string(object_->GetLogDisplayName()),
                "RoadObject: Backup close fail " + std::string(object_->GetLogDisplayName()),
            }));
  EXPECT_EQ(context->deinitializeCalls, 0);
  EXPECT_FALSE(context->m_cancelled);
  EXPECT_FALSE(context->m_piecesManager->IsEndOfData());
  EXPECT_TRUE(context->m_fileIndex == nullptr);
}

// The wait for the first commit belongs to the base thread body. This open has a null id and no
// commit follows, yet the successful close does not throw 66 as it does with the base body.
TEST_F(BackupRoadTest, AnOverriddenThreadBodyRunsInPlaceOfTheBase) {
  class OwnBody : public RoadObject {
   public:
    using RoadObject::RoadObject;
    // Records whether the body runs on the context's own object thread; the test reads it after
    // the close has joined that thread.
    void ObjectGetData(Context context) override { ran = context->m_objectThread.IsThisThread(); }
    bool ran = false;
  };
  auto record = TestRecord(1815, "Own");
  auto object = std::make_shared<OwnBody>(root_, record);
  auto context = std::make_shared<RecordingContext>(object, &backup_);
  object->BackupOpen(context, TQ::YGuid(), "Srv", "");
  object->BackupClose_Successful(context, TQ::YGuid(), 0);
  EXPECT_TRUE(object->ran);
}

// The thread must keep its context alive by itself. It is held inside the file step until the test
// has dropped its own references to the object and the context, then released, and the object's
// destruction signals that the thread has let go.
TEST_F(BackupRoadTest, AThreadOutlivingItsContextsLastOutsideReferenceRunsOn) {
  std::promise<void> release;
  // A shared_future can be copied into the hook, which a plain future cannot. The hook then owns
  // its copy and does not depend on this scope.
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> destroyed;
  std::future<void> gone = destroyed.get_future();
  bool finished = false;
  {
    auto object = Object("Alone");
    object->onBackupFiles = [released](const YObjectBase::Context&) { released.wait(); };
    object->onPopulateXml = [&finished] { finished = true; };
    object->onDestroy = [&destroyed] { destroyed.set_value(); };
    // Not kept by the job; the index goes on, so the thread needs no commit.
    Committed(TQ::YGuid(5, 5, 5, 5), 5, "Alone");
    auto context = std::make_shared<RecordingContext>(object, &backup_);
    object->BackupOpen(context, TQ::YGuid(5, 5, 5, 5), "Srv", "");
  }
  // Only the thread holds the context, and the context the object.
  release.set_value();
  // The object is destroyed after the thread's last use of it, so once this wait returns, finished
  // has its final value.
  gone.wait();
  EXPECT_TRUE(finished);
}

// The base mount point check adds and removes nothing, so both lists come out as they went in. The
// job has no task record, so the path filter stays empty and selects no path.
TEST_F(BackupRoadTest, InitializeWithTheBaseMountPointCheckChangesNothing) {
  auto context = Context(object_, backup_);
  context->m_filesToBackup.push_back(
      std::make_shared<TQ::YFileDescriptor>("C:\\data", "*", true, false));
  context->m_filesToExclude.push_back(
      std::make_shared<TQ::YFileDescriptor>("C:\\data", "*.tmp", true, false));
  TraceCapture trace({VAM});
  object_->BackupInitialize(context);
  EXPECT_EQ(trace.Texts(), (std::vector<std::string>{
                               "RoadObject: Checking 1 descriptors for mount points.",
                               "RoadObject: Checking 1 exclude descriptors for mount points.",
                           }));
  EXPECT_EQ(Paths(context->m_filesToBackup), (std::vector<std::string>{"C:\\data\\*"}));
  EXPECT_EQ(Paths(context->m_filesToExclude), (std::vector<std::string>{"C:\\data\\*.tmp"}));
  EXPECT_FALSE(context->m_pathFilter.IsPathSelected("C:\\data\\file")) << "no task, no filter";
}

// For backup, {data, old} is offered DATA and mount and told to remove old: DATA equals data and
// is ignored, which leaves data and mount. For exclusion, {temp} gains mount's *.tmp. The filter
// is then loaded from the merged lists, so C:\\old is no longer selected.
TEST_F(BackupRoadTest, InitializeMergesMountPointsAndLoadsTheFilterOfATaskJob) {
  auto context = Context(object_, backup_);
  const auto descriptor = [](const char* path, const char* spec) {
    return std::make_shared<TQ::YFileDescriptor>(path, spec, true, false);
  };
  Descriptor data = descriptor("C:\\data", "*");
  Descriptor temp = descriptor("C:\\data", "*.tmp");
  context->m_filesToBackup = {data, descriptor("C:\\old", "*")};
  context->m_filesToExclude = {temp};
  object_->onMountPoint = [&](const Descriptor& seen, Descriptors& additions,
                              Descriptors& removals) {
    // Compares pointers, so the step must pass the very descriptors from the lists and not copies.
    if (seen == data) {
      additions.push_back(descriptor("C:\\DATA", "*"));  // equal without case
      additions.push_back(descriptor("C:\\data\\mount", "*"));
      removals.push_back(descriptor("C:\\old", "*"));  // equal, not the same object
    } else if (seen == temp) {
      additions.push_back(descriptor("C:\\data\\mount", "*.tmp"));
    }
  };
  TaskRecord task;
  YJobContextBase job(task.get(), YJobContextBase::INIT_LEVEL_BACKUP);
  // Swaps in the job that has a task record, because the filter is loaded only for such a job.
  context->m_jobContext = &job;
  TraceCapture trace({VAM});
  object_->BackupInitialize(context);
  // The local job is destroyed before the context, so the context must not be left pointing at it.
  context->m_jobContext = &backup_;
  // Counts what the hook offered, including the duplicate that is then ignored; only one
  // descriptor really joins the list.
  EXPECT_TRUE(trace.Contains("Added 2 new descriptors to back up."));
  EXPECT_TRUE(trace.Contains("Added 1 new descriptors to exclude."));
  EXPECT_TRUE(trace.Contains("Duplicate descriptor happily ignored: "));
  EXPECT_EQ(Paths(context->m_filesToBackup),
            (std::vector<std::string>{"C:\\data\\*", "C:\\data\\mount\\*"}));
  // New exclusions go in front of the existing ones, whereas new descriptors to back up go behind
  // them.
  EXPECT_EQ(Paths(context->m_filesToExclude),
            (std::vector<std::string>{"C:\\data\\mount\\*.tmp", "C:\\data\\*.tmp"}));
  EXPECT_TRUE(context->m_pathFilter.IsPathSelected("C:\\data\\file"));
  EXPECT_FALSE(context->m_pathFilter.IsPathSelected("C:\\data\\file.tmp"));
  EXPECT_FALSE(context->m_pathFilter.IsPathSelected("C:\\old\\file"));
}

// The object document is built on the first load and kept, but the part sizes are read from the
// options on each load. Without options they are 1 GiB, 25 MiB and 1 MiB.
TEST_F(BackupRoadTest, ObjectXmlIsMadeOnceAndPartSizesDefault) {
  auto context = Context(object_, backup_);
  TraceCapture trace({VAM_OBJECT, VAM_OBJECT_DETAIL});
  object_->LoadObjectXml(context);
  ASSERT_NE(context->m_objectXml.RootElement(), nullptr);
  EXPECT_TRUE(trace.Contains("No XML doc for 'Vol:"));
  EXPECT_TRUE(trace.Contains("Object XML for 'Vol:"));
  EXPECT_EQ(context->m_largeFileSize, 1073741824u);
  EXPECT_EQ(context->m_largeFilePartSize, 26214400u);
  EXPECT_EQ(context->m_defaultFilePartSize, 1048576u);

  // Clears the texts of the first load, so the next trace check can only be met by the second.
  trace.Clear();
  context->m_optionsXml.Parse(
      "<Options><Option Type=\"PartSize\" LargeFileSize=\"5000000000\"/>"
      "<Option Type=\"partsize\" LargeFilePartSize=\"100\" DefaultFilePartSize=\"10\"/></Options>");
  object_->LoadObjectXml(context);
  EXPECT_TRUE(trace.Contains("Object document has been loaded previously"));
  // 5000000000 is above the 32-bit limit of 4294967295; cut to 32 bits it would read 705032704.
  // The other two sizes come from a second element whose type differs in case, so the elements add
  // up.
  EXPECT_EQ(context->m_largeFileSize, 5000000000u) << "read as 64 bits";
  EXPECT_EQ(context->m_largeFilePartSize, 100u);
  EXPECT_EQ(context->m_defaultFilePartSize, 10u);

  // Parse appends to a TinyXML document, so without the Clear the old root would still come first
  // and the bad value would not be seen.
  context->m_optionsXml.Clear();
  context->m_optionsXml.Parse(
      "<Options><Option Type=\"PartSize\" LargeFileSize=\"abc\"/></Options>");
  // A size that is not a number makes the load throw; the code of the error is not pinned here.
  Thrown([&] { object_->LoadObjectXml(context); });
}

// The same options go through a backup and a restore job. In the restore the renames keep their
// document order, the type is matched without case and the File option between them is passed
// over. A rename is for a folder with isFolder "true", but not with "0" or without the attribute.
TEST_F(BackupRoadTest, RenamesApplyOnlyInARestoreJobInDocumentOrder) {
  const char* options =
      "<Options>"
      "<Option Type=\"RenamePath\" Source=\"C:\\a\" Target=\"C:\\b\" isFolder=\"true\"/>"
      "<Option Type=\"File\" StreamCount=\"2\"/>"
      "<Option Type=\"renamepath\" Source=\"C:\\c\" Target=\"C:\\d\"/>"
      "<Option Type=\"RenamePath\" Source=\"C:\\e\" Target=\"C:\\f\" isFolder=\"0\"/>"
      "</Options>";
  auto backup = Context(object_, backup_);
  backup->m_optionsXml.Parse(options);
  TraceCapture trace({VAM_OBJECT, VAM_OBJECT_DETAIL});
  object_->LoadObjectXml(backup);
  // Both jobs write to the same trace, so the absence of these lines has to be checked before the
  // restore load produces them.
  EXPECT_FALSE(trace.Contains("Processing path rename request"));
  EXPECT_FALSE(trace.Contains("Options XML for '"));

  auto restore = Context(object_, restore_);
  restore->m_optionsXml.Parse(options);
  // No object XML comes: the load must not wait for it.
  restore->m_piecesManager.Cast<YPiecesRestoreManager>()->SignalEndOfData();
  object_->LoadObjectXml(restore);
  const auto& renames = restore->m_fileManager.Cast<YFileRestoreManager>()->GetPathRenames();
  std::vector<std::string> seen;
  for (const auto& rename : renames)
    seen.push_back(std::string(rename.sourcePath) + ">" + std::string(rename.targetPath) +
                   (rename.isFolder ? " folder" : ""));
  EXPECT_EQ(seen, (std::vector<std::string>{"C:\\a>C:\\b folder", "C:\\c>C:\\d", "C:\\e>C:\\f"}));
  EXPECT_TRUE(trace.Contains("Processing path rename request C:\\a C:\\b"));
  EXPECT_TRUE(trace.Contains("Options XML for '"));
}

}  // namespace
