// The data commands as the scripted volume agent receives them, and the
// replies as a sender reads them.
#include "ods++/client/vam_exchange.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dtb/client/path.h"
#include "ods++/client/vam_fields.h"
#include "ods++/server/vam/header/piece/piece_read.h"
#include "ods++/test/support/volume_agent_suite.h"
#include "sup++/test/support/thrown.h"

namespace {

// Runs exchanges against the scripted agent: a test scripts a reply or leaves the default, calls
// OpenBackup or VamExchange directly, then inspects the bytes the agent kept through Last.
class VamExchangeTest : public VolumeAgentSuite {
 protected:
  // A backup open of the object "C:\data" named name with that XML.
  _tagGuid OpenBackup(const char* name, const char* xml, uint64_t* handle) {
    alignas(8) uint8_t path[4096] = {};
    auto* record = reinterpret_cast<_tagDTBPATH_HDR*>(path);
    EXPECT_EQ(EntGetPathFromString("C:\\data", sizeof path, record), 0u);
    _tagGuid agreed{};
    // The first callback fills the request before it is sent. The second reads the reply and is
    // not run when the reply carries an error status, which is why handle keeps its old value
    // after a refusal.
    VamExchange<_tagSVC_VAM_BACKUP_OBJECT_OPEN>(
        Connection(), VAMCMD_BACKUP_OBJECT_OPEN,
        [&](TQ::YCommandBuffer<_tagSVC_VAM_BACKUP_OBJECT_OPEN>& buffer) {
          // Sizing comes first, since the fields are written through the pointer it returns.
          auto* open =
              VamResizeWithXml(buffer, offsetof(_tagSVC_VAM_BACKUP_OBJECT_OPEN, request.xml), xml);
          open->request.taskHandle = 0x3304000100000007ull;
          VamWriteName(open->request.name, name);
          open->request.commitId = _tagGuid{{1, 2, 3, 4}};
          VamWritePath(open->request.path, record, sizeof path);
        },
        [&](TQ::YCommandBuffer<_tagSVC_VAM_BACKUP_OBJECT_OPEN>& buffer) {
          // Throws when the reply is shorter than its fields, before handle or agreed is touched.
          const auto* reply = VamReply(buffer, VAM_BACKUP_OBJECT_OPEN_REPLY_LENGTH);
          *handle = reply->reply.objectHandle;
          agreed = reply->reply.commitId;
        });
    return agreed;
  }

  // The name field of the last backup open as the agent received it.
  std::string ReceivedName() {
    const auto* open = agent_->Last(VAMCMD_BACKUP_OBJECT_OPEN).As<_tagSVC_VAM_BACKUP_OBJECT_OPEN>();
    return std::string(open->request.name, strnlen(open->request.name, VAM_NAME_FIELD));
  }
};

TEST_F(VamExchangeTest, OpenWithEmptyXmlIsItsFixedLengthEndingInNul) {
  uint64_t handle = 0;
  OpenBackup("object", "", &handle);
  EXPECT_EQ(handle, ScriptedVolumeAgent::kObjectHandle);
  const std::vector<uint8_t>& sent = agent_->Last(VAMCMD_BACKUP_OBJECT_OPEN).bytes;
  ASSERT_EQ(sent.size(), 4426u);
  EXPECT_EQ(sent.back(), 0);
  const auto* open = agent_->Last(VAMCMD_BACKUP_OBJECT_OPEN).As<_tagSVC_VAM_BACKUP_OBJECT_OPEN>();
  EXPECT_EQ(open->header.serviceId, uint32_t{VAM_SERVICE_ID});
  // The braces copy the field to a temporary, because the assertion takes its arguments by
  // reference and the field lies in a packed layout.
  EXPECT_EQ(uint64_t{open->request.taskHandle}, 0x3304000100000007ull);
  char display[64] = {};
  ASSERT_EQ(EntConvertToDisplayPath(reinterpret_cast<const _tagDTBPATH_HDR*>(open->request.path), 0,
                                    sizeof display, display),
            0u);
  EXPECT_STREQ(display, "C:\\data");

  alignas(8) uint8_t path[4096] = {};
  auto* record = reinterpret_cast<_tagDTBPATH_HDR*>(path);
  ASSERT_EQ(EntGetPathFromString("C:\\data", sizeof path, record), 0u);
  VamExchange<_tagSVC_VAM_RESTORE_OBJECT_OPEN>(
      Connection(), VAMCMD_RESTORE_OBJECT_OPEN,
      [&](TQ::YCommandBuffer<_tagSVC_VAM_RESTORE_OBJECT_OPEN>& buffer) {
        auto* restore =
            VamResizeWithXml(buffer, offsetof(_tagSVC_VAM_RESTORE_OBJECT_OPEN, request.xml), "");
        VamWriteName(restore->request.name, "object");
        VamWritePath(restore->request.path, record, sizeof path);
      },
      [&](TQ::YCommandBuffer<_tagSVC_VAM_RESTORE_OBJECT_OPEN>& buffer) {
        handle = VamReply(buffer, VAM_RESTORE_OBJECT_OPEN_REPLY_LENGTH)->reply.objectHandle;
      });
  const std::vector<uint8_t>& restore = agent_->Last(VAMCMD_RESTORE_OBJECT_OPEN).bytes;
  ASSERT_EQ(restore.size(), 4410u);
  EXPECT_EQ(restore.back(), 0);
}

TEST_F(VamExchangeTest, XmlTailSetsTheLengthAndTheReplyCommitIdIsRead) {
  ScriptedReply reply;
  // The handle (8 bytes) and the commit id (16) follow the first 48 bytes, which makes the 72
  // bytes an open reply needs.
  reply.payload = BytesOf(uint64_t{0x77});
  // Differs from the id 1, 2, 3, 4 that OpenBackup sends, so a match can only come from the reply.
  const _tagGuid kept{{9, 8, 7, 6}};
  const std::vector<uint8_t> id = BytesOf(kept);
  reply.payload.insert(reply.payload.end(), id.begin(), id.end());
  agent_->Script(VAMCMD_BACKUP_OBJECT_OPEN, reply);
  uint64_t handle = 0;
  const _tagGuid agreed = OpenBackup("object", "<Options/>", &handle);
  EXPECT_EQ(handle, 0x77u);
  EXPECT_EQ(memcmp(&agreed, &kept, sizeof kept), 0);
  const std::vector<uint8_t>& sent = agent_->Last(VAMCMD_BACKUP_OBJECT_OPEN).bytes;
  // The text has 10 characters: it starts at offset 4425 and its NUL is the last byte, at 4435.
  ASSERT_EQ(sent.size(), 4426u + 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sent[4425])), "<Options/>");
}

TEST_F(VamExchangeTest, NamesAreCutToWholeCharactersWithinTheField) {
  uint64_t handle = 0;
  OpenBackup(std::string(300, 'n').c_str(), "", &handle);
  EXPECT_EQ(ReceivedName(), std::string(255, 'n'));
  const auto* open = agent_->Last(VAMCMD_BACKUP_OBJECT_OPEN).As<_tagSVC_VAM_BACKUP_OBJECT_OPEN>();
  EXPECT_EQ(open->request.name[255], 0);

  // The euro sign takes bytes 254 to 256: it does not fit and goes whole.
  const std::string name = std::string(253, 'n') + "\xE2\x82\xAC" + "tail";
  // A plain cut at 255 bytes would keep two of the character's three bytes. What follows it is
  // dropped too, so "tail" does not move up.
  OpenBackup(name.c_str(), "", &handle);
  EXPECT_EQ(ReceivedName(), std::string(253, 'n'));
}

TEST_F(VamExchangeTest, StatusOfTheReplyIsThrownAndNoReplyFieldRead) {
  agent_->Script(VAMCMD_BACKUP_OBJECT_OPEN, {62, {}, -1});
  // A marker value: it must still be 5 when no reply field was read.
  uint64_t handle = 5;
  EXPECT_EQ(Thrown([&] { OpenBackup("object", "", &handle); }).GetCcode(), 62u);
  EXPECT_EQ(handle, 5u);
  // A reply shorter than its fields is refused.
  agent_->Script(VAMCMD_BACKUP_OBJECT_OPEN, {0, BytesOf(uint64_t{1}), -1});
  // Only the handle was sent: 48 + 8 = 56 bytes where 72 are needed.
  EXPECT_EQ(Thrown([&] { OpenBackup("object", "", &handle); }).GetCcode(), 36u);
  EXPECT_EQ(handle, 5u);
}

TEST_F(VamExchangeTest, PiecesArriveInRunsUntil5118) {
  _tagVAM_PIECE_HDR finalize{};
  finalize.type = VAM_PIECE_TYPE_FINALIZE;
  finalize.size = VAM_PIECE_FINALIZE_SIZE;
  std::vector<uint8_t> run = BytesOf(finalize);
  // The copy is needed because inserting a vector's own range into itself is undefined.
  const std::vector<uint8_t> second = run;
  run.insert(run.end(), second.begin(), second.end());
  agent_->ScriptPieces({run});

  // Asks for one run and adds its pieces to count, which is not reset here.
  auto get = [&](uint32_t* count) {
    VamExchange<_tagSVC_VAM_GET_PIECES>(
        Connection(), VAMCMD_GET_PIECES,
        [](TQ::YCommandBuffer<_tagSVC_VAM_GET_PIECES>& buffer) {
          buffer.Resize(VAM_GET_PIECES_LENGTH)->request.objectHandle = 1;
        },
        [&](TQ::YCommandBuffer<_tagSVC_VAM_GET_PIECES>& buffer) {
          const auto* reply = buffer.GetCommand();
          // The command length includes the header. For two finalize pieces 2 * 76 = 152 bytes
          // remain, and the offset goes from 0 to 76 to 152.
          const uint32_t length = reply->header.commandLength - SYS_CMD_HEADER_LENGTH;
          uint32_t offset = 0;
          while (NextPiece(reply->reply.pieces, length, &offset)) ++*count;
        });
  };
  uint32_t count = 0;
  get(&count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(agent_->Last(VAMCMD_GET_PIECES).bytes.size(), 56u);
  // The single scripted run is used up, so the agent answers with the status that ends the stream.
  const TQ::YError end = Thrown([&] { get(&count); });
  EXPECT_EQ(end.GetCcode(), uint32_t{VAM_STATUS_NO_MORE_PIECES});
}

TEST_F(VamExchangeTest, UnservedCommandIsAnswered3) {
  const TQ::YError error = Thrown([&] {
    // 77 is an opcode the scripted agent does not serve. No read callback is passed, so the
    // refusal has to surface without one.
    VamExchange<_tagSVC_VAM_GET_PIECES>(Connection(), 77,
                                        [](TQ::YCommandBuffer<_tagSVC_VAM_GET_PIECES>& buffer) {
                                          buffer.Resize(VAM_GET_PIECES_LENGTH);
                                        });
  });
  EXPECT_EQ(error.GetCcode(), 3u);
}

TEST_F(VamExchangeTest, PathLongerThanTheFieldGives36AndWritesNothing) {
  alignas(8) uint8_t buffer[8192] = {};
  auto* record = reinterpret_cast<_tagDTBPATH_HDR*>(buffer);
  uint8_t field[VAM_PATH_FIELD];
  // A fill value that makes an untouched field distinguishable from one that was written or
  // cleared.
  memset(field, 0xAA, sizeof field);
  // The length leaves out the record's first 8 bytes. The first value is one byte too many; the
  // other two wrap when 8 is added in 32 bits, 0xFFFFFFF8 to 0 and 0xFFFFFFFF to 7, and would then
  // look small enough.
  const uint32_t lengths[] = {VAM_PATH_FIELD - 8 + 1, 0xFFFFFFF8u, 0xFFFFFFFFu};
  for (uint32_t dataLength : lengths) {
    record->dataLength = dataLength;
    EXPECT_EQ(Thrown([&] { VamWritePath(field, record, sizeof buffer); }).GetCcode(), 36u)
        << dataLength;
    EXPECT_EQ(field[0], 0xAA);
    EXPECT_EQ(field[VAM_PATH_FIELD - 1], 0xAA);
  }
  // A whole field's worth fits; the sender's buffer beyond the field is not
  // read.
  record->dataLength = VAM_PATH_FIELD - 8;
  VamWritePath(field, record, sizeof buffer);
  EXPECT_EQ(memcmp(field, buffer, sizeof field), 0);
  // A small buffer is copied whole and the field's rest is zero.
  record->dataLength = 0;
  record->count = 0;
  memset(field, 0xAA, sizeof field);
  VamWritePath(field, record, 16);
  // Byte 15 is the last one copied and byte 16 the first one cleared.
  EXPECT_EQ(field[15], 0);
  EXPECT_EQ(field[16], 0);
  EXPECT_EQ(field[VAM_PATH_FIELD - 1], 0);
}

}  // namespace
