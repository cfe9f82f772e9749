// Copying objects: properties without the link list, the hives the map
// names below 4088, a job's record hive record for record, the names of
// copies within their parent, containers with every level below them,
// refused targets and sources, classes that are not copied, and command 7.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dtb/client/commands.h"
#include "dtb/client/object_id.h"
#include "dtb/service/child_iteration.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/copy_object.h"
#include "dtb/service/cursors.h"
#include "dtb/service/find_object.h"
#include "dtb/service/hives.h"
#include "dtb/service/links.h"
#include "dtb/service/move_object.h"
#include "dtb/service/put_property.h"
#include "dtb/service/test/support/catalog_fixture.h"
#include "sup/file/file_api.h"
#include "sup/file/record_file.h"
#include "sup/test/support/trace_capture.h"

namespace {

// Opens a hive for reading and writing and creates it when it does not exist yet.
constexpr uint32_t kCreate = FILE_MODE_READ | FILE_MODE_WRITE | FILE_MODE_OPEN_ALWAYS;
constexpr uint32_t kValue = 0x10000001;
constexpr uint32_t kContainer = 769;  // copied, and a container
constexpr uint32_t kLeaf = 833;       // a job: copied
constexpr uint32_t kFolder = 1538;    // never copied

class CopyTest : public CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    ASSERT_EQ(Add(root_, kContainer, "Data", &data_), 0u);
    ASSERT_EQ(Add(root_, kContainer, "Elsewhere", &elsewhere_), 0u);
    Commit();
  }

  // Takes the source before the parent, while DtbClsCopyObject wants the parent first; keep the
  // swap in mind when calling either one.
  uint32_t Copy(const _tagGuid& source, const _tagGuid& parent, _tagGuid* copy,
                uint32_t options = 0, const char* name = nullptr) {
    return DtbClsCopyObject(&request_, &parent, &source, options, name, copy);
  }
  // A failed assertion leaves only this helper, not the test that called it, so the test goes on
  // and fails again where it looks at the hive.
  void PutHive(const _tagGuid& id, uint32_t hive, const std::string& content) {
    uint64_t handle = 0;
    ASSERT_EQ(DtbClsOpenHive(&request_, &id, hive, kCreate, &handle), 0u);
    uint32_t length = static_cast<uint32_t>(content.size());
    ASSERT_EQ(DtbClsWriteHive(&request_, handle, 0, &length, content.data()), 0u);
    ASSERT_EQ(DtbClsCloseHive(&request_, handle), 0u);
  }
  std::string Hive(const _tagGuid& id, uint32_t hive) {
    uint64_t handle = 0;
    // A hive that cannot be opened gives a marker, so it is not mistaken for one that is empty.
    if (DtbClsOpenHive(&request_, &id, hive, FILE_MODE_READ, &handle) != 0) return "<none>";
    std::string content;
    std::vector<char> chunk(100000);
    for (uint32_t offset = 0;;) {
      // The length goes in as the room in the chunk and comes back as the bytes read, so it is set
      // anew each time round. A read of 0 bytes is the end.
      uint32_t length = static_cast<uint32_t>(chunk.size());
      EXPECT_EQ(DtbClsReadHiveEx(&request_, handle, offset, &length, chunk.data()), 0u);
      if (length == 0) break;
      content.append(chunk.data(), length);
      offset += length;
    }
    DtbClsCloseHive(&request_, handle);
    return content;
  }
  std::vector<uint32_t> Bits(const _tagGuid& id) {
    uint8_t map[DTB_HIVE_MAP_SIZE] = {};
    DtbClsGetProperty(&request_, &id, DTB_HIVE_MAP_PROPERTY, sizeof(map), 0, map);
    std::vector<uint32_t> bits;
    for (uint32_t n = 0; n < 4096; ++n)
      if (map[n / 8] & (1u << (n % 8))) bits.push_back(n);
    return bits;
  }
  // The names below id, depth first, each behind its depth.
  std::vector<std::string> Tree(const _tagGuid& id, int depth = 0) {
    // The children are gathered and the cursor released before the calls for the next level, so no
    // more than one cursor of this function is held however deep the tree is.
    uint64_t cursor = 0;
    EXPECT_EQ(DtbClsAllocateCursor(0, &cursor), 0u);
    std::vector<_tagDTBOBJECT_WHOLE> children;
    _tagGuid parent = id;
    _tagDTBOBJECT_WHOLE child = {};
    for (uint32_t status = DtbClsGetFirstChildObject(&request_, cursor, &parent,
                                                     DTB_CHILD_UNFILTERED, &child.object);
         status == 0;
         status = DtbClsGetNextChildObject(&request_, cursor, DTB_CHILD_UNFILTERED, &child.object))
      children.push_back(child);
    DtbClsReleaseCursor(cursor);
    std::vector<std::string> names;
    for (const _tagDTBOBJECT_WHOLE& each : children) {
      // The depth counts from the object asked about, whose own name is left out. A source and its
      // copy therefore give equal lists even under different names.
      names.push_back(std::to_string(depth) + " " + each.object.name);
      const _tagGuid childId = each.object.objectId;
      for (const std::string& below : Tree(childId, depth + 1)) names.push_back(below);
    }
    return names;
  }
  _tagGuid Child(const _tagGuid& parent, const std::string& name) {
    _tagGuid found;
    // Invalid from the start, so the caller can check the id instead of a status that is dropped
    // here.
    EntInvalidateObjectId(&found);
    DtbClsFindObject(&request_, &parent, name.c_str(), 0, &found);
    return found;
  }

  _tagGuid data_ = {}, elsewhere_ = {};
};

TEST_F(CopyTest, ACopyHasThePropertiesAndLowHivesButNotTheLinksOfItsSource) {
  const uint32_t value = 0x12345678;
  ASSERT_EQ(DtbClsPutProperty(&request_, &data_, kValue, sizeof(value), 0, &value), 0u);
  // Hive 0 spans two copy chunks.
  std::string big(DTB_COPY_BUFFER_SIZE + 1000, 0);
  // The pattern repeats every 251 bytes, as 31 and 251 share no factor. A chunk that is lost,
  // doubled or put at a wrong offset would show in the comparison unless it shifted by a multiple
  // of 251.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  PutHive(data_, 0, big);
  PutHive(data_, 7, "seven");
  // Lies above the limit of 4088, so the copy must leave it out while 0 and 7 go along.
  PutHive(data_, 4090, "high");
  _tagGuid link;
  ASSERT_EQ(DtbClsAddLink(&request_, &data_, &elsewhere_, 0, "to data", 0, &link), 0u);
  // Makes sure that the source really has a link list; without it the check that the copy has none
  // would prove nothing.
  ASSERT_TRUE(Stored(data_, DTB_LINK_LIST_PROPERTY));
  Commit();

  _tagGuid copy;
  ASSERT_EQ(Copy(data_, elsewhere_, &copy), 0u);
  Commit();
  EXPECT_STREQ(Get(copy).object.name, "Data");
  EXPECT_TRUE(Same(Get(copy).object.parentId, elsewhere_));
  uint8_t read[DTB_PROPERTY_VALUE_SIZE] = {};
  ASSERT_EQ(DtbClsGetProperty(&request_, &copy, kValue, sizeof(read), 0, read), 0u);
  // The buffer has room for a whole property value, and the four bytes that were stored are
  // compared.
  EXPECT_EQ(memcmp(read, &value, sizeof(value)), 0);
  EXPECT_EQ(Hive(copy, 0), big);
  EXPECT_EQ(Hive(copy, 7), "seven");
  EXPECT_EQ(Bits(copy), (std::vector<uint32_t>{0, 7}));
  // The map and the files are looked at separately: a hive file without its bit would escape the
  // check above.
  EXPECT_FALSE(PrvHiveFileExists(&copy, 4090));
  EXPECT_FALSE(Stored(copy, DTB_LINK_LIST_PROPERTY));
  // The source keeps all it had.
  EXPECT_EQ(Bits(data_), (std::vector<uint32_t>{0, 7, 4090}));
  EXPECT_EQ(Hive(data_, 4090), "high");
}

TEST_F(CopyTest, CopiesWithinTheParentAreNamedAfterTheSourceAndThenNumbered) {
  _tagGuid first, second, other, named;
  // Within its own parent the source already holds the name, so the copy becomes "Copy of Data".
  // The next one finds that taken as well and gets " (1)".
  ASSERT_EQ(Copy(data_, root_, &first), 0u);
  ASSERT_EQ(Copy(data_, root_, &second), 0u);
  // Nothing in the other parent is called "Data" yet, so the name is kept as it is, without the
  // "Copy of" prefix.
  ASSERT_EQ(Copy(data_, elsewhere_, &other), 0u);
  ASSERT_EQ(Copy(data_, elsewhere_, &named, 0, "Given"), 0u);
  Commit();
  EXPECT_STREQ(Get(first).object.name, "Copy of Data");
  EXPECT_STREQ(Get(second).object.name, "Copy of Data (1)");
  EXPECT_STREQ(Get(other).object.name, "Data");
  EXPECT_STREQ(Get(named).object.name, "Given");
  // A name taken in another parent is numbered too.
  _tagGuid again;
  ASSERT_EQ(Copy(data_, elsewhere_, &again), 0u);
  // The number is added to the plain name. The prefix depends on copying within the source's
  // parent, not on the name being taken.
  EXPECT_STREQ(Get(again).object.name, "Data (1)");
}

TEST_F(CopyTest, AContainerCopiesWithEveryLevelBelowItAndSkipsWhatIsNotCopied) {
  _tagGuid child, grandchild, job, folder, inFolder;
  ASSERT_EQ(Add(data_, kContainer, "child", &child), 0u);
  ASSERT_EQ(Add(child, kContainer, "grandchild", &grandchild), 0u);
  ASSERT_EQ(Add(grandchild, kLeaf, "job", &job), 0u);
  // Reuses the variable, as the id of the first job is not needed again.
  ASSERT_EQ(Add(data_, kLeaf, "sibling", &job), 0u);
  // A folder is never copied, nor what lies below it.
  ASSERT_EQ(Add(data_, kFolder, "folder", &folder), 0u);
  ASSERT_EQ(Add(folder, kLeaf, "in folder", &inFolder), 0u);
  Commit();
  _tagGuid copy;
  ASSERT_EQ(Copy(data_, elsewhere_, &copy), 0u);
  Commit();
  std::vector<std::string> expected = Tree(data_);
  expected.erase(std::remove_if(expected.begin(), expected.end(),
                                [](const std::string& name) {
                                  // Matches "folder" and also "in folder", so the skipped object
                                  // and the one below it both drop out of the expected list.
                                  return name.find("folder") != std::string::npos;
                                }),
                 expected.end());
  // Equal lists mean equal names, depths and order, as each entry carries its depth.
  EXPECT_EQ(Tree(copy), expected);
  // The four are child, grandchild, job and sibling. The count keeps the comparison from passing
  // with two empty lists.
  EXPECT_EQ(expected.size(), 4u);
}

TEST_F(CopyTest, AJobsRecordHiveIsCopiedRecordForRecordWithItsFreeList) {
  _tagGuid job;
  ASSERT_EQ(Add(data_, kLeaf, "job", &job), 0u);
  // An ordinary hive right beside the record hive, to show that the two kinds are told apart on
  // one object.
  PutHive(job, 3840, "plain beside the records");
  uint64_t records = 0;
  ASSERT_EQ(DtbClsOpenRecordHive(&request_, &job, 3841, kCreate, 16, 300, &records), 0u);
  for (uint32_t i = 0; i < 5; ++i) {
    uint32_t number = 0;
    ASSERT_EQ(SvcAllocateRecord(records, &number), 0u);
    char record[300] = {};
    // Each record carries its own number, so a record that was moved in the copy would give itself
    // away.
    snprintf(record, sizeof(record), "entry %u", number);
    ASSERT_EQ(SvcWriteRecord(records, number, record), 0u);
  }
  // The order matters: 1 is released before 3, so the free list hands out 3 first. The end of the
  // test depends on it.
  ASSERT_EQ(SvcReleaseRecord(records, 1), 0u);
  ASSERT_EQ(SvcReleaseRecord(records, 3), 0u);
  ASSERT_EQ(DtbClsCloseRecordHive(&request_, records), 0u);
  Commit();

  _tagGuid copy;
  ASSERT_EQ(Copy(job, elsewhere_, &copy), 0u);
  Commit();
  EXPECT_EQ(Bits(copy), (std::vector<uint32_t>{3840, 3841}));
  EXPECT_EQ(Hive(copy, 3840), "plain beside the records");
  ASSERT_TRUE(PrvIsRecordHive(&copy, 3841));
  // Asks for records of 8 bytes, but the header below must still say 300: for an existing file its
  // own record size counts.
  ASSERT_EQ(DtbClsOpenRecordHive(&request_, &copy, 3841, FILE_MODE_READ | FILE_MODE_WRITE, 16, 8,
                                 &records),
            0u);
  _tagSYSRECHDR header;
  ASSERT_EQ(SvcGetRecordFileHeader(records, &header), 0u);
  EXPECT_EQ(header.recordSize, 300u);
  // Five records were allocated and two released, so three are in use and two free; copying must
  // not drop the gaps.
  EXPECT_EQ(header.activeCount, 3u);
  EXPECT_EQ(header.freeCount, 2u);
  // The survivors are read at their old numbers, so the copy may not close up the holes at 1 and
  // 3.
  for (uint32_t number : {0u, 2u, 4u}) {
    char record[300] = {};
    ASSERT_EQ(SvcReadRecord(records, number, record), 0u);
    EXPECT_EQ(std::string(record), "entry " + std::to_string(number));
  }
  // Released last first, as in the source.
  uint32_t number = 0;
  // Allocating from the copy walks its free list, which tests the order of the links and not just
  // their count.
  ASSERT_EQ(SvcAllocateRecord(records, &number), 0u);
  EXPECT_EQ(number, 3u);
  ASSERT_EQ(SvcAllocateRecord(records, &number), 0u);
  EXPECT_EQ(number, 1u);
  ASSERT_EQ(DtbClsCloseRecordHive(&request_, records), 0u);
}

TEST_F(CopyTest, RefusedTargetsAndSourcesAddNothing) {
  _tagGuid child, grandchild;
  ASSERT_EQ(Add(data_, kContainer, "child", &child), 0u);
  ASSERT_EQ(Add(child, kContainer, "grandchild", &grandchild), 0u);
  Commit();
  // The whole tree from the root, so a partial copy left behind in any place would be seen.
  const std::vector<std::string> before = Tree(root_);
  _tagGuid invalid, wrongSerial = data_;
  EntInvalidateObjectId(&invalid);
  // The id of an existing object with one word changed, so the object can be found but the id does
  // not match it; that is refused with 1004.
  ++wrongSerial.word[2];
  const struct {
    const char* what;
    _tagGuid source;
    _tagGuid parent;
    uint32_t status;
  } rows[] = {
      {"into itself", data_, data_, DTB_STATUS_INSIDE_SOURCE},
      {"into its grandchild", data_, grandchild, DTB_STATUS_INSIDE_SOURCE},
      {"an invalid source", invalid, elsewhere_, EntCheckObjectId(&invalid)},
      {"a wrong serial", wrongSerial, elsewhere_, 1004u},
  };
  for (const auto& row : rows) {
    // Made anew for each row, so a line traced for one refusal cannot satisfy the check of the
    // next.
    TraceCapture trace;
    // Starts as a valid id, so the check below shows that the call itself made it invalid.
    _tagGuid copy = data_;
    EXPECT_EQ(Copy(row.source, row.parent, &copy), row.status) << row.what;
    EXPECT_NE(EntCheckObjectId(&copy), 0u) << row.what;
    EXPECT_TRUE(trace.Contains("Dtb: Unable to copy object ")) << row.what;
    EXPECT_TRUE(trace.Contains("(" + std::to_string(row.status) + ")")) << row.what;
  }
  Commit();
  EXPECT_EQ(Tree(root_), before);
}

TEST_F(CopyTest, AnObjectOfAClassThatIsNotCopiedGivesNoCopyAndNoFailure) {
  _tagGuid folder, user;
  ASSERT_EQ(Add(root_, kFolder, "folder", &folder), 0u);
  ASSERT_EQ(Add(root_, 625, "user", &user), 0u);
  Commit();
  const std::vector<std::string> before = Tree(root_);
  for (const _tagGuid& source : {folder, user}) {
    // Again starts valid. The status is 0 here, so a caller learns that there is no copy from the
    // id alone.
    _tagGuid copy = source;
    EXPECT_EQ(Copy(source, root_, &copy, DTB_CLIENT), 0u);
    EXPECT_NE(EntCheckObjectId(&copy), 0u);
  }
  Commit();
  EXPECT_EQ(Tree(root_), before);
}

TEST_F(CopyTest, Command7RepliesWith64BytesWhateverTheStatus) {
  alignas(8) uint8_t packet[sizeof(_tagDTBCMD_COPY_OBJECT)] = {};
  auto* request = reinterpret_cast<_tagDTBCMD_COPY_OBJECT*>(packet);
  _tagSYSCMD_HDR* header = &request->header;
  // Builds the request anew for each call, because the handler writes its reply into the same
  // buffer, over the request.
  const auto send = [&](uint32_t options, uint32_t length, const _tagGuid& parent) {
    memset(packet, 0, sizeof(packet));
    request->header.commandLength = length;
    request->parentId = parent;
    request->objectId = data_;
    request->options = options;
    return PrvCopyObjectCommand(nullptr, 0, length, header);
  };
  // The id of the copy comes right behind the header in the reply: 48 bytes of header and 16 of id
  // make the 64.
  const _tagGuid* replied = reinterpret_cast<const _tagGuid*>(packet + sizeof(_tagSYSCMD_HDR));
  EXPECT_EQ(send(0x10000, sizeof(packet), elsewhere_), 36u);
  EXPECT_EQ(header->commandLength, 64u);
  EXPECT_NE(EntCheckObjectId(replied), 0u);
  // One byte short, with valid ids and options, so the length alone is to blame. The reply is
  // still full length.
  EXPECT_EQ(send(0, sizeof(packet) - 1, elsewhere_), 36u);
  EXPECT_EQ(header->commandLength, 64u);
  // Looks for what either of the two refused requests might have left in the target.
  const _tagGuid none = Child(elsewhere_, "Data");
  EXPECT_NE(EntCheckObjectId(&none), 0u);

  EXPECT_EQ(send(0, sizeof(packet), elsewhere_), 0u);
  EXPECT_EQ(header->commandLength, 64u);
  // The id in the reply is compared with one found by name, so it must belong to an object that
  // exists in the target.
  EXPECT_TRUE(Same(*replied, Child(elsewhere_, "Data")));
  // Into itself: the failure is in the reply's status, the id invalid.
  EXPECT_EQ(send(0, sizeof(packet), data_), DTB_STATUS_INSIDE_SOURCE);
  EXPECT_EQ(header->commandLength, 64u);
  EXPECT_NE(EntCheckObjectId(replied), 0u);
}

}  // namespace
