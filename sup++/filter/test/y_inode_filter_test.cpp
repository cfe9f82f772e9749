// The inode filter: ids per volume with their sizes, merging, the path
// forms and the XML form; and the hash set under it.
#include "sup++/filter/y_inode_filter.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <set>
#include <string>

#include "sup++/core/y_heap_ptr.h"
#include "sup++/filter/test/filter_machine.h"
#include "sup++/win/y_backup_file.h"
#include "sup/test/support/trace_capture.h"
#include "support/thrown.h"

namespace {

using TQ::YHashSet;
using TQ::YInodeFilter;
using TQ::YString;
using TQ::YVolume;

// Exposes the protected text form of a set.
class InodeText : public YInodeFilter {
 public:
  using YInodeFilter::GetBase64InodeString;
  using YInodeFilter::SetBase64InodeString;
};

// The length is passed along with the pointer, so zero bytes inside the text, which small ids are
// full of, are encoded too.
std::string Base64Of(const std::string& bytes) {
  return TQ::YHeapPtrEncodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  uint32_t(bytes.size()));
}

// Lowest byte first, always eight bytes: the shift brings byte i down and the cast to char keeps
// only its 8 bits. The id 1 gives the byte 01 and then seven zero bytes.
std::string LittleEndian(uint64_t id) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes += char(id >> (8 * i));
  return bytes;
}

// The hash set's iteration order is not something to compare against, so the values go into a
// sorted set first.
std::set<uint64_t> Ids(const YHashSet<uint64_t>& set) { return {set.begin(), set.end()}; }

TEST(YHashSetTest, InsertReportsNewValuesAndIterationSeesEachOnce) {
  YHashSet<uint64_t> set;
  EXPECT_TRUE(set.Insert(7));
  EXPECT_FALSE(set.Insert(7));
  // The largest 64-bit value has to be stored like other values, so the set can't use it to mark a
  // free slot.
  EXPECT_TRUE(set.Insert(0xFFFFFFFFFFFFFFFFull));
  EXPECT_TRUE(set.Find(7));
  EXPECT_FALSE(set.Find(8));
  EXPECT_EQ(set.Count(), 2u);
  EXPECT_EQ(Ids(set), (std::set<uint64_t>{7, 0xFFFFFFFFFFFFFFFFull}));
}

// The volumes are built anew for each test, after the suite's setup has mounted the second one, so
// both can be looked up here.
class YInodeFilterTest : public FilterMachine {
 protected:
  YVolume drive_{YString("C:\\")};
  YVolume mounted_{YString(MountedGuidPath())};
};

TEST_F(YInodeFilterTest, AddAndFindByVolume) {
  YInodeFilter filter;
  // The rows run in order on one filter, and totalSize is the running sum after each: 10, still 10
  // after the refused 99, then 15, 15, 16, 17, 18 and 19.
  struct Row {
    bool onDrive;
    uint64_t id;
    uint64_t size;
    bool added;
    uint64_t totalSize;
  } rows[] = {
      {true, 1, 10, true, 10}, {true, 1, 99, false, 10},  // a second add keeps the size
      {false, 1, 5, true, 15},                            // the same id on another volume
      {true, 2, 0, true, 15},  {true, 3, 1, true, 16},   {false, 4, 1, true, 17},
      {false, 5, 1, true, 18}, {false, 6, 1, true, 19},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(filter.AddHandledFile(r.onDrive ? drive_ : mounted_, r.id, r.size), r.added);
    EXPECT_EQ(filter.GetTotalSize(), r.totalSize);
  }
  // Eight adds, one of them refused. Id 1 counts twice because ids are kept apart by volume.
  EXPECT_EQ(filter.GetTotalCount(), 7u);  // 3 on C:, 4 on the mounted volume
  EXPECT_TRUE(filter.IsFileHandled(drive_, 3));
  // Id 4 was added only on the mounted volume, so the drive must not know it.
  EXPECT_FALSE(filter.IsFileHandled(drive_, 4));

  YInodeFilter empty;
  EXPECT_FALSE(empty.IsFileHandled(drive_, 1));  // a volume never added
  EXPECT_EQ(empty.GetTime(), 0u);
  EXPECT_EQ(empty.GetTotalSize(), 0u);

  filter.SetTime(1234);
  // Reset drops the ids and the size but leaves the time, so a caller that wants a new time has to
  // set it.
  filter.Reset();
  EXPECT_EQ(filter.GetTime(), 1234u);
  EXPECT_EQ(filter.GetTotalSize(), 0u);
  EXPECT_EQ(filter.GetTotalCount(), 0u);
  EXPECT_FALSE(filter.IsFileHandled(drive_, 1));
}

TEST_F(YInodeFilterTest, MergeAddsIdsButNotSizeOrTime) {
  YInodeFilter mine, other;
  mine.AddHandledFile(drive_, 1, 10);
  mine.SetTime(5);
  other.AddHandledFile(drive_, 1, 100);
  other.AddHandledFile(drive_, 2, 100);
  other.AddHandledFile(mounted_, 3, 100);
  other.SetTime(9);
  // Id 1 is in both filters and stays single; ids 2 and 3 are new, which makes three. The size
  // stays at 10, so after a merge it no longer covers all the ids held.
  mine.Merge(other);
  // Merging a filter into itself has to change nothing, although source and target are then the
  // same sets.
  mine.Merge(mine);
  EXPECT_EQ(mine.GetTotalCount(), 3u);
  EXPECT_TRUE(mine.IsFileHandled(drive_, 2));
  EXPECT_TRUE(mine.IsFileHandled(mounted_, 3));
  EXPECT_EQ(mine.GetTotalSize(), 10u);
  EXPECT_EQ(mine.GetTime(), 5u);
  EXPECT_EQ(other.GetTotalCount(), 3u);
}

TEST_F(YInodeFilterTest, PathFormsReadTheFileId) {
  const YString linked("C:\\Data\\a1.txt");
  const YString other("C:\\Data\\a.b.DOC");
  YInodeFilter filter;
  EXPECT_FALSE(filter.IsFileHandled(linked));
  // Without a volume argument the filter finds the volume from the path. The next call names the
  // drive and is refused, which shows that both forms arrive at the same volume and id.
  EXPECT_TRUE(filter.AddHandledFile(linked));
  EXPECT_FALSE(filter.AddHandledFile(drive_, linked));
  EXPECT_TRUE(filter.IsFileHandled(linked));
  EXPECT_TRUE(filter.IsFileHandled(drive_, linked));
  EXPECT_FALSE(filter.IsFileHandled(mounted_, linked));
  EXPECT_FALSE(filter.IsFileHandled(drive_, other));

  // The open file form takes the same id.
  const TQ::YBackupFile open(3, other, 1);
  EXPECT_TRUE(filter.AddHandledFile(drive_, open));
  EXPECT_TRUE(filter.IsFileHandled(other));
  EXPECT_EQ(filter.GetTotalCount(), 2u);

  // Adding by path also counts the file's size, so the sum is remembered here to show that a
  // failed add changes neither count nor size.
  const uint64_t before = filter.GetTotalSize();
  const TQ::YError error = Thrown([&] { filter.AddHandledFile(YString("C:\\Data\\nope.txt")); });
  EXPECT_EQ(error.GetOriginalCcode(), 2u);
  EXPECT_EQ(filter.GetTotalCount(), 2u);
  EXPECT_EQ(filter.GetTotalSize(), before);
}

TEST_F(YInodeFilterTest, SetsAsBase64Text) {
  InodeText text;
  YHashSet<uint64_t> set;
  EXPECT_EQ(std::string(text.GetBase64InodeString(set)), "");
  set.Insert(1);
  set.Insert(2);
  const std::string encoded = text.GetBase64InodeString(set);
  // Two ids are 16 bytes, and Base64 writes 4 characters for each started group of 3 bytes: 6
  // groups, 24 characters.
  EXPECT_EQ(encoded.size(), 24u);
  YHashSet<uint64_t> back;
  text.SetBase64InodeString(back, YString(encoded.c_str()));
  EXPECT_EQ(Ids(back), (std::set<uint64_t>{1, 2}));

  // Little-endian bytes, one id after the other.
  YHashSet<uint64_t> one;
  // All eight bytes differ, so a wrong byte order would show: read from the other end, the id
  // would be 0x0807060504030201.
  text.SetBase64InodeString(one, YString(Base64Of(LittleEndian(0x0102030405060708ull)).c_str()));
  EXPECT_EQ(Ids(one), (std::set<uint64_t>{0x0102030405060708ull}));

  // A trailing partial id: the whole ones before it stay.
  YHashSet<uint64_t> partial;
  // The text decodes to 20 bytes: two whole ids and 4 bytes left over. The call throws, but ids go
  // into the caller's set as they are read, so 5 and 6 are in it afterwards. A caller that wants
  // all or nothing has to clear the set itself.
  const TQ::YError error = Thrown([&] {
    text.SetBase64InodeString(
        partial, YString(Base64Of(LittleEndian(5) + LittleEndian(6) + "abcd").c_str()));
  });
  EXPECT_EQ(error.GetOriginalCcode(), 36u);
  EXPECT_EQ(Ids(partial), (std::set<uint64_t>{5, 6}));
}

TEST_F(YInodeFilterTest, SavesAndLoadsXml) {
  YInodeFilter filter;
  filter.AddHandledFile(drive_, 1, 3);
  filter.AddHandledFile(drive_, 2, 4);
  filter.AddHandledFile(mounted_, 9, 0);
  filter.SetTime(77);

  TiXmlElement saved("filter");
  filter.SaveToXml(&saved);
  EXPECT_STREQ(saved.Attribute("time"), "77");
  EXPECT_STREQ(saved.Attribute("size"), "7");
  // The attribute order is part of the form.
  EXPECT_STREQ(saved.FirstAttribute()->Name(), "time");
  EXPECT_STREQ(saved.FirstAttribute()->Next()->Name(), "size");
  // The elements are found by GUID path because the order of the volumes is not part of what is
  // checked, unlike the order of the attributes.
  std::map<std::string, const TiXmlElement*> byGuid;
  for (const TiXmlElement* v = saved.FirstChildElement(); v; v = v->NextSiblingElement()) {
    EXPECT_STREQ(v->Value(), "volumeFilter");
    EXPECT_STREQ(v->FirstAttribute()->Name(), "guidPath");
    EXPECT_STREQ(v->FirstAttribute()->Next()->Name(), "inodes");
    EXPECT_STREQ(v->LastAttribute()->Name(), "count");
    byGuid[v->Attribute("guidPath")] = v;
  }
  ASSERT_EQ(byGuid.size(), 2u);
  const TiXmlElement* c = byGuid[std::string(drive_.GetGuidPath())];
  // operator[] on the map adds a null pointer for an unknown key, so a GUID path that was saved
  // differently is caught here before it is dereferenced.
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->Attribute("count"), "2");
  EXPECT_EQ(std::string(c->Attribute("inodes")).size(), 24u);

  YInodeFilter loaded;
  loaded.AddHandledFile(drive_, 50, 1);  // dropped by the load
  // Loading replaces the content instead of merging into it: id 50 and its size are gone, and 3 +
  // 4 + 0 = 7 is the size that was saved.
  loaded.LoadFromXml(&saved);
  EXPECT_EQ(loaded.GetTime(), 77u);
  EXPECT_EQ(loaded.GetTotalSize(), 7u);
  EXPECT_EQ(loaded.GetTotalCount(), 3u);
  EXPECT_TRUE(loaded.IsFileHandled(drive_, 1));
  EXPECT_TRUE(loaded.IsFileHandled(drive_, 2));
  EXPECT_TRUE(loaded.IsFileHandled(mounted_, 9));
  EXPECT_FALSE(loaded.IsFileHandled(drive_, 50));
}

// One document per row: a "volumeFilter" for C: with the given texts, and
// one for the mounted volume holding id 9.
TEST_F(YInodeFilterTest, LoadsBadXmlAsFarAsItGoes) {
  const std::string one = Base64Of(LittleEndian(1));
  const std::string two = Base64Of(LittleEndian(1) + LittleEndian(2));
  const std::string twice = Base64Of(LittleEndian(1) + LittleEndian(1));
  const std::string ragged = Base64Of(LittleEndian(1) + LittleEndian(2) + "abcd");
  // onDrive tells what is left on C: after the load: 0 for no ids, 2 for ids 1 and 2. A count that
  // doesn't match drops only that volume's ids, writes a trace with the stored and the found
  // number, and goes on to the mounted volume. An error code means a throw, after which later
  // volumes are not read.
  struct Row {
    const char* name;
    const char* size;
    std::string inodes;
    const char* count;
    uint32_t code;  // 0: loads
    uint64_t onDrive;
    bool mountedLoaded;
    const char* trace;
  } rows[] = {
      {"good", "3", two, "2", 0, 2, true, nullptr},
      {"hexadecimal count", "0x3", two, "0x2", 0, 2, true, nullptr},
      {"count too high", "3", two, "3", 0, 0, true, "Filter count doesn't match 3 2"},
      {"repeated id", "3", twice, "2", 0, 0, true, "Filter count doesn't match 2 1"},
      {"count too low", "3", one, "0", 0, 0, true, "Filter count doesn't match 0 1"},
      {"partial id", "3", ragged, "2", 36, 2, false, nullptr},
      {"size not a number", "x", two, "2", 176, 0, false, nullptr},
      {"count not a number", "3", two, "", 176, 2, false, nullptr},
  };
  // The throwing rows show the order of the work. An unreadable size stops the load before the
  // first volume, while a partial id or an unreadable count stops it when ids 1 and 2 are already
  // in the filter.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TiXmlElement element("filter");
    element.SetAttribute("time", "1");
    element.SetAttribute("size", r.size);
    TiXmlElement drive("volumeFilter");
    drive.SetAttribute("guidPath", drive_.GetGuidPath().c_str());
    drive.SetAttribute("inodes", r.inodes.c_str());
    // An empty text in the table leaves the attribute out altogether.
    if (*r.count) drive.SetAttribute("count", r.count);
    // TinyXML inserts a copy, so the attributes have to be set before this call; later changes to
    // drive would not reach element.
    element.InsertEndChild(drive);
    TiXmlElement mounted("volumeFilter");
    mounted.SetAttribute("guidPath", mounted_.GetGuidPath().c_str());
    mounted.SetAttribute("inodes", Base64Of(LittleEndian(9)).c_str());
    mounted.SetAttribute("count", "1");
    element.InsertEndChild(mounted);

    YInodeFilter filter;
    // Id 70 stands for old content. It has to be gone in the throwing rows too, so the filter is
    // emptied before the size is read, and a failed load does not bring the old ids back.
    filter.AddHandledFile(mounted_, 70, 1);
    TraceCapture trace;
    if (r.code) {
      EXPECT_EQ(Thrown([&] { filter.LoadFromXml(&element); }).GetOriginalCcode(), r.code);
    } else {
      filter.LoadFromXml(&element);
      // The size comes from the attribute and is not lowered when a volume's ids are dropped for a
      // wrong count.
      EXPECT_EQ(filter.GetTotalSize(), 3u);
    }
    EXPECT_EQ(filter.IsFileHandled(drive_, 1), r.onDrive != 0);
    EXPECT_EQ(filter.IsFileHandled(drive_, 2), r.onDrive == 2);
    EXPECT_EQ(filter.IsFileHandled(mounted_, 9), r.mountedLoaded);
    EXPECT_FALSE(filter.IsFileHandled(mounted_, 70));
    if (r.trace) {
      EXPECT_TRUE(trace.Contains(r.trace));
    } else {
      // Rows without an expected trace must not report a count at all, including the one whose
      // count is missing.
      EXPECT_FALSE(trace.Contains("Filter count"));
    }
  }
}

}  // namespace
