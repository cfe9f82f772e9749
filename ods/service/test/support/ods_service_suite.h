// The object data stream module loaded in the test process beside the
// scripted catalog, an in-process connection for each test's commands, and
// class drivers of the test's own on virtual instances (module class 1281).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dtb/client/object_id.h"
#include "dtb/client/path.h"
#include "dtb/test/support/catalog_suite.h"
#include "ods/client/ods_commands.h"
#include "ods/service/class_driver.h"
#include "ods/service/test/support/ods_packets.h"
#include "sup/core/variant_qword.h"
#include "sup/net/connection_record.h"
#include "sup/net/io_buffer.h"
#include "sup/service/instance.h"
#include "sup/test/support/node_object_id.h"
#include "sup/test/support/session_command.h"
#include "sup/thread/events.h"

// A class driver on a virtual instance: records each opcode, answers
// scripted failures, lists entries for scans, and can hold one opcode
// until told to go on.
class FakeDriver {
 public:
  // One call that reached Answer. Starts, stops and calls to an instance without a driver are
  // handled in Entry and leave no record.
  struct Call {
    uint32_t opcode;
    uint32_t classId;
    bool zeroArea;      // scans: the driver area was zero
    uint64_t sequence;  // order over every driver
  };

  // Virtual instances live for the whole suite (their release leaves
  // state behind): each driver takes a free one of the pool.
  static constexpr uint32_t kPool = 4;
  // Returns void because of the ASSERTs, which leave only this function; the caller has to check
  // for a fatal failure itself.
  static void MakePool() {
    for (uint32_t i = 0; i < kPool; ++i) {
      const std::string name = "driver " + std::to_string(i);
      ASSERT_EQ(
          SvcAllocateVirtualInstance(0, name.c_str(), ODS_VOLUME_AGENT_CLASS, 0, Entry, &Pool()[i]),
          0u);
      _tagSYSINS* record = nullptr;
      ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_INSTANCE, Pool()[i], &record), 0u);
      // No start is sent here, so the load state is set directly. Later starts and stops change it
      // through Entry.
      SvcUpdateLoadState(record, SVC_LOAD_RUNNING);
      SvcPutPointer(HANDLE_TYPE_INSTANCE, Pool()[i], &record);
    }
  }
  static void ReleasePool() {
    for (uint64_t& handle : Pool()) {
      // Skips slots that were never filled, so this also works after MakePool gave up halfway, and
      // a second call releases nothing.
      if (handle) SvcReleaseInstance(handle);
      handle = 0;
    }
  }

  // Claims the first pool instance that has no driver, so at most four drivers can live at once.
  // With none free the test is marked as failed and handle_ stays 0.
  explicit FakeDriver(std::vector<uint32_t> classes) : classes_(std::move(classes)) {
    {
      std::lock_guard<std::mutex> held(Registry());
      for (uint64_t handle : Pool())
        if (handle && !Drivers().count(handle)) {
          handle_ = handle;
          break;
        }
      EXPECT_NE(handle_, 0u) << "no free driver instance";
      Drivers()[handle_] = this;
    }
    // Done after the driver is in the map and the registry lock is free: a call arriving through
    // Entry takes that same non-recursive mutex and has to find this driver.
    for (uint32_t classId : classes_) EXPECT_EQ(OdsClsRegisterClass(&handle_, classId), 0u);
  }
  ~FakeDriver() {
    // The classes go first. Were the map entry erased before them, a call for a class still
    // registered would find no driver in Entry.
    for (uint32_t classId : classes_) OdsClsDeregisterClass(&handle_, classId);
    std::lock_guard<std::mutex> held(Registry());
    Drivers().erase(handle_);
  }

  uint64_t handle() const { return handle_; }
  // Keyed by opcode and class together and kept for the driver's life; a second status for the
  // same pair replaces the first. A failing call is still recorded.
  void Fail(uint32_t opcode, uint32_t classId, uint32_t status) {
    std::lock_guard<std::mutex> held(lock_);
    failures_[{opcode, classId}] = status;
  }
  // Entries of each listing, with names of that many bytes.
  void List(uint32_t entries, uint32_t nameLength) {
    std::lock_guard<std::mutex> held(lock_);
    entries_ = entries;
    nameLength_ = nameLength;
  }
  // A tag of the driver's own, put at every open for reading.
  void OwnTag(uint32_t tag) {
    std::lock_guard<std::mutex> held(lock_);
    ownTag_ = tag;
  }
  // The bytes the object reads produce, one physical stream each, in
  // pieces of at most chunk bytes.
  void Streams(std::vector<std::vector<uint8_t>> streams, uint32_t chunk = 1 << 20) {
    std::lock_guard<std::mutex> held(lock_);
    streams_ = std::move(streams);
    // A new script starts from its first byte, wherever reads of the old one had got to.
    stream_ = 0;
    streamAt_ = 0;
    chunk_ = chunk;
  }
  // What the object writes consumed, and the room of each read buffer.
  std::vector<uint8_t> Written() const {
    std::lock_guard<std::mutex> held(lock_);
    return written_;
  }
  std::vector<uint32_t> Offered() const {
    std::lock_guard<std::mutex> held(lock_);
    return offered_;
  }
  // The next call of the opcode waits in the driver until Unhold.
  void Hold(uint32_t opcode) {
    // The usual order is Hold, then the call on another thread, WaitUntilHeld, the checks, and
    // Unhold. Without Unhold the calling thread never leaves the driver.
    std::lock_guard<std::mutex> held(lock_);
    holdOpcode_ = opcode;
  }
  void WaitUntilHeld() {
    std::unique_lock<std::mutex> held(lock_);
    // Waiting on holding_ rather than on the signal alone also works when the call arrived before
    // this wait began.
    changed_.wait(held, [this] { return holding_; });
  }
  void Unhold() {
    std::lock_guard<std::mutex> held(lock_);
    // The held call waits for holdOpcode_ to change, so it must be cleared before the notify. The
    // zero also lets later calls of the opcode pass.
    holdOpcode_ = 0;
    changed_.notify_all();
  }
  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> held(lock_);
    return calls_;
  }
  // The opcodes sent for the class, scan reads left out.
  std::vector<uint32_t> Opcodes(uint32_t classId) const {
    std::vector<uint32_t> opcodes;
    // Calls returns a copy, so the filter runs without the lock while other threads may go on
    // recording.
    for (const Call& call : Calls())
      if (call.classId == classId && call.opcode != IOCMD_ODS_SCAN_READ)
        opcodes.push_back(call.opcode);
    return opcodes;
  }
  void Clear() {
    std::lock_guard<std::mutex> held(lock_);
    calls_.clear();
  }

 private:
  static std::mutex& Registry() {
    static std::mutex lock;
    return lock;
  }
  // Atomic because each driver records under its own lock_, and no lock covers two drivers
  // counting at the same time. The shared count lets tests compare the order of calls across
  // drivers.
  static std::atomic<uint64_t>& Sequence() {
    static std::atomic<uint64_t> sequence{0};
    return sequence;
  }
  // Returns the array by reference, so callers can loop over it and write handles into its slots.
  static uint64_t (&Pool())[kPool] {
    static uint64_t pool[kPool] = {};
    return pool;
  }
  static std::map<uint64_t, FakeDriver*>& Drivers() {
    static std::map<uint64_t, FakeDriver*> drivers;
    return drivers;
  }

  // The entry point of every pool instance. It routes by the instance's handle to the driver that
  // claimed it. Opcodes outside the range from scan open to restore selection, and those left
  // without a driver, go to the standard class handler.
  static uint32_t Entry(_tagSYSINS* instance, uint32_t opcode, _tagVariant* arguments) {
    if (opcode == IOCMD_START || opcode == IOCMD_STOP) {
      SvcUpdateLoadState(instance, opcode == IOCMD_START ? SVC_LOAD_RUNNING : SVC_LOAD_STOPPED);
      return 0;
    }
    FakeDriver* driver = nullptr;
    {
      std::lock_guard<std::mutex> held(Registry());
      auto found = Drivers().find(instance->handle);
      if (found != Drivers().end()) driver = found->second;
    }
    // A free instance of the pool lists nothing.
    if (!driver && opcode == IOCMD_ODS_SCAN_OPEN) return 2;
    if (!driver || opcode < IOCMD_ODS_SCAN_OPEN || opcode > IOCMD_ODS_RESTORE_SELECTION)
      return OdsClsClassIoCommand(instance, opcode, arguments);
    // Called with the registry lock already free. Answer can block in a hold, and a lock kept here
    // would stop all other drivers from being found. The driver object must outlive the call, so
    // tests join their threads before it goes.
    return driver->Answer(opcode, arguments);
  }

  uint32_t Answer(uint32_t opcode, _tagVariant* arguments) {
    // An upper bound is enough, as Entry has already turned away opcodes below scan open.
    const bool scanOpcode = opcode <= IOCMD_ODS_SCAN_CLOSE;
    const bool objectOpcode = opcode >= IOCMD_ODS_OBJECT_OPEN && opcode <= IOCMD_ODS_WRITE_OBJECT;
    auto* object = objectOpcode ? static_cast<_tagODSOBJECT*>(arguments[0].value.ptr) : nullptr;
    // The class sits in a different place for each kind of call: argument 0 for scans, the object
    // record for object calls, and argument 1 for the rest.
    const uint32_t classId = scanOpcode     ? arguments[0].value.u32
                             : objectOpcode ? object->classId
                                            : arguments[1].value.u32;
    auto* scan = scanOpcode ? static_cast<_tagODSSCAN*>(arguments[1].value.ptr) : nullptr;
    std::unique_lock<std::mutex> held(lock_);
    // The tag doubles as its own value. It is put before the scripted failures are looked up, so
    // an open told to fail carries it too.
    if (opcode == IOCMD_ODS_OBJECT_OPEN && object->readFlag && ownTag_)
      SvcPutTagDword(&object->attributes, ownTag_, ownTag_);
    // Shows whether a scan open got a cleared driver area. Reads normally record false, because
    // Fill has stored a position of at least 1 by then.
    bool zero = true;
    if (scan)
      for (uint8_t byte : scan->scanDriverArea) zero = zero && byte == 0;
    // Recorded before the hold and the failure, so a test sees a call that is still waiting or
    // about to fail.
    calls_.push_back({opcode, classId, zero, ++Sequence()});
    if (holdOpcode_ == opcode) {
      holding_ = true;
      changed_.notify_all();
      // The wait gives up lock_, which is what lets the test call Calls or Unhold while this
      // thread is held.
      changed_.wait(held, [this, opcode] { return holdOpcode_ != opcode; });
      holding_ = false;
    }
    auto failure = failures_.find({opcode, classId});
    if (failure != failures_.end()) return failure->second;
    // The open already delivers the first entry, and each read delivers one more, so an empty
    // listing answers 2 at the open.
    if (opcode == IOCMD_ODS_SCAN_OPEN || opcode == IOCMD_ODS_SCAN_READ) return Fill(scan);
    // These two run the whole transfer. lock_ is not recursive, and the buffer calls made by the
    // loop come back into Answer, so it has to be released first.
    if (opcode == IOCMD_ODS_READ_OBJECT || opcode == IOCMD_ODS_WRITE_OBJECT) {
      held.unlock();  // the standard loop calls back for each buffer
      return OdsClsClassIoCommand(nullptr, opcode, arguments);
    }
    if (opcode == IOCMD_ODS_OBJECT_READ)
      return Produce(static_cast<_tagSYSIO*>(arguments[1].value.ptr));
    if (opcode == IOCMD_ODS_OBJECT_WRITE) Consume(static_cast<_tagSYSIO*>(arguments[1].value.ptr));
    return 0;
  }

  // The next piece of the scripted streams; 3003 between, 3085 after.
  uint32_t Produce(_tagSYSIO* buffer) {
    auto* packet = reinterpret_cast<_tagSVC_ODS_BUFFER*>(SvcIOBufferPacket(buffer));
    // On entry the size field holds the room in the buffer; on return it holds the bytes put
    // there. The room is noted for the calls that end a stream as well.
    offered_.push_back(packet->data.uncompressedSize);
    if (stream_ >= streams_.size()) return 3085;
    const std::vector<uint8_t>& stream = streams_[stream_];
    // The end of a stream takes a call of its own. Streams of 5 and 3 bytes with a chunk of 4 give
    // 4 bytes, 1 byte, 3003, 3 bytes, 3085.
    if (streamAt_ == stream.size()) {
      ++stream_;
      streamAt_ = 0;
      return stream_ < streams_.size() ? 3003 : 3085;
    }
    // The smallest of what is left, the chunk and the room wins. The chunk must be at least 1, or
    // the position would never move.
    size_t count =
        std::min<size_t>({stream.size() - streamAt_, chunk_, packet->data.uncompressedSize});
    memcpy(packet->payload, stream.data() + streamAt_, count);
    packet->data.uncompressedSize = uint32_t(count);
    packet->data.physicalStreamId = stream_;
    streamAt_ += count;
    return 0;
  }
  // Bytes of all streams land in one vector in order of arrival, without the stream ids.
  void Consume(_tagSYSIO* buffer) {
    auto* packet = reinterpret_cast<_tagSVC_ODS_BUFFER*>(SvcIOBufferPacket(buffer));
    written_.insert(written_.end(), packet->payload,
                    packet->payload + packet->data.uncompressedSize);
  }

  // The position lives in the scan's driver area.
  uint32_t Fill(_tagODSSCAN* scan) {
    // A zeroed area means position 0. With the position kept there and not in the driver, several
    // scans can run over one driver without disturbing each other.
    uint32_t position = 0;
    memcpy(&position, scan->scanDriverArea, sizeof(position));
    if (position >= entries_) return 2;
    memset(&scan->scanEntry, 0, sizeof(scan->scanEntry));
    scan->scanEntry.classId = 1815;
    scan->scanEntry.objectId.word[0] = position;
    std::string name = std::to_string(handle_ & 0xFFFF) + "-" + std::to_string(position);
    // Pads with x or cuts to the exact length. With 12 in the low handle bits, position 3 and
    // length 8, the name is "12-3xxxx".
    name.resize(nameLength_, 'x');
    // No terminator is copied; the memset above supplies it, so the name must be shorter than its
    // field.
    memcpy(scan->scanEntry.name, name.data(), name.size());
    // Moves on only after an entry was delivered, so a scan at its end keeps answering 2.
    ++position;
    memcpy(scan->scanDriverArea, &position, sizeof(position));
    return 0;
  }

  std::vector<uint32_t> classes_;
  uint64_t handle_ = 0;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> failures_;
  // With no List call there are no entries, and a scan open answers 2.
  uint32_t entries_ = 0, nameLength_ = 8;
  // Zero means no hold and no tag of the driver's own.
  uint32_t holdOpcode_ = 0, ownTag_ = 0;
  std::vector<std::vector<uint8_t>> streams_;
  size_t stream_ = 0, streamAt_ = 0;
  uint32_t chunk_ = 1 << 20;
  std::vector<uint8_t> written_;
  std::vector<uint32_t> offered_;
  bool holding_ = false;
};

// A connection that claims a session of its own for a while, as a second
// peer's would.
struct ForeignSession {
  // The claim is made through Set because gtest's ASSERT cannot be used directly in a constructor
  // or destructor.
  explicit ForeignSession(uint64_t conn) : conn_(conn) { Set(0xF00D); }
  // Session 0 puts the connection back among the test's own, so later commands on it can reach the
  // test's tasks again.
  ~ForeignSession() { Set(0); }
  void Set(uint64_t session) {
    _tagSYSCON* con = nullptr;
    ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_CONNECTION, conn_, &con), 0u);
    con->session = session;
    SvcPutPointer(HANDLE_TYPE_CONNECTION, conn_, &con);
  }
  uint64_t conn_;
};

// The module instance and the driver pool last for the whole suite, while the connection, the job
// and the node are made anew for each test. Tests reach the service through commands on conn_ and
// look at records and counts directly.
class OdsServiceSuite : public CatalogSuite, public OdsPackets {
 protected:
  static constexpr _tagGuid kRoot{{0x1002, 0, 0, 1}};

  static void SetUpTestSuite() {
    CatalogSuite::SetUpTestSuite();
    const std::filesystem::path app = LibraryMachine::root() / "C" / "App";
    std::filesystem::create_directory_symlink(KT_STAGE_DIR "/resource", app / "resource");
    // The module has to be in the machine's library folder before the instance below is started
    // from it.
    std::filesystem::create_symlink(
        KT_STAGE_DIR "/win/x86_64/ktwinods.so",
        LibraryMachine::root() / "C" / "App" / "win" / "x86_64" / "ktwinods.so");
    ASSERT_EQ(SvcAllocateAndStartInstance(0, 0, SVC_INSTANCE_ANY_TYPE, "ods", "ods", &instance_),
              0u);
    ASSERT_NO_FATAL_FAILURE(FakeDriver::MakePool());
    // The first task makes state that lives until shutdown.
    ScriptedCatalog warm;
    uint64_t conn = 0;
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&conn), 0u);
    {
      // A full task runs once here, so that tests comparing handle counts before and after a task
      // do not count that lasting state. The block drops the driver before the connection is
      // released.
      FakeDriver driver({7});
      const _tagGuid job = warm.Put(kRoot, "warm job", 832);
      SetNodeObjectId(warm.Put(kRoot, "warm node", 1027));
      ScriptBvrOptions(warm);
      uint64_t task = 0;
      ASSERT_EQ(AllocateTask(conn, job, &task), 0u);
      ASSERT_EQ(Phase(conn, task, ODS_PHASE_BACKUP_INITIALIZE), 0u);
      ASSERT_EQ(ReleaseTask(conn, task), 0u);
    }
    ASSERT_EQ(SvcReleaseConnection(conn), 0u);
  }
  static void TearDownTestSuite() {
    if (instance_) {
      EXPECT_EQ(SvcStopAndReleaseInstance(instance_), 0u);
    }
    instance_ = 0;
    // After the service, because its stop still stops the volume agents, and those are the pool's
    // instances.
    FakeDriver::ReleasePool();
    CatalogSuite::TearDownTestSuite();
  }

  void SetUp() override {
    // The base comes first, as job_ and node_ are put into the catalog it prepares.
    CatalogSuite::SetUp();
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&conn_), 0u);
    job_ = catalog_->Put(kRoot, "job", 832);
    node_ = catalog_->Put(kRoot, "node", 1027);
    SetNodeObjectId(node_);
  }
  void TearDown() override {
    if (conn_) {
      EXPECT_EQ(SvcReleaseConnection(conn_), 0u);
    }
    conn_ = 0;
    CatalogSuite::TearDown();
  }

  // The job's backup options: 31 bytes, byte i = i + 1.
  static void ScriptBvrOptions(ScriptedCatalog& catalog) {
    ScriptedReply reply;
    // The reply is the size as a dword, 31, followed by the option bytes 1 to 31.
    reply.payload = BytesOf(uint32_t{ODS_BVR_OPTIONS_SIZE});
    for (uint8_t i = 0; i < ODS_BVR_OPTIONS_SIZE; ++i) reply.payload.push_back(i + 1);
    catalog.Script(DTBCMD_GET_PROPERTY, reply);
  }

  static uint32_t AllocateTask(uint64_t conn, const _tagGuid& job, uint64_t* task,
                               std::vector<uint8_t>* reply = nullptr) {
    std::vector<uint8_t> bytes;
    uint32_t status = Send(
        conn, ODSCMD_TASK_ALLOCATE, sizeof(_tagSVC_ODS_TASK_ALLOCATE),
        [&](uint8_t* at) {
          Put(at, 48, job);
          // The four numbers differ from one another, so a test that reads the task record can
          // tell a swapped field from a right one.
          Put(at, 64, uint64_t{0x1111});
          Put(at, 72, uint64_t{0x9000100000077ull});
          Put(at, 80, uint64_t{0x2222});
          Put(at, 88, uint32_t{0x33});
          Put(at, 92, _tagDTBTKT{1, 2, 3, 4});
        },
        &bytes);
    *task = Get<uint64_t>(bytes, 48);
    if (reply) *reply = bytes;
    return status;
  }
  static uint32_t AllocateDummyTask(uint64_t conn, uint64_t* task) {
    std::vector<uint8_t> bytes;
    uint32_t status = Send(
        conn, ODSCMD_DUMMY_TASK_ALLOCATE, sizeof(_tagSVC_ODS_DUMMY_TASK_ALLOCATE),
        [&](uint8_t* at) {
          // There is no job in this request: the ticket takes offset 48, where a normal task has
          // its job id.
          Put(at, 48, _tagDTBTKT{1, 2, 3, 4});
          Put(at, 72, uint64_t{0x9000100000078ull});
        },
        &bytes);
    *task = Get<uint64_t>(bytes, 48);
    return status;
  }
  static uint32_t Phase(uint64_t conn, uint64_t task, uint32_t phase) {
    return Send(conn, ODSCMD_TASK_CONTROL, sizeof(_tagSVC_ODS_TASK_CONTROL), [&](uint8_t* at) {
      Put(at, 48, phase);
      // The 8-byte handle follows the 4-byte phase without padding, so it is unaligned; Put copies
      // bytes and does not mind.
      Put(at, 52, task);
    });
  }
  static uint32_t ReleaseTask(uint64_t conn, uint64_t task,
                              uint32_t command = ODSCMD_TASK_RELEASE) {
    // 48 bytes before the handle plus its 8 make 56. Both release commands share the layout, so a
    // test can send the wrong one for a task.
    return Send(conn, command, 56, [&](uint8_t* at) { Put(at, 48, task); });
  }

  // Support event 0x3000F for the connection, as its loss raises it.
  static void RaiseConnectionGone(uint64_t conn) {
    _tagVariant gone[2] = {};
    SetVariantQword(&gone[0], conn);
    SvcRaiseEvent(0x3000F, gone);
  }
  static uint32_t CountOf(uint32_t type) {
    uint32_t count = 0;
    SvcGetResourceCountOfType(type, &count);
    return count;
  }

  // The pinned task record, for a look at its fields.
  struct PinnedTask {
    // task_ stays null unless the lookup sets it, so test the record before using it where the
    // task may be gone. Keep the guard in an inner block, so the pin ends before the test moves
    // on.
    explicit PinnedTask(uint64_t handle) : handle_(handle) {
      SvcGetPointer(ODS_TASK_HANDLE_TYPE, handle_, &task_);
    }
    ~PinnedTask() {
      if (task_) SvcPutPointer(ODS_TASK_HANDLE_TYPE, handle_, &task_);
    }
    _tagODSTSK* operator->() const { return task_; }
    explicit operator bool() const { return task_ != nullptr; }
    uint64_t handle_;
    _tagODSTSK* task_ = nullptr;
  };

  uint64_t conn_ = 0;
  _tagGuid job_{}, node_{};
  static inline uint64_t instance_ = 0;
};
