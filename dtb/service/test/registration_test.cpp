// Registration passes, instance registration through classes 269 and
// 1027, and command 28's refusals, in process.
#include "dtb/service/registration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dtb/service/command_handlers.h"
#include "dtb/service/find_object.h"
#include "dtb/service/login.h"
#include "dtb/service/paths.h"
#include "dtb/service/pinned_connection.h"
#include "dtb/service/put_property.h"
#include "dtb/service/test/support/catalog_fixture.h"
#include "dtb/service/well_known_objects.h"
#include "sup/net/connection_manager.h"
#include "sup/test/support/node_object_id.h"
#include "sup/text/formatter.h"

namespace {

// Registers hosts and instances directly and through command 28, and checks the status and object
// id handed back, the object's flags in the catalog and the number of registration records. A
// node's host comes first, because its object id is the parent of the instances registered after
// it. A begin and an end call frame a pass for one node: records not registered again in between
// are released, while their objects stay in the catalog. Command 28 does the same work behind
// checks of length, sub-operation and login.
const _tagGuid kNode = {{0x11, 0x22, 0x33, 0x44}};
const _tagGuid kOtherNode = {{0x55, 0x66, 0x77, 0x88}};

class RegistrationTest : public CatalogFixture {
 protected:
  void TearDown() override {
    // The registration is shut down with the catalog lock let go; the lock is taken again for the
    // base fixture's teardown.
    PrvUnlockCatalog();
    PrvRegDeinitialize();
    PrvLockCatalog();
    CatalogFixture::TearDown();
  }
  _tagDTBREGOBJ Register(const _tagGuid& node, uint64_t instance, uint32_t classId,
                         const char* name, const _tagGuid& parent = {}, uint32_t flags = 0) {
    _tagDTBREGOBJ request = {};
    request.nodeGuid = node;
    request.parentId = parent;
    request.instance = instance;
    request.classId = classId;
    request.flags = flags;
    strcpy(request.moduleName, "test");
    // This checks only that the call itself went through. A refusal such as 62 or 1605 is in the
    // status of the returned request, which the caller must check.
    EXPECT_EQ(DtbClsRegisterObject(0, &request, name), 0u);
    return request;
  }
  _tagDTBREGOBJ Host(const _tagGuid& node, const char* name) {
    return Register(node, 1, DTB_CLASS_HOST, name);
  }
  // Counts the records of all nodes together, hosts included.
  uint32_t Records() {
    uint32_t count = 0;
    SvcGetResourceCountOfType(DTB_REG_HANDLE_TYPE, &count);
    return count;
  }
};

TEST_F(RegistrationTest, APassReleasesTheRecordOfAnInstanceNotRegisteredAgain) {
  const _tagDTBREGOBJ host = Host(kNode, "machine");
  _tagDTBREGOBJ objects[3];
  const char* names[] = {"one", "two", "three"};
  for (int i = 0; i < 3; ++i)
    objects[i] = Register(kNode, 10 + i, 1280, names[i], host.objectId, 1);
  const _tagDTBREGOBJ other = Host(kOtherNode, "other");
  // The host, its three instances and the other node's host.
  ASSERT_EQ(Records(), 5u);
  EXPECT_EQ(Get(objects[2].objectId).object.flags & 0xC0000008u, 0xC0000008u);

  ASSERT_EQ(DtbClsBeginRegistration(0, &kNode), 0u);
  // Found again through its node's link: the host object, not the link.
  const _tagDTBREGOBJ again = Host(kNode, "machine");
  EXPECT_EQ(again.status, 0u);
  EXPECT_TRUE(Same(again.objectId, host.objectId));
  // Instance 12, "three", is left out on purpose and so is out of date when the pass ends.
  for (int i = 0; i < 2; ++i) Register(kNode, 10 + i, 1280, names[i], again.objectId, 1);
  ASSERT_EQ(DtbClsEndRegistration(0, &kNode), 0u);

  // The host, two instances and the other node's host stay registered.
  EXPECT_EQ(Records(), 4u);
  uint64_t handle = 0;
  EXPECT_EQ(PrvFindRegisteredObjectById(&objects[2].objectId, &handle), 64u);
  // The pass was begun for kNode, so the other node's host is not touched though it was not
  // registered again.
  EXPECT_EQ(PrvFindRegisteredObjectById(&other.objectId, &handle), 0u);
  const _tagDTBOBJECT_WHOLE dropped = Get(objects[2].objectId);
  EXPECT_EQ(dropped.object.classId, 1280u);  // the object stays
  EXPECT_EQ(dropped.object.flags & 0xC0000008u, 0u);
  EXPECT_EQ(Get(objects[1].objectId).object.flags & 0xC0000008u, 0xC0000008u);
}

TEST_F(RegistrationTest, FlagsWithALowByteOfZeroShowOnlyTheRegisteredObjectBit) {
  const _tagDTBREGOBJ host = Host(kNode, "machine");
  const _tagDTBREGOBJ idle = Register(kNode, 10, 1280, "idle", host.objectId, 0x100);
  const _tagDTBOBJECT_WHOLE object = Get(idle.objectId);
  // The low byte of 0x100 is zero, so of the three bits tested the top one and 0x8 stay clear.
  EXPECT_EQ(object.object.flags & 0xC0000008u, 0x40000000u);
  // The object keeps the instance number in its first info word and the registration flags in the
  // fifth.
  EXPECT_EQ(object.object.otherInfo[0], 10u);
  EXPECT_EQ(object.object.otherInfo[4], idle.flags);
}

TEST_F(RegistrationTest, ANewNodeUnderARegisteredHostsNameGives62ElseItLinksToThatHost) {
  const _tagDTBREGOBJ first = Register(kNode, 1, DTB_CLASS_HOST, "machine", {}, 1);
  ASSERT_EQ(first.status, 0u);
  // Host names are compared without regard to case, so MACHINE collides with machine while that
  // host is registered.
  const _tagDTBREGOBJ refused = Register(kOtherNode, 1, DTB_CLASS_HOST, "MACHINE", {}, 1);
  EXPECT_EQ(refused.status, 62u);

  // Once the first node's pass drops its host, the name is free again.
  ASSERT_EQ(DtbClsBeginRegistration(0, &kNode), 0u);
  // Nothing is registered between begin and end, so the pass releases the first node's host
  // record.
  ASSERT_EQ(DtbClsEndRegistration(0, &kNode), 0u);
  const _tagDTBREGOBJ second = Register(kOtherNode, 1, DTB_CLASS_HOST, "MACHINE", {}, 1);
  EXPECT_EQ(second.status, 0u);
  // The object outlived its record, so the second node takes over the same object and no new one
  // is made.
  EXPECT_TRUE(Same(second.objectId, first.objectId));
  // Each node GUID has a link of its own to the one host.
  for (const _tagGuid* node : {&kNode, &kOtherNode}) {
    char text[64];
    // A link is named after the text of its node GUID, so the test formats each GUID to search for
    // it.
    Txtsnprintf(text, sizeof(text), "%g", node);
    _tagGuid link = {};
    ASSERT_EQ(DtbClsFindObject(&request_, &PrvHostLinksObjectId(), text,
                               DTB_FIND_UNFILTERED | DTB_FIND_AS_ITSELF, &link),
              0u);
    EXPECT_TRUE(Same(Get(link).object.linkId, first.objectId));
  }
}

TEST_F(RegistrationTest, AnotherClassDeregistersTheOldRecordFirst) {
  const _tagDTBREGOBJ host = Host(kNode, "machine");
  const _tagDTBREGOBJ first = Register(kNode, 10, 1280, "one", host.objectId);
  const _tagDTBREGOBJ second = Register(kNode, 10, 1281, "one", host.objectId);
  EXPECT_EQ(second.status, 0u);
  // The same node and instance number under a new class replaces the old record: the host and the
  // second object remain, not three.
  EXPECT_EQ(Records(), 2u);
  EXPECT_FALSE(Same(first.objectId, second.objectId));
  EXPECT_EQ(Get(first.objectId).object.flags & 0xC0000000u, 0u);
}

TEST_F(RegistrationTest, AStoppedObjectRefusesAnInstanceThatMustNotRunWhileStopped) {
  const _tagDTBREGOBJ host = Host(kNode, "machine");
  const _tagDTBREGOBJ first = Register(kNode, 10, 1280, "stoppable", host.objectId);
  uint32_t stopped = 1;
  ASSERT_EQ(DtbClsPutProperty(&request_, &first.objectId, DTB_PROP_DRIVER_STOPPED, sizeof(stopped),
                              0, &stopped),
            0u);
  // The same instance as before, now with flags 0x101 while its object is marked stopped.
  const _tagDTBREGOBJ refused = Register(kNode, 10, 1280, "stoppable", host.objectId, 0x101);
  EXPECT_EQ(refused.status, 1605u);
  // The refusal also shows in the returned flags: bit 0 is taken away and the stopped bit is set.
  // The object id is still filled in.
  EXPECT_EQ(refused.flags & 1u, 0u);
  EXPECT_NE(refused.flags & DTB_REG_STOPPED, 0u);
  EXPECT_TRUE(Same(refused.objectId, first.objectId));
}

TEST_F(RegistrationTest, Command28RefusesShortRequestsOtherSubOperationsAndPeersWithoutRoot) {
  alignas(8) uint8_t buffer[sizeof(_tagDTBCMD_REGISTER) + 16] = {};
  auto* command = reinterpret_cast<_tagDTBCMD_REGISTER*>(buffer);
  _tagSYSCMD_HDR* packet = &command->header;
  command->subRequest = 4;
  command->nodeGuid = kNode;
  strcpy(command->instanceName, "x");
  const uint32_t length = offsetof(_tagDTBCMD_REGISTER, instanceName) + 2;
  // One byte less than the 352 accepted below, which leaves no room even for an empty name.
  EXPECT_EQ(PrvRegisterCommand(nullptr, 0, 351, packet), 36u);
  // Overwrites the NUL, so the two name bytes inside the length are both x.
  memset(command->instanceName, 'x', 16);
  command->subRequest = 3;
  EXPECT_EQ(PrvRegisterCommand(nullptr, 0, length, packet), 36u);  // no NUL
  command->subRequest = 4;
  // The name is valid again, so the unknown sub-operation 4 is the only thing wrong and gives 3
  // instead of 36.
  strcpy(command->instanceName, "x");
  EXPECT_EQ(PrvRegisterCommand(nullptr, 0, length, packet), 3u);
  // The passes carry no name: 352 bytes begin and end one.
  for (uint32_t pass : {1u, 2u}) {
    command->subRequest = pass;
    EXPECT_EQ(PrvRegisterCommand(nullptr, 0, 352, packet), 0u) << pass;
  }

  // A connection that is no local one and has no root login.
  const uint64_t peer = 0x4000100000FFFull;
  command->subRequest = 3;
  command->classId = DTB_CLASS_HOST;
  EXPECT_EQ(PrvRegisterCommand(nullptr, peer, length, packet), 99u);
  EXPECT_EQ(Records(), 0u);

  // In process it registers and replies with the object.
  command->subRequest = 3;
  command->classId = DTB_CLASS_HOST;
  command->instance = 1;
  strcpy(command->instanceName, "viacommand");
  // The 10 characters of the name and its NUL.
  const uint32_t named = offsetof(_tagDTBCMD_REGISTER, instanceName) + 11;
  ASSERT_EQ(PrvRegisterCommand(nullptr, 0, named, packet), 0u);
  // The reply lies over the request in the same buffer, so the request's fields can no longer be
  // relied on.
  const auto* reply = reinterpret_cast<_tagDTBRPL_REGISTER*>(packet);
  EXPECT_EQ(reply->status, 0u);
  uint32_t replyLength = 0;
  SvcGetCommandLength(packet, &replyLength);
  EXPECT_EQ(replyLength, 72u);
  EXPECT_EQ(Get(reply->objectId).object.classId, DTB_CLASS_HOST);
  EXPECT_EQ(Records(), 1u);
}

// A connection of a peer (not the process's own) logged in as the root,
// then as a user.
TEST_F(RegistrationTest, Command28FromAPeerServesTheRootLoginOnly) {
  uint64_t connection = 0;
  ASSERT_EQ(SvcAllocateLocalInstanceConnection(&connection), 0u);
  {
    // The pin lasts only for this block. Clearing the flag makes the command treat the connection
    // as a peer's, so that its login is checked.
    PinnedConnection con(connection);
    ASSERT_TRUE(con);
    con->flags &= ~SYS_CON_LOCAL_INSTANCE;
  }
  alignas(8) uint8_t buffer[sizeof(_tagDTBCMD_REGISTER) + 16] = {};
  auto* command = reinterpret_cast<_tagDTBCMD_REGISTER*>(buffer);
  command->subRequest = 3;
  command->nodeGuid = kNode;
  command->classId = DTB_CLASS_HOST;
  command->instance = 1;
  strcpy(command->instanceName, "machine");
  // The 7 characters of "machine" and the NUL.
  const uint32_t length = offsetof(_tagDTBCMD_REGISTER, instanceName) + 8;

  _tagGuid user = {};
  ASSERT_EQ(Add(PrvSecurityObjectId(), 625, "peer", &user), 0u);
  // The login is made with the catalog lock let go, while the command after it runs with the lock
  // held.
  PrvUnlockCatalog();
  ASSERT_EQ(PrvLoginObjectId(connection, 0, &user, nullptr, 0), 0u);
  PrvLockCatalog();
  EXPECT_EQ(PrvRegisterCommand(nullptr, connection, length, &command->header), 99u);
  EXPECT_EQ(Records(), 0u);

  PrvUnlockCatalog();
  // The same connection logs in again, and from here on the root counts instead of the user.
  ASSERT_EQ(PrvLoginObjectId(connection, 0, &root_, nullptr, 0), 0u);
  PrvLockCatalog();
  // The request was not filled in again, so only the login differs from the call that gave 99.
  ASSERT_EQ(PrvRegisterCommand(nullptr, connection, length, &command->header), 0u);
  const auto* reply = reinterpret_cast<_tagDTBRPL_REGISTER*>(buffer);
  EXPECT_EQ(reply->status, 0u);
  EXPECT_EQ(Get(reply->objectId).object.classId, DTB_CLASS_HOST);
  EXPECT_EQ(Records(), 1u);
  EXPECT_EQ(SvcReleaseConnection(connection), 0u);
}

}  // namespace
