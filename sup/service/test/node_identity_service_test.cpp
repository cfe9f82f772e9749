// Support command 5 against the support library's own instance, over a
// local-instance connection: the reply layout, the sub-operations and the
// client call.
#include "sup/service/node_identity_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/core/system_info.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session_request.h"
#include "sup/service/service_registry.h"
#include "sup/test/support/library_machine.h"

namespace {

// Every test gets its own connection, opened in SetUp and released in TearDown, so no reply buffer
// is carried from one test to the next.
class NodeIdentityServiceTest : public ModuleSuite {
 protected:
  void SetUp() override { ASSERT_EQ(SvcAllocateLocalInstanceConnection(&conn_), SVC_OK); }
  void TearDown() override { EXPECT_EQ(SvcReleaseConnection(conn_), SVC_OK); }

  // Sends command 5 of the given length with the sub-operation (when it
  // fits) and keeps a copy of the reply.
  uint32_t Ask(uint32_t length, uint32_t subOperation) {
    _tagSYSCMD_HDR* packet = nullptr;
    uint32_t status = SvcAllocateCommand(conn_, SVC_SERVICE_ID_SUP, SVC_SUP_COMMAND_NODE_IDENTITY,
                                         length, &packet);
    // Nothing was allocated, so there is no command to release and reply_ keeps its former
    // content.
    if (status != SVC_OK) return status;
    packet->commandLength = length;
    // The sub-operation fills bytes 48 to 51, so a command needs at least 52 bytes to carry it.
    // With 48 it is left out, which is the case the handler must refuse.
    if (length >= 52) memcpy(reinterpret_cast<uint8_t*>(packet) + 48, &subOperation, 4);
    status = SvcSubmitRequest(conn_, &packet);
    // Zeroed so that the reply of an earlier call cannot pass for this one.
    memset(&reply_, 0, sizeof reply_);
    uint32_t capacity = 0;
    // The reply is read from the connection's buffer whatever the status was, because refused
    // requests are checked for their reply too. The copy is bounded by the smaller of the two
    // sizes and has to be made before the command is released.
    if (SvcGetConnectionBuffer(conn_, &capacity, &packet) == SVC_OK)
      memcpy(&reply_, packet, std::min<uint32_t>(sizeof reply_, capacity));
    SvcReleaseCommand(conn_);
    return status;
  }

  uint64_t conn_ = 0;
  _tagSVC_NODE_IDENTITY reply_;
};

TEST_F(NodeIdentityServiceTest, SubOperationsAnswerWithA321ByteReply) {
  _tagGuid local = {};
  // Whether this node has a valid id depends on the machine, so its status is taken first and used
  // as the expected answer.
  const uint32_t identity = SvcGetNodeObjectId(&local);
  const struct {
    uint32_t length;
    uint32_t subOperation;
    uint32_t status;
  } rows[] = {
      {52, SVC_NODE_IDENTITY_NOP, SVC_OK},
      {52, SVC_NODE_IDENTITY_GET, identity},
      {52, 3, SVC_NOT_INITIALISED},
      {52, 0, SVC_NOT_INITIALISED},
      {48, SVC_NODE_IDENTITY_GET, SVC_BAD_ARGUMENT},  // no sub-operation
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.length << " bytes, sub-operation " << row.subOperation);
    EXPECT_EQ(Ask(row.length, row.subOperation), row.status);
    // The length is the same for every row, the refused ones included.
    EXPECT_EQ(reply_.header.commandLength, uint32_t{SVC_NODE_IDENTITY_REPLY_LENGTH});
  }
  ASSERT_EQ(Ask(52, SVC_NODE_IDENTITY_GET), identity);
  EXPECT_EQ(std::string(reply_.name), SvcGetGlobalDataEx()->nodeName);
  if (identity == SVC_OK) EXPECT_EQ(memcmp(&reply_.objectId, &local, sizeof local), 0);

  // Without a valid id the client still learns the name.
  char name[257] = {};
  // A null id is accepted, and the name is filled in even when the status reports that there is no
  // valid id.
  EXPECT_EQ(SvcGetRemoteNodeObjectId(conn_, nullptr, sizeof name, name), identity);
  EXPECT_EQ(std::string(name), SvcGetGlobalDataEx()->nodeName);
}

TEST_F(NodeIdentityServiceTest, AClientOfTheLocalAgentDoesNotAnswer) {
  // A reference into the global data, so the assignments below change the mode for the whole
  // process. The check is an EXPECT, which does not leave the test early, so the saved mode is put
  // back even if it fails.
  uint32_t& mode = SvcGetGlobalDataEx()->sessionMode;
  const uint32_t saved = mode;
  mode = 1;
  EXPECT_EQ(Ask(52, SVC_NODE_IDENTITY_GET), SVC_BAD_ARGUMENT);
  mode = saved;
}

TEST_F(NodeIdentityServiceTest, RemoteCallCopiesTheIdAndACutName) {
  // The node has an id once the catalog accepts the stored one.
  const uint64_t sup = SvcGetGlobalDataEx()->supInstance;
  _tagSYSINS* record = nullptr;
  ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_INSTANCE, sup, &record), SVC_OK);
  const _tagGuid stored = {{0x1002, 0x11, 0x22, 0x33}};
  record->catalogObjectId = stored;
  SvcPutPointer(HANDLE_TYPE_INSTANCE, sup, &record);
  _tagGuid local = {};
  // An ASSERT here, because the comparisons below mean nothing unless the node has a valid id.
  ASSERT_EQ(SvcGetNodeObjectId(&local), SVC_OK);
  _tagGuid id = {};
  // Four bytes hold three characters and the terminator: a node called "machine" would give "mac".
  // The buffer starts filled, so a call that writes nothing would be noticed.
  char name[4] = "xyz";
  ASSERT_EQ(SvcGetRemoteNodeObjectId(conn_, &id, sizeof name, name), SVC_OK);
  EXPECT_EQ(memcmp(&id, &local, sizeof id), 0);
  EXPECT_EQ(std::string(name), std::string(SvcGetGlobalDataEx()->nodeName).substr(0, 3));
}

TEST_F(NodeIdentityServiceTest, RemoteCallGivesTheRequestsStatus) {
  _tagGuid local = {};
  const uint32_t identity = SvcGetNodeObjectId(&local);
  // Null outputs with size 0 are allowed; the caller then gets the status alone.
  EXPECT_EQ(SvcGetRemoteNodeObjectId(conn_, nullptr, 0, nullptr), identity);
  // No connection has this handle, so the status comes from the failed request and not from the
  // node's id.
  EXPECT_EQ(SvcGetRemoteNodeObjectId(0x40001000000FFFull, nullptr, 0, nullptr),
            SVC_CONNECTION_INVALID);
}

}  // namespace
