// The requests of every call as the service receives them, and the calls'
// out-parameters on failure.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "dtb/client/context.h"
#include "dtb/client/view.h"
#include "ods/client/buffer_calls.h"
#include "ods/client/object_calls.h"
#include "ods/client/scan_calls.h"
#include "ods/client/task_calls.h"
#include "ods/test/support/ods_path.h"
#include "ods/test/support/ods_suite.h"
#include "sup/core/handle_table.h"

namespace {

// Each handle has eight different bytes, and the three share none, so a field that is shifted, cut
// to 32 bits or filled from the wrong argument cannot compare equal.
constexpr uint64_t kTask = 0x0102030405060708ull;
constexpr uint64_t kObject = 0x1112131415161718ull;
constexpr uint64_t kScan = 0x2122232425262728ull;

// Reads a u64 at a byte offset through memcpy, because offsets such as 52 and 60 are not aligned
// to 8. When the eight bytes do not fit in the packet the result is 0, so an expected 0 means
// something only beside a check of the packet's length.
uint64_t Quad(const SentCommand& sent, size_t offset) {
  uint64_t value = 0;
  if (offset + sizeof(value) <= sent.bytes.size())
    memcpy(&value, sent.bytes.data() + offset, sizeof(value));
  return value;
}

// One expected number in a packet. The value is held as 64 bits for both widths, and quad chooses
// how many bytes are read at the offset.
struct Field {
  size_t offset;
  uint64_t value;
  bool quad;  // u64, else u32
};

// One call and what it must send and return. The call receives the connection and binds its other
// arguments itself. The path is borrowed, so the vector it points to has to outlive the row; a
// null path means that no path is compared.
struct PacketRow {
  const char* name;
  std::function<uint32_t(uint64_t)> call;
  uint32_t status;
  uint32_t command;
  uint32_t length;
  std::vector<Field> fields;
  const std::vector<uint8_t>* path = nullptr;  // expected whole at pathAt
  size_t pathAt = 0;
};

// Adds view handles and a fixed ticket to the suite. The views are made directly in the handle
// table, so a test chooses the server-side view that a call should find behind the client handle.
class OdsPacketsTest : public OdsSuite {
 protected:
  // The first view handle grows the handle table for good.
  static void SetUpTestSuite() {
    OdsSuite::SetUpTestSuite();
    // One view is made and released here so that the table's growth falls before the first test
    // and not inside one.
    ReleaseView(MakeView(0));
  }

  // A client view whose server-side view is serverView, without a context.
  static uint64_t MakeView(uint64_t serverView) {
    uint64_t view = 0;
    _tagENTVIEW* record = nullptr;
    EXPECT_EQ(SvcAllocateResource(DTB_HANDLE_VIEW, sizeof(_tagENTVIEW), "Dtb: Client View", &view,
                                  reinterpret_cast<void**>(&record)),
              0u);
    // The record is filled in before the handle is marked ready, so a call that pins the view
    // finds serverView already set.
    record->serverView = serverView;
    SvcSetResourceReady(DTB_HANDLE_VIEW, view);
    return view;
  }

  static void ReleaseView(uint64_t view) {
    _tagENTVIEW* record = nullptr;
    // The handle is taken out of the ready state before it is released, the reverse of MakeView.
    // If that fails, the assertion leaves this function and the release is not tried.
    ASSERT_EQ(SvcSetResourceNotReady(DTB_HANDLE_VIEW, view, reinterpret_cast<void**>(&record)), 0u);
    EXPECT_EQ(SvcReleaseResource(DTB_HANDLE_VIEW, view), 0u);
  }

  // Two u64 and two u32, 24 bytes in all, each with its own byte pattern, so a whole-ticket memcmp
  // also notices swapped members.
  static _tagDTBTKT Ticket() {
    _tagDTBTKT ticket{0xA1A2A3A4A5A6A7A8ull, 0xB1B2B3B4B5B6B7B8ull, 0xC1C2C3C4, 0xD1D2D3D4};
    return ticket;
  }
};

// Runs a table of calls over one connection. For each row it checks the result, that exactly one
// command went out, the packet's length, the service id and the listed fields.
TEST_F(OdsPacketsTest, EachCallSendsItsCommandWithItsLengthAndFields) {
  const std::vector<uint8_t> path = OdsTestPath("C:");
  const uint32_t pathLength = static_cast<uint32_t>(path.size());
  _tagSYSIO* block = nullptr;
  ASSERT_EQ(SvcAllocateIOBuffer(0, 0, &block), 0u);
  using Phase = uint32_t (*)(uint64_t, uint64_t);
  // Turns a phase function of (connection, task) into the one-argument form that a row holds, with
  // the task fixed to kTask.
  auto phase = [](Phase call) { return [call](uint64_t c) { return call(c, kTask); }; };
  // The phase calls share command 5 and differ in the number at 48. The task follows at 52, so the
  // packet ends at 52 + 8 = 60.
  auto phaseFields = [](uint32_t number) {
    return std::vector<Field>{{48, number, false}, {52, kTask, true}};
  };
  // Requests of command 2 keep their sub-request at 48, the object at 52 and the task at 60. Their
  // fixed part is 88 bytes long, which is why the path of "open object" starts at 88 and adds its
  // own size to the length.
  const std::vector<PacketRow> rows = {
      {"close",
       [](uint64_t c) { return EntOdsCloseObject(c, kObject, 0x40); },
       0,
       2,
       89,
       {{48, 3, false}, {52, kObject, true}, {60, 0, true}, {72, 0x40, false}}},
      {"read",
       [&](uint64_t c) { return EntOdsReadBuffer(c, kObject, &block); },
       0,
       3,
       121,
       {{48, kObject, true}, {56, 0, true}, {64, 0, true}, {72, 0, true}, {80, 0, true}}},
      {"release task",
       [](uint64_t c) { return EntOdsReleaseTask(c, kTask, 9); },
       0,
       7,
       60,
       {{48, kTask, true}, {56, 9, false}}},
      {"run backup task",
       [](uint64_t c) { return EntOdsRunBackupTask(c, kTask, 4); },
       3,
       8,
       60,
       {{48, kTask, true}, {56, 4, false}}},
      {"dummy release",
       [](uint64_t c) { return EntOdsReleaseDummyTask(c, kTask); },
       0,
       10,
       56,
       {{48, kTask, true}}},
      {"snap begin", phase(EntOdsSnapBegin), 0, 5, 60, phaseFields(16)},
      {"snap end", phase(EntOdsSnapEnd), 0, 5, 60, phaseFields(17)},
      {"backup begin", phase(EntOdsBackupBegin), 0, 5, 60, phaseFields(32)},
      {"backup end", phase(EntOdsBackupEnd), 0, 5, 60, phaseFields(33)},
      {"backup initialize", phase(EntOdsBackupInitialize), 0, 5, 60, phaseFields(34)},
      {"restore begin", phase(EntOdsRestoreBegin), 0, 5, 60, phaseFields(48)},
      {"restore end", phase(EntOdsRestoreEnd), 0, 5, 60, phaseFields(49)},
      {"verify begin", phase(EntOdsVerifyBegin), 0, 5, 60, phaseFields(64)},
      {"verify end", phase(EntOdsVerifyEnd), 0, 5, 60, phaseFields(65)},
      {"restore selection", phase(EntOdsRestoreSelection), 0, 5, 60, phaseFields(80)},
      {"release object",
       [](uint64_t c) { return EntOdsReleaseObject(c, kObject); },
       0,
       2,
       88,
       {{48, 4, false}, {52, kObject, true}, {60, 0, true}, {72, 0, false}}},
      {"open object",
       [&](uint64_t c) { return EntOdsOpenObject(c, kObject, 3, 0x21, 1, 0x99, OdsPathOf(path)); },
       0,
       2,
       88 + pathLength,
       {{48, 2, false},
        {52, kObject, true},
        {60, 0, true},
        {68, 3, false},
        {72, 0x21, false},
        {76, 1, false},
        {84, 0x99, false}},
       &path,
       88},
      {"release scan",
       [](uint64_t c) { return EntOdsReleaseScan(c, kScan); },
       0,
       1,
       72,
       {{48, 5, false}, {60, kScan, true}, {68, 0, false}}},
  };
  for (const PacketRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Forgets the previous row's packets; otherwise the list of commands below would hold more
    // than this row's one.
    ods_->Clear();
    EXPECT_EQ(row.call(connection_), row.status);
    // This has to stop the test on a mismatch, because the next line takes the last packet of that
    // command.
    ASSERT_EQ(ods_->Commands(), std::vector<uint32_t>{row.command});
    const SentCommand& sent = ods_->Last(row.command);
    EXPECT_EQ(sent.bytes.size(), row.length);
    EXPECT_EQ(sent.As<_tagSYSCMD_HDR>()->serviceId, ODS_SERVICE_ID);
    for (const Field& field : row.fields) {
      SCOPED_TRACE(field.offset);
      EXPECT_EQ(field.quad ? Quad(sent, field.offset) : sent.Word(field.offset), field.value);
    }
    // The size is tested again because the length check above does not stop the test, and memcmp
    // must not run past a shorter packet.
    if (row.path && sent.bytes.size() == row.pathAt + row.path->size())
      EXPECT_EQ(memcmp(sent.bytes.data() + row.pathAt, row.path->data(), row.path->size()), 0);
  }
  // The read row passes the address of this variable, so what is released is whatever block it
  // holds after the calls.
  SvcReleaseIOBuffer(block);
}

// The fields follow each other without gaps: job at 48, three u64 at 64, 72 and 80, a u32 at 88
// and the ticket at 92, which gives 92 + 24 = 116 bytes.
TEST_F(OdsPacketsTest, AllocateTaskSendsTheJobViewAndTicketAndGivesTheHandle) {
  const _tagGuid job{4098, 7, 8, 9};
  const _tagDTBTKT ticket = Ticket();
  uint64_t task = 0;
  ASSERT_EQ(EntOdsAllocateTask(connection_, &job, 0x31, 0x4142434445464748ull, 0x51, 0x61, &ticket,
                               &task),
            0u);
  EXPECT_EQ(task, ScriptedOds::kTaskHandle);
  const SentCommand& sent = ods_->Last(6);
  // Stops on a wrong length so that the comparisons below stay inside the packet.
  ASSERT_EQ(sent.bytes.size(), 116u);
  EXPECT_EQ(memcmp(sent.bytes.data() + 48, &job, sizeof(job)), 0);
  EXPECT_EQ(Quad(sent, 64), 0x31u);
  EXPECT_EQ(Quad(sent, 72), 0x4142434445464748ull);
  EXPECT_EQ(Quad(sent, 80), 0x51u);
  EXPECT_EQ(sent.Word(88), 0x61u);
  EXPECT_EQ(memcmp(sent.bytes.data() + 92, &ticket, sizeof(ticket)), 0);
}

TEST_F(OdsPacketsTest, DummyAllocateSendsTheTicketAndTheServerView) {
  const uint64_t view = MakeView(0x7172737475767778ull);
  const _tagDTBTKT ticket = Ticket();
  uint64_t task = 0;
  ASSERT_EQ(EntOdsAllocateDummyTask(connection_, view, &ticket, &task), 0u);
  EXPECT_EQ(task, ScriptedOds::kTaskHandle);
  const SentCommand& sent = ods_->Last(9);
  ASSERT_EQ(sent.bytes.size(), 80u);
  EXPECT_EQ(memcmp(sent.bytes.data() + 48, &ticket, sizeof(ticket)), 0);
  // The call was given the client handle, but the packet must carry the serverView stored in that
  // handle's record.
  EXPECT_EQ(Quad(sent, 72), 0x7172737475767778ull);
  ReleaseView(view);

  // A view that cannot be pinned sends nothing.
  ods_->Clear();
  // The view has just been released, so its old handle value serves as one that cannot be pinned.
  EXPECT_NE(EntOdsAllocateDummyTask(connection_, view, &ticket, &task), 0u);
  EXPECT_TRUE(ods_->Commands().empty());
}

// Both requests use sub-request 1 but place the task differently: at 52 for a scan and at 60 for
// an object. The handle field, at 60 and 52 respectively, is 0 because no handle exists yet.
TEST_F(OdsPacketsTest, AllocateScanAndObjectSendTheTaskAndGiveTheirHandles) {
  uint64_t scan = 0;
  ASSERT_EQ(EntOdsAllocateScan(connection_, kTask, &scan), 0u);
  EXPECT_EQ(scan, ScriptedOds::kScanHandle);
  const SentCommand& sentScan = ods_->Last(1);
  EXPECT_EQ(sentScan.bytes.size(), 72u);
  EXPECT_EQ(sentScan.Word(48), 1u);
  EXPECT_EQ(Quad(sentScan, 52), kTask);
  EXPECT_EQ(Quad(sentScan, 60), 0u);
  EXPECT_EQ(sentScan.Word(68), 0u);

  uint64_t object = 0;
  ASSERT_EQ(EntOdsAllocateObject(connection_, kTask, &object), 0u);
  EXPECT_EQ(object, ScriptedOds::kObjectHandle);
  const SentCommand& sentObject = ods_->Last(2);
  EXPECT_EQ(sentObject.bytes.size(), 88u);
  EXPECT_EQ(sentObject.Word(48), 1u);
  EXPECT_EQ(Quad(sentObject, 52), 0u);
  EXPECT_EQ(Quad(sentObject, 60), kTask);
}

// A failing status, or a reply too short for the handle, leaves the
// out-parameter as it was.
TEST_F(OdsPacketsTest, FailedAllocationsLeaveTheirOutParameters) {
  const uint64_t view = MakeView(1);
  const _tagGuid job{4098, 1, 2, 3};
  const _tagDTBTKT ticket = Ticket();
  struct Row {
    const char* name;
    uint32_t command;
    std::function<uint32_t(uint64_t, uint64_t*)> call;
  };
  const std::vector<Row> rows = {
      {"task", 6,
       [&](uint64_t c, uint64_t* out) {
         return EntOdsAllocateTask(c, &job, 0, 0, 0, 0, &ticket, out);
       }},
      {"dummy task", 9,
       [&](uint64_t c, uint64_t* out) { return EntOdsAllocateDummyTask(c, view, &ticket, out); }},
      {"scan", 1, [](uint64_t c, uint64_t* out) { return EntOdsAllocateScan(c, kTask, out); }},
      {"object", 2, [](uint64_t c, uint64_t* out) { return EntOdsAllocateObject(c, kTask, out); }},
  };
  struct Failure {
    ScriptedReply reply;
    uint32_t status;
  };
  // The first reply carries a full handle, 5, beside status 1234, so storing the handle without
  // looking at the status would show. The second succeeds with no payload and must give 36.
  const std::vector<Failure> failures = {{{1234, BytesOf(uint64_t{5}), -1}, 1234},
                                         {{0, {}, -1}, 36}};
  for (const Row& row : rows) {
    for (const Failure& failure : failures) {
      SCOPED_TRACE(std::string(row.name) + " status " + std::to_string(failure.reply.status));
      ods_->Clear();
      ods_->Script(row.command, failure.reply);
      // A pattern that neither reply contains, so any write to the out-parameter is noticed.
      uint64_t out = 0x5A5A5A5A5A5A5A5Aull;
      EXPECT_EQ(row.call(connection_, &out), failure.status);
      EXPECT_EQ(out, 0x5A5A5A5A5A5A5A5Aull);
    }
  }
  ReleaseView(view);
}

// Connection 0 is tried on a call without an out-parameter and on one with it; the latter must
// leave the 7 in place.
TEST_F(OdsPacketsTest, AMissingConnectionGives43AndSendsNothing) {
  uint64_t task = 7;
  EXPECT_EQ(EntOdsBackupBegin(0, kTask), 43u);
  EXPECT_EQ(EntOdsAllocateScan(0, kTask, &task), 43u);
  EXPECT_EQ(task, 7u);
  EXPECT_TRUE(ods_->Commands().empty());
}

}  // namespace
