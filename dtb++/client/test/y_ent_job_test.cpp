// Jobs against the catalog module in the test process: the temporary job
// object and its options, the selection lists, the host tasks against the
// scripted object data stream service, the object XML against the
// scripted volume agent, and the job enumerator.
#include "dtb++/client/y_ent_job.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dtb++/client/y_ent_backup_job.h"
#include "dtb++/client/y_ent_job_enum.h"
#include "dtb++/client/y_ent_restore_job.h"
#include "dtb++/client/y_ent_selection_point_enum.h"
#include "dtb++/client/y_ent_util.h"
#include "dtb/client/object_calls.h"
#include "dtb/client/object_id.h"
#include "dtb/client/path.h"
#include "dtb/client/property_calls.h"
#include "dtb/test/support/live_job_suite.h"
#include "ods++/client/y_ent_ods_object.h"
#include "sup++/core/y_resource.h"
#include "sup++/net/y_io_buffer.h"
#include "sup++/test/support/thrown.h"

namespace {

// The lists, open to the tests.
template <typename Job>
class Exposed : public Job {
 public:
  using Job::GetHostTask;
  using Job::Job;
  // The base depends on the template parameter, so the member is found only through this.
  size_t Selections() const { return this->m_selections.size(); }
  size_t DeSelections() const { return this->m_deSelections.size(); }
};
using BackupJob = Exposed<DTB::YEntBackupJob>;
using RestoreJob = Exposed<DTB::YEntRestoreJob>;

constexpr uint32_t kHost = 1027, kFolder = 1538, kFile = 1539;

// Each test gets its own context and view on a catalog that outlives it, so names and ids from
// earlier tests may still be there. ods_ and agent_ log what the job sends and give the scripted
// answers.
class YEntJobTest : public LiveJobSuite {
 protected:
  static void SetUpTestSuite() {
    LiveJobSuite::SetUpTestSuite();
    // The object streams' handle type keeps its table bucket once used.
    TQ::YResource<TQ::YIoBuffer> warm(HANDLE_TYPE(0xF0003), new TQ::YIoBuffer(), "warm-up");
  }
  void SetUp() override {
    LiveJobSuite::SetUp();
    context_handle_ = DTB::YEntContext(context_);
    view_.Allocate(context_handle_, 7);
  }
  void TearDown() override {
    // Reverse order of SetUp: the view was allocated on the context, so it goes first, and both go
    // before the base class tears down.
    view_.Release();
    context_handle_ = DTB::YEntContext();
    LiveJobSuite::TearDown();
  }

  _tagGuid Add(const _tagGuid& parent, const char* name, uint32_t classId,
               uint32_t subClassId = 0) {
    _tagDTBOBJECT record{};
    record.classId = classId;
    record.subClassId = subClassId;
    // The record starts zeroed and the last byte is never written, so a name that is too long is
    // cut but stays terminated.
    strncpy(record.name, name, sizeof(record.name) - 1);
    // The catalog lives for the whole suite: a tree may be there already.
    _tagGuid id{};
    const uint32_t status = EntAddObject(view_, &parent, 0, &record, &id);
    // Status 62 means that the name is taken under this parent. It counts as success because
    // callers need only the id, which they use at once as the parent of the next Add.
    EXPECT_TRUE(status == 0 || status == 62) << name << ": " << status;
    return id;
  }
  static DTB::YObjId Network() {
    return DTB::YEntUtil::GetFixedObjectId(DTB::YEntUtil::NETWORK_FIXED_ID);
  }

  // H1 with folder A, H2 with folder B.
  void TwoHosts() {
    // The inner call runs first and its id becomes the parent of the folder.
    Add(Add(Network(), "H1", kHost), "A", kFolder);
    Add(Add(Network(), "H2", kHost), "B", kFolder);
  }

  // The catalog's path of the host with (name, class) components below it,
  // which a restore adds where they are missing.
  DTB::YEntPath Below(const _tagGuid& host,
                      std::initializer_list<std::pair<const char*, uint32_t>> names) {
    // Builds the path in memory only; no component is added to the catalog, so a test can name
    // objects that do not exist yet.
    DTB::YEntPath path(view_, host, 0);
    for (const auto& [name, classId] : names) {
      _tagDTBCOMP component{};
      component.classId = classId;
      strncpy(component.name, name, sizeof(component.name) - 1);
      path += component;
    }
    return path;
  }

  // Reads through the test's own view rather than the job's, so a change shows up here only once
  // it is stored on the job object.
  _tagDTBPRP_BVR_OPTIONS Options(DTB::YEntJob& job) {
    _tagDTBPRP_BVR_OPTIONS options{};
    DTB::YEntUtil::GetProperty(view_, job.GetJobObjectId(), DTBPRP_BVR_OPTIONS, options);
    return options;
  }

  // The phases (command 5) sent since the last Clear, with their task.
  std::vector<std::pair<uint32_t, uint64_t>> Phases() const {
    std::vector<std::pair<uint32_t, uint64_t>> phases;
    // A task control command carries the phase as a word at offset 48 and the task handle as eight
    // bytes from 52. In the tests below a backup sends 34 to initialise, 32 to begin and 33 to
    // end; a restore sends 80 for its selection, 48 to begin and 49 to end.
    for (const SentCommand& sent : ods_->Sent())
      if (sent.id == ODSCMD_TASK_CONTROL) phases.push_back({sent.Word(48), Quad(sent, 52)});
    return phases;
  }
  size_t Count(uint32_t command) const {
    size_t n = 0;
    for (uint32_t id : ods_->Commands()) n += id == command;
    return n;
  }
  // Copies the bytes because a field may start at an offset such as 52, which is not a multiple of
  // eight and so cannot be read through a uint64_t pointer.
  static uint64_t Quad(const SentCommand& sent, size_t offset) {
    uint64_t value = 0;
    memcpy(&value, sent.bytes.data() + offset, sizeof(value));
    return value;
  }
  // The next task allocations answer with these handles.
  void NextTasks(std::initializer_list<uint64_t> handles) {
    // Answers are used up in the order they are scripted, so the first handle goes to the first
    // host that asks for a task.
    for (uint64_t handle : handles) ods_->Script(ODSCMD_TASK_ALLOCATE, {0, BytesOf(handle), -1});
  }

  DTB::YEntContext context_handle_;
  DTB::YEntView view_;
};

TEST_F(YEntJobTest, ABackupJobStartsWithATemporaryJobObjectAndItsOptions) {
  BackupJob job(context_handle_);
  const DTB::YObjId id = job.GetJobObjectId();
  _tagDTBOBJECT record{};
  ASSERT_EQ(EntGetObject(view_, &id, 0, &record), 0u);
  EXPECT_EQ(record.classId, 832u);
  // 0x100 marks the temporary object; a job made by Create under a given name does not carry it.
  EXPECT_EQ(record.flags & 0x100, 0x100u);
  EXPECT_STREQ(record.name, "Temporary");
  _tagGuid jobs{};
  ASSERT_EQ(EntNormalizeObjectIdEx(view_, DTB::YEntJob::JOBS_FIXED_ID, &jobs), 0u);
  EXPECT_EQ(memcmp(&record.parentId, &jobs, sizeof(jobs)), 0);

  uint32_t settings[2] = {};
  // Reads just the first eight bytes of the options as two plain words, so the stored values are
  // checked without relying on the record's field names.
  ASSERT_EQ(EntGetProperty(view_, &id, DTBPRP_BVR_OPTIONS, sizeof(settings), 0, settings), 0u);
  // The default is therefore 0x8B09C: taking away 0x4 and 0x8 leaves 0x8B090.
  EXPECT_EQ(settings[0], 0x8B090u);  // the default with 0x4 and 0x8 cleared
  EXPECT_EQ(settings[1], 0x10040u);
  // The open job view exists from construction on.
  EXPECT_NE(job.GetOpenJobView().GetServerSideView(), 0u);
}

TEST_F(YEntJobTest, ARestoreJobHasNoObjectUntilCreateMakesOneUnderTheParentPath) {
  RestoreJob job(context_handle_);
  // There is no object to open a view on yet, so the call fails with 36 instead of returning an
  // empty view.
  EXPECT_EQ(Thrown([&] { job.GetOpenJobView(); }).GetCcode(), 36u);
  _tagGuid jobs{};
  // Here the parent is the catalog's root, not the fixed jobs object that a temporary job is
  // placed under.
  ASSERT_EQ(EntNormalizeObjectIdEx(view_, DTB_FIXED_ROOT, &jobs), 0u);
  job.Create(TQ::YString(DTB::YEntPath(view_, jobs, 0)), TQ::YString("Nightly"));
  const DTB::YObjId id = job.GetJobObjectId();
  _tagDTBOBJECT record{};
  ASSERT_EQ(EntGetObject(view_, &id, 0, &record), 0u);
  EXPECT_EQ(record.classId, 833u);
  EXPECT_STREQ(record.name, "Nightly");
  EXPECT_EQ(record.flags & 0x100, 0u);
  EXPECT_EQ(memcmp(&record.parentId, &jobs, sizeof(jobs)), 0);
  EXPECT_NE(job.GetOpenJobView().GetServerSideView(), 0u);
  job.EnableAuthoritativeRestore();
  job.DisableDatabaseFinalization();
  // Each call adds its own bit to the same stored word, 0x1000000 and 0x40000 together, so the
  // second call must not wipe out the first.
  EXPECT_EQ(Options(job).advancedOdsOptions, 0x1040000u);
  // The name is taken.
  RestoreJob second(context_handle_);
  EXPECT_EQ(Thrown([&] {
              second.Create(TQ::YString(DTB::YEntPath(view_, jobs, 0)), "Nightly");
            }).GetCcode(),
            62u);
}

TEST_F(YEntJobTest, OptionsAreReadAndWrittenWhole) {
  BackupJob job(context_handle_);
  _tagDTBPRP_BVR_OPTIONS options = Options(job);
  options.jobMode = 0x1C0F;
  // A marker in a part of the record that none of the setters below deals with; it shows whether
  // they write back everything they read.
  options.middle[10] = 0x5A;
  DTB::YEntUtil::PutProperty(view_, job.GetJobObjectId(), DTBPRP_BVR_OPTIONS, options);
  // The setter replaces the mode bits and leaves the low ones: 0x1C0F loses 0x1400, keeps 0x800
  // and the low 0x0F, and becomes 0x080F.
  job.SetJobMode(0x800);
  EXPECT_EQ(Options(job).jobMode, 0x080Fu);

  job.DisableAutoSelection();
  job.DisableNativeDataStreams();
  job.DisableFileSystemSnapshots();
  options = Options(job);
  EXPECT_EQ(options.autoSelectionDisabled, 1u);
  // Two options share this word, 0x400 and 0x1000. Removing 0x400 below must leave the other,
  // 0x1000, in place.
  EXPECT_EQ(options.advancedOdsOptions, 0x1400u);
  EXPECT_EQ(options.middle[10], 0x5A);  // passed back unchanged
  job.RemoveOdsAdvancedOption(0x400);
  EXPECT_EQ(Options(job).advancedOdsOptions, 0x1000u);

  // The never-stored view of the record keeps bit 15 of the stored word.
  const uint32_t before = Options(job).jobMode;
  options = Options(job);
  // Flipping the bit, rather than setting it, makes the written value differ from the stored one
  // whatever that was.
  options.jobMode ^= 0x8000;
  DTB::YEntUtil::PutProperty(view_, job.GetJobObjectId(), 0x40010208, options);
  EXPECT_EQ(Options(job).jobMode & 0x8000, before & 0x8000);
}

TEST_F(YEntJobTest, TheListsKeepOneEntryPerPathAsEachComparesThem) {
  const _tagGuid h = Add(Network(), "H", kHost);
  const _tagGuid data = Add(h, "Data", kFolder);
  BackupJob job(context_handle_);
  job.SelectObject(TQ::YString("%Network%\\H\\Data"));
  job.SelectObject(TQ::YString("%Network%\\H\\Data"));
  // The second selection has the same text as the first and is dropped.
  EXPECT_EQ(job.Selections(), 1u);
  EXPECT_TRUE(job.HasPathBeenSelected(TQ::YString("%Network%\\H\\Data")));
  // The object's own path text, then the object by id: one more entry.
  job.SelectObject(TQ::YString(DTB::YEntPath(job.GetOpenJobView(), data, 0)));
  job.SelectObject(DTB::YObjId(data));
  EXPECT_EQ(job.Selections(), 2u);

  // De-selections compare their texts exactly.
  job.DeSelectObject(TQ::YString("C:\\Data"));
  job.DeSelectObject(TQ::YString("C:\\data"));
  job.DeSelectObject(TQ::YString("C:\\data"));
  // Data and data differ in case and count as two entries; the repeated data is dropped.
  EXPECT_EQ(job.DeSelections(), 2u);
  EXPECT_TRUE(job.HasPathBeenDeSelected(TQ::YString("C:\\data")));
  EXPECT_FALSE(job.HasPathBeenDeSelected(TQ::YString("C:\\DATA")));
}

TEST_F(YEntJobTest, ABackupSelectionUnderAMissingParentThrowsAndAddsNothing) {
  Add(Network(), "H", kHost);
  BackupJob job(context_handle_);
  // The folder none is the missing parent of x. The path is looked up before the list changes, so
  // the throw leaves the list empty.
  const TQ::YError error = Thrown([&] { job.SelectObject(TQ::YString("%Network%\\H\\none\\x")); });
  EXPECT_EQ(error.GetCcode(), 64u);
  EXPECT_EQ(job.Selections(), 0u);
  // The leaf itself is not checked.
  job.SelectObject(TQ::YString("%Network%\\H\\later"));
  EXPECT_EQ(job.Selections(), 1u);
}

TEST_F(YEntJobTest, ARestoreSelectionAddsItsPathInTheOverlayAndAppendsEveryTime) {
  const _tagGuid h = Add(Network(), "H", kHost);
  RestoreJob job(context_handle_);
  // Needed before selecting: the restore job adds missing path components in its open job view,
  // and that view exists only once the job has an object.
  job.CreateTemporary();
  const DTB::YEntPath path = Below(h, {{"New", kFolder}, {"file", kFile}});
  job.SelectObject(path);
  job.SelectObject(path);
  // Unlike a backup job, a restore job does not look for the path in its list, so the same path
  // twice gives two entries.
  EXPECT_EQ(job.Selections(), 2u);

  const DTB::YObjId added = path.GetObjectId(job.GetOpenJobView(), false);
  // Objects that exist only in the open job view get numbers from 0xF0000000 upwards, which sets
  // them apart from the catalog's own.
  EXPECT_GE(added->word[3], 0xF0000000u);
  // The catalog itself has no such object.
  _tagGuid id{};
  // The same path looked up through a plain view ends in 64, so the addition stayed within the
  // job.
  EXPECT_EQ(EntMapPathToObjectIdEx(view_, path, 0, &id), 64u);
}

TEST_F(YEntJobTest, InitializeWritesTheSelectionsAndAllocatesOneInitialisedTaskPerHost) {
  // H2 first, so that the host ids' order is not the selections' order.
  const _tagGuid h2 = Add(Network(), "H2", kHost), h1 = Add(Network(), "H1", kHost);
  Add(h1, "A", kFolder);
  Add(h2, "B", kFolder);
  Add(h1, "C", kFolder);
  BackupJob job(context_handle_);
  // Three selections on two hosts, with H1 named twice and not in a row: tasks go by host, so two
  // are expected and not three.
  for (const char* path : {"%Network%\\H1\\A", "%Network%\\H2\\B", "%Network%\\H1\\C"})
    job.SelectObject(TQ::YString(path));
  // Handles are given out in the order in which the hosts first appear in the selections: 0x11 to
  // H1 and 0x22 to H2, although H2 was added first above.
  NextTasks({0x11, 0x22});
  job.InitializeHostTasks();

  // The hosts' loads ask for scans too; the task commands are what counts.
  std::vector<uint32_t> tasks;
  for (uint32_t id : ods_->Commands())
    if (id != ODSCMD_SCAN) tasks.push_back(id);
  EXPECT_EQ(tasks, (std::vector<uint32_t>{ODSCMD_TASK_ALLOCATE, ODSCMD_TASK_CONTROL,
                                          ODSCMD_TASK_ALLOCATE, ODSCMD_TASK_CONTROL}));
  EXPECT_EQ(Phases(), (std::vector<std::pair<uint32_t, uint64_t>>{{34, 0x11}, {34, 0x22}}));
  // The last allocation stands for both. It carries the job's object id at offset 48, the
  // server-side handle of the open job view at 72 and that view's ticket at 92.
  const SentCommand& allocate = ods_->Last(ODSCMD_TASK_ALLOCATE);
  const DTB::YObjId jobId = job.GetJobObjectId();
  EXPECT_EQ(memcmp(allocate.bytes.data() + 48, &jobId, 16), 0);
  EXPECT_EQ(Quad(allocate, 72), job.GetOpenJobView().GetServerSideView());
  const _tagDTBTKT ticket = job.GetOpenJobView().GetTicket();
  EXPECT_EQ(memcmp(allocate.bytes.data() + 92, &ticket, sizeof(ticket)), 0);

  // The selections are in the open job view.
  std::set<std::string> read;
  DTB::YEntSelectionPointEnum points(job.GetOpenJobView());
  while (points.Enum()) {
    EXPECT_TRUE(points.IsSelected());
    const DTB::YEntPath& path = points.GetPath();
    read.insert(std::string(path.GetHostComponentName().c_str()) + "\\" +
                path.GetLeafComponentName().c_str());
  }
  EXPECT_EQ(read, (std::set<std::string>{"H1\\A", "H2\\B", "H1\\C"}));

  ods_->Clear();
  job.StartHostTasks();
  EXPECT_EQ(Phases(), (std::vector<std::pair<uint32_t, uint64_t>>{{32, 0x11}, {32, 0x22}}));
  // A failed end does not keep the other host from its end.
  ods_->Clear();
  // Only the first end command is answered with status 5. StopHostTasks does not throw for it and
  // goes on to the next host.
  ods_->Script(ODSCMD_TASK_CONTROL, {5, {}, -1});
  job.StopHostTasks();
  const auto stopped = Phases();
  ASSERT_EQ(stopped.size(), 2u);
  // Only the phases are checked, not the handles: ends go by host id, and which of the two hosts
  // has the lower id depends on the tests that ran before.
  EXPECT_EQ(stopped[0].first, 33u);
  EXPECT_EQ(stopped[1].first, 33u);
  EXPECT_EQ(Count(ODSCMD_TASK_RELEASE), 0u);
  // Stopping makes the job forget its tasks, even the one whose end failed, and no release command
  // is sent for them.
  EXPECT_THROW(job.GetOdsTask(DTB::YEntPath(TQ::YString("%Network%\\H1\\A"))), TQ::YError);
}

TEST_F(YEntJobTest, ARestoreJobSendsItsSelectionAndBeginPerHost) {
  const _tagGuid h1 = Add(Network(), "H1", kHost), h2 = Add(Network(), "H2", kHost);
  RestoreJob job(context_handle_);
  job.CreateTemporary();
  job.SelectObject(Below(h1, {{"R", kFolder}}));
  job.SelectObject(Below(h2, {{"S", kFolder}}));
  NextTasks({0x31, 0x32});
  // No InitializeHostTasks is needed first: starting allocates a task for each host that has none.
  job.StartHostTasks();
  EXPECT_EQ(Count(ODSCMD_TASK_ALLOCATE), 2u);
  // A restore finishes one host before it turns to the next, selection then begin. A backup
  // initialises its new hosts first and only then begins them all.
  EXPECT_EQ(Phases(), (std::vector<std::pair<uint32_t, uint64_t>>{
                          {80, 0x31}, {48, 0x31}, {80, 0x32}, {48, 0x32}}));
  ods_->Clear();
  job.StopHostTasks();
  // The end goes in the order of the host ids' object numbers.
  const bool h1First = h1.word[3] < h2.word[3];
  EXPECT_EQ(Phases(), (std::vector<std::pair<uint32_t, uint64_t>>{{49, h1First ? 0x31 : 0x32},
                                                                  {49, h1First ? 0x32 : 0x31}}));
}

TEST_F(YEntJobTest, StartingAgainWithoutInitialiseWritesTheSelectionsAndAllocatesOnlyNewHosts) {
  const _tagGuid h1 = Add(Network(), "H1", kHost), h3 = Add(Network(), "H3", kHost);
  Add(h1, "A", kFolder);
  Add(h3, "D", kFolder);
  BackupJob job(context_handle_);
  job.SelectObject(TQ::YString("%Network%\\H1\\A"));
  NextTasks({0x41});
  job.StartHostTasks();
  EXPECT_EQ(Count(ODSCMD_TASK_ALLOCATE), 1u);
  job.SelectObject(TQ::YString("%Network%\\H3\\D"));
  ods_->Clear();
  NextTasks({0x43});
  // H1 keeps task 0x41 from the first start, so only H3 is allocated and initialised; then begin
  // goes to both, including H1, which had it before.
  job.StartHostTasks();
  EXPECT_EQ(Count(ODSCMD_TASK_ALLOCATE), 1u);  // H3's only
  EXPECT_EQ(Phases(),
            (std::vector<std::pair<uint32_t, uint64_t>>{{34, 0x43}, {32, 0x41}, {32, 0x43}}));
  size_t points = 0;
  DTB::YEntSelectionPointEnum enumerator(job.GetOpenJobView());
  while (enumerator.Enum()) ++points;
  // Both selections are in the view, and the one from the first start was not written a second
  // time.
  EXPECT_EQ(points, 2u);
  job.StopHostTasks();
}

TEST_F(YEntJobTest, FailuresKeepWhatWasDoneBeforeThem) {
  TwoHosts();
  const DTB::YEntPath a(TQ::YString("%Network%\\H1\\A")), b(TQ::YString("%Network%\\H2\\B"));
  {
    // A selection whose leaf is missing fails its write; the one before
    // it is written.
    BackupJob job(context_handle_);
    // Order matters here: the good selection comes first, so it is written before the missing leaf
    // stops the loop. One point therefore remains in the view.
    job.SelectObject(TQ::YString(a));
    job.SelectObject(TQ::YString("%Network%\\H1\\missing"));
    EXPECT_EQ(Thrown([&] { job.InitializeHostTasks(); }).GetCcode(), 64u);
    size_t points = 0;
    DTB::YEntSelectionPointEnum enumerator(job.GetOpenJobView());
    while (enumerator.Enum()) ++points;
    EXPECT_EQ(points, 1u);
    // Selections are written before any task is allocated, so a failed write leaves the object
    // data stream service without an allocation request.
    EXPECT_EQ(Count(ODSCMD_TASK_ALLOCATE), 0u);
  }
  // The second host's allocation fails: the first host keeps its task.
  BackupJob job(context_handle_);
  job.SelectObject(TQ::YString(a));
  job.SelectObject(TQ::YString(b));
  NextTasks({0x61});
  // Queued behind the good answer, so H1 receives 0x61 and H2's request fails with 5.
  ods_->Script(ODSCMD_TASK_ALLOCATE, {5, {}, -1});
  EXPECT_EQ(Thrown([&] { job.InitializeHostTasks(); }).GetCcode(), 5u);
  EXPECT_EQ(job.GetOdsTask(a)->GetHandle(), 0x61u);
  // The failed allocation leaves no half-made entry for H2: asking for its task ends in 64, as for
  // a host that was never selected.
  EXPECT_EQ(Thrown([&] { job.GetOdsTask(b); }).GetCcode(), 64u);
  ods_->Clear();
  job.StopHostTasks();
  // The end goes to H1's task alone, so a job that was only partly initialised can still be
  // stopped.
  EXPECT_EQ(Phases(), (std::vector<std::pair<uint32_t, uint64_t>>{{33, 0x61}}));
  EXPECT_EQ(Thrown([&] { job.GetOdsTask(a); }).GetCcode(), 64u);
}

TEST_F(YEntJobTest, APathOnAHostWithoutATaskThrows64) {
  TwoHosts();
  BackupJob job(context_handle_);
  job.SelectObject(TQ::YString("%Network%\\H1\\A"));
  job.InitializeHostTasks();
  EXPECT_NE(job.GetOdsTask(DTB::YEntPath(TQ::YString("%Network%\\H1\\A"))), nullptr);
  // H2 and B are in the catalog, so this 64 comes from the missing task and not from a path that
  // cannot be found.
  const TQ::YError error =
      Thrown([&] { job.GetOdsTask(DTB::YEntPath(TQ::YString("%Network%\\H2\\B"))); });
  EXPECT_EQ(error.GetCcode(), 64u);
  EXPECT_EQ(std::string(error.GetInfo().GetString()), "Ods task not found");
  EXPECT_EQ(Thrown([&] {
              job.SetObjectXml(DTB::YEntPath(TQ::YString("%Network%\\H2\\B")), "<a/>");
            }).GetCcode(),
            64u);
  // The task is looked up before anything is sent, so a path on a host without one never reaches
  // the volume agent.
  EXPECT_TRUE(agent_->Commands().empty());
}

TEST_F(YEntJobTest, AnObjectStreamsHandleLeadsToTheTaskOfItsHost) {
  TwoHosts();
  BackupJob job(context_handle_);
  const DTB::YEntPath a(TQ::YString("%Network%\\H1\\A")), b(TQ::YString("%Network%\\H2\\B"));
  job.SelectObject(TQ::YString(a));
  NextTasks({0x11});
  job.InitializeHostTasks();
  // Streams as the service would hold them: one on H1, one on H2, which
  // has no task in this job.
  auto streamOf = [&](const DTB::YEntPath& path) {
    auto* stream = new ODS::YEntOdsObject;
    // Both streams are given H1's connection and task handle 0x11 and differ only in the host's
    // object id. Since the second one finds no task below, it must be the host id that decides.
    stream->Allocate(job.GetConnection(a), job.GetHostObjectId(path), 0x11);
    return std::make_unique<TQ::YResource<ODS::YEntOdsObject>>(HANDLE_TYPE(0xF0003), stream,
                                                               "test object stream");
  };
  // Both resources stay alive to the end of the test; their handles can be looked up only as long
  // as they exist.
  const auto onH1 = streamOf(a), onH2 = streamOf(b);
  EXPECT_EQ(job.GetHostTask(onH1->GetResourceValue()), job.GetOdsTask(a));

  const TQ::YError noTask = Thrown([&] { job.GetHostTask(onH2->GetResourceValue()); });
  EXPECT_EQ(noTask.GetCcode(), 64u);
  EXPECT_EQ(noTask.GetMessageMask(), SUP_EXC);
  EXPECT_STREQ(noTask.GetFunction(), "DTB::YEntJob::GetHostTask");
  // A handle of that type to something else, and no handle at all.
  TQ::YResource<TQ::YIoBuffer> other(HANDLE_TYPE(0xF0003), new TQ::YIoBuffer(), "not a stream");
  // The handle has the right type number but leads to an I/O buffer, so the class of the object
  // behind it is checked as well, and 36 is the result.
  EXPECT_EQ(ThrownCode([&] { job.GetHostTask(other.GetResourceValue()); }), 36u);
  // The upper part holds the type 0xF0003 and the low 32 bits hold 0x99, a handle nothing here has
  // registered. The test asks only for a non-zero code, not for a certain one.
  const TQ::YError unknown = Thrown([&] { job.GetHostTask(0xF000300000099ull); });
  EXPECT_NE(unknown.GetCcode(), 0u);
  EXPECT_EQ(unknown.GetMessageMask(), SUP_EXC);
}

TEST_F(YEntJobTest, SetObjectXmlSendsCommand20WithTheTaskThePathAndTheXml) {
  const _tagGuid h1 = Add(Network(), "H1", kHost);
  Add(h1, "A", kFolder);
  BackupJob job(context_handle_);
  job.SelectObject(TQ::YString("%Network%\\H1\\A"));
  NextTasks({0x51});
  job.InitializeHostTasks();

  const DTB::YEntPath path(TQ::YString("%Network%\\H1\\A"));
  const std::string xml = "<object name=\"A\"/>";
  job.SetObjectXml(path, TQ::YString(xml.c_str()));
  const SentCommand& sent = agent_->Last(VAMCMD_BACKUP_SET_OBJECT_XML);
  // The XML starts at offset 4153 and ends with a zero byte, so its 18 characters make a command
  // of 4153 + 18 + 1 = 4172 bytes.
  ASSERT_EQ(sent.bytes.size(), 4154u + xml.size());
  EXPECT_EQ(Quad(sent, 48), 0x51u);
  const _tagDTBPATH_HDR* record = path;
  // Compares only as many bytes as the path itself takes up; what lies between its end and the XML
  // is not checked.
  EXPECT_EQ(memcmp(sent.bytes.data() + 56, record, EntGetPathLength(record)), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent.bytes.data()) + 4153), xml);
  EXPECT_EQ(sent.bytes.back(), 0);

  job.SetObjectXml(path, TQ::YString(""));
  // With no XML text the terminating zero is still sent, so the command never gets shorter than
  // 4154 bytes.
  EXPECT_EQ(agent_->Last(VAMCMD_BACKUP_SET_OBJECT_XML).bytes.size(), 4154u);
  // The agent's refusal comes back.
  agent_->Script(VAMCMD_BACKUP_SET_OBJECT_XML, {36, {}, -1});
  EXPECT_EQ(Thrown([&] { job.SetObjectXml(path, TQ::YString(xml.c_str())); }).GetCcode(), 36u);
  job.StopHostTasks();
}

TEST_F(YEntJobTest, TheJobEnumeratorVisitsOnlyWhatTheJobSelects) {
  const _tagGuid h = Add(Network(), "H", kHost);
  const _tagGuid a = Add(h, "A", kFolder);
  const _tagGuid f = Add(a, "F", kFolder), g = Add(a, "G", kFolder);
  Add(f, "x", kFile);
  Add(f, "y", kFile);
  Add(g, "z", kFile);
  const _tagGuid h2 = Add(Network(), "V2", kHost);
  const _tagGuid container = Add(h2, "Agent", 1814, 5);
  Add(container, "w", 1815);
  BackupJob job(context_handle_);
  job.SelectObject(TQ::YString("%Network%\\H\\A\\F"));
  job.SelectObject(TQ::YString("%Network%\\V2\\Agent\\w"));
  // Writes the selections to the open job view without allocating any task, which is all the
  // enumerator needs.
  job.ApplySelections();

  std::vector<std::string> visited;
  DTB::YEntJobEnum walk(job);
  while (walk.Enum()) visited.push_back(walk.GetObject().GetName().c_str());
  // H and A appear because they lead to F, and x and y because they lie below it; G and its z are
  // left out. Folders come before their children, but the container of class 1814 comes after its
  // child w.
  EXPECT_EQ(visited, (std::vector<std::string>{"H", "A", "F", "x", "y", "V2", "w", "Agent"}));
}

}  // namespace
