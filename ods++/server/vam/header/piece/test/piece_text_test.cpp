// Text forms of pieces, and the walk of a run of pieces from a peer.
#include "ods++/server/vam/header/piece/piece_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ods++/server/vam/header/piece/piece_read.h"
#include "ods++/test/support/volume_agent_suite.h"
#include "sup++/test/support/thrown.h"

namespace {

// Adds nothing to the suite; it gives these tests their own group name.
class PieceTextTest : public VolumeAgentSuite {};

// Fields not set here are zero. The association needs its own value, since a plain 0 would count
// as an association and print "-0" after the sequence id. The size is whatever the test wants to
// claim, not the size of a structure.
_tagVAM_PIECE_HDR Header(uint32_t type, uint32_t size) {
  _tagVAM_PIECE_HDR piece{};
  piece.magic = VAM_PIECE_MAGIC;
  piece.type = type;
  piece.size = size;
  piece.association = VAM_PIECE_NO_ASSOCIATION;
  return piece;
}

TEST_F(PieceTextTest, DataEndPieceText) {
  _tagVAM_PIECE_DATA_END_HDR end{};
  end.header = Header(VAM_PIECE_TYPE_DATA_END, 150);
  end.header.flags = 2;
  end.header.groupId = 5;
  end.header.subGroupId = 2;
  end.header.sequenceId = 12;
  end.header.dataType = 1;
  end.header.streamType = 1;
  // The expected text pads this to eleven hexadecimal digits after the 0x.
  end.header.offset = 0x400;
  EXPECT_EQ(PieceToString(&end.header),
            "data-end:Size-150:Flags-2:Skip-0:Group-5:SubGroup-2:SequenceId-12:"
            "windows-win32-stream:1-data:Offset-0x00000000400");
}

TEST_F(PieceTextTest, TypeDataAndStreamTexts) {
  // 4 is the gap inside the table and 11 is the first value past its end, so both ways to the
  // unknown text are covered.
  EXPECT_EQ(PieceTypeToString(4), "unknown(4)");
  EXPECT_EQ(PieceTypeToString(11), "unknown(11)");
  EXPECT_EQ(PieceTypeToString(9), "info-file-excluded");
  EXPECT_EQ(DataTypeToString(6), "unknown(6)");
  struct Row {
    uint32_t dataType, streamType;
    const char* text;
  };
  // Data types 2 and 5 ignore the stream type and 4 prints it without a table. An unknown data
  // type such as 9 reports itself, while an unknown stream type of a known data type reports the
  // stream value.
  const Row rows[] = {
      {1, 4, "4-alternate-data"},
      {1, 8, "8-reprase-data"},
      {1, 11, "11-unknown(11)"},
      {0, 7, "unknown(7)"},
      {9, 0, "unknown(9)"},
      {0, 2, "xml"},
      {3, 0, "windows-metadata"},
      {3, 2, "unknown(2)"},
      {4, 3, "3-data"},
      {2, 9, "data"},
      {5, 0, "data"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(StreamTypeToString(row.dataType, row.streamType), row.text)
        << row.dataType << "," << row.streamType;
}

TEST_F(PieceTextTest, InfoPieceTextEndsWithItsSequenceId) {
  _tagVAM_PIECE_HDR removed = Header(VAM_PIECE_TYPE_INFO_FILE_REMOVED, 77);
  removed.sequenceId = 31;
  // Must not show up in the text, because the piece type lies above data-data.
  removed.dataType = 0xFFFFFFFF;
  EXPECT_EQ(PieceToString(&removed),
            "info-file-removed:Size-77:Flags-0:Skip-0:Group-0:SubGroup-0:SequenceId-31");
  // An associated piece names what it announces after its own id.
  _tagVAM_PIECE_DATA_HASH_HDR hash{};
  hash.header = Header(VAM_PIECE_TYPE_DATA_HASH, 154);
  hash.header.sequenceId = 6;
  hash.header.association = 7;
  // Any value other than 0 prints as 1.
  hash.header.skip = 9;
  // Larger than the piece itself on purpose: the number is printed as it stands and no data is
  // read through it.
  hash.cData = 600;
  memset(hash.dataHash, 'h', sizeof hash.dataHash);  // no NUL in its field
  const TQ::YString text = PieceToString(&hash.header);
  EXPECT_NE(text.find(":Skip-1:"), std::string::npos) << text;
  EXPECT_NE(text.find(":SequenceId-6-7:object:attributes:Offset-"), std::string::npos) << text;
  // The hash text starts at 80 and the size word is 154, so both the field and the piece end it
  // after 74 characters.
  EXPECT_EQ(text.substr(text.find(":DataSize-")), ":DataSize-600:" + std::string(74, 'h'));
}

TEST_F(PieceTextTest, RunWalkAcceptsBothDataSizeFormsAndRefusesBadSizes) {
  std::vector<uint8_t> run;
  // Copies exactly the stated size, so the next piece starts where the size word of this one says
  // it does.
  auto add = [&run](const void* piece, uint32_t size) {
    const auto* bytes = static_cast<const uint8_t*>(piece);
    run.insert(run.end(), bytes, bytes + size);
  };
  // Agent form 154 + cData and restore client form cData + 155.
  uint8_t data[160] = {};
  auto* piece = reinterpret_cast<_tagVAM_PIECE_DATA_DATA_HDR*>(data);
  piece->header = Header(VAM_PIECE_TYPE_DATA_DATA, 158);
  piece->cData = 4;
  add(data, 158);
  // The same 4 data bytes with one byte more in the size word: 154 + 4 is 158, which still lies
  // within 159.
  piece->header.size = 159;
  add(data, 159);
  // Data-begin: 88 + name size, and 89 without a name.
  uint8_t begin[96] = {};
  auto* named = reinterpret_cast<_tagVAM_PIECE_DATA_BEGIN_HDR*>(begin);
  named->header = Header(VAM_PIECE_TYPE_DATA_BEGIN, 88 + 5);
  named->nameLength = 5;
  // The five bytes include the NUL, matching the nameLength of 5.
  memcpy(begin + 88, "name", 5);
  add(begin, 93);
  named->header.size = 89;
  named->nameLength = 0;
  add(begin, 89);
  uint32_t offset = 0, count = 0;
  while (NextPiece(run.data(), static_cast<uint32_t>(run.size()), &offset)) ++count;
  // The offset has to land exactly on 158 + 159 + 93 + 89 = 499, the length of the run, for the
  // walk to end without raising.
  EXPECT_EQ(count, 4u);

  struct Bad {
    // The inner value is the length inside the body: cData, or nameLength for a data-begin piece.
    uint32_t type, size, inner;
    uint32_t available;
  };
  // Each row breaks one rule. The wrap row matters most: ~0u + 154 is 153 in 32 bits, which would
  // fit in 158, so it fails only when the sum is made in 64 bits.
  const Bad rows[] = {
      {VAM_PIECE_TYPE_FINALIZE, 0, 0, 160},       // a zero size would never advance
      {VAM_PIECE_TYPE_FINALIZE, 100, 0, 90},      // more than the run holds
      {VAM_PIECE_TYPE_DATA_END, 149, 0, 160},     // shorter than its body
      {VAM_PIECE_TYPE_DATA_DATA, 158, 5, 160},    // data beyond the size word
      {VAM_PIECE_TYPE_DATA_DATA, 158, ~0u, 160},  // data size that would wrap
      {VAM_PIECE_TYPE_DATA_BEGIN, 93, 6, 160},    // name beyond the size word
      {VAM_PIECE_TYPE_INFO_STATS, 515, 0, 600},   // a statistics piece is 516
      {VAM_PIECE_TYPE_FINALIZE, 76, 0, 75},       // not even a header
  };
  for (const Bad& row : rows) {
    // As large as the largest available value in the rows, so it is the stated lengths that fail
    // and not the test's own memory.
    uint8_t bytes[600] = {};
    auto* bad = reinterpret_cast<_tagVAM_PIECE_DATA_DATA_HDR*>(bytes);
    bad->header = Header(row.type, row.size);
    bad->cData = row.inner;
    if (row.type == VAM_PIECE_TYPE_DATA_BEGIN)
      reinterpret_cast<_tagVAM_PIECE_DATA_BEGIN_HDR*>(bytes)->nameLength = row.inner;
    uint32_t at = 0;
    EXPECT_EQ(Thrown([&] { NextPiece(bytes, row.available, &at); }).GetCcode(), 36u)
        << row.type << " size " << row.size;
    // A refused piece must not move the offset.
    EXPECT_EQ(at, 0u);
  }
}

TEST_F(PieceTextTest, BodyTextEndsAtItsFieldAndAtTheSizeWord) {
  uint8_t bytes[200];
  // Filled with text and no NUL, so that only the size word or the field can end what is read
  // until a NUL is placed below.
  memset(bytes, 'x', sizeof bytes);
  auto* piece = reinterpret_cast<_tagVAM_PIECE_HDR*>(bytes);
  *piece = Header(VAM_PIECE_TYPE_INFO_FILE_EXCLUDED, 90);
  // The size word of 90 leaves 90 - 76 = 14 bytes of text.
  EXPECT_EQ(PieceText(piece, 76, 0), std::string(14, 'x'));
  EXPECT_EQ(PieceText(piece, 76, 5), std::string(5, 'x'));
  EXPECT_EQ(PieceText(piece, 90, 0), "");
  // A NUL at 80 ends the text after the 4 bytes from 76 to 79, well before the size word.
  bytes[80] = 0;
  EXPECT_EQ(PieceText(piece, 76, 0), "xxxx");
}

}  // namespace
