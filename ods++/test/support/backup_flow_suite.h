// A backup object opened by the test job of Suite (VamJobSuite or
// VamLoopbackJobSuite), with or without the agent's commit id; the test
// clock stops and every held command goes at the end of each test.
#pragma once

#include <memory>
#include <vector>

#include "ods++/client/y_ent_ods_vam_backup_object.h"
#include "ods++/test/support/vam_job_suite.h"
#include "ods++/test/support/vam_piece_bytes.h"
#include "platform/clock.h"

// The threads and connections reachable, so that a test waits for a
// commit to end, flushes the send queue and sees where requests go.
class TestBackupObject : public ODS::YEntOdsVamBackupObject {
 public:
  using YEntOdsVamBackupObject::FlushSendQueue;
  using YEntOdsVamBackupObject::m_commitConnection;
  using YEntOdsVamBackupObject::m_commitThread;
  using YEntOdsVamBackupObject::m_currentEntry;
  using YEntOdsVamBackupObject::m_getConnection;
  using YEntOdsVamBackupObject::m_sendConnection;
  using YEntOdsVamBackupObject::m_senderThread;
  using YEntOdsVamBackupObject::YEntOdsVamBackupObject;
};

template <typename Suite>
class BackupFlowSuite : public Suite {
 protected:
  static inline const TQ::YGuid kAgentId{0x1001, 7, 8, 9};

  void TearDown() override {
    this->agent_->Release();
    object_.reset();
    platform::StopTestClock();
    Suite::TearDown();
  }

  // The agent answers the open with its commit id.
  void AgentHoldsId() {
    std::vector<uint8_t> reply = BytesOf(ScriptedVolumeAgent::kObjectHandle);
    const _tagGuid id = kAgentId;
    const std::vector<uint8_t> idBytes = BytesOf(id);
    reply.insert(reply.end(), idBytes.begin(), idBytes.end());
    this->agent_->Script(VAMCMD_BACKUP_OBJECT_OPEN, {0, reply, -1});
  }
  TQ::YGuid Open(const TQ::YGuid& commitId, uint32_t entries = 32) {
    object_ = std::make_unique<TestBackupObject>(entries);
    return object_->Open(this->job_.get(), path_, commitId, TQ::YString("object"), TQ::YString(""));
  }
  // Opened with the agent's id: the getter pulls at once.
  void OpenFlowing() {
    AgentHoldsId();
    Open(kAgentId);
  }

  // The second GET_PIECES waits at the agent while the caller hands the
  // first pieces buffer on with a file record: both reach the agent
  // before the pull is let go, and the object is closed.
  void SendWhileAGetIsHeld() {
    this->agent_->ScriptPieces({Pieces({Piece(4, 76, 1)})});
    this->agent_->HoldCommand(VAMCMD_GET_PIECES, 2);
    OpenFlowing();
    ASSERT_TRUE(object_->GetNextPiece());
    this->agent_->WaitFor(VAMCMD_GET_PIECES, 2);
    // The record hands the pieces buffer on first.
    object_->AddFileByMetaData(Record("metadata"));
    this->agent_->WaitFor(VAMCMD_SEND_PIECES, 1);
    this->agent_->WaitFor(VAMCMD_BACKUP_ADD_FILE_METADATA, 1);
    this->agent_->Release();
    object_->Close(0);
  }

  const DTB::YEntPath path_{TQ::YString("%Network%\\H1\\C:")};
  std::unique_ptr<TestBackupObject> object_;
};
