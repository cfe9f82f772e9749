// The backup server's opens of a test object ("Disk", below the root of a
// started tree) against the scripted catalog: a task owned by the test's
// in-process connection, job contexts that hold the object's context, the
// object's catalog path, and its data commands sent through the
// dispatcher on the connection's own packet.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dtb++/client/y_ent_path.h"
#include "ods++/client/vam_commands.h"
#include "ods++/client/vam_fields.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/core/y_service_command_manager.h"
#include "ods++/server/vam/core/y_vam_object_reservation.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods/service/class_driver.h"
#include "sup++/core/y_variant.h"
#include "sup++/thread/y_event.h"
#include "sup/core/handle_table.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/connection_record.h"
#include "sup/test/support/trace_capture.h"
#include "support/road_object.h"
#include "support/task_record.h"
#include "support/vam_catalog_suite.h"

class OpenObjectSuite : public VamCatalogSuite {
 protected:
  static constexpr uint32_t kConnectionGone = 0x3000F;

  static void SetUpTestSuite() {
    VamCatalogSuite::SetUpTestSuite();
    // The first object handle grows the handle table for the whole run.
    uint64_t handle = 0;
    void* data = nullptr;
    SvcAllocateResource(Y_VAMOBJECTRESERVATION, 0, "warm-up", &handle, &data);
    SvcSetResourceReady(Y_VAMOBJECTRESERVATION, handle);
    SvcSetResourceNotReady(Y_VAMOBJECTRESERVATION, handle, &data);
    SvcReleaseResource(Y_VAMOBJECTRESERVATION, handle);
  }

  struct Reply {
    uint32_t status = 0;
    std::vector<uint8_t> packet;  // as the handler left it, header included
    uint32_t Length() const { return static_cast<uint32_t>(packet.size()); }
    template <typename V>
    V At(size_t offset) const {
      V value{};
      if (offset + sizeof value <= packet.size()) std::memcpy(&value, &packet[offset], sizeof value);
      return value;
    }
  };

  void SetUp() override {
    VamCatalogSuite::SetUp();
    root_ = Start();
    ASSERT_NE(root_, nullptr);
    object_ = std::make_shared<RoadObject>(root_, "Disk");
    root_->AddObject(object_);
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&connection_), 0u);
    task_ = std::make_unique<TaskRecord>(view_);
    ASSERT_EQ(SvcSetOwner(ODS_TASK_HANDLE_TYPE, task_->handle(), HANDLE_TYPE_CONNECTION,
                          connection_),
              0u);
  }
  void TearDown() override {
    {
      // What the connections still own goes as with their loss; its lines
      // are the test's, not the log's.
      TraceCapture quiet;
      for (uint64_t connection : {connection_, second_}) Lose(connection);
    }
    jobs_.clear();
    if (scope_) scope_->manager().Deinitialize();
    scope_.reset();
    object_.reset();
    root_.reset();
    task_.reset();
    for (uint64_t connection : {connection_, second_}) {
      if (connection) EXPECT_EQ(SvcReleaseConnection(connection), 0u);
    }
    VamCatalogSuite::TearDown();
  }

  // A job of the task at the level, holding the object's context, stored
  // for the task; a restore job has the object selected.
  std::shared_ptr<YJobContext> Job(YJobContextBase::INIT_LEVEL level) {
    auto job = std::make_shared<YJobContext>(task_->get(), level);
    job->StoreObjectContext(std::make_shared<YObjectContext>(object_, job.get()));
    if (level == YJobContextBase::INIT_LEVEL_RESTORE) job->AddSelectedObject(object_);
    manager().StoreJobContext(job, nullptr);
    jobs_.push_back(job);
    return job;
  }

  // The catalog path of a child of the host.
  static DTB::YEntPath Path(const char* name = "Disk") {
    DTB::YEntPath path;
    _tagDTBCOMP component{};
    component.classId = DTB::YEntPath::HOST_CLASS_ID;
    std::strcpy(component.name, "node1");
    path += component;
    component.classId = 1815;
    std::strcpy(component.name, name);
    path += component;
    return path;
  }

  // Makes an in-process connection stand for one of another session (the
  // session's handle in its record); 0 makes it in-process again.
  static void SetSession(uint64_t connection, uint64_t session) {
    _tagSYSCON* record = nullptr;
    ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_CONNECTION, connection, &record), 0u);
    record->session = session;
    SvcPutPointer(HANDLE_TYPE_CONNECTION, connection, &record);
  }

  // A second in-process connection (the same session 0 as the first).
  uint64_t Second() {
    if (!second_) EXPECT_EQ(SvcAllocateLocalInstanceConnection(&second_), 0u);
    return second_;
  }
  // Support event 0x3000F for the connection, as the session layer raises
  // it when a peer's connection goes (second record 0).
  static void Lose(uint64_t connection) {
    if (connection)
      TQ::YEvent::Raise(kConnectionGone, TQ::YVariant(connection), TQ::YVariant(uint32_t{0}));
  }

  // One command on the connection's packet straight to the dispatcher:
  // data is the request from offset 48 on.
  Reply Send(uint32_t id, const std::vector<uint8_t>& data, uint64_t connection = 0) {
    if (!connection) connection = connection_;
    Reply reply;
    _tagSYSCMD_HDR* packet = nullptr;
    const uint32_t length = static_cast<uint32_t>(sizeof(_tagSYSCMD_HDR) + data.size());
    EXPECT_EQ(SvcAllocateCommand(connection, VAM_SERVICE_ID, id, length, &packet), 0u);
    if (!packet) return reply;
    if (!data.empty()) std::memcpy(reinterpret_cast<uint8_t*>(packet + 1), data.data(), data.size());
    try {
      dispatcher_.ManageCommand(nullptr, id, TQ::YConnection(connection));
    } catch (const TQ::YError& error) {
      reply.status = error.GetCcode();
    }
    SvcGetConnectionBuffer(connection, nullptr, &packet);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(packet);
    reply.packet.assign(bytes, bytes + packet->commandLength);
    SvcReleaseCommand(connection);
    return reply;
  }

  // Request records from offset 48 on.
  template <typename T>
  static std::vector<uint8_t> Data(const T& record, size_t length = sizeof(T)) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(bytes + sizeof(_tagSYSCMD_HDR), bytes + length);
  }
  static void PutText(std::vector<uint8_t>& data, const char* text) {
    data.insert(data.end(), text, text + std::strlen(text) + 1);
  }
  std::vector<uint8_t> BackupOpenData(const char* name, const char* options = "<Options/>",
                                      const char* object = "Disk") {
    _tagSVC_VAM_BACKUP_OBJECT_OPEN request{};
    request.request.taskHandle = task_->handle();
    VamWriteName(request.request.name, name);
    request.request.commitId = _tagGuid(TQ::YGuid(0x1001, 1, 2, 3));
    const DTB::YEntPath path = Path(object);
    VamWritePath(request.request.path, path, path.GetByteSize());
    std::vector<uint8_t> data = Data(request, VAM_BACKUP_OBJECT_OPEN_LENGTH - 1);
    PutText(data, options);
    return data;
  }
  std::vector<uint8_t> RestoreOpenData(const char* name, const char* options = "<Options/>") {
    _tagSVC_VAM_RESTORE_OBJECT_OPEN request{};
    request.request.taskHandle = task_->handle();
    VamWriteName(request.request.name, name);
    const DTB::YEntPath path = Path();
    VamWritePath(request.request.path, path, path.GetByteSize());
    std::vector<uint8_t> data = Data(request, VAM_RESTORE_OBJECT_OPEN_LENGTH - 1);
    PutText(data, options);
    return data;
  }
  static std::vector<uint8_t> HandleData(uint64_t handle) {
    std::vector<uint8_t> data(sizeof handle);
    std::memcpy(data.data(), &handle, sizeof handle);
    return data;
  }
  static std::vector<uint8_t> CommitData(uint64_t handle) {
    _tagSVC_VAM_BACKUP_COMMIT commit{};
    commit.request.objectHandle = handle;
    return Data(commit);
  }
  static std::vector<uint8_t> BackupCloseData(uint64_t handle, uint32_t flags,
                                              uint64_t sequence = 0) {
    _tagSVC_VAM_BACKUP_OBJECT_CLOSE request{};
    request.request.closeCode = flags;
    request.request.objectHandle = handle;
    request.request.commitId = _tagGuid(TQ::YGuid(0x1001, 4, 5, 6));
    request.request.sequenceId = sequence;
    return Data(request);
  }
  static std::vector<uint8_t> RestoreCloseData(uint64_t handle, uint32_t flags) {
    _tagSVC_VAM_RESTORE_OBJECT_CLOSE request{};
    request.request.closeCode = flags;
    request.request.objectHandle = handle;
    return Data(request);
  }

  // Opens through commands 1 and 32; the handle (0 when refused).
  uint64_t OpenForBackup(const char* name = "srv", uint64_t connection = 0) {
    const Reply reply = Send(VAMCMD_BACKUP_OBJECT_OPEN, BackupOpenData(name), connection);
    EXPECT_EQ(reply.status, 0u);
    return reply.status == 0 ? reply.At<uint64_t>(48) : 0;
  }
  uint64_t OpenForRestore(const char* name = "srv", uint64_t connection = 0) {
    const Reply reply = Send(VAMCMD_RESTORE_OBJECT_OPEN, RestoreOpenData(name), connection);
    EXPECT_EQ(reply.status, 0u);
    return reply.status == 0 ? reply.At<uint64_t>(48) : 0;
  }

  static uint32_t HandleCount() {
    uint32_t count = 0;
    SvcGetResourceCountOfType(Y_VAMOBJECTRESERVATION, &count);
    return count;
  }

  std::shared_ptr<YRootContainer> root_;
  std::shared_ptr<RoadObject> object_;
  std::unique_ptr<TaskRecord> task_;
  std::vector<std::shared_ptr<YJobContext>> jobs_;
  uint64_t connection_ = 0;
  uint64_t second_ = 0;
  YServiceCommandManager dispatcher_{nullptr};
};
