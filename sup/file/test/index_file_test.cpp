// Index files on a temporary machine: the page layout on disk, splits and
// page release, cursors and their key stack, damaged files, and a long
// random run checked against an ordered map.
#include "sup/file/index_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sup/core/status.h"
#include "sup/file/record_file.h"
#include "support/record_fixture.h"

namespace {

// Keys are NUL-terminated texts; the NUL is part of the key.
uint32_t TextKeys(uint32_t operation, _tagVariant* arguments) {
  // The second slot changes its meaning with the operation: it is where the length goes, or else
  // the second key, and then the third slot takes the order as -1, 0 or 1.
  const char* a = static_cast<const char*>(arguments[0].value.ptr);
  if (operation == SYSIDX_LENGTH) {
    *static_cast<uint32_t*>(arguments[1].value.ptr) = static_cast<uint32_t>(strlen(a) + 1);
    return 0;
  }
  // Only a comparison with "boom" as the first key fails; its length is still answered. A test
  // therefore needs a key in the index already, so that there is something to compare with.
  if (strcmp(a, "boom") == 0) return 77;
  int order = strcmp(a, static_cast<const char*>(arguments[1].value.ptr));
  *static_cast<int32_t*>(arguments[2].value.ptr) = order < 0 ? -1 : order > 0 ? 1 : 0;
  return 0;
}

uint32_t TextKeysWithoutCase(uint32_t operation, _tagVariant* arguments) {
  const char* a = static_cast<const char*>(arguments[0].value.ptr);
  if (operation == SYSIDX_LENGTH) {
    *static_cast<uint32_t*>(arguments[1].value.ptr) = static_cast<uint32_t>(strlen(a) + 1);
    return 0;
  }
  // Keys that differ only in case compare equal, so the index treats "Key" and "KEY" as one key
  // although their bytes differ.
  int order = strcasecmp(a, static_cast<const char*>(arguments[1].value.ptr));
  *static_cast<int32_t*>(arguments[2].value.ptr) = order < 0 ? -1 : order > 0 ? 1 : 0;
  return 0;
}

struct Key {
  // The buffer is filled with zeros and a text is cut at 699 bytes, so the key always ends in a
  // NUL. It is larger than the longest key allowed, both to pass keys that are too long and
  // because lookups write the stored key back into it.
  explicit Key(const std::string& text) {
    memset(bytes, 0, sizeof(bytes));
    memcpy(bytes, text.data(), std::min(text.size(), sizeof(bytes) - 1));
  }
  char bytes[700];
};

std::string Padded(uint32_t n, size_t width = 60) {
  // Starting at 1000 keeps four digits up to n = 8999, so text order equals number order.
  // Padded(14) is "key1014" and 53 times x. The width must not be below the length of that text,
  // or the subtraction wraps.
  std::string text = "key" + std::to_string(1000 + n);
  return text + std::string(width - text.size(), 'x');
}

// The helpers fall into two groups: Open, Add, Find, Delete and Scan go through the service, while
// Page, Entries and CheckTree decode the pages from disk. Tests close the index before using the
// second group, so that the file holds what the service had in memory.
class IndexFileTest : public RecordFixture {
 protected:
  // A page takes 2 KiB, so the default of 64 KiB holds 32 pages and the 16 KiB of the longer tests
  // holds eight.
  uint64_t Open(const char* name, uint32_t cacheKiB = 64, SVC_INDEX_COMPARE compare = TextKeys) {
    uint64_t handle = 0;
    EXPECT_EQ(
        SvcOpenIndexFile(PATHDATABASE, name, "Names", kOpenAlways, cacheKiB, compare, &handle), 0u);
    return handle;
  }
  uint32_t Add(uint64_t index, const std::string& text, uint32_t value) {
    Key key(text);
    // The service writes the stored value back when the key exists already. This helper drops it,
    // so tests that check it call SvcAddKey themselves.
    return SvcAddKey(index, key.bytes, &value);
  }
  uint32_t Find(uint64_t index, const std::string& text, uint32_t* value = nullptr) {
    Key key(text);
    // Starting from 0 gives a defined value to hand back when the lookup fails without writing
    // one.
    uint32_t found = 0;
    uint32_t status = SvcFindKey(index, key.bytes, &found);
    if (value) *value = found;
    return status;
  }
  uint32_t Delete(uint64_t index, const std::string& text) {
    Key key(text);
    return SvcDeleteKey(index, key.bytes);
  }
  // Every key from First/Next, or from Last/Previous.
  std::vector<std::pair<std::string, uint32_t>> Scan(uint64_t index, bool backward = false) {
    // A forward scan lists every key only while neighbours carry different values, because Next
    // steps over a neighbour with the same value. The tests that compare scans therefore number
    // their keys.
    std::vector<std::pair<std::string, uint32_t>> keys;
    uint64_t cursor = 0;
    EXPECT_EQ(SvcAllocateIndexCursor(index, &cursor), 0u);
    Key key("");
    uint32_t value = 0;
    uint32_t status = backward ? SvcFindLastIndexKey(cursor, key.bytes, &value)
                               : SvcFindFirstIndexKey(cursor, key.bytes, &value);
    // The cap ends a scan that runs in a circle. The status is then still 0, so the check for 64
    // below reports it.
    while (status == 0 && keys.size() < 100000) {
      keys.emplace_back(key.bytes, value);
      status = backward ? SvcFindPreviousIndexKey(cursor, key.bytes, &value)
                        : SvcFindNextIndexKey(cursor, key.bytes, &value);
    }
    EXPECT_EQ(status, 64u);
    EXPECT_EQ(SvcReleaseIndexCursor(cursor), 0u);
    return keys;
  }
  _tagSYSIDXPAGE Page(const std::string& name, uint32_t number) const {
    _tagSYSIDXPAGE page = {};
    std::vector<uint8_t> bytes = DiskSlot(name, 0, number, SYSIDX_PAGE_SIZE);
    // A slot of another size leaves the page all zeros, and the checks on its fields then fail
    // instead of reading half a page.
    if (bytes.size() == sizeof(page)) memcpy(&page, bytes.data(), sizeof(page));
    return page;
  }
  static std::vector<std::pair<std::string, uint32_t>> Entries(const _tagSYSIDXPAGE& page) {
    std::vector<std::pair<std::string, uint32_t>> entries;
    // An entry is a 4-byte value and a NUL-terminated key, padded to a multiple of 4. In an inner
    // page the value is the number of the child to the right of the key. The second bound keeps
    // the walk inside the entry area when `used` claims too much.
    for (uint32_t at = 0; at + 4 < page.used && at < SYSIDX_ENTRY_AREA;) {
      uint32_t value = 0;
      memcpy(&value, page.entries + at, 4);
      std::string key(reinterpret_cast<const char*>(page.entries + at + 4));
      entries.emplace_back(key, value);
      at += SysEntrySize(key);
    }
    return entries;
  }
  static uint32_t SysEntrySize(const std::string& key) {
    // Adding 3 and clearing the low two bits rounds up to a multiple of 4: "alpha" needs 4 + 5 + 1
    // = 10 bytes and takes 12, and a 60-character key needs 65 and takes 68.
    return (4 + static_cast<uint32_t>(key.size()) + 1 + 3) & ~3u;
  }

  // Checks the closed index on disk: keys ordered within their parents'
  // ranges, every leaf at one depth, and each level's page chain in key
  // order with matching back links. Returns the leaf keys in order.
  std::vector<std::string> CheckTree(const std::string& name) {
    std::vector<std::string> keys;
    _tagSYSIDXPAGE anchor = Page(name, 0);
    EXPECT_EQ(anchor.magic, SYSIDX_PAGE_MAGIC);
    // The anchor names no root, so the index is empty and there is nothing to walk.
    if (anchor.next == SYSIDX_NO_PAGE) return keys;
    std::map<uint32_t, std::vector<uint32_t>> levels;  // pages of each level, in key order
    // A std::function, because the lambda calls itself. The lower bound is inclusive and the upper
    // one exclusive, since a separator equals the first key that was on its right at the split;
    // null means no bound on that side.
    std::function<void(uint32_t, uint32_t, const std::string*, const std::string*)> walk =
        [&](uint32_t number, uint32_t depth, const std::string* low, const std::string* high) {
          // Stops the recursion if a page is reached again through its own children. ASSERT leaves
          // only this call of the lambda, so the failure is recorded and the walk returns to the
          // parent.
          ASSERT_LT(depth, 32u);
          _tagSYSIDXPAGE page = Page(name, number);
          // Children are visited from left to right, so each level's list comes out in key order,
          // which the check of the chains below relies on.
          levels[depth].push_back(number);
          auto entries = Entries(page);
          for (size_t i = 0; i < entries.size(); ++i) {
            const std::string& key = entries[i].first;
            if (i > 0) {
              EXPECT_LT(entries[i - 1].first, key) << "page " << number;
            }
            if (low) {
              EXPECT_LE(*low, key) << "page " << number;
            }
            if (high) {
              EXPECT_LT(key, *high) << "page " << number;
            }
          }
          if (page.flags & SYSIDX_LEAF) {
            EXPECT_EQ(page.leftmost, SYSIDX_NO_PAGE);
            for (const auto& entry : entries) keys.push_back(entry.first);
            return;
          }
          // The leftmost child holds the keys below the first separator. An inner page may have no
          // separator at all after deletions, and then this child takes over the page's own upper
          // bound. The bounds point into `entries`, which lives until the calls below have
          // returned.
          walk(page.leftmost, depth + 1, low, entries.empty() ? high : &entries[0].first);
          for (size_t i = 0; i < entries.size(); ++i)
            walk(entries[i].second, depth + 1, &entries[i].first,
                 i + 1 < entries.size() ? &entries[i + 1].first : high);
        };
    walk(anchor.next, 0, nullptr, nullptr);
    // The deepest level reached must consist of leaves and no other level may hold one, which
    // together puts every leaf at the same depth.
    uint32_t leafDepth = levels.rbegin()->first;
    for (const auto& level : levels) {
      const std::vector<uint32_t>& pages = level.second;
      for (size_t i = 0; i < pages.size(); ++i) {
        _tagSYSIDXPAGE page = Page(name, pages[i]);
        // The links are compared with the neighbours found through the parents, so a released page
        // still linked in a chain, or a new one left out of it, shows up here.
        EXPECT_EQ(page.prev, i == 0 ? SYSIDX_NO_PAGE : pages[i - 1]) << "page " << pages[i];
        EXPECT_EQ(page.next, i + 1 == pages.size() ? SYSIDX_NO_PAGE : pages[i + 1])
            << "page " << pages[i];
        EXPECT_EQ((page.flags & SYSIDX_LEAF) != 0, level.first == leafDepth) << "page " << pages[i];
      }
    }
    return keys;
  }
};

TEST_F(IndexFileTest, ANewIndexIsEmptyAndItsFirstKeyMakesALeafRoot) {
  uint64_t index = Open("names");
  EXPECT_EQ(index >> 32, HANDLE_TYPE_INDEX);
  // The upper 32 bits of a handle carry its type, and so differ between an index and a cursor.
  EXPECT_EQ(Find(index, "alpha"), 64u);
  uint64_t cursor = 0;
  ASSERT_EQ(SvcAllocateIndexCursor(index, &cursor), 0u);
  EXPECT_EQ(cursor >> 32, HANDLE_TYPE_CURSOR);
  Key key("");
  uint32_t value = 0;
  EXPECT_EQ(SvcFindFirstIndexKey(cursor, key.bytes, &value), 64u);
  EXPECT_EQ(SvcFindLastIndexKey(cursor, key.bytes, &value), 64u);
  EXPECT_EQ(SvcFindIndexSeek(cursor, Key("a").bytes), 64u);
  EXPECT_EQ(SvcReleaseIndexCursor(cursor), 0u);
  EXPECT_EQ(Add(index, "alpha", 7), 0u);
  EXPECT_EQ(SvcCloseIndexFile(index), 0u);

  _tagSYSIDXPAGE anchor = Page("names", 0);
  // Page 0 holds no keys. Its next field is no chain link but the number of the root, so the first
  // key goes to page 1.
  EXPECT_EQ(anchor.magic, SYSIDX_PAGE_MAGIC);
  EXPECT_EQ(anchor.used, 0u);
  EXPECT_EQ(anchor.prev, SYSIDX_NO_PAGE);
  EXPECT_EQ(anchor.next, 1u);  // the root
  EXPECT_EQ(anchor.leftmost, SYSIDX_NO_PAGE);
  EXPECT_EQ(anchor.flags, 0u);
  _tagSYSIDXPAGE root = Page("names", 1);
  EXPECT_EQ(root.magic, SYSIDX_PAGE_MAGIC);
  EXPECT_EQ(root.flags, SYSIDX_LEAF);
  EXPECT_EQ(root.used, 12u);  // value, "alpha" and its NUL, padded to 4
  EXPECT_EQ(root.prev, SYSIDX_NO_PAGE);
  EXPECT_EQ(root.next, SYSIDX_NO_PAGE);
  EXPECT_EQ(root.leftmost, SYSIDX_NO_PAGE);
  EXPECT_GT(root.counter, 0u);
  EXPECT_EQ(Entries(root), (std::vector<std::pair<std::string, uint32_t>>{{"alpha", 7}}));
  EXPECT_EQ(DiskHeader("names").recordSize, 2048u);

  // A second open finds the key again, so the value comes from the file and not from memory left
  // over.
  index = Open("names");
  uint32_t found = 0;
  EXPECT_EQ(Find(index, "alpha", &found), 0u);
  EXPECT_EQ(found, 7u);
  EXPECT_EQ(SvcCloseIndexFile(index), 0u);
}

TEST_F(IndexFileTest, AnExistingKeyGives62WithTheStoredValueAndKey) {
  uint64_t index = Open("names", 64, TextKeysWithoutCase);
  ASSERT_EQ(Add(index, "Key", 5), 0u);
  // Equal without case, so the add is refused with 62. It also replaces the caller's 9 by the
  // stored 5 and "KEY" by the stored spelling, and the scan further down shows that the index
  // itself did not change.
  Key key("KEY");
  uint32_t value = 9;
  EXPECT_EQ(SvcAddKey(index, key.bytes, &value), 62u);
  EXPECT_EQ(value, 5u);
  EXPECT_STREQ(key.bytes, "Key");
  Key probe("kEy");
  EXPECT_EQ(SvcFindKey(index, probe.bytes, &value), 0u);
  EXPECT_STREQ(probe.bytes, "Key");
  EXPECT_EQ(Scan(index), (std::vector<std::pair<std::string, uint32_t>>{{"Key", 5}}));
  EXPECT_EQ(SvcCloseIndexFile(index), 0u);
}

TEST_F(IndexFileTest, AFullLeafSplitsInHalfAndKeepsTheSeparatorOnTheRight) {
  uint64_t index = Open("split");
  // Ascending keys always go to the last leaf, which makes the point of the split predictable.
  for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(Add(index, Padded(i), i), 0u) << i;
  auto scan = Scan(index);
  ASSERT_EQ(scan.size(), 40u);
  for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(scan[i], std::make_pair(Padded(i), i));
  EXPECT_EQ(SvcCloseIndexFile(index), 0u);

  // 68-byte entries: the 30th (2040 bytes in all) splits 14 left, 16 right.
  _tagSYSIDXPAGE anchor = Page("split", 0);
  _tagSYSIDXPAGE root = Page("split", anchor.next);
  EXPECT_EQ(root.magic, SYSIDX_PAGE_MAGIC);
  EXPECT_EQ(root.flags, 0u);
  EXPECT_EQ(root.leftmost, 1u);
  auto separators = Entries(root);
  ASSERT_EQ(separators.size(), 1u);
  EXPECT_EQ(separators[0].first, Padded(14));
  // The value beside the separator is the page number of the right leaf; the left one is still
  // page 1, the former root.
  _tagSYSIDXPAGE left = Page("split", 1), right = Page("split", separators[0].second);
  EXPECT_EQ(left.used, 14u * 68);
  // In this tree the anchor and the root carry the magic, while the leaf made by the split has 0
  // there.
  EXPECT_EQ(right.magic, 0u);
  EXPECT_EQ(right.flags, SYSIDX_LEAF);
  EXPECT_EQ(Entries(right).front().first, Padded(14));
  // 16 entries from the split and the ten keys 30 to 39 added later. All of those sort after the
  // separator, so the left leaf stays at 14.
  EXPECT_EQ(Entries(right).size(), 26u);
  EXPECT_EQ(left.next, separators[0].second);
  EXPECT_EQ(right.prev, 1u);
  EXPECT_EQ(CheckTree("split").size(), 40u);
}

TEST_F(IndexFileTest, DeletingEveryKeyReleasesTheLeavesAndEmptiesTheIndex) {
  uint64_t index = Open("drain");
  for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(Add(index, Padded(i), i), 0u);
  // The left leaf (keys 0-13) goes: its page is released, the root keeps
  // the right leaf as its leftmost child.
  for (uint32_t i = 0; i < 14; ++i) ASSERT_EQ(Delete(index, Padded(i)), 0u) << i;
  EXPECT_EQ(Delete(index, Padded(3)), 64u);
  uint32_t value = 0;
  EXPECT_EQ(Find(index, Padded(14), &value), 0u);
  EXPECT_EQ(value, 14u);
  EXPECT_EQ(SvcCloseIndexFile(index), 0u);
  EXPECT_EQ(DiskHeader("drain").activeCount, 3u);  // anchor, root, right leaf
  // The head of the free list is page 1, the left leaf that has just been emptied.
  EXPECT_EQ(DiskHeader("drain").freeHead, 1u);
  _tagSYSIDXPAGE root = Page("drain", Page("drain", 0).next);
  // An inner root without separators is a valid state: it still leads to the right leaf through
  // its leftmost child, and the 26 keys found next prove that it does.
  EXPECT_EQ(root.used, 0u);
  EXPECT_EQ(CheckTree("drain").size(), 26u);

  index = Open("drain");
  // Emptying the last leaf also empties the tree, so the anchor must stop naming a root, and
  // lookups give 64 instead of reaching a released page.
  for (uint32_t i = 14; i < 40; ++i) ASSERT_EQ(Delete(index, Padded(i)), 0u) << i;
  EXPECT_TRUE(Scan(index).empty());
  EXPECT_EQ(Find(index, Padded(20)), 64u);
  EXPECT_EQ(SvcCloseIndexFile(index), 0u);
  EXPECT_EQ(Page("drain", 0).next, SYSIDX_NO_PAGE);
  EXPECT_EQ(DiskHeader("drain").activeCount, 2u);  // the anchor and the emptied root

  // A new first key makes a new leaf root from a released page.
  index = Open("drain");
  ASSERT_EQ(Add(index, "again", 1), 0u);
  EXPECT_EQ(SvcCloseIndexFile(index), 0u);
  EXPECT_EQ(CheckTree("drain"), (std::vector<std::string>{"again"}));
  // One more than before: the anchor and the emptied root are still counted, and the new leaf root
  // is added.
  EXPECT_EQ(DiskHeader("drain").activeCount, 3u);
}

TEST_F(IndexFileTest, CursorsStepInKeyOrderWithoutRepeatingAKey) {
  uint64_t index = Open("steps");
  for (uint32_t i = 1; i <= 5; ++i) ASSERT_EQ(Add(index, std::to_string(i), i), 0u);
  // F first, L last, N next, P previous, S<key> seek; 0 stands for 64.
  const struct {
    const char* ops;
    std::vector<uint32_t> values;
  } rows[] = {
      {"FNNP", {1, 2, 3, 2}},
      {"LPPN", {5, 4, 3, 4}},
      {"FP", {1, 0}},
      {"LN", {5, 0}},
      {"FNNNNN", {1, 2, 3, 4, 5, 0}},
      {"LPPPPP", {5, 4, 3, 2, 1, 0}},
      {"S3N", {3}},
      {"S3P", {2}},
      {"S25NN", {3, 4}},
      {"S25P", {2}},
      {"S0PN", {0, 1}},
      {"S9NP", {0, 5}},
      {"S3NPN", {3, 2, 3}},
  };
  // A seek puts the cursor in the gap before the first key that is not below the target. After a
  // seek to 3, Next gives 3 and Previous gives 2. As text, "25" lies between "2" and "3", so Next
  // gives 3 there too. From either end, a step outwards gives 0 and the step back finds the
  // outermost key.
  for (const auto& row : rows) {
    uint64_t cursor = 0;
    ASSERT_EQ(SvcAllocateIndexCursor(index, &cursor), 0u);
    std::vector<uint32_t> got;
    for (const char* op = row.ops; *op; ++op) {
      Key key("");
      uint32_t value = 0;
      uint32_t status = 0;
      switch (*op) {
        case 'F':
          status = SvcFindFirstIndexKey(cursor, key.bytes, &value);
          break;
        case 'L':
          status = SvcFindLastIndexKey(cursor, key.bytes, &value);
          break;
        case 'N':
          status = SvcFindNextIndexKey(cursor, key.bytes, &value);
          break;
        case 'P':
          status = SvcFindPreviousIndexKey(cursor, key.bytes, &value);
          break;
        case 'S': {
          // The loop takes the digits along with the S, so the outer loop goes on with the next
          // letter. A seek returns no key, and `continue` therefore adds nothing to the results.
          std::string target;
          while (op[1] >= '0' && op[1] <= '9') target += *++op;
          ASSERT_EQ(SvcFindIndexSeek(cursor, Key(target).bytes), 0u) << row.ops;
          continue;
        }
      }
      ASSERT_TRUE(status == 0 || status == 64) << row.ops << " " << status;
      got.push_back(status == 0 ? value : 0);
      if (status == 0) {
        EXPECT_EQ(std::string(key.bytes), std::to_string(value)) << row.ops;
      }
    }
    EXPECT_EQ(got, row.values) << row.ops;
    EXPECT_EQ(SvcReleaseIndexCursor(cursor), 0u);
  }
  EXPECT_EQ(SvcCloseIndexFile(index), 0u);
}

TEST_F(IndexFileTest, ANextAfterTheCursorsPageChangedContinuesAfterTheKeyReturned) {
  uint64_t index = Open("moving");
  for (const char* key : {"b", "d", "f", "h"}) ASSERT_EQ(Add(index, key, key[0]), 0u);
  uint64_t cursor = 0;
  ASSERT_EQ(SvcAllocateIndexCursor(index, &cursor), 0u);
  Key key("");
  uint32_t value = 0;
  ASSERT_EQ(SvcFindFirstIndexKey(cursor, key.bytes, &value), 0u);
  ASSERT_EQ(SvcFindNextIndexKey(cursor, key.bytes, &value), 0u);
  EXPECT_STREQ(key.bytes, "d");
  ASSERT_EQ(Add(index, "c", 'c'), 0u);  // before the cursor's key, on its page
  // The insert has moved d from the second place to the third, so a cursor that remembered only
  // its place would return d again.
  ASSERT_EQ(SvcFindNextIndexKey(cursor, key.bytes, &value), 0u);
  EXPECT_STREQ(key.bytes, "f");
  ASSERT_EQ(Delete(index, "f"), 0u);  // the key returned last is gone
  // With f gone, h has moved into its place. Stepping one place on would skip h, so the cursor has
  // to find its way by the key it returned last.
  ASSERT_EQ(SvcFindNextIndexKey(cursor, key.bytes, &value), 0u);
  EXPECT_STREQ(key.bytes, "h");
  ASSERT_EQ(SvcFindPreviousIndexKey(cursor, key.bytes, &value), 0u);
  EXPECT_STREQ(key.bytes, "d");
  for (const char* gone : {"b", "c", "d", "h"}) ASSERT_EQ(Delete(index, gone), 0u);
  EXPECT_EQ(SvcFindNextIndexKey(cursor, key.bytes, &value), 64u);  // the index became empty
  EXPECT_EQ(SvcReleaseIndexCursor(cursor), 0u);
  EXPECT_EQ(SvcCloseIndexFile(index), 0u);
}

TEST_F(IndexFileTest, ANextStepsOverAnAdjacentKeyWithTheSameValue) {
  uint64_t index = Open("values");
  // b and c share the value 2, so the step from b passes over c and lands on d. Keys next to each
  // other need different values if Next is to return them all.
  const std::pair<const char*, uint32_t> keys[] = {{"a", 1}, {"b", 2}, {"c", 2}, {"d", 3}};
  for (const auto& pair : keys) ASSERT_EQ(Add(index, pair.first, pair.second), 0u);
  uint64_t cursor = 0;
  ASSERT_EQ(SvcAllocateIndexCursor(index, &cursor), 0u);
  Key key("");
  uint32_t value = 0;
  ASSERT_EQ(SvcFindFirstIndexKey(cursor, key.bytes, &value), 0u);
  ASSERT_EQ(SvcFindNextIndexKey(cursor, key.bytes, &value), 0u);
  EXPECT_STREQ(key.bytes, "b");
  ASSERT_EQ(SvcFindNextIndexKey(cursor, key.bytes, &value), 0u);
  EXPECT_STREQ(key.bytes, "d");
  EXPECT_EQ(SvcReleaseIndexCursor(cursor), 0u);
  EXPECT_EQ(SvcCloseIndexFile(index), 0u);
}

TEST_F(IndexFileTest, TheKeyStackRestoresPositionsAndCallerSlots) {
  uint64_t index = Open("stack");
  for (const char* key : {"a", "b", "c", "d", "e"}) ASSERT_EQ(Add(index, key, key[0]), 0u);
  uint64_t cursor = 0;
  ASSERT_EQ(SvcAllocateIndexCursor(index, &cursor), 0u);
  Key key("");
  uint32_t value = 0;
  // One slot more than a push accepts, so that the refused count of 7 still points at real
  // storage.
  _tagVariant slots[7] = {};
  EXPECT_EQ(SvcFindNextIndexKey(cursor, key.bytes, &value), 65u);  // not positioned
  EXPECT_EQ(SvcFindIndexPushPosition(cursor, 0, slots), 0u);       // nothing to save
  EXPECT_EQ(SvcFindIndexPopPosition(cursor, 0, slots), 0u);
  // Saving and restoring a cursor without a position does not give it one.
  EXPECT_EQ(SvcFindNextIndexKey(cursor, key.bytes, &value), 65u);

  ASSERT_EQ(SvcFindFirstIndexKey(cursor, key.bytes, &value), 0u);
  ASSERT_EQ(SvcFindNextIndexKey(cursor, key.bytes, &value), 0u);  // b
  // Six slots are the limit. The refused push must leave nothing on the stack, or the pop from the
  // empty stack further down would bring back the position after b.
  EXPECT_EQ(SvcFindIndexPushPosition(cursor, 7, slots), 36u);
  EXPECT_EQ(SvcFindIndexPopPosition(cursor, 7, slots), 36u);
  slots[0].type = VARIANT_U32;
  slots[0].value.u32 = 11;
  slots[1].type = VARIANT_U32;
  slots[1].value.u32 = 22;
  ASSERT_EQ(SvcFindIndexPushPosition(cursor, 2, slots), 0u);      // after b
  ASSERT_EQ(SvcFindNextIndexKey(cursor, key.bytes, &value), 0u);  // c
  // Changing the slot after the push shows that its value was copied: the first pop below gives
  // 33, and the earlier entry still gives 11.
  slots[0].value.u32 = 33;
  ASSERT_EQ(SvcFindIndexPushPosition(cursor, 1, slots), 0u);  // after c
  for (int i = 0; i < 30; ++i)                                // grows the stack past one block
    ASSERT_EQ(SvcFindIndexPushPosition(cursor, 6, slots), 0u);
  // Popping with no slots discards the six that were saved. These pops undo exactly the 30 pushes,
  // so the two entries beneath them remain and the cursor is again after c.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(SvcFindIndexPopPosition(cursor, 0, nullptr), 0u);
  ASSERT_EQ(SvcFindNextIndexKey(cursor, key.bytes, &value), 0u);  // d

  _tagVariant out[6] = {};
  // Entries come back last in, first out: this one restores the position after c although the
  // cursor has moved to d, and the next one restores the position after b.
  ASSERT_EQ(SvcFindIndexPopPosition(cursor, 1, out), 0u);
  EXPECT_EQ(out[0].value.u32, 33u);
  ASSERT_EQ(SvcFindNextIndexKey(cursor, key.bytes, &value), 0u);
  EXPECT_STREQ(key.bytes, "d");
  ASSERT_EQ(SvcFindIndexPopPosition(cursor, 2, out), 0u);
  EXPECT_EQ(out[0].value.u32, 11u);
  EXPECT_EQ(out[1].value.u32, 22u);
  ASSERT_EQ(SvcFindNextIndexKey(cursor, key.bytes, &value), 0u);
  EXPECT_STREQ(key.bytes, "c");
  // An empty stack leaves the cursor where it is.
  ASSERT_EQ(SvcFindIndexPopPosition(cursor, 0, out), 0u);
  ASSERT_EQ(SvcFindNextIndexKey(cursor, key.bytes, &value), 0u);
  EXPECT_STREQ(key.bytes, "d");

  ASSERT_EQ(SvcFindIndexPushPosition(cursor, 0, nullptr), 0u);
  // Clearing drops the cursor's own position as well as the saved ones, so stepping gives 65 until
  // it is positioned again.
  EXPECT_EQ(SvcFindIndexClearStack(cursor), 0u);
  EXPECT_EQ(SvcFindNextIndexKey(cursor, key.bytes, &value), 65u);
  EXPECT_EQ(SvcFindIndexPopPosition(cursor, 0, out), 0u);  // cleared: nothing to restore
  EXPECT_EQ(SvcFindNextIndexKey(cursor, key.bytes, &value), 65u);
  EXPECT_EQ(SvcReleaseIndexCursor(cursor), 0u);
  EXPECT_EQ(SvcCloseIndexFile(index), 0u);
}

TEST_F(IndexFileTest, KeysAbove512BytesAndFailingCallbacksAreRefused) {
  uint64_t index = Open("limits");
  std::string longest(511, 'k');  // 512 bytes with its NUL
  EXPECT_EQ(Add(index, longest, 1), 0u);
  EXPECT_EQ(Find(index, longest), 0u);
  // One byte over the limit with its NUL. The length is checked in each call that takes a key, so
  // a lookup or delete is refused with 36 instead of answering 64.
  std::string tooLong(512, 'k');
  EXPECT_EQ(Add(index, tooLong, 2), 36u);
  EXPECT_EQ(Find(index, tooLong), 36u);
  EXPECT_EQ(Delete(index, tooLong), 36u);
  uint64_t cursor = 0;
  ASSERT_EQ(SvcAllocateIndexCursor(index, &cursor), 0u);
  EXPECT_EQ(SvcFindIndexSeek(cursor, Key(tooLong).bytes), 36u);
  EXPECT_EQ(SvcReleaseIndexCursor(cursor), 0u);
  // There is already a key in the index, so the add has to compare and meets the error. The count
  // of 1 below shows that no refused add left an entry behind.
  EXPECT_EQ(Add(index, "boom", 3), 77u);  // the callback's own status
  EXPECT_EQ(Scan(index).size(), 1u);
  EXPECT_EQ(SvcCloseIndexFile(index), 0u);
}

TEST_F(IndexFileTest, ADamagedFileGives22) {
  uint64_t index = Open("loop");
  ASSERT_EQ(Add(index, "only", 1), 0u);
  ASSERT_EQ(SvcCloseIndexFile(index), 0u);
  _tagSYSIDXPAGE page = Page("loop", 1);

  // A root that is its own child: the search path reaches 32 levels.
  _tagSYSIDXPAGE loop = page;
  // Clearing the flags turns the leaf into an inner page. It has no entries, so every search goes
  // to its leftmost child, which is page 1 itself.
  loop.flags = 0;
  loop.leftmost = 1;
  loop.used = 0;
  // Page 1 lies after 1024 bytes that precede the pages and the 2048 bytes of page 0, at byte
  // 3072.
  WriteHost(PieceName("loop", 0), 1024 + 2048, &loop, sizeof(loop));
  index = Open("loop");
  EXPECT_EQ(Find(index, "only"), 22u);
  EXPECT_EQ(Add(index, "more", 2), 22u);
  uint64_t cursor = 0;
  ASSERT_EQ(SvcAllocateIndexCursor(index, &cursor), 0u);
  Key key("");
  uint32_t value = 0;
  EXPECT_EQ(SvcFindFirstIndexKey(cursor, key.bytes, &value), 22u);
  EXPECT_EQ(SvcFindLastIndexKey(cursor, key.bytes, &value), 22u);
  EXPECT_EQ(SvcReleaseIndexCursor(cursor), 0u);
  EXPECT_EQ(SvcCloseIndexFile(index), 0u);

  // A page claiming more bytes than it has.
  _tagSYSIDXPAGE overfull = page;
  // The rest of the page is the intact leaf, so the count of used bytes alone has to give the
  // damage away.
  overfull.used = 2021;
  WriteHost(PieceName("loop", 0), 1024 + 2048, &overfull, sizeof(overfull));
  index = Open("loop");
  EXPECT_EQ(Find(index, "only"), 22u);
  EXPECT_EQ(SvcCloseIndexFile(index), 0u);

  // Record files of another size are not indexes.
  uint64_t records = 0;
  ASSERT_EQ(SvcOpenRecordFile(PATHDATABASE, "plain", "", kOpenAlways, 0, 512, &records), 0u);
  ASSERT_EQ(SvcCloseRecordFile(records), 0u);
  // The starting value is not 0, so the check below shows that a failed open clears the handle.
  uint64_t handle = 5;
  EXPECT_EQ(SvcOpenIndexFile(PATHDATABASE, "plain", "", kOpenAlways, 0, TextKeys, &handle), 22u);
  EXPECT_EQ(handle, 0u);
}

TEST_F(IndexFileTest, CallsFromSeveralThreadsAreSerialisedPerFile) {
  uint64_t index = Open("threads", 16);
  const uint32_t perThread = 1500;
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; i < perThread; ++i) {
        // The remainder by 3 belongs to one thread, so no two threads touch the same key, yet
        // their keys interleave and land on the same pages.
        std::string key = Padded(i * 3 + t, 24);
        if (Add(index, key, i * 3 + t) != 0) ADD_FAILURE() << key;
        if (i % 2 == 0 && Delete(index, key) != 0) ADD_FAILURE() << key;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  auto scan = Scan(index);
  // Each thread deletes the keys with an even i and keeps 750 of its 1500, which makes 2250 in
  // all.
  ASSERT_EQ(scan.size(), 3u * perThread / 2);
  for (size_t i = 1; i < scan.size(); ++i) EXPECT_LT(scan[i - 1].first, scan[i].first);
  EXPECT_EQ(SvcCloseIndexFile(index), 0u);
  EXPECT_EQ(CheckTree("threads").size(), scan.size());
}

TEST_F(IndexFileTest, RandomInsertsAndDeletesMatchAnOrderedMap) {
  const uint32_t seed = 20240519;
  // The seed is printed with a failure, so the failing sequence can be run again.
  SCOPED_TRACE(seed);
  std::mt19937 random(seed);
  auto randomKey = [&] {
    // Half the keys have 1 to 12 letters and half 1 to 300. With six letters the short ones repeat
    // often, which exercises duplicates, while the long ones fill pages quickly and force splits.
    std::string key(1 + random() % (random() % 2 ? 12 : 300), 'a');
    for (char& c : key) c = static_cast<char>('a' + random() % 6);
    return key;
  };
  std::map<std::string, uint32_t> expected;
  uint64_t index = Open("random", 16);  // eight cached pages for a tree of many more
  for (uint32_t step = 0; step < 10000; ++step) {
    // Six steps in ten insert, so the tree grows on the whole. An empty map must insert as well,
    // because the delete branch takes a remainder by its size.
    if (random() % 10 < 6 || expected.empty()) {
      std::string key = randomKey();
      uint32_t value = step;
      Key buffer(key);
      // Called directly, not through Add, because the value written back for a duplicate is
      // checked against the map.
      uint32_t status = SvcAddKey(index, buffer.bytes, &value);
      auto it = expected.find(key);
      if (it == expected.end()) {
        ASSERT_EQ(status, 0u) << key;
        expected[key] = step;
      } else {
        ASSERT_EQ(status, 62u) << key;
        ASSERT_EQ(value, it->second) << key;
      }
    } else {
      std::string key = randomKey();
      // Half the deletes pick a key known to be present; a purely random one would often miss and
      // seldom empty a page.
      if (random() % 2) {
        auto it = expected.begin();
        std::advance(it, random() % expected.size());
        key = it->first;
      }
      uint32_t status = Delete(index, key);
      // erase gives 1 or 0, so this one call updates the map and also decides which status the
      // index must have returned.
      ASSERT_EQ(status, expected.erase(key) ? 0u : 64u) << key;
    }
  }
  // The map orders strings by unsigned bytes, as strcmp does, so its order is the one the index
  // must show.
  std::vector<std::pair<std::string, uint32_t>> ordered(expected.begin(), expected.end());
  EXPECT_EQ(Scan(index), ordered);
  std::vector<std::pair<std::string, uint32_t>> reversed(ordered.rbegin(), ordered.rend());
  EXPECT_EQ(Scan(index, true), reversed);
  for (const auto& pair : expected) {
    uint32_t value = 0;
    ASSERT_EQ(Find(index, pair.first, &value), 0u) << pair.first;
    EXPECT_EQ(value, pair.second);
  }

  // A batch in continuous mode, then the whole tree on disk.
  ASSERT_EQ(SvcBeginContinuousIndexMode(index), 0u);
  for (uint32_t step = 0; step < 300; ++step) {
    // The letter z never occurs in the earlier keys, so each of these is new to them, and the
    // check of the map only skips repeats within this batch.
    std::string key = randomKey() + "z";
    if (expected.count(key)) continue;
    ASSERT_EQ(Add(index, key, step), 0u);
    expected[key] = step;
  }
  ASSERT_EQ(SvcEndContinuousIndexMode(index), 0u);
  // Ending the mode must already have removed the log, before the index is closed.
  EXPECT_FALSE(Exists("random.log"));
  ASSERT_EQ(SvcCloseIndexFile(index), 0u);
  std::vector<std::string> keys;
  for (const auto& pair : expected) keys.push_back(pair.first);
  EXPECT_EQ(CheckTree("random"), keys);
  // The new open has a small cache and must read the tree back from the file, batch included.
  index = Open("random", 16);
  ordered.assign(expected.begin(), expected.end());
  EXPECT_EQ(Scan(index), ordered);
  EXPECT_EQ(SvcCloseIndexFile(index), 0u);
}

}  // namespace
