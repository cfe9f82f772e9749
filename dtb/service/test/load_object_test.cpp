// Loading a folder object from the scripted object data stream service:
// when a load scans, how a scan's records change the stored children, what
// a failing scan leaves, and that the catalog lock is free while it runs.
#include "dtb/service/load_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dtb/client/object_id.h"
#include "dtb/service/find_object.h"
#include "dtb/service/object_configuration.h"
#include "dtb/service/put_property.h"
#include "dtb/service/registered_objects.h"
#include "dtb/service/test/support/catalog_fixture.h"
#include "dtb/service/update_object.h"
#include "ods/test/support/scripted_ods.h"
#include "platform/clock.h"
#include "sup/service/instance.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"

namespace {

// Runs folder loads against a service whose answers are queued in advance, then checks the stored
// children, the trace and the commands that were sent. The fixture builds a folder, data_, four
// levels below the network; a test stores children under it, scripts the scan and loads. One
// helper makes the records for both the stored children and the scan results, so the two differ
// only in the fields a test sets. Scripting has to come before the load that uses it.
enum : uint32_t {
  kHost = 1027,
  kContainer = 1814,
  kAgentObject = 1815,
  kFolder = 1538,
  kFile = 1539,
  kStampedClass = 560,
};

// The library with module "unk", on which the scripted service runs.
class ScanModuleSuite : public ModuleSuite {
 public:
  static void SetUpTestSuite() {
    StartSuite({KT_TEST_MODULES "/ktwinunk.so"});
    ASSERT_NO_FATAL_FAILURE(WarmUpConnections());
    ScriptedOds::AllocateInstance();
  }
  static void TearDownTestSuite() {
    ScriptedOds::ReleaseInstance();
    ModuleSuite::TearDownTestSuite();
  }
};

// Fixed times and a default size make two records of the same name equal field by field, so an
// unchanged child compares as identical unless a test alters something.
_tagDTBOBJECT Record(const std::string& name, uint32_t classId = kFile, uint64_t size = 10) {
  _tagDTBOBJECT record = {};
  record.classId = classId;
  record.size = size;
  record.modifyTime = 5;
  record.createTime = 3;
  strncpy(record.name, name.c_str(), sizeof(record.name) - 1);
  return record;
}

class LoadTest : public CatalogFixtureOn<ScanModuleSuite> {
 protected:
  void SetUp() override {
    CatalogFixtureOn<ScanModuleSuite>::SetUp();
    ods_ = std::make_unique<ScriptedOds>();
    platform::StartTestClock();
    _tagGuid network, host, container, volume;
    ASSERT_EQ(DtbClsGetFixedObjectId(&request_, DTB_FIXED_NETWORK, &network), 0u);
    ASSERT_EQ(Add(network, kHost, "machine", &host), 0u);
    ASSERT_EQ(Add(host, kContainer, "File Systems", &container), 0u);
    ASSERT_EQ(Add(container, kAgentObject, "C:", &volume), 0u);
    ASSERT_EQ(Add(volume, kFolder, "data", &data_), 0u);
  }
  void TearDown() override {
    platform::StopTestClock();
    ods_.reset();
    CatalogFixtureOn<ScanModuleSuite>::TearDown();
  }

  // Adds a child of data with the record's fields, its flags as given
  // (the creation bits left off).
  _tagGuid Store(const _tagDTBOBJECT& record, uint32_t flags = 0) {
    _tagDTBOBJECT_WHOLE whole = {};
    whole.object = record;
    _tagGuid id;
    EXPECT_EQ(DtbClsAddObject(&request_, &data_, 0, &whole.object, &id), 0u) << record.name;
    _tagDTBOBJECT_WHOLE stored = Get(id);
    // Keeps the low byte the add produced and replaces everything above it: passing 0x30000 sets
    // both of those bits, passing 0 clears them, whatever the add left there.
    stored.object.flags = (stored.object.flags & 0xFF) | flags;
    EXPECT_EQ(DtbClsUpdateObject(&request_, &id, DTB_UPDATE_KEEP_NAME, &stored.object), 0u);
    return id;
  }
  // Any non-zero status counts as absent. Use id only when the result is true.
  bool Child(const std::string& name, _tagGuid* id = nullptr) {
    _tagGuid found;
    const uint32_t status = DtbClsFindObjectEx(&request_, &data_, name.c_str(), DTB_ANY_CLASS,
                                               DTB_FIND_UNFILTERED, &found);
    if (id) *id = found;
    return status == 0;
  }
  // The scans the loads ran: first-batch requests.
  size_t Scans() const {
    // One scan sends several ODSCMD_SCAN commands, the allocation and then the batches, so only
    // the request for a first batch is counted. The count covers the whole test.
    size_t scans = 0;
    for (const SentCommand& sent : ods_->Sent())
      scans += sent.id == ODSCMD_SCAN && sent.Word(48) == ODS_SCAN_FIRST;
    return scans;
  }
  // The next scan's batch, after the allocation's plain answer.
  void ScriptScan(uint32_t status, const std::vector<_tagDTBOBJECT>& records) {
    // The answers are used in this order: the allocation gets status 0 and the handle, the batch
    // the given status and records. ODS_STATUS_LAST_BATCH ends the scan, so no third answer is
    // needed.
    ods_->Script(ODSCMD_SCAN, {0, BytesOf(ScriptedOds::kScanHandle), -1});
    ods_->Script(ODSCMD_SCAN, {status, ScriptedOds::Records(records), -1});
  }
  uint32_t Load(uint32_t options = 0) { return DtbClsLoadObject(&request_, &data_, options); }

  std::unique_ptr<ScriptedOds> ods_;
  _tagGuid data_ = {};
};

TEST_F(LoadTest, ALoadScansOncePerIntervalUnlessForced) {
  struct Step {
    uint64_t advance;  // seconds before the load
    uint32_t options;
    size_t scans;  // after the load
  };
  // The interval is 300 seconds. The first load scans because nothing was loaded yet; 299 seconds
  // later none is due, and one more second makes 300 and a second scan. The two forced loads scan
  // although no time has passed.
  const Step steps[] = {
      {0, 0, 1}, {299, 0, 1}, {1, 0, 2}, {0, 0, 2}, {0, DTB_LOAD_FORCE, 3}, {0, DTB_LOAD_FORCE, 4},
  };
  uint64_t elapsed = 0;
  for (const Step& step : steps) {
    elapsed += step.advance;
    SCOPED_TRACE(elapsed);
    platform::AdvanceTestClock(step.advance * 1000);
    ASSERT_EQ(Load(step.options), 0u);
    EXPECT_EQ(Scans(), step.scans);
  }
  // The scan went to the folder's whole catalog path, host included.
  std::string path;
  for (const SentCommand& sent : ods_->Sent())
    if (sent.id == ODSCMD_SCAN && sent.Word(48) == ODS_SCAN_FIRST)
      path.assign(sent.bytes.begin() + ODS_SCAN_LENGTH, sent.bytes.end());
  EXPECT_NE(path.find("machine"), std::string::npos);
  EXPECT_NE(path.find("data"), std::string::npos);
  EXPECT_EQ(Get(data_).object.loadedTime, SvcGetTime());
}

TEST_F(LoadTest, AStampedObjectIsNeverScanned) {
  _tagGuid stamped;
  ASSERT_EQ(Add(data_, kStampedClass, "stamped", &stamped), 0u);
  ASSERT_EQ(DtbClsLoadObject(&request_, &stamped, DTB_LOAD_FORCE), 0u);
  EXPECT_EQ(Scans(), 0u);
}

TEST_F(LoadTest, AScanAddsNewChildrenAndRemovesVanishedOnesWithTheirSubtrees) {
  const _tagGuid kept = Store(Record("kept"));
  const _tagGuid gone = Store(Record("gone", kFolder, 0));
  // No record of this scan could name inner, which lies a level deeper, so only the removal of
  // gone can take it away. stamped is absent from the scan as well but must survive.
  _tagGuid inner, stamped;
  ASSERT_EQ(Add(gone, kFile, "inner", &inner), 0u);
  ASSERT_EQ(Add(data_, kStampedClass, "stamped", &stamped), 0u);
  ScriptScan(ODS_STATUS_LAST_BATCH, {Record("kept"), Record("new", kFolder, 0)});
  TraceCapture trace({SELECTIONS});
  ASSERT_EQ(Load(), 0u);
  _tagGuid added;
  EXPECT_TRUE(Child("new", &added));
  EXPECT_EQ(Get(added).object.classId, static_cast<uint32_t>(kFolder));
  EXPECT_TRUE(Exists(kept));
  EXPECT_FALSE(Exists(gone));
  EXPECT_FALSE(Exists(inner));
  EXPECT_TRUE(Exists(stamped));
  EXPECT_TRUE(trace.Contains("Dtb: Adding new object new at "));
  EXPECT_TRUE(trace.Contains("Dtb: Adding unreferenced object gone at "));
  EXPECT_FALSE(trace.Contains("Dtb: Adding unreferenced object stamped"));
}

TEST_F(LoadTest, TheCompareRulesDecideWhatIsRewritten) {
  struct Row {
    const char* name;
    uint32_t storedFlags;
    uint32_t storedWord;
    uint64_t storedSize;
    uint32_t scannedWord;
    uint64_t scannedSize;
    uint32_t dynamicFlags;
    bool updated;
    uint64_t size;      // afterwards
    bool changedFlags;  // 0x30000 afterwards
  };
  // Dynamic flag 0x10 keeps the stored size, 0x8 keeps it only when it is not zero: stored 10
  // against scanned 20 stays 10, stored 0 becomes 20. Both still count as a difference, so the
  // child is rewritten and gets 0x30000. Flag 0x20 and DTB_OBJ_NOT_SCANNED force a rewrite without
  // a difference, which leaves 0x30000 clear. Bit 0x20 of storedWord is special: equal words are
  // not enough, and the child is left alone only if it already carries both bits of 0x30000.
  const Row rows[] = {
      {"identical", 0, 0, 10, 0, 10, 0, false, 10, false},
      {"bigger", 0, 0, 10, 0, 20, 0, true, 20, true},
      {"size kept", 0, 0, 10, 0, 20, 0x10, true, 10, true},
      {"size kept unless zero", 0, 0, 0, 0, 20, 0x8, true, 20, true},
      {"non-zero size kept", 0, 0, 10, 0, 20, 0x8, true, 10, true},
      {"not from a scan", DTB_OBJ_NOT_SCANNED, 0, 10, 0, 10, 0, true, 10, false},
      {"forced by the scan", 0, 0, 10, 0, 10, 0x20, true, 10, false},
      {"word bit set", 0, 0, 10, 0x20, 10, 0, true, 10, true},
      {"word bit kept", 0x30000, 0x20, 10, 0x20, 10, 0, false, 10, true},
      {"word bit without both flags", 0x10000, 0x20, 10, 0x20, 10, 0, true, 10, true},
      {"other word bits compared", 0, 0x1, 10, 0, 10, 0, true, 10, true},
  };
  std::vector<_tagDTBOBJECT> scanned;
  std::vector<_tagGuid> ids;
  for (const Row& row : rows) {
    _tagDTBOBJECT stored = Record(row.name, kFile, row.storedSize);
    stored.storedWord = row.storedWord;
    ids.push_back(Store(stored, row.storedFlags));
    _tagDTBOBJECT record = Record(row.name, kFile, row.scannedSize);
    record.storedWord = row.scannedWord;
    record.dynamicFlags = row.dynamicFlags;
    scanned.push_back(record);
  }
  ScriptScan(ODS_STATUS_LAST_BATCH, scanned);
  TraceCapture trace({SELECTIONS});
  ASSERT_EQ(Load(), 0u);
  for (size_t i = 0; i < ids.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const std::string name = row.name;
    // The text around the name keeps one row from matching another: "size kept" is also part of
    // "size kept unless zero" and "non-zero size kept".
    EXPECT_EQ(trace.Contains("Dtb: Updating existing object " + name + " at "), row.updated);
    EXPECT_EQ(trace.Contains("Dtb: Object " + name + " not changed at "), !row.updated);
    const _tagDTBOBJECT after = Get(ids[i]).object;
    EXPECT_EQ(after.size, row.size);
    EXPECT_EQ((after.flags & 0x30000) == 0x30000, row.changedFlags) << std::hex << after.flags;
    if (row.updated) EXPECT_EQ(after.flags & DTB_OBJ_NOT_SCANNED, 0u);
  }
}

TEST_F(LoadTest, AFailedScanSetsTheLoadedTimeAndRemovesNothing) {
  const _tagGuid old = Store(Record("old"));
  // old is missing from this batch and new is in it, so a load that ignored the status would
  // remove one and add the other.
  ScriptScan(55, {Record("new")});
  platform::AdvanceTestClock(1000);
  EXPECT_EQ(Load(), 55u);
  EXPECT_TRUE(Exists(old));
  EXPECT_FALSE(Child("new"));
  EXPECT_EQ(Get(data_).object.loadedTime, SvcGetTime());
  // Retried only after the interval.
  EXPECT_EQ(Load(), 0u);
  EXPECT_EQ(Scans(), 1u);
}

TEST_F(LoadTest, ARecordTheAddRefusesStopsTheScanWithItsStatus) {
  const _tagGuid old = Store(Record("old"));
  // Records are applied in order without rollback: a is stored before class 4000 is refused, c is
  // not reached, and old stays because vanished children are not removed after a failure.
  ScriptScan(ODS_STATUS_LAST_BATCH, {Record("a"), Record("bad", 4000), Record("c")});
  EXPECT_EQ(Load(), static_cast<uint32_t>(DTB_STATUS_NO_CLASS));
  EXPECT_TRUE(Child("a"));
  EXPECT_FALSE(Child("bad"));
  EXPECT_FALSE(Child("c"));
  EXPECT_TRUE(Exists(old));
}

TEST_F(LoadTest, APathOver4096BytesIsTracedAndNotScanned) {
  _tagGuid deep = data_;
  for (int level = 0; level < 20; ++level) {
    _tagGuid next;
    // Twenty names of 250 characters make at least 5000 bytes of path, past 4096, while each
    // single name is still accepted.
    ASSERT_EQ(Add(deep, kFolder, std::string(250, 'a' + level), &next), 0u);
    deep = next;
  }
  TraceCapture trace;
  // The overflow is not reported to the caller: the load answers 0 and sets the loaded time as if
  // it had scanned.
  EXPECT_EQ(DtbClsLoadObject(&request_, &deep, DTB_LOAD_FORCE), 0u);
  EXPECT_EQ(Scans(), 0u);
  EXPECT_TRUE(trace.Contains("Dtb: Path overflow while attemptting to load object "));
  EXPECT_EQ(Get(deep).object.loadedTime, SvcGetTime());
}

TEST_F(LoadTest, ALoadThroughAnOverlayViewWritesTheStoredCatalog) {
  uint64_t view = 0;
  ASSERT_EQ(DtbClsAllocateView(0, 130, &view), 0u);
  _tagDTBREQUEST overlay;
  ASSERT_EQ(DtbClsGetRequest(0, view, &overlay), 0u);
  ScriptScan(ODS_STATUS_LAST_BATCH, {Record("scanned")});
  EXPECT_EQ(DtbClsLoadObject(&overlay, &data_, 0), 0u);
  DtbClsPutRequest(&overlay);
  EXPECT_EQ(DtbClsReleaseView(view), 0u);
  _tagGuid id;
  ASSERT_TRUE(Child("scanned", &id));
  // Ids from DTB_OVERLAY_FIRST_ID up belong to objects an overlay adds, so a smaller one shows
  // that the child went into the stored catalog.
  EXPECT_LT(id.word[3], static_cast<uint32_t>(DTB_OVERLAY_FIRST_ID));
}

TEST_F(LoadTest, TheChildCallbackSeesTheChildrenAfterTheScan) {
  Store(Record("old"));
  ScriptScan(ODS_STATUS_LAST_BATCH, {Record("old"), Record("new")});
  std::vector<std::string> seen;
  // Without captures the lambda converts to a plain function pointer, so the vector travels as the
  // context number. Returning 1399 lets the walk go on, and the load still answers 0.
  auto callback = [](_tagDTBREQUEST*, _tagDTBOBJECT* child, uint64_t context) -> uint32_t {
    reinterpret_cast<std::vector<std::string>*>(context)->push_back(child->name);
    return 1399;
  };
  ASSERT_EQ(
      DtbClsLoadObjectEx(&request_, 0, 0, &data_, 0, callback, reinterpret_cast<uint64_t>(&seen)),
      0u);
  // In name order, not order of creation: new was added last and comes first.
  EXPECT_EQ(seen, (std::vector<std::string>{"new", "old"}));
  // Not due: the callback alone, its result ending the walk.
  auto stop = [](_tagDTBREQUEST*, _tagDTBOBJECT*, uint64_t) -> uint32_t { return 77; };
  EXPECT_EQ(DtbClsLoadObjectEx(&request_, 0, 0, &data_, 0, stop, 0), 77u);
  EXPECT_EQ(Scans(), 1u);
}

// The scan runs without the catalog lock: another thread's catalog work
// completes while the service holds the first batch.
TEST_F(LoadTest, TheLockIsFreeWhileTheScanRuns) {
  ods_->HoldCommand(ODSCMD_SCAN, 2);  // allocate, then the first batch
  ScriptScan(ODS_STATUS_LAST_BATCH, {Record("scanned")});
  // The fixture holds the catalog lock during a test; it is given up here so that the loading
  // thread can take it.
  ASSERT_EQ(PrvUnlockCatalog(), 0u);
  uint32_t loaded = ~0u;
  std::thread load(
      [&] { loaded = DtbClsLoadObjectUnlockedEx(&request_, 0, 0, &data_, 0, nullptr, 0); });
  // Without this wait the lock could be taken before the load had begun, and the test would prove
  // nothing.
  ods_->WaitFor(ODSCMD_SCAN, 2);
  // A load that kept the lock during its scan would block this line for good, since Release comes
  // further down.
  ASSERT_EQ(PrvLockCatalog(), 0u);
  _tagGuid other;
  EXPECT_EQ(Add(data_, kFile, "meanwhile", &other), 0u);
  ASSERT_EQ(PrvUnlockCatalog(), 0u);
  ods_->Release();
  load.join();
  ASSERT_EQ(PrvLockCatalog(), 0u);
  EXPECT_EQ(loaded, 0u);
  EXPECT_TRUE(Child("scanned"));
  // Added while the scan ran, after the children were marked: kept.
  EXPECT_TRUE(Child("meanwhile"));
}

// What the configured driver was sent: the operation and the value.
struct Configured {
  uint32_t operation;
  std::string value;
};
std::vector<Configured> g_configured;

uint32_t ConfiguredDriver(_tagSYSINS*, uint32_t opcode, _tagVariant* arguments) {
  if (opcode != IOCMD_CONFIG) return 3;
  // Exactly four bytes are copied below, the length of the test's property, so the value needs no
  // terminator.
  const char* data = static_cast<const char*>(arguments[3].value.ptr);
  g_configured.push_back({arguments[0].value.u32, std::string(data, 4)});
  return 0;
}

// More configurable records than the id list first holds; the one a
// driver registered gets its stored value pushed after the scan.
TEST_F(LoadTest, ScannedConfigurableObjectsGetTheirStoredConfiguration) {
  constexpr uint32_t kProperty = 0x8000123;
  uint64_t instance = 0;
  ASSERT_EQ(
      SvcAllocateVirtualInstance(0, "configured driver", 0x9C, 0, ConfiguredDriver, &instance), 0u);
  _tagSYSINS* running = nullptr;
  ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_INSTANCE, instance, &running), 0u);
  SvcUpdateLoadState(running, SVC_LOAD_RUNNING);
  std::vector<_tagDTBOBJECT> scanned;
  for (uint32_t n = 0; n < 60; ++n) {
    _tagDTBOBJECT record = Record("c" + std::to_string(100 + n));
    record.otherInfo[2] = kProperty;
    record.otherInfo[3] = 4;
    scanned.push_back(record);
  }
  // Stored ahead of the scan so that its id exists to be registered. This is c130, which the scan
  // then meets as an existing child.
  const _tagGuid configured = Store(scanned[30]);
  ASSERT_EQ(DtbClsPutProperty(&request_, &configured, kProperty, 4, DTB_PROP_STORED_ONLY, "abcd"),
            0u);
  uint64_t handle = 0;
  _tagDTBREGOBJ* registered = nullptr;
  ASSERT_EQ(PrvAllocateRegisteredObject(&handle), 0u);
  ASSERT_EQ(PrvGetRegisteredObject(handle, &registered), 0u);
  registered->objectId = configured;
  registered->instance = instance;
  PrvPutRegisteredObject(handle, &registered);
  ScriptScan(ODS_STATUS_LAST_BATCH, scanned);
  // Drops whatever the setup may have sent, so the single entry below comes from the load. The
  // other 59 objects name the same property but have no registered driver.
  g_configured.clear();
  EXPECT_EQ(Load(), 0u);
  ASSERT_EQ(g_configured.size(), 1u);
  EXPECT_EQ(g_configured[0].operation, static_cast<uint32_t>(DTB_CONFIG_SET));
  EXPECT_EQ(g_configured[0].value, "abcd");
  EXPECT_TRUE(Child("c159"));
  ASSERT_EQ(SvcSetResourceNotReadyEx(DTB_REG_HANDLE_TYPE, handle, nullptr), 0u);
  EXPECT_EQ(SvcReleaseResource(DTB_REG_HANDLE_TYPE, handle), 0u);
  SvcUpdateLoadState(running, SVC_LOAD_STOPPED);
  SvcPutPointer(HANDLE_TYPE_INSTANCE, instance, &running);
  EXPECT_EQ(SvcReleaseInstance(instance), 0u);
}

}  // namespace
