// Adding, getting, listing, filtering, finding and updating catalog
// objects through the service's functions and its command handlers, on a
// fresh catalog with the root.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "dtb/client/object_id.h"
#include "dtb/service/child_iteration.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/filters.h"
#include "dtb/service/find_object.h"
#include "dtb/service/test/support/catalog_fixture.h"
#include "dtb/service/update_object.h"
#include "dtb/service/views.h"
#include "sup/trace/message_text.h"

namespace {

// Drives the service's catalog functions directly, and the packet handlers for some commands, and
// compares statuses, records and listings with fixed expectations. Tests that need objects add
// them below root_ or a folder, then read them back with Get or with Children, which walks a
// request's cursor to its end. A test that wants a filter or an overlay of its own allocates a
// view, opens a request on it, puts the request back and only then releases the view. Status 0
// means done, 62 a taken name, 64 nothing found or nothing left, and 36 a refused argument.
// Handlers reply inside the packet they are given, so its contents change with a call.
class CatalogObjectsTest : public CatalogFixture {
 protected:
  // The children of parent through the request, by name.
  std::vector<std::string> Children(_tagDTBREQUEST* request, _tagGuid parent, uint32_t options = 0,
                                    std::vector<_tagGuid>* parents = nullptr) {
    // The walk ends at the first nonzero status, and that has to be 64. Without this check a walk
    // broken off by another error would look like a short list of children.
    std::vector<std::string> names;
    _tagDTBOBJECT_WHOLE child;
    uint32_t status = DtbClsGetFirstChildObject(request, 0, &parent, options, &child.object);
    for (; status == 0; status = DtbClsGetNextChildObject(request, 0, options, &child.object)) {
      names.push_back(child.object.name);
      if (parents) parents->push_back(child.object.parentId);
    }
    EXPECT_EQ(status, 64u);
    return names;
  }

  // Reads the file as the host sees it, past the catalog's own reads, so a comparison shows what
  // was really written.
  std::vector<uint8_t> FileBytes(const char* name) {
    std::ifstream in(LibraryMachine::root() / "C" / "db" / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(CatalogObjectsTest, AdditionsNumberTakenNamesAndRefuseBadRecords) {
  _tagGuid first, second, third, id;
  ASSERT_EQ(Add(root_, 1539, "Data", &first, DTB_ADD_RENAME), 0u);
  ASSERT_EQ(Add(root_, 1539, "Data", &second, DTB_ADD_RENAME), 0u);
  ASSERT_EQ(Add(root_, 1539, "Data", &third, DTB_ADD_RENAME), 0u);
  EXPECT_STREQ(Get(second).object.name, "Data (1)");
  EXPECT_STREQ(Get(third).object.name, "Data (2)");
  // Without the rename option a taken name fails, here one that differs only in case, and id
  // receives the object that holds the name.
  EXPECT_EQ(Add(root_, 1539, "data", &id), 62u);
  EXPECT_TRUE(Same(id, first));

  struct {
    uint32_t classId;
    const char* name;
    uint32_t status;
  } rows[] = {{257, "abstract", 1005}, {5000, "unknown", 1002}, {1539, "", 1003}};
  // Before the first row id still holds the first object's id from the collision above, so the
  // check after each add shows that a refused add does not leave a usable id behind.
  for (const auto& row : rows) {
    EXPECT_EQ(Add(root_, row.classId, row.name, &id), row.status) << row.classId;
    EXPECT_NE(EntCheckObjectId(&id), 0u) << row.classId;
  }
}

TEST_F(CatalogObjectsTest, AnOverlayViewKeepsItsAdditionsAndListsThemFirst) {
  _tagGuid folder, child, renamed, id;
  ASSERT_EQ(Add(root_, 1538, "folder", &folder), 0u);
  ASSERT_EQ(Add(folder, 1539, "stored", &child), 0u);
  ASSERT_EQ(Add(folder, 1539, "second", &renamed), 0u);
  // The stored objects have to be in the files before their bytes are taken, or the later
  // comparison would see this commit as a change made by the overlay.
  Commit();
  const char* files[] = {"catalog - 000.dat", "objects - 000.dat", "names - 000.dat"};
  std::vector<std::vector<uint8_t>> before;
  for (const char* file : files) before.push_back(FileBytes(file));

  uint64_t view = 0;
  ASSERT_EQ(DtbClsAllocateView(0, 130, &view), 0u);
  _tagDTBREQUEST overlay;
  ASSERT_EQ(DtbClsGetRequest(0, view, &overlay), 0u);
  ASSERT_EQ(Add(folder, 1539, "added", &id, 0, &overlay), 0u);
  // Ids from 0xF0000000 up belong to overlay records, so this one tells that the addition took no
  // record in the objects file.
  EXPECT_GE(id.word[3], 0xF0000000u);
  // In the overlay a name taken by a stored object is refused even with the rename option, which
  // gave "Data (1)" in the global view. The id returned is that of the stored child.
  EXPECT_EQ(Add(folder, 1539, "stored", &id, DTB_ADD_RENAME, &overlay), 62u);
  EXPECT_TRUE(Same(id, child));
  // The child is stored in the file, but the rename goes through the overlay request, so only this
  // view sees "zzz". Its record keeps its low id, which is why it sorts ahead of the addition at
  // 0xF0000000 or above.
  ASSERT_EQ(PrvRenameObjectRecords(&overlay, &renamed, "zzz", 0), 0u);
  // The overlay pass goes by record id: the renamed stored child, then the
  // addition, then the index.
  EXPECT_EQ(Children(&overlay, folder), (std::vector<std::string>{"zzz", "added", "stored"}));
  // The global view still lists the old name and does not know the addition.
  EXPECT_EQ(Children(&request_, folder), (std::vector<std::string>{"second", "stored"}));
  DtbClsPutRequest(&overlay);
  ASSERT_EQ(DtbClsReleaseView(view), 0u);
  // Committing after the release gives any change that leaked out of the overlay its chance to
  // reach the files before they are compared.
  Commit();
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(FileBytes(files[i]), before[i]) << files[i];
}

TEST_F(CatalogObjectsTest, ReadsFollowLinksAndMarkWhatClientsSee) {
  _tagGuid target, link, hosts;
  _tagDTBOBJECT_WHOLE record = {};
  ASSERT_EQ(Add(root_, 1538, "target", &target), 0u);
  // A link is a record of its own with its own name and class. The flag and linkId are what make a
  // read go on to the target.
  record.object.classId = 561;
  record.object.flags = DTB_OBJ_LINK;
  record.object.linkId = target;
  strcpy(record.object.name, "link");
  ASSERT_EQ(DtbClsAddObject(&request_, &root_, 0, &record.object, &link), 0u);
  ASSERT_EQ(Add(root_, 1032, "hosts", &hosts), 0u);
  std::string longName;
  // 1000 bytes need three records: the primary holds 319, and the other 681 take two name records
  // of up to 483 bytes each.
  for (int i = 0; i < 500; ++i) longName += "\xC3\xA9";  // 1000 bytes of two-byte characters
  _tagGuid named;
  ASSERT_EQ(Add(root_, 1539, longName, &named), 0u);

  struct {
    const char* what;
    _tagGuid id;
    uint32_t options;
    uint32_t classId;
    const char* name;
    bool link;
    bool hidden;
  } rows[] = {
      {"link", link, 0, 1538, "target", true, false},
      {"link as itself", link, DTB_GET_OWN, 561, "link", true, false},
      {"root", root_, 0, 384, "root", false, false},
      {"host container, client", hosts, DTB_CLIENT, 1032, "hosts", false, true},
      {"host container, service", hosts, 0, 1032, "hosts", false, false},
      {"three records", named, 0, 1539, longName.c_str(), false, false},
  };
  // A followed link shows the target's class and name but keeps its own id, parent and link flag.
  // With DTB_GET_OWN the class and name are the link's too. The host container is marked hidden
  // only when the read carries DTB_CLIENT.
  for (const auto& row : rows) {
    _tagDTBOBJECT_WHOLE object = Get(row.id, row.options);
    EXPECT_EQ(object.object.classId, row.classId) << row.what;
    EXPECT_STREQ(object.object.name, row.name) << row.what;
    EXPECT_TRUE(Same(object.object.objectId, row.id)) << row.what;
    EXPECT_EQ((object.object.flags & DTB_OBJ_LINK) != 0, row.link) << row.what;
    EXPECT_EQ((object.object.flags & DTB_OBJ_HIDDEN) != 0, row.hidden) << row.what;
    if (row.link) EXPECT_TRUE(Same(object.object.linkId, target)) << row.what;
    // The root has no parent, so its parentId must not pass as an object id.
    if (Same(row.id, root_))
      EXPECT_NE(EntCheckObjectId(&object.object.parentId), 0u);
    else
      EXPECT_TRUE(Same(object.object.parentId, root_)) << row.what;
  }

  // Command 3 cuts the long name between characters within 255 bytes.
  alignas(8) uint8_t packet[4096] = {};
  _tagDTBCMD_OBJECT* request = reinterpret_cast<_tagDTBCMD_OBJECT*>(packet);
  request->header.commandLength = sizeof(*request);
  request->objectId = named;
  _tagSYSCMD_HDR* header = &request->header;
  ASSERT_EQ(PrvGetObjectCommand(nullptr, 0, sizeof(*request), header), 0u);
  const _tagDTBOBJECT* reply = reinterpret_cast<const _tagDTBOBJECT*>(packet + 48);
  // The limit of 255 would fall inside the 128th two-byte character, so the cut goes back to 127
  // characters, which is 254 bytes.
  EXPECT_EQ(std::string(reply->name), longName.substr(0, 254));
  // The reply's length follows the name: the object starts at byte 48, 224 bytes come before the
  // name, then 254 bytes of name and its NUL make 527.
  EXPECT_EQ(header->commandLength, 48u + 224u + 254u + 1u);
}

TEST_F(CatalogObjectsTest, PropertiesOfBit29DefaultAndOthersAreMissing) {
  uint8_t value[16];
  // The fill and the 99 below are values no default gives, so the zeros checked later must have
  // been written by the call.
  memset(value, 0xAA, sizeof(value));
  uint32_t delivered = 99;
  _tagGuid none = {};
  EXPECT_EQ(DtbClsGetPropertyEx(&request_, &root_, &none, 0x20000007, sizeof(value), 0, &delivered,
                                value),
            0u);
  EXPECT_EQ(delivered, 0u);
  EXPECT_EQ(value[0], 0u);
  // The same property through the lower function, which also reports in defaulted that the value
  // was not a stored one.
  _tagDTBGETPROPOP op = {&request_, 0, nullptr, root_, 384, {}, 0x20000007, 0, 8, value, nullptr};
  ASSERT_EQ(DtbClsGetPersistentProperty(&op), 0u);
  EXPECT_EQ(op.defaulted, 1u);
  // The same low bits without bit 29 give 64, as nothing is stored, while bit 30 in its place is
  // refused with 1006.
  EXPECT_EQ(DtbClsGetProperty(&request_, &root_, 0x00000007, sizeof(value), 0, value), 64u);
  EXPECT_EQ(DtbClsGetProperty(&request_, &root_, 0x40000007, sizeof(value), 0, value), 1006u);
}

TEST_F(CatalogObjectsTest, ChildrenComeInIndexOrderWithoutHiddenOrFilteredOnes) {
  _tagGuid folder, id, link;
  ASSERT_EQ(Add(root_, 1538, "folder", &folder), 0u);
  ASSERT_EQ(Add(folder, 1539, "b", &id), 0u);
  ASSERT_EQ(Add(folder, 1539, "A", &id), 0u);
  ASSERT_EQ(Add(folder, 1538, "z", &id), 0u);
  ASSERT_EQ(Add(folder, 1539, "hidden", &id, DTB_ADD_HIDDEN), 0u);
  _tagDTBOBJECT_WHOLE record = {};
  record.object.classId = 561;
  record.object.flags = DTB_OBJ_LINK;
  record.object.linkId = folder;
  strcpy(record.object.name, "link");
  ASSERT_EQ(DtbClsAddObject(&request_, &root_, 0, &record.object, &link), 0u);

  // The additions came as b, A, z. The index puts the container class 1538 first and then goes by
  // name, and the hidden file is left out.
  EXPECT_EQ(Children(&request_, folder), (std::vector<std::string>{"z", "A", "b"}));
  std::vector<_tagGuid> parents;
  // Walking through the link lists the folder's children, but each one names the link as its
  // parent, so a caller stays on the path it came by.
  EXPECT_EQ(Children(&request_, link, 0, &parents), (std::vector<std::string>{"z", "A", "b"}));
  for (const _tagGuid& parent : parents) EXPECT_TRUE(Same(parent, link));
  // id was last set by the hidden file, which has no children: the first call already returns 64.
  EXPECT_EQ(Children(&request_, id), std::vector<std::string>{});

  // A view that shows only files; option 8 shows the rest too.
  uint64_t view = 0;
  ASSERT_EQ(DtbClsAllocateView(0, 7, &view), 0u);
  _tagDTBREQUEST files;
  ASSERT_EQ(DtbClsGetRequest(0, view, &files), 0u);
  // Starts from the view's own filter, so that only the class entry changes.
  _tagDTBFILTER filter = files.record->filter;
  filter.include[0].classId = 1539;
  ASSERT_EQ(DtbClsSetFilter(&files, &filter), 0u);
  EXPECT_EQ(Children(&files, folder), (std::vector<std::string>{"A", "b"}));
  // The option lifts the filter, so z is back, but the hidden file still stays out.
  EXPECT_EQ(Children(&files, folder, DTB_CHILD_UNFILTERED),
            (std::vector<std::string>{"z", "A", "b"}));
  DtbClsPutRequest(&files);
  ASSERT_EQ(DtbClsReleaseView(view), 0u);
}

TEST_F(CatalogObjectsTest, FiltersAreCompactedAndMatchSubClasses) {
  uint64_t view = 0;
  ASSERT_EQ(DtbClsAllocateView(0, 7, &view), 0u);
  _tagDTBREQUEST request;
  ASSERT_EQ(DtbClsGetRequest(0, view, &request), 0u);
  _tagDTBFILTER filter = request.record->filter;
  const uint32_t flags = filter.flags;
  // Entries 1 and 3 are set with gaps before them. Storing the filter moves them to 0 and 1 and
  // leaves a zero entry after them.
  filter.include[1].classId = 1538;
  filter.include[3].classId = 1539;
  // Of all the bits offered only DTB_FILTER_BROWSE is taken over; the others stay as the view had
  // them.
  filter.flags = ~0u;
  strcpy(filter.includeWildcard, "  *.txt ");
  ASSERT_EQ(DtbClsSetFilter(&request, &filter), 0u);
  // This refers to the record inside the view, so it must not be used after the release below.
  const _tagDTBFILTER& stored = request.record->filter;
  EXPECT_EQ(stored.include[0].classId, 1538u);
  EXPECT_EQ(stored.include[1].classId, 1539u);
  EXPECT_EQ(stored.include[2].classId, 0u);
  EXPECT_EQ(stored.flags, flags | DTB_FILTER_BROWSE);
  EXPECT_STREQ(stored.includeWildcard, "*.txt");
  DtbClsPutRequest(&request);
  ASSERT_EQ(DtbClsReleaseView(view), 0u);

  _tagDTBFILTER subClasses = {};
  subClasses.include[0].classId = 1538;
  subClasses.include[0].subClassIds[0] = 3;
  subClasses.include[0].subClassIds[1] = 5;
  struct {
    uint32_t classId, subClassId, status;
  } rows[] = {{1538, 5, 0}, {1538, 3, 0}, {1538, 0, 2}, {1538, 4, 2}, {1539, 5, 2}};
  // Only subclasses 3 and 5 of class 1538 pass. Subclass 0 does not match the unused zero slots,
  // and subclass 5 does not help an object of class 1539.
  for (const auto& row : rows) {
    _tagDTBOBJECT object = {};
    object.classId = row.classId;
    object.subClassId = row.subClassId;
    EXPECT_EQ(DtbClsCheckObjectFilter(&subClasses, &object), row.status) << row.subClassId;
  }
  // The class check has no subclass to compare, so a class admitted only for some subclasses does
  // not pass it.
  EXPECT_EQ(DtbClsCheckClassFilter(&subClasses, 1538), 2u);

  // The global view's filter stays, and command 35 says so.
  EXPECT_EQ(DtbClsSetFilter(&request_, &filter), 36u);
  alignas(8) uint8_t packet[sizeof(_tagDTBCMD_FILTER)] = {};
  _tagDTBCMD_FILTER* command = reinterpret_cast<_tagDTBCMD_FILTER*>(packet);
  command->subRequest = DTB_FILTER_SET;
  command->filter = filter;
  EXPECT_EQ(PrvFilterCommand(nullptr, 0, sizeof(packet), &command->header), 36u);
  EXPECT_EQ(command->header.commandLength, 1886u);
  // The packet went in with the changed filter, so equality here shows that the refused command
  // still answered with the filter in force.
  EXPECT_EQ(memcmp(&command->filter, &request_.record->filter, sizeof(filter)), 0);
}

uint32_t g_monitorCalls[4];
uint32_t g_monitorCount;
// Packs one call into a number: the first context word above the low four bits, restored below
// them. With 7 in the context a push gives 0x70 and a pop 0x71. Calls beyond the fourth are
// dropped so the array is not overrun.
void Monitor(uint32_t restored, uint64_t* context) {
  if (g_monitorCount < 4) g_monitorCalls[g_monitorCount++] = restored + (context[0] << 4);
}

TEST_F(CatalogObjectsTest, FindsByNamePatternAndTemplateWithCursorsPaired) {
  _tagGuid folder, data, other, found;
  ASSERT_EQ(Add(root_, 1538, "folder", &folder), 0u);
  ASSERT_EQ(Add(folder, 1539, "Data", &data), 0u);
  ASSERT_EQ(Add(folder, 1539, "Other", &other), 0u);
  struct {
    const char* name;
    uint32_t options;
    uint32_t status;
  } rows[] = {{"DATA", 0, 0}, {"Da*", DTB_FIND_PATTERN, 0}, {"Da*", 0, 64}, {"Dat", 0, 64}};
  // A plain name must match in full but not in case, so "Dat" fails. The star counts only with
  // DTB_FIND_PATTERN; without it "Da*" is looked up as a literal name.
  for (const auto& row : rows) {
    EXPECT_EQ(DtbClsFindObject(&request_, &folder, row.name, row.options, &found), row.status)
        << row.name;
    if (row.status == 0) EXPECT_TRUE(Same(found, data)) << row.name;
  }
  _tagDTBOBJECT_WHOLE pattern = {};
  pattern.object.classId = 1539;
  // The name left empty in the template is not compared. Both files have class 1539, and the first
  // in index order, "Data", is returned.
  ASSERT_EQ(DtbClsFindObjectTemplate(&request_, &folder, &pattern.object, 0, &found), 0u);
  EXPECT_TRUE(Same(found, data));
  strcpy(pattern.object.name, "data");  // byte for byte: no match
  EXPECT_EQ(DtbClsFindObjectTemplate(&request_, &folder, &pattern.object, 0, &found), 64u);

  // An inner walk between a push and a pop leaves the outer one in place.
  const uint64_t cursor = request_.record->cursor;
  const uint64_t context[3] = {7, 0, 0};
  g_monitorCount = 0;
  ASSERT_EQ(DtbClsSetMonitoredCursorCallback(cursor, Monitor, context), 0u);
  _tagDTBOBJECT_WHOLE child;
  _tagGuid parent = folder;
  ASSERT_EQ(DtbClsGetFirstChildObject(&request_, 0, &parent, 0, &child.object), 0u);
  EXPECT_STREQ(child.object.name, "Data");
  // Children walks with the same request and so moves the same cursor to its end. The push saves
  // the place after "Data", and the pop brings it back, so the next child is "Other".
  ASSERT_EQ(DtbClsPushPosition(&request_, 0), 0u);
  EXPECT_EQ(Children(&request_, folder), (std::vector<std::string>{"Data", "Other"}));
  ASSERT_EQ(DtbClsPopPosition(&request_, 0), 0u);
  ASSERT_EQ(DtbClsGetNextChildObject(&request_, 0, 0, &child.object), 0u);
  EXPECT_STREQ(child.object.name, "Other");
  EXPECT_EQ(DtbClsGetNextChildObject(&request_, 0, 0, &child.object), 64u);
  // Nothing is pushed any more. This pop fails and must not reach the monitor, which the count of
  // two below confirms.
  EXPECT_EQ(DtbClsPopPosition(&request_, 0), 64u);
  ASSERT_EQ(g_monitorCount, 2u);
  EXPECT_EQ(g_monitorCalls[0], 0x70u);
  EXPECT_EQ(g_monitorCalls[1], 0x71u);
  ASSERT_EQ(DtbClsSetMonitoredCursorCallback(cursor, nullptr, nullptr), 0u);

  // An update that changes the class moves the name's key with it.
  _tagGuid sub, id;
  ASSERT_EQ(Add(folder, 1538, "sub", &sub), 0u);
  _tagDTBOBJECT_WHOLE update = Get(sub);
  update.object.classId = 1539;
  ASSERT_EQ(DtbClsUpdateObject(&request_, &sub, 0, &update.object), 0u);
  EXPECT_EQ(Get(sub).object.classId, 1539u);
  // The key of class 1539 now belongs to the updated object, so the add collides with it, while
  // the name under the old class 1538 is free again.
  EXPECT_EQ(Add(folder, 1539, "sub", &id), 62u);
  EXPECT_TRUE(Same(id, sub));
  EXPECT_EQ(Add(folder, 1538, "sub", &id), 0u);
}

// Requests that do not fit their layout, options beyond 0xFFFF and views of
// other connections.
TEST_F(CatalogObjectsTest, BadRequestsAreRefusedBeforeTheyAreRead) {
  alignas(8) uint8_t packet[1024] = {};
  _tagSYSCMD_HDR* header = reinterpret_cast<_tagSYSCMD_HDR*>(packet);
  // The options field sits at a different offset in each command, so it is written by byte
  // position.
  auto options = [&](size_t at, uint32_t value) { memcpy(packet + at, &value, sizeof(value)); };
  struct {
    const char* what;
    SYSSVC_HANDLER handler;
    uint32_t length;
    size_t optionsAt;
  } rows[] = {
      {"3", PrvGetObjectCommand, 76, 72},           {"4", PrvChildObjectCommand, 88, 84},
      {"5", PrvFindObjectCommand, 80, 72},          {"6", PrvAddObjectCommand, 76 + 230, 72},
      {"11", PrvUpdateObjectCommand, 76 + 230, 72}, {"14", PrvGetPropertyCommand, 96, 88},
  };
  for (const auto& row : rows) {
    memset(packet, 0, sizeof(packet));
    // 0x10000 is the lowest value beyond the allowed range.
    options(row.optionsAt, 0x10000);
    EXPECT_EQ(row.handler(nullptr, 0, row.length, header), 36u) << row.what;
  }
  // A name without its NUL, a record running past the packet.
  memset(packet, 'x', sizeof(packet));
  // Options are set to zero so that they cannot be what causes the refusals below.
  options(72, 0);
  EXPECT_EQ(PrvFindObjectCommand(nullptr, 0, 90, header), 36u);
  // 100 bytes cannot hold the 224 that come before an object's name. The next call has them all,
  // but its name runs to the end of the packet without a NUL.
  EXPECT_EQ(PrvAddObjectCommand(nullptr, 0, 76 + 100, header), 36u);
  EXPECT_EQ(PrvAddObjectCommand(nullptr, 0, 76 + 230, header), 36u);

  // Command 14 refuses 12001 bytes before the buffer grows.
  memset(packet, 0, sizeof(packet));
  _tagDTBCMD_GET_PROPERTY* get = reinterpret_cast<_tagDTBCMD_GET_PROPERTY*>(packet);
  get->objectId = root_;
  // One byte more than the 12000 a property may have.
  get->bufferSize = 12001;
  EXPECT_EQ(PrvGetPropertyCommand(nullptr, 0x4000100000FFFull, sizeof(*get), header), 1006u);
  EXPECT_EQ(header->commandLength, 52u);

  // A view serves its owner and in-process callers only.
  const uint64_t owner = 0x4000100000FF1ull, other = 0x4000100000FF2ull;
  uint64_t view = 0;
  ASSERT_EQ(DtbClsAllocateView(owner, 7, &view), 0u);
  _tagDTBREQUEST request;
  EXPECT_EQ(DtbClsGetRequest(other, view, &request), 4u);
  // Handle 0 is refused to a connection as well.
  EXPECT_EQ(DtbClsGetRequest(other, 0, &request), 4u);
  ASSERT_EQ(DtbClsGetRequest(owner, view, &request), 0u);
  DtbClsPutRequest(&request);
  ASSERT_EQ(DtbClsGetRequest(0, view, &request), 0u);
  DtbClsPutRequest(&request);
  // Each reply takes the request's place: a fresh request per call.
  auto release = [&](uint64_t connection, uint64_t handle) {
    memset(packet, 0, sizeof(packet));
    _tagDTBCMD_VIEW* command = reinterpret_cast<_tagDTBCMD_VIEW*>(packet);
    command->subRequest = DTB_VIEW_RELEASE;
    command->view = handle;
    return PrvViewCommand(nullptr, connection, sizeof(*command), header);
  };
  // The refused release must leave the view in place, or the owner's release after it would fail.
  // Once that has succeeded, the handle no longer opens even for an in-process caller.
  EXPECT_EQ(release(other, view), 4u);
  EXPECT_EQ(release(owner, view), 0u);
  EXPECT_NE(DtbClsGetRequest(0, view, &request), 0u);
  // Handle 0 cannot be released, not even from within the process.
  EXPECT_EQ(release(0, 0), 36u);
}

}  // namespace
