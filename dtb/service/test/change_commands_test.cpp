// Commands 8, 9, 10 and 16 as a peer sends them: their work, the header
// alone in every reply, and bad requests (options above 0xFFFF, a name
// without its NUL, short packets, unknown ids) that change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "dtb/service/command_handlers.h"
#include "dtb/service/put_property.h"
#include "dtb/service/test/support/catalog_fixture.h"

namespace {

// The tests delete this id alone and expect 0x10010115 and 0x10010117, its neighbours, to stay,
// which shows both ends of a range at work.
constexpr uint32_t kProperty = 0x10010116;

class ChangeCommandsTest : public CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    ASSERT_EQ(Add(root_, 1538, "folder", &folder_), 0u);
    ASSERT_EQ(Add(root_, 1539, "file", &file_), 0u);
    // Each property holds its own id as a four-byte value, so three adjacent ids are stored on the
    // file before a test starts.
    for (uint32_t id : {kProperty - 1, kProperty, kProperty + 1}) {
      ASSERT_EQ(DtbClsPutProperty(&request_, &file_, id, sizeof(id), 0, &id), 0u);
    }
    Commit();
  }
  // Reads the object afresh from the catalog, so a test sees what a command left there and not
  // what it was asked to do. The parent is handed out when the caller gives a place for it.
  std::string Name(const _tagGuid& id, _tagGuid* parent = nullptr) {
    _tagDTBOBJECT_WHOLE object = Get(id, DTB_GET_OWN);
    if (parent) *parent = object.object.parentId;
    return object.object.name;
  }

  // The handler on the packet of length bytes; the reply's length in
  // *replied.
  template <typename Command>
  static uint32_t Send(SYSSVC_HANDLER handler, Command* packet, uint32_t length,
                       uint32_t* replied) {
    // The cast relies on the header being the first member of every packet sent here.
    auto* header = reinterpret_cast<_tagSYSCMD_HDR*>(packet);
    // The length travels as an argument and is not put in the header. The callers zero their
    // packets, so commandLength starts at 0 and the 48 the tests look for can only come from the
    // handler.
    const uint32_t status = handler(nullptr, 0, length, header);
    *replied = header->commandLength;
    return status;
  }
  uint32_t Delete(const _tagGuid& id, uint32_t options, uint32_t* replied) {
    _tagDTBCMD_DELETE_OBJECT packet = {};
    packet.objectId = id;
    packet.options = options;
    return Send(PrvDeleteObjectCommand, &packet, sizeof(packet), replied);
  }
  uint32_t Move(const _tagGuid& id, const _tagGuid& parent, uint32_t options, uint32_t* replied) {
    _tagDTBCMD_MOVE_OBJECT packet = {};
    packet.objectId = id;
    packet.parentId = parent;
    packet.options = options;
    return Send(PrvMoveObjectCommand, &packet, sizeof(packet), replied);
  }
  // With terminated false the packet ends right after the last letter of the name. For "x" that is
  // the offset of trailing plus 1 instead of plus 2.
  uint32_t Rename(const _tagGuid& id, const std::string& name, uint32_t options, uint32_t* replied,
                  bool terminated = true) {
    // The zeroed buffer has a NUL behind the name in either case, so an unterminated name can be
    // told only by the packet's length. The name must fit in what the fixed part leaves of the 512
    // bytes, as the copy below has no check.
    alignas(8) uint8_t bytes[512] = {};
    auto* packet = reinterpret_cast<_tagDTBCMD_OBJECT_TEXT*>(bytes);
    packet->objectId = id;
    packet->options = options;
    memcpy(packet->trailing, name.data(), name.size());
    // The length counts from the offset of trailing, not from the structure's size, which could
    // include padding or part of the text.
    const uint32_t length = offsetof(_tagDTBCMD_OBJECT_TEXT, trailing) +
                            static_cast<uint32_t>(name.size()) + (terminated ? 1 : 0);
    return Send(PrvRenameObjectCommand, packet, length, replied);
  }
  uint32_t DeleteProperties(const _tagGuid& id, uint32_t first, uint32_t last, uint32_t options,
                            uint32_t* replied) {
    _tagDTBCMD_DELETE_PROPERTIES packet = {};
    packet.objectId = id;
    packet.options = options;
    packet.firstId = first;
    packet.lastId = last;
    return Send(PrvDeletePropertiesCommand, &packet, sizeof(packet), replied);
  }

  _tagGuid folder_ = {}, file_ = {};
};

// The steps build on each other: the file has to be in the folder before the folder is deleted, or
// the last check would say nothing about objects below a deleted one.
TEST_F(ChangeCommandsTest, EachCommandDoesItsWorkAndRepliesWithTheHeader) {
  uint32_t replied = 0;
  // First and last are the same id, so exactly one property may go; a range that left out either
  // end would delete nothing.
  ASSERT_EQ(DeleteProperties(file_, kProperty, kProperty, 0, &replied), 0u);
  EXPECT_EQ(replied, 48u);
  EXPECT_TRUE(Stored(file_, kProperty - 1) && Stored(file_, kProperty + 1));
  EXPECT_FALSE(Stored(file_, kProperty));

  ASSERT_EQ(Rename(file_, "renamed", 0, &replied), 0u);
  EXPECT_EQ(replied, 48u);
  ASSERT_EQ(Move(file_, folder_, 0, &replied), 0u);
  EXPECT_EQ(replied, 48u);
  _tagGuid parent;
  // One read after both commands shows that the move kept the new name and that the rename did not
  // disturb the move.
  EXPECT_EQ(Name(file_, &parent), "renamed");
  EXPECT_TRUE(Same(parent, folder_));

  ASSERT_EQ(Delete(folder_, 0, &replied), 0u);
  EXPECT_EQ(replied, 48u);
  Commit();
  _tagDTBPRIMARY primary;
  // The file was never deleted by its own id. It now lies in the folder, so its primary record
  // must have gone with the folder's.
  EXPECT_NE(DtbClsReadPrimary(&request_, &file_, &primary), 0u);
}

TEST_F(ChangeCommandsTest, ClientsMayNotDeleteTheRoot) {
  uint32_t replied = 0;
  // The root gets its own status, 3, rather than the 36 of a malformed packet, because this
  // request is well formed.
  EXPECT_EQ(Delete(root_, 0, &replied), 3u);
  EXPECT_EQ(replied, 48u);
  EXPECT_TRUE(NothingWritten());
}

TEST_F(ChangeCommandsTest, BadRequestsGet36OrTheirIdsStatusAndChangeNothing) {
  _tagGuid unknown = file_;
  // Differs from the file's id in one word, so the id looks plausible but names no object of this
  // test.
  unknown.word[3] += 1000;
  // The smallest value above 0xFFFF; a single bit in the upper half must be enough for a refusal.
  const uint32_t big = 0x10000;
  const struct {
    const char* what;
    // The lambdas capture by reference and run in the loop below, not while the table is built, so
    // a row's request is sent just before its checks.
    std::function<uint32_t(uint32_t*)> send;
    bool anyStatus;  // an unknown id: the status of its normalisation
  } rows[] = {
      {"delete, options", [&](uint32_t* r) { return Delete(file_, big, r); }, false},
      {"move, options", [&](uint32_t* r) { return Move(file_, folder_, big, r); }, false},
      {"rename, options", [&](uint32_t* r) { return Rename(file_, "x", big, r); }, false},
      {"properties, options",
       [&](uint32_t* r) { return DeleteProperties(file_, 0, 0xFFFFFFFF, big, r); }, false},
      {"rename, no NUL", [&](uint32_t* r) { return Rename(file_, "x", 0, r, false); }, false},
      {"delete, short",
       [&](uint32_t* r) {
         // The ids are valid and one byte is cut off the length, so nothing but the length can be
         // the cause of the refusal.
         _tagDTBCMD_DELETE_OBJECT packet = {};
         packet.objectId = file_;
         return Send(PrvDeleteObjectCommand, &packet, sizeof(packet) - 1, r);
       },
       false},
      {"move, short",
       [&](uint32_t* r) {
         _tagDTBCMD_MOVE_OBJECT packet = {};
         packet.objectId = file_;
         packet.parentId = folder_;
         return Send(PrvMoveObjectCommand, &packet, sizeof(packet) - 1, r);
       },
       false},
      {"delete, unknown id", [&](uint32_t* r) { return Delete(unknown, 0, r); }, true},
      {"move, unknown id", [&](uint32_t* r) { return Move(unknown, folder_, 0, r); }, true},
      {"move, unknown parent", [&](uint32_t* r) { return Move(file_, unknown, 0, r); }, true},
      {"rename, unknown id", [&](uint32_t* r) { return Rename(unknown, "x", 0, r); }, true},
      {"properties, unknown id",
       [&](uint32_t* r) { return DeleteProperties(unknown, 0, 0xFFFFFFFF, 0, r); }, true},
  };
  for (const auto& row : rows) {
    uint32_t replied = 0;
    const uint32_t status = row.send(&replied);
    if (row.anyStatus)
      EXPECT_NE(status, 0u) << row.what;
    else
      EXPECT_EQ(status, 36u) << row.what;
    EXPECT_EQ(replied, 48u) << row.what;
    // Checked after every row, so a write is blamed on the request that made it.
    EXPECT_TRUE(NothingWritten()) << row.what;
  }
  _tagGuid parent;
  EXPECT_EQ(Name(file_, &parent), "file");
  EXPECT_TRUE(Same(parent, root_));
  // The property rows asked for 0 to 0xFFFFFFFF, so if one of them had been carried out on this
  // file, all three properties would be missing here.
  EXPECT_TRUE(Stored(file_, kProperty - 1) && Stored(file_, kProperty) &&
              Stored(file_, kProperty + 1));
}

}  // namespace
