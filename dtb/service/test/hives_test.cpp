// Object hives: the map's bits as hives come and go, chunked reads and
// writes through commands 19-21, refused lengths, and the map kept in step
// with the files when a write or a delete fails and after a crash.
#include "dtb/service/hives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "dtb/service/catalog_check.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/test/support/catalog_fixture.h"
#include "dtb/service/test/support/failing_deletes.h"
#include "sup/file/file_api.h"
#include "sup/test/support/record_fixture.h"

namespace {

// Checks the hives of one object, numbered data files whose existence is recorded as bits in a map
// property. SetUp makes the owner, OpenAndClose brings a hive into being, Bits and HasMap read the
// map back, and PlainFile gives the path on disk, so that map and files can be held against each
// other. One test sends the same work through the command handlers, and another makes writes and
// deletions fail to see that neither side runs ahead of the other.
constexpr uint32_t kCreate = FILE_MODE_READ | FILE_MODE_WRITE | FILE_MODE_OPEN_ALWAYS;

class HivesTest : public CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    ASSERT_EQ(Add(root_, 1539, "owner", &owner_), 0u);
  }

  // The map's set bits; empty when there is no map.
  std::vector<uint32_t> Bits(const _tagGuid& id) {
    // Zeroed first, because a missing map is read with status 0 and nothing delivered, and must
    // then give no bits.
    uint8_t map[DTB_HIVE_MAP_SIZE] = {};
    uint32_t delivered = 0;
    EXPECT_EQ(DtbClsGetPropertyEx(&request_, &id, nullptr, DTB_HIVE_MAP_PROPERTY, sizeof(map), 0,
                                  &delivered, map),
              0u);
    std::vector<uint32_t> bits;
    // Bit n is in byte n / 8 at position n % 8, lowest first. Hive 4090, for example, is byte 511,
    // bit 2.
    for (uint32_t n = 0; n < 4096; ++n)
      if (map[n / 8] & (1u << (n % 8))) bits.push_back(n);
    if (delivered == 0) EXPECT_TRUE(bits.empty());
    return bits;
  }
  // Goes by the delivered length alone, since a missing map is not reported as an error.
  bool HasMap(const _tagGuid& id) {
    uint8_t map[DTB_HIVE_MAP_SIZE];
    uint32_t delivered = 0;
    DtbClsGetPropertyEx(&request_, &id, nullptr, DTB_HIVE_MAP_PROPERTY, sizeof(map), 0, &delivered,
                        map);
    return delivered != 0;
  }

  // Builds the path only; the file need not exist, and several tests ask for it to prove that it
  // does not.
  std::filesystem::path PlainFile(uint32_t hive) {
    char name[64];
    EXPECT_EQ(DtbClsGetHiveFileName(&owner_, hive, sizeof(name), name), 0u);
    return LibraryMachine::root() / "C" / "db" / name;
  }

  // The mode opens or creates, so the first call makes the hive and a later one reopens it.
  void OpenAndClose(uint32_t hive) {
    uint64_t handle = 0;
    ASSERT_EQ(DtbClsOpenHive(&request_, &owner_, hive, kCreate, &handle), 0u) << hive;
    ASSERT_EQ(DtbClsCloseHive(&request_, handle), 0u);
  }

  _tagGuid owner_ = {};
};

using Bitset = std::vector<uint32_t>;

TEST_F(HivesTest, TheMapFollowsTheHivesThatExist) {
  EXPECT_EQ(DtbClsRemoveHive(&request_, &owner_, 5), 0u);  // no map: nothing to do
  EXPECT_FALSE(HasMap(owner_));
  OpenAndClose(5);
  EXPECT_EQ(Bits(owner_), (Bitset{5}));
  // Opening a hive that exists already must leave its bit as it is.
  OpenAndClose(5);
  EXPECT_EQ(Bits(owner_), (Bitset{5}));
  EXPECT_TRUE(std::filesystem::exists(PlainFile(5)));

  uint64_t handle = 0;
  // Hive numbers run from 0 to 4095; 4096 would be the first bit past the map and gets 36.
  EXPECT_EQ(DtbClsOpenHive(&request_, &owner_, 4096, kCreate, &handle), 36u);
  EXPECT_EQ(DtbClsRemoveHive(&request_, &owner_, 4096), 36u);

  // A plain and a record hive of one number: two files on one bit.
  OpenAndClose(7);
  ASSERT_EQ(DtbClsOpenRecordHive(&request_, &owner_, 7, kCreate, 16, 64, &handle), 0u);
  ASSERT_EQ(DtbClsCloseRecordHive(&request_, handle), 0u);
  EXPECT_EQ(Bits(owner_), (Bitset{5, 7}));
  // Counts by the number in the file name, as the plain and the record file differ elsewhere in
  // their names.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(PlainFile(7).parent_path()))
    if (entry.path().filename().string().find("-7") != std::string::npos) ++files;
  EXPECT_EQ(files, 2u);

  ASSERT_EQ(DtbClsRemoveHive(&request_, &owner_, 5), 0u);
  EXPECT_FALSE(std::filesystem::exists(PlainFile(5)));
  EXPECT_EQ(Bits(owner_), (Bitset{7}));
  ASSERT_EQ(DtbClsRemoveHive(&request_, &owner_, 7), 0u);
  // With its last bit the map property itself goes, instead of staying behind full of zeros.
  EXPECT_FALSE(HasMap(owner_));

  // The last bits count too: removing hive 3 keeps 4090's.
  OpenAndClose(3);
  OpenAndClose(4090);
  ASSERT_EQ(DtbClsRemoveHive(&request_, &owner_, 3), 0u);
  EXPECT_EQ(Bits(owner_), (Bitset{4090}));
}

TEST_F(HivesTest, ChunksTravelThroughCommands19To21) {
  // One buffer carries the request in and the reply out, and all the structure pointers of this
  // test lie over it, hence the alignment. Whatever is needed from a reply has to be copied before
  // the next request is laid down.
  alignas(8) uint8_t packet[16432 + 64] = {};
  _tagSYSCMD_HDR* header = reinterpret_cast<_tagSYSCMD_HDR*>(packet);
  _tagDTBCMD_HIVE* hive = reinterpret_cast<_tagDTBCMD_HIVE*>(packet);
  hive->subRequest = 0;
  hive->objectId = owner_;
  hive->openMode = kCreate;
  hive->number = 2;
  ASSERT_EQ(PrvHiveCommand(nullptr, 0, sizeof(*hive), header), 0u);
  EXPECT_EQ(header->commandLength, 60u);
  const uint64_t handle = reinterpret_cast<_tagDTBRPL_HIVE*>(packet)->hive;
  ASSERT_NE(handle, 0u);

  std::vector<uint8_t> content(40000);
  // i * 31 alone repeats every 256 bytes. Adding i / 256 shifts each block by one, so chunks that
  // change places would show.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 31 + i / 256);
  _tagDTBCMD_HIVE_DATA* data = reinterpret_cast<_tagDTBCMD_HIVE_DATA*>(packet);
  // The part of the request in front of the data; a write passes this plus the chunk's size as its
  // length.
  const uint32_t fixed = offsetof(_tagDTBCMD_HIVE_DATA, data);
  // Three writes: 16360, 16360 and the remaining 7280 bytes.
  for (uint32_t at = 0; at < content.size(); at += 16360) {
    const uint32_t chunk = std::min<uint32_t>(16360, content.size() - at);
    memset(packet, 0, sizeof(packet));
    data->hive = handle;
    data->length = chunk;
    // Each chunk goes to the end of the hive, so the writer keeps no offset of its own.
    data->offset = DTB_HIVE_APPEND;
    memcpy(data->data, content.data() + at, chunk);
    ASSERT_EQ(PrvWriteHiveCommand(nullptr, 0, fixed + chunk, header), 0u) << at;
    EXPECT_EQ(header->commandLength, 48u);
  }
  std::vector<uint8_t> back;
  std::vector<uint32_t> reads;
  for (;;) {
    memset(packet, 0, sizeof(packet));
    data->hive = handle;
    data->length = DTB_HIVE_READ_MAX;
    // Continues after what has really arrived; a reply of length 0 marks the end.
    data->offset = static_cast<uint32_t>(back.size());
    ASSERT_EQ(PrvReadHiveCommand(nullptr, 0, fixed, header), 0u);
    const _tagDTBRPL_DATA* reply = reinterpret_cast<_tagDTBRPL_DATA*>(packet);
    EXPECT_EQ(header->commandLength, 52u + reply->length);
    if (reply->length == 0) break;
    reads.push_back(reply->length);
    back.insert(back.end(), reply->data, reply->data + reply->length);
  }
  // Reads are cut differently from the writes: two full ones make 32760 and leave 7240 of 40000,
  // so no read ends where a write did.
  EXPECT_EQ(reads, (std::vector<uint32_t>{16380, 16380, 7240}));
  EXPECT_EQ(back, content);

  // Refused lengths read and write nothing.
  memset(packet, 0, sizeof(packet));
  data->hive = handle;
  data->length = DTB_HIVE_READ_MAX + 1;
  EXPECT_EQ(PrvReadHiveCommand(nullptr, 0, fixed, header), 36u);
  EXPECT_EQ(header->commandLength, 48u);
  memset(packet, 0, sizeof(packet));
  data->hive = handle;
  // Claims 11 bytes while only 10 are sent. The call after it is shorter than even the fixed part.
  data->length = 11;
  data->offset = 0;
  EXPECT_EQ(PrvWriteHiveCommand(nullptr, 0, fixed + 10, header), 36u);
  EXPECT_EQ(PrvWriteHiveCommand(nullptr, 0, fixed - 1, header), 36u);
  memset(packet, 0, sizeof(packet));
  hive->subRequest = 2;
  hive->hive = handle;
  ASSERT_EQ(PrvHiveCommand(nullptr, 0, sizeof(*hive), header), 0u);
  // The size is still 40000, so the refused writes added nothing.
  EXPECT_EQ(reinterpret_cast<_tagDTBRPL_HIVE*>(packet)->size, 40000u);
  memset(packet, 0, sizeof(packet));
  hive->subRequest = 4;
  EXPECT_EQ(PrvHiveCommand(nullptr, 0, sizeof(*hive), header), 3u);
  memset(packet, 0, sizeof(packet));
  hive->subRequest = 0;
  hive->objectId = owner_;
  hive->number = 4096;
  EXPECT_EQ(PrvHiveCommand(nullptr, 0, sizeof(*hive), header), 36u);
  hive->subRequest = 1;
  hive->hive = handle;
  ASSERT_EQ(PrvHiveCommand(nullptr, 0, sizeof(*hive), header), 0u);
}

// Fails every removal of a file whose path holds the target.
TEST_F(HivesTest, AFailedMapWriteOrDeleteKeepsMapAndFilesInStep) {
  FailingDeletes failing;
  platform::SetFiles(&failing);
  // Lets the hive file be made but not the map saved, so the open has to take the new file away
  // again.
  failing.ArmFlush("properties.log", 0);
  uint64_t handle = 0;
  EXPECT_NE(DtbClsOpenHive(&request_, &owner_, 4, kCreate, &handle), 0u);
  failing.Disarm();
  EXPECT_FALSE(std::filesystem::exists(PlainFile(4)));
  EXPECT_FALSE(HasMap(owner_));

  OpenAndClose(4);
  // The opposite case: the file cannot be deleted, so its bit must stay set.
  failing.deleteTarget = PlainFile(4).filename().string();
  EXPECT_NE(DtbClsRemoveHive(&request_, &owner_, 4), 0u);
  platform::SetFiles(nullptr);
  EXPECT_TRUE(std::filesystem::exists(PlainFile(4)));
  EXPECT_EQ(Bits(owner_), (Bitset{4}));

  // A bit whose files are gone goes at the next check.
  OpenAndClose(6);
  Commit();
  // Taken away behind the service's back, after the commit, so that the map claims a hive that no
  // longer exists. Hive 4 still has its file and keeps its bit.
  std::filesystem::remove(PlainFile(6));
  ASSERT_EQ(PrvCheckCatalog(), 0u);
  EXPECT_EQ(Bits(owner_), (Bitset{4}));
}

}  // namespace
