// File metadata headers built byte by byte, read and rewritten.
#include "ods++/server/vam/header/piece/y_vam_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ods++/test/support/volume_agent_suite.h"
#include "sup++/test/support/thrown.h"

namespace {

// Builds headers of both layouts as raw bytes, so the tests do not depend on the class under test
// to write what it later reads. The number offsets used below are the layout itself: length at 16,
// file size at 20, attributes at 28 and, for Windows, the path count at 132.
class VamHeaderTest : public VolumeAgentSuite {
 protected:
  // Copied with memcpy because offsets such as 20 for a 64-bit value are not aligned for a direct
  // store.
  static void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    memcpy(&bytes[at], &value, sizeof value);
  }
  static void Put64(std::vector<uint8_t>& bytes, size_t at, uint64_t value) {
    memcpy(&bytes[at], &value, sizeof value);
  }
  // Widens ASCII to 16-bit units with the low byte first; the terminating NUL of the text is not
  // written, so callers add their own.
  static void PutUnits(std::vector<uint8_t>& bytes, const char* ascii) {
    for (; *ascii; ++ascii) {
      bytes.push_back(static_cast<uint8_t>(*ascii == '\n' ? 0x0A : *ascii));
      bytes.push_back(0);
    }
  }

  // A Windows header as the agent writes it: entries "path*short", each
  // with two NUL units, then two line feeds; no end marker on request.
  static std::vector<uint8_t> Windows(const std::vector<const char*>& entries,
                                      bool endMarker = true) {
    // The fixed part is 136 bytes and the path entries follow directly after it.
    std::vector<uint8_t> bytes(136, 0);
    Put32(bytes, 0, VAM_FILE_METADATA_SIGNATURE_WINDOWS);
    Put32(bytes, 4, VAM_FILE_METADATA_MARKER_WINDOWS);
    Put64(bytes, 20, 1234);
    Put32(bytes, 28, 0x21);
    Put64(bytes, 32, 111);
    Put64(bytes, 40, 333);
    Put64(bytes, 48, 333);
    Put32(bytes, 56, 0xA000000C);
    // The count comes from the list given, so a test that cuts the bytes afterwards leaves a count
    // that is too high.
    Put32(bytes, 132, static_cast<uint32_t>(entries.size()));
    for (const char* entry : entries) {
      PutUnits(bytes, entry);
      // Four zero bytes are two NUL units.
      bytes.insert(bytes.end(), 4, 0);
    }
    if (endMarker) PutUnits(bytes, "\n\n");
    // Written last, since the length covers the entries and the end marker.
    Put32(bytes, 16, static_cast<uint32_t>(bytes.size()));
    return bytes;
  }

  // The other layout: UTF-8 entries, each with two zero bytes, then a zero.
  static std::vector<uint8_t> Other(const std::vector<const char*>& entries, uint8_t first) {
    std::vector<uint8_t> bytes(81, 0);
    Put32(bytes, 0, VAM_FILE_METADATA_SIGNATURE_OTHER);
    Put64(bytes, 20, 99);
    Put32(bytes, 28, 0x10);
    Put64(bytes, 48, 555);
    // With 1 here the first entry is not counted as a path: "volume", "/x", "/y" gives two paths
    // and index 1 is "/y". With 0 the first entry is path 0.
    bytes[80] = first;
    for (const char* entry : entries) {
      bytes.insert(bytes.end(), entry, entry + strlen(entry));
      bytes.insert(bytes.end(), 2, 0);
    }
    bytes.push_back(0);
    bytes.push_back(0);
    Put32(bytes, 16, static_cast<uint32_t>(bytes.size()));
    return bytes;
  }

  static YVamHeader Header(const std::vector<uint8_t>& bytes) {
    YVamHeader header;
    header.CopyAndResize(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return header;
  }

  // Reads the length through the base structure that both layouts share, so it works for either
  // one.
  static uint32_t HeaderLength(const YVamHeader& header) {
    return header.Cast<_tagVAM_FILE_METADATA_BASE>()->headerLength;
  }
};

TEST_F(VamHeaderTest, WindowsHeaderForOnePath) {
  const YVamHeader header = Header(Windows({"C:\\a.txt*"}));
  // 136 fixed bytes, 9 units of "C:\a.txt*" in 18 bytes, 4 zero bytes and 4 bytes of end marker
  // make 162.
  EXPECT_EQ(HeaderLength(header), 162u);
  EXPECT_EQ(header.GetFilePathCount(), 1u);
  EXPECT_EQ(header.GetFilePath(0), "C:\\a.txt");
  // In the Windows layout an index past the last path gives an empty text, where the other layout
  // raises.
  EXPECT_EQ(header.GetFilePath(1), "");
  EXPECT_EQ(header.GetFileSize(), 1234u);
  EXPECT_EQ(header.GetFileAttributesW(), 0x21u);
  EXPECT_EQ(header.GetCreateTime(), 111u);
  EXPECT_EQ(header.GetLastAccessTime(), 333u);
  EXPECT_EQ(header.GetLastWriteTime(), 333u);
  EXPECT_EQ(header.GetReparseType(), 0xA000000Cu);
}

TEST_F(VamHeaderTest, OtherLayoutHasNoCreateTimeAndCountsPathsOnly) {
  const YVamHeader header = Header(Other({"/home/a"}, 0));
  // This layout has no create time, and asking for it is reported as an unrecognized signature
  // although the other getters accept it.
  const TQ::YError error = Thrown([&] { header.GetCreateTime(); });
  EXPECT_EQ(error.GetCcode(), 3136u);
  EXPECT_EQ(error.GetInfo().GetString(), "Unrecognized header signature 0x46554e58");
  EXPECT_STREQ(error.GetFunction(), "YVamHeaderUtil::GetCreateTime");
  EXPECT_EQ(header.GetFileSize(), 99u);
  EXPECT_EQ(header.GetFilePathCount(), 1u);
  EXPECT_EQ(header.GetFilePath(0), "/home/a");

  // The only entry is the uncounted first one, so there are no paths and even index 0 is refused.
  const YVamHeader flagged = Header(Other({"/home/a"}, 1));
  EXPECT_EQ(flagged.GetFilePathCount(), 0u);
  const TQ::YError corrupt = Thrown([&] { flagged.GetFilePath(0); });
  EXPECT_EQ(corrupt.GetCcode(), 3136u);
  EXPECT_EQ(corrupt.GetInfo().GetString(), "Corrupt header");
  const YVamHeader two = Header(Other({"volume", "/x", "/y"}, 1));
  EXPECT_EQ(two.GetFilePathCount(), 2u);
  EXPECT_EQ(two.GetFilePath(1), "/y");
  EXPECT_EQ(Thrown([&] { two.GetFilePath(2); }).GetInfo().GetString(), "Corrupt header");
}

TEST_F(VamHeaderTest, ShortOrUnknownHeadersAreRefused) {
  std::vector<uint8_t> bytes = Windows({"C:\\a.txt*"});
  // The signature at 0 and the length at 16 survive the cut, but the fields after them are gone.
  bytes.resize(20);
  const TQ::YError shortHeader = Thrown([&] { Header(bytes).GetFilePathCount(); });
  EXPECT_EQ(shortHeader.GetCcode(), 36u);
  EXPECT_STREQ(shortHeader.GetFunction(), "TQ::YHeapPtr<unsigned char>::Cast");
  // Growing again fills with zeros and keeps the Windows signature. One byte more than the fixed
  // part is still refused.
  bytes.resize(137);
  EXPECT_EQ(Thrown([&] { Header(bytes).GetFileSize(); }).GetCcode(), 36u);
  std::vector<uint8_t> other = Other({}, 0);
  // The builder makes 83 bytes for an empty list; cutting the two closing zeros leaves only the
  // first 81.
  other.resize(81);
  EXPECT_EQ(Thrown([&] { Header(other).GetLastWriteTime(); }).GetCcode(), 36u);
  // A header that was never filled holds no bytes and must raise instead of reading through a null
  // pointer.
  EXPECT_EQ(Thrown([] { YVamHeader().GetFileSize(); }).GetCcode(), 36u);

  std::vector<uint8_t> unknown = Windows({"C:\\a.txt*"});
  // Everything else stays valid, so the signature alone causes the failures below.
  Put32(unknown, 0, 0x12345678);
  // The plus sign turns each lambda into a plain function pointer; without it the three would have
  // different types and could not share one list. The last one works on a copy because setting a
  // path needs a header that is not const.
  for (auto read : {+[](const YVamHeader& h) { h.GetFileSize(); },
                    +[](const YVamHeader& h) { h.GetFilePath(0); },
                    +[](const YVamHeader& h) { YVamHeader(h).SetFilePath("C:\\b"); }}) {
    const TQ::YError error = Thrown([&] { read(Header(unknown)); });
    EXPECT_EQ(error.GetCcode(), 3136u);
    EXPECT_EQ(error.GetInfo().GetString(), "Unrecognized header signature 0x12345678");
  }
}

TEST_F(VamHeaderTest, WindowsListWithoutEndMarkerEndsAtTheBuffer) {
  // Nothing but the end of the buffer stops the search here, for the index just past the list and
  // for one far beyond it.
  const YVamHeader header = Header(Windows({"C:\\a*", "C:\\b*B"}, false));
  EXPECT_EQ(header.GetFilePath(1), "C:\\b");
  EXPECT_EQ(header.GetFilePath(2), "");
  EXPECT_EQ(header.GetFilePath(50), "");
  // An entry cut inside its text ends the list too.
  std::vector<uint8_t> cut = Windows({"C:\\a*", "C:\\longer*"}, false);
  // The last entry takes 24 bytes. Losing 10 removes its 4 zero bytes and the units "er*", so what
  // is left is "C:\long" with no end.
  cut.resize(cut.size() - 10);
  EXPECT_EQ(Header(cut).GetFilePath(1), "");
  // The whole entry before the cut is still found.
  EXPECT_EQ(Header(cut).GetPathList().first, "C:\\a");
}

TEST_F(VamHeaderTest, PathListPrefersTheFirstEntryWithAShortName) {
  // The second entry is chosen because it alone has text after the star; long and short name come
  // from the same entry.
  EXPECT_EQ(Header(Windows({"C:\\Long Name.txt*", "C:\\b\\x.txt*LONGNA~1.TXT"})).GetPathList(),
            std::make_pair(TQ::YString("C:\\b\\x.txt"), TQ::YString("LONGNA~1.TXT")));
  // With no short name anywhere the first entry is taken and the short name is empty.
  EXPECT_EQ(Header(Windows({"C:\\a*", "C:\\b*"})).GetPathList(),
            std::make_pair(TQ::YString("C:\\a"), TQ::YString("")));
}

TEST_F(VamHeaderTest, SetFilePathLeavesOneEntryWithItsLength) {
  // Three entries, one with a short name, to show that all of them give way to the single new
  // path.
  YVamHeader header = Header(Windows({"C:\\x*X", "C:\\dir\\y*", "C:\\z*"}));
  header.SetFilePath("D:\\restored\\file.txt");
  EXPECT_EQ(header.GetFilePathCount(), 1u);
  EXPECT_EQ(header.GetFilePath(0), "D:\\restored\\file.txt");
  EXPECT_EQ(header.GetFilePath(1), "");
  // 146 is 136 fixed bytes, 2 for the star, 4 for two NUL units and 4 for the end marker; the path
  // adds 20 units of 2 bytes, 186 in all.
  EXPECT_EQ(HeaderLength(header), 146u + 2 * 20);
  EXPECT_EQ(header.GetPathList(),
            std::make_pair(TQ::YString("D:\\restored\\file.txt"), TQ::YString("")));
  // The fixed part keeps its values when the path list is rewritten.
  EXPECT_EQ(header.GetFileSize(), 1234u);

  YVamHeader other = Header(Other({"vol", "/a"}, 1));
  other.SetFilePath("/restored/longer/path");
  EXPECT_EQ(other.GetFilePathCount(), 1u);
  EXPECT_EQ(other.GetFilePath(0), "/restored/longer/path");
  EXPECT_EQ(other.Cast<_tagVAM_FILE_METADATA_OTHER>()->listLength, 22u - 3);
  // A first byte of 1 with no entries must count as 0 paths and not drop below zero.
  EXPECT_EQ(Header(Other({}, 1)).GetFilePathCount(), 0u);
  // Only the uncounted entry is present, so setting a path has to add the first real one.
  YVamHeader kept = Header(Other({"vol"}, 1));
  kept.SetFilePath("/p");
  EXPECT_EQ(kept.GetFilePath(0), "/p");
}

TEST_F(VamHeaderTest, RelocateInPrefixModeMovesBelowTheTarget) {
  struct Row {
    const char* stored;
    const char* source;
    const char* target;
    bool prefix;
    bool moved;
    const char* result;
  };
  // In prefix mode letter case is ignored, the closing backslash keeps "C:\data\" from matching
  // "C:\database", and a source naming the whole file puts its last name below the target. Without
  // prefix mode case counts and a full match is replaced by the target as a whole; a source
  // matching only the end of the path, such as "x.log", keeps the directories and swaps the drive
  // for the target.
  const Row rows[] = {
      {"C:\\data\\a\\b.txt", "C:\\data\\", "D:\\new", true, true, "D:\\new\\a\\b.txt"},
      {"c:\\DATA\\a\\b.txt", "C:\\data\\", "D:\\new", true, true, "D:\\new\\a\\b.txt"},
      {"C:\\other\\b.txt", "C:\\data\\", "D:\\new", true, false, "C:\\other\\b.txt"},
      {"C:\\database\\b.txt", "C:\\data\\", "D:\\new", true, false, "C:\\database\\b.txt"},
      {"C:\\data\\x.log", "C:\\data\\x.log", "D:\\logs", true, true, "D:\\logs\\x.log"},
      {"C:\\data\\x.log", "C:\\data\\x.log", "D:\\logs\\y.log", false, true, "D:\\logs\\y.log"},
      {"C:\\data\\X.log", "C:\\data\\x.log", "D:\\y.log", false, false, "C:\\data\\X.log"},
      {"C:\\data\\x.log", "x.log", "E:\\put", false, true, "E:\\put\\data\\x.log"},
  };
  for (const Row& row : rows) {
    // The star closes the long path and leaves the short name empty.
    const std::string entry = std::string(row.stored) + "*";
    YVamHeader header = Header(Windows({entry.c_str()}));
    EXPECT_EQ(header.RelocateFilePaths(row.source, row.target, row.prefix), row.moved)
        << row.stored << " from " << row.source;
    // A row that does not move must also keep its stored path unchanged.
    EXPECT_EQ(header.GetFilePath(0), row.result) << row.stored << " from " << row.source;
  }
  // What follows the prefix is "..\..\x", which would climb out of D:\new, so the move raises.
  YVamHeader escaping = Header(Windows({"C:\\data\\..\\..\\x*"}));
  EXPECT_EQ(Thrown([&] { escaping.RelocateFilePaths("C:\\data\\", "D:\\new", true); }).GetCcode(),
            36u);
  // The refusal comes before any change to the header.
  EXPECT_EQ(escaping.GetFilePath(0), "C:\\data\\..\\..\\x");
}

// The words a restore trusts must fit the bytes that carry them.
TEST_F(VamHeaderTest, WordsOutsideTheHeaderBytesAreRefused) {
  // Two entries of 14 bytes and the 4-byte end marker after 136 fixed bytes make 168 bytes.
  const std::vector<uint8_t> good = Windows({"C:\\a*", "C:\\b*"});
  // Each row overwrites one word of the good header, at the given offset and width, so a refusal
  // can be tied to that word. The path count is limited by the smallest entry, 6 bytes for a star
  // and two NUL units: (168 - 136) / 6 is 5, so 5 passes and 6 does not, even though only two
  // paths are there. A length may fall short of the bytes held but not exceed them or cut into the
  // fixed part.
  struct Row {
    const char* name;
    size_t at;
    uint64_t value;
    int width;
    bool refused;
  } rows[] = {
      {"as written", 0, VAM_FILE_METADATA_SIGNATURE_WINDOWS, 4, false},
      {"length of the bytes held", 16, good.size(), 4, false},
      {"length short of the bytes", 16, good.size() - 4, 4, false},
      {"length past the bytes", 16, good.size() + 1, 4, true},
      {"length below the fixed part", 16, 100, 4, true},
      {"no path counted", 132, 0, 4, false},
      {"as many paths as the list could hold", 132, (good.size() - 136) / 6, 4, false},
      {"one path more", 132, (good.size() - 136) / 6 + 1, 4, true},
      {"every path", 132, 0xFFFFFFFF, 4, true},
      {"a file just under 2^63", 20, (uint64_t{1} << 63) - 1, 8, false},
      {"a file of 2^63", 20, uint64_t{1} << 63, 8, true},
      {"a file of 2^64 - 1", 20, UINT64_MAX, 8, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh copy for each row, so changes do not add up.
    std::vector<uint8_t> bytes = good;
    if (row.width == 4)
      Put32(bytes, row.at, static_cast<uint32_t>(row.value));
    else
      Put64(bytes, row.at, row.value);
    const YVamHeader header = Header(bytes);
    // The code is 0 when nothing was thrown.
    EXPECT_EQ(ThrownCode([&] { header.CheckWords(); }), row.refused ? 36u : 0u);
  }
  // The file size limit holds for this layout too, where the size also lies at 20.
  std::vector<uint8_t> other = Other({"/a"}, 0);
  Put64(other, 20, uint64_t{1} << 63);
  EXPECT_EQ(Thrown([&] { Header(other).CheckWords(); }).GetCcode(), 36u);
}

}  // namespace
