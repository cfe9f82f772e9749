// Scans over class drivers of the test's own, and the lookups of class
// drivers over the scripted catalog.
#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "dtb/client/object_calls.h"
#include "dtb/client/path.h"
#include "ods/service/test/support/ods_service_suite.h"
#include "sup++/thread/y_event.h"
#include "sup/core/variant_qword.h"
#include "sup/thread/events.h"

namespace {

// Sends scan commands as raw packets and checks the replies against what scripted FakeDrivers
// listed. A scan is allocated, started with a path, continued while the status is 0, and released;
// status 2 comes with the last entries. StartHeldInItsRead stops a driver in the middle of a read,
// so that other commands or a lost connection meet a scan at work. The last tests call the class
// lookups, the configuration page update and the exclusion functions directly, without a scan
// packet.
class ScansTest : public OdsServiceSuite {
 protected:
  // The sub-request lies at 48 and the eight-byte task handle at 52, which makes 60 bytes. The
  // tests pass task 0 when the scan belongs to no task of theirs. The handle is taken from the
  // reply whatever the status, so check the status before using it.
  static uint32_t Allocate(uint64_t conn, uint64_t task, uint64_t* scan) {
    std::vector<uint8_t> reply;
    uint32_t status = Send(
        conn, ODSCMD_SCAN, 60,
        [&](uint8_t* at) {
          Put(at, 48, ODS_SCAN_ALLOCATE);
          Put(at, 52, task);
        },
        &reply);
    *scan = Get<uint64_t>(reply, 48);
    return status;
  }
  // The path follows the fixed part directly and the packet length grows with it, so header and
  // length agree here. The test of bad requests builds its own packets for that reason.
  static uint32_t Start(uint64_t conn, uint64_t scan, const std::vector<uint8_t>& path,
                        std::vector<uint8_t>* reply) {
    return Send(
        conn, ODSCMD_SCAN, ODS_SCAN_LENGTH + static_cast<uint32_t>(path.size()),
        [&](uint8_t* at) {
          Put(at, 48, ODS_SCAN_FIRST);
          Put(at, 60, scan);
          Put(at, 68, uint32_t{0x400});
          memcpy(at + ODS_SCAN_LENGTH, path.data(), path.size());
        },
        reply);
  }
  // Serves the sub-requests that need nothing but the scan: the handle at 60 takes eight bytes,
  // hence 68. The reply may be left out where only the status matters.
  static uint32_t Simple(uint64_t conn, uint32_t subRequest, uint64_t scan,
                         std::vector<uint8_t>* reply = nullptr) {
    return Send(
        conn, ODSCMD_SCAN, 68,
        [&](uint8_t* at) {
          Put(at, 48, subRequest);
          Put(at, 60, scan);
        },
        reply);
  }
  // Starts the scan on a thread of its own and returns once the driver
  // holds its first read; status gets the start's result at the end.
  static std::thread StartHeldInItsRead(FakeDriver& driver, uint64_t conn, uint64_t scan,
                                        uint32_t* status) {
    // The hold must be set before the thread starts, or the read could run through before anyone
    // stops it.
    driver.Hold(IOCMD_ODS_SCAN_READ);
    // The thread writes through status and uses the driver by reference, so both must outlive it,
    // and status may be read only after the join.
    std::thread reader([&driver, conn, scan, status] {
      std::vector<uint8_t> reply;
      *status = Start(conn, scan, PathOf({1538}), &reply);
    });
    // On return the driver's open is done and its first read is under way. The caller has to call
    // Unhold before it joins, or the thread never ends.
    driver.WaitUntilHeld();
    return reader;
  }
  // The names of a reply's entries, checking that they lie back to back.
  static std::vector<std::string> Names(const std::vector<uint8_t>& reply) {
    std::vector<std::string> names;
    const uint32_t count = Get<uint32_t>(reply, 56);
    size_t at = 60;
    // The size check keeps a wrong count from leading the walk past the reply; the two checks
    // after the loop then report it.
    for (uint32_t i = 0; i < count && at + DTB_OBJECT_FIXED_LENGTH < reply.size(); ++i) {
      const char* name = reinterpret_cast<const char*>(reply.data() + at + DTB_OBJECT_FIXED_LENGTH);
      names.emplace_back(name);
      // Fixed part, name and its null, rounded up to a multiple of four. A name of 255 characters
      // gives 224 + 256 = 480 with nothing to pad; one of 9 gives 234, padded to 236.
      at += (DTB_OBJECT_FIXED_LENGTH + names.back().size() + 1 + 3) / 4 * 4;
    }
    // The walk must end exactly at the reply's end, so neither a gap nor trailing bytes go
    // unnoticed.
    EXPECT_EQ(at, reply.size());
    EXPECT_EQ(names.size(), count);
    return names;
  }
};

// 480-byte entries: 2184 fill 1048320 bytes; the next would reach the limit.
TEST_F(ScansTest, EntriesThatDoNotFitOpenTheNextReply) {
  FakeDriver driver({1538});
  driver.List(2500, 255);
  uint64_t scan = 0;
  ASSERT_EQ(Allocate(conn_, 0, &scan), 0u);
  std::vector<uint8_t> reply;
  // Status 0 with a full reply means that more entries wait for ODS_SCAN_NEXT.
  ASSERT_EQ(Start(conn_, scan, PathOf({1027, 1538}), &reply), 0u);
  EXPECT_EQ(Get<uint64_t>(reply, 48), scan);
  EXPECT_EQ(reply.size(), 60u + 2184 * 480);
  auto names = Names(reply);
  ASSERT_EQ(names.size(), 2184u);
  // A name starts with the low 16 bits of the driver's handle, then a dash and the entry's number,
  // counted from 0.
  EXPECT_EQ(names[2183].substr(0, names[2183].find('-')), std::to_string(driver.handle() & 0xFFFF));
  EXPECT_EQ(Simple(conn_, ODS_SCAN_NEXT, scan, &reply), 2u);
  names = Names(reply);
  ASSERT_EQ(names.size(), 316u);
  // Entry 2184 did not fit the first reply, which ended with 2183, and must open this one: nothing
  // lost, nothing sent twice. The rest is 2500 - 2184 = 316.
  EXPECT_EQ(names[0].substr(names[0].find('-'), 6), "-2184x");
  EXPECT_EQ(Simple(conn_, ODS_SCAN_RELEASE, scan, &reply), 0u);
  EXPECT_EQ(Get<uint64_t>(reply, 48), 0u);
  // Opcodes leaves out the scan reads; Calls has them.
  EXPECT_EQ(driver.Opcodes(1538),
            (std::vector<uint32_t>{IOCMD_ODS_SCAN_OPEN, IOCMD_ODS_SCAN_CLOSE}));
}

TEST_F(ScansTest, EntriesAreRoundedUpToFourBytes) {
  FakeDriver driver({1538});
  driver.List(3, 9);  // 224 + 10 bytes each
  uint64_t scan = 0;
  ASSERT_EQ(Allocate(conn_, 0, &scan), 0u);
  std::vector<uint8_t> reply;
  EXPECT_EQ(Start(conn_, scan, PathOf({1538}), &reply), 2u);
  // 60 + 3 * 236 is 768 bytes; entries without padding would give 762.
  EXPECT_EQ(reply.size(), 60u + 3 * 236);
  EXPECT_EQ(Names(reply).size(), 3u);
  EXPECT_EQ(Simple(conn_, ODS_SCAN_RELEASE, scan), 0u);
}

// Every volume agent instance in turn, each opened with a zeroed area; a
// second start restarts the listing.
TEST_F(ScansTest, ANodePathListsEveryVolumeAgentInTurn) {
  FakeDriver first({}), second({});
  first.List(2, 8);
  second.List(3, 8);
  uint64_t scan = 0;
  ASSERT_EQ(Allocate(conn_, 0, &scan), 0u);
  // Both rounds use one scan handle with no release between them. Five names again in the second
  // round show that it began afresh and kept nothing of the first.
  for (int round = 0; round < 2; ++round) {
    std::vector<uint8_t> reply;
    EXPECT_EQ(Start(conn_, scan, PathOf({1027}), &reply), 2u);
    const auto names = Names(reply);
    ASSERT_EQ(names.size(), 5u);
    const std::string a = std::to_string(first.handle() & 0xFFFF);
    const std::string b = std::to_string(second.handle() & 0xFFFF);
    // The instances are listed in the order of their handles, which need not be the order in which
    // the drivers were made.
    const bool firstFirst = first.handle() < second.handle();
    EXPECT_EQ(names[0].substr(0, names[0].find('-')), firstFirst ? a : b);
    EXPECT_EQ(names[4].substr(0, names[4].find('-')), firstFirst ? b : a);
  }
  for (const FakeDriver* driver : {&first, &second}) {
    uint32_t opens = 0;
    for (const auto& call : driver->Calls()) {
      if (call.opcode != IOCMD_ODS_SCAN_OPEN) continue;
      ++opens;
      EXPECT_TRUE(call.zeroArea);
      EXPECT_EQ(call.classId, 1027u);
    }
    // One open for each round.
    EXPECT_EQ(opens, 2u);
  }
  EXPECT_EQ(Simple(conn_, ODS_SCAN_RELEASE, scan), 0u);
}

TEST_F(ScansTest, ADriverFailureEndsTheScanWithTheEntriesSoFar) {
  FakeDriver driver({1538});
  driver.List(5, 8);
  driver.Fail(IOCMD_ODS_SCAN_READ, 1538, 21);
  uint64_t scan = 0;
  ASSERT_EQ(Allocate(conn_, 0, &scan), 0u);
  std::vector<uint8_t> reply;
  EXPECT_EQ(Start(conn_, scan, PathOf({1538}), &reply), 21u);
  // The entry read before the failure is still delivered, together with the driver's own status.
  EXPECT_EQ(Names(reply).size(), 1u);
  // No driver for the class.
  EXPECT_EQ(Start(conn_, scan, PathOf({1539}), &reply), 3000u);
  EXPECT_EQ(Get<uint32_t>(reply, 56), 0u);
  EXPECT_EQ(Simple(conn_, 9, scan), 3u);
  EXPECT_EQ(Simple(conn_, ODS_SCAN_RELEASE, scan), 0u);
}

TEST_F(ScansTest, BadRequestsAnswer36BeforeAnythingIsCopied) {
  uint64_t scan = 0;
  ASSERT_EQ(Allocate(conn_, 0, &scan), 0u);
  const struct {
    // The first two values go into the path header at 72; length is the size of the packet really
    // sent. In the first case the packet ends with the header, and 0xFFFFFFF0 + 80 would wrap to
    // 64 in 32 bits and seem to fit.
    uint32_t dataLength, count, length;
  } cases[] = {
      {0xFFFFFFF0u, 1, 80},  // a header that claims more than the packet
      {4100, 1, 72 + 4108},  // a path past 4096 bytes
      {16, 9, 72 + 24},      // more components than the data holds
  };
  for (const auto& one : cases) {
    EXPECT_EQ(Send(conn_, ODSCMD_SCAN, one.length,
                   [&](uint8_t* at) {
                     Put(at, 48, ODS_SCAN_FIRST);
                     Put(at, 60, scan);
                     Put(at, 72, _tagDTBPATH_HDR{one.dataLength, one.count});
                   }),
              36u)
        << one.dataLength;
  }
  // The sub-request takes the bytes 48 to 51, so a packet needs at least 52 before it can be read.
  for (uint32_t length : {48u, 51u})
    EXPECT_EQ(Send(conn_, ODSCMD_SCAN, length, [](uint8_t*) {}), 36u) << length;
  // An allocate needs 60 bytes; 56 cut the task handle in half.
  EXPECT_EQ(Send(conn_, ODSCMD_SCAN, 56, [](uint8_t* at) { Put(at, 48, ODS_SCAN_ALLOCATE); }), 36u);
  // The refused requests did the scan no harm: it can still be released.
  EXPECT_EQ(Simple(conn_, ODS_SCAN_RELEASE, scan), 0u);
}

TEST_F(ScansTest, ALostConnectionReleasesItsScansWithACloseAndRelease36ForOthers) {
  FakeDriver driver({1538});
  driver.List(2500, 255);
  uint64_t other = 0, scan = 0;
  ASSERT_EQ(SvcAllocateLocalInstanceConnection(&other), 0u);
  ASSERT_EQ(Allocate(other, 0, &scan), 0u);
  std::vector<uint8_t> reply;
  // Status 0 means the listing is not finished, so the driver's scan is still open when the
  // connection goes, and the close below comes from the loss.
  ASSERT_EQ(Start(other, scan, PathOf({1538}), &reply), 0u);
  RaiseConnectionGone(other);
  EXPECT_EQ(driver.Opcodes(1538),
            (std::vector<uint32_t>{IOCMD_ODS_SCAN_OPEN, IOCMD_ODS_SCAN_CLOSE}));
  EXPECT_EQ(CountOf(ODS_SCAN_HANDLE_TYPE), 0u);
  EXPECT_EQ(SvcReleaseConnection(other), 0u);
}

// The release of a lost connection that comes while a read runs on another
// thread leaves the driver's scan to that read: it is closed once, after
// the read, and the loop stops there.
TEST_F(ScansTest, ALostConnectionsReleaseDuringAReadClosesOnceAfterIt) {
  FakeDriver driver({1538});
  driver.List(2500, 255);
  uint64_t other = 0, scan = 0;
  ASSERT_EQ(SvcAllocateLocalInstanceConnection(&other), 0u);
  ASSERT_EQ(Allocate(other, 0, &scan), 0u);
  uint32_t started = 0;
  std::thread reader = StartHeldInItsRead(driver, other, scan, &started);
  // This returns while the driver is still held, so the loss does not wait for the read. Only the
  // open is recorded and the handle stays until the read is over.
  RaiseConnectionGone(other);
  EXPECT_EQ(driver.Opcodes(1538), (std::vector<uint32_t>{IOCMD_ODS_SCAN_OPEN}));
  EXPECT_EQ(CountOf(ODS_SCAN_HANDLE_TYPE), 1u);
  driver.Unhold();
  reader.join();
  std::vector<uint32_t> opcodes;
  // Taken from Calls, since the reads matter here: a single read shows that the loop did not go on
  // after the release.
  for (const auto& call : driver.Calls()) opcodes.push_back(call.opcode);
  EXPECT_EQ(opcodes, (std::vector<uint32_t>{IOCMD_ODS_SCAN_OPEN, IOCMD_ODS_SCAN_READ,
                                            IOCMD_ODS_SCAN_CLOSE}));
  // The interrupted start answers 8, not 0 or 2, although its read was allowed to finish.
  EXPECT_EQ(started, 8u);
  EXPECT_EQ(CountOf(ODS_SCAN_HANDLE_TYPE), 0u);
  EXPECT_EQ(SvcReleaseConnection(other), 0u);
}

// One command at a time per scan: others answer 83 while a read runs; the
// client's own release is done by the read when it ends.
TEST_F(ScansTest, CommandsOnAScanThatIsBeingReadWaitTheirTurn) {
  FakeDriver driver({1538});
  driver.List(2500, 255);
  // The other commands come on a second connection of the session.
  uint64_t second = 0, scan = 0;
  ASSERT_EQ(SvcAllocateLocalInstanceConnection(&second), 0u);
  ASSERT_EQ(Allocate(conn_, 0, &scan), 0u);
  uint32_t started = 0;
  std::thread reader = StartHeldInItsRead(driver, conn_, scan, &started);
  EXPECT_EQ(Simple(second, ODS_SCAN_NEXT, scan), 83u);
  EXPECT_EQ(Simple(second, ODS_SCAN_END, scan), 83u);
  std::vector<uint8_t> reply;
  // The release answers at once with handle 0, but the scan itself lives until the read ends, as
  // the count below shows.
  EXPECT_EQ(Simple(second, ODS_SCAN_RELEASE, scan, &reply), 0u);
  EXPECT_EQ(Get<uint64_t>(reply, 48), 0u);
  // After the release the answer changes from 83 to 8: the scan is no longer busy but gone for its
  // clients, even while the read holds it.
  EXPECT_EQ(Simple(second, ODS_SCAN_NEXT, scan), 8u);
  EXPECT_EQ(CountOf(ODS_SCAN_HANDLE_TYPE), 1u);
  driver.Unhold();
  reader.join();
  EXPECT_EQ(driver.Opcodes(1538),
            (std::vector<uint32_t>{IOCMD_ODS_SCAN_OPEN, IOCMD_ODS_SCAN_CLOSE}));
  EXPECT_EQ(CountOf(ODS_SCAN_HANDLE_TYPE), 0u);
  // The reader has released the scan by now, so the handle is stale.
  EXPECT_NE(Simple(conn_, ODS_SCAN_RELEASE, scan), 0u);
  EXPECT_EQ(SvcReleaseConnection(second), 0u);
}

TEST_F(ScansTest, LookupsWalkTheChildrenThroughTheTasksView) {
  const _tagGuid parent = catalog_->Put(kRoot, "parent", 1814);
  catalog_->Put(parent, "alpha", 1815);
  catalog_->Put(parent, "beta", 1538);
  ScriptBvrOptions(*catalog_);
  uint64_t task = 0;
  ASSERT_EQ(AllocateTask(conn_, job_, &task), 0u);
  {
    PinnedTask record(task);
    _tagDTBOBJECT found{};
    EXPECT_EQ(OdsClsFindObjectByName(record.task_, 0, &parent, "beta", &found), 0u);
    EXPECT_STREQ(found.name, "beta");
    // 64 is the answer when no child matches, by name here and by class number below.
    EXPECT_EQ(OdsClsFindObjectByName(record.task_, 0, &parent, "gamma", &found), 64u);
    EXPECT_EQ(OdsClsFindObjectByClassId(record.task_, 0, &parent, 1538, &found), 0u);
    EXPECT_STREQ(found.name, "beta");
    EXPECT_EQ(OdsClsFindObjectByClassId(record.task_, 0, &parent, 1539, &found), 64u);
    EXPECT_EQ(OdsClsGetFirstChildObject(record.task_, 0, &parent, &found), 0u);
    EXPECT_STREQ(found.name, "alpha");
    // No parent is passed: found goes in holding alpha and comes back holding beta.
    EXPECT_EQ(OdsClsGetNextChildObject(record.task_, 0, &found), 0u);
    EXPECT_STREQ(found.name, "beta");
  }
  // A temporary cursor for a zero one, released; a caller's is kept.
  {
    PinnedTask record(task);
    // Clear empties the list of recorded calls and leaves the objects, which the lookups below
    // still find.
    catalog_->Clear();
    _tagDTBOBJECT found{};
    EXPECT_EQ(OdsClsFindObjectByClassIdEx(record.task_, 0, &parent, 1538, 0, &found), 0u);
    EXPECT_EQ(catalog_->SubRequests(DTBCMD_CURSOR), (std::vector<uint32_t>{0, 1}));
    uint64_t cursor = 0;
    ASSERT_EQ(EntAllocateCursor(record->hView, &cursor), 0u);
    // Cleared once more, so that the test's own cursor allocation is not taken for one made by the
    // lookup.
    catalog_->Clear();
    EXPECT_EQ(OdsClsFindObjectByClassIdEx(record.task_, cursor, &parent, 1815, 0, &found), 0u);
    EXPECT_STREQ(found.name, "alpha");
    EXPECT_TRUE(catalog_->SubRequests(DTBCMD_CURSOR).empty());
    EXPECT_EQ(EntReleaseCursor(record->hView, cursor), 0u);
  }
  // A scan under the task pins it for its life.
  uint64_t scan = 0;
  ASSERT_EQ(Allocate(conn_, task, &scan), 0u);
  uint32_t pins = 0;
  SvcGetResourceReferenceCount(ODS_TASK_HANDLE_TYPE, task, &pins);
  // The blocks above have ended and dropped the test's own pins, so the one left is the scan's.
  // The scan is therefore released before the task.
  EXPECT_EQ(pins, 1u);
  EXPECT_EQ(Simple(conn_, ODS_SCAN_RELEASE, scan), 0u);
  EXPECT_EQ(ReleaseTask(conn_, task), 0u);
}

TEST_F(ScansTest, AConfigurationPageNamesTheScansDriverInstance) {
  _tagODSSCAN scan{};
  // Only the address of scanEntry is passed, yet the instance handle is found, so the entry must
  // lie inside a real _tagODSSCAN. The first slot gets the handle's low 32 bits, 0x00ABCDEF.
  scan.hClassInstance = 0x1000100ABCDEFull;
  EXPECT_EQ(OdsClsUpdateConfigPage(&scan.scanEntry, 0x80F8501, 12), 0u);
  EXPECT_EQ(scan.scanEntry.otherInfo[0], 0x100ABCDEFu & 0xFFFFFFFFu);
  EXPECT_EQ(scan.scanEntry.otherInfo[1], 0u);
  EXPECT_EQ(scan.scanEntry.otherInfo[2], 0x80F8501u);
  EXPECT_EQ(scan.scanEntry.otherInfo[3], 12u);
  EXPECT_EQ(OdsClsUpdateConfigPageEx(&scan.scanEntry, 7, 1, 2), 0u);
  // The plain call leaves this slot 0; the Ex call puts its first extra value there.
  EXPECT_EQ(scan.scanEntry.otherInfo[1], 7u);
}

TEST_F(ScansTest, ExclusionsGoOutAsSupportEvents) {
  std::mutex lock;
  std::vector<std::tuple<uint32_t, std::string, uint64_t>> seen;
  {
    TQ::YEvent subscriber(
        [&](uint32_t id, const _tagVariant* data) {
          // Other events of the group may arrive as well and are passed over. 0x70007 carries the
          // path and then the owner, 0x70008 just the owner, so the owner is in a different place
          // in each.
          if (id != 0x70007 && id != 0x70008) return;
          std::lock_guard<std::mutex> held(lock);
          if (id == 0x70007)
            seen.emplace_back(id, static_cast<const char*>(data[0].value.ptr),
                              VariantQword(data[1]));
          else
            seen.emplace_back(id, "", VariantQword(data[0]));
        },
        EVENT_GROUP_7);
    EXPECT_EQ(OdsClsAddFileSystemExclude("C:\\pagefile.sys", 0x77), 0u);
    EXPECT_EQ(OdsClsRemoveAllFiltersByOwner(0x77), 0u);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_tuple(0x70007u, std::string("C:\\pagefile.sys"), uint64_t{0x77}));
  EXPECT_EQ(seen[1], std::make_tuple(0x70008u, std::string(), uint64_t{0x77}));
}

}  // namespace
