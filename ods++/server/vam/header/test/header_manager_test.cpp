// What the header manager sends: the pieces of a backup stream (sizes,
// offsets, ids, hashes), a file's metadata stream and its header, the
// object XML, the info pieces, the group ids, and how it refuses a
// restore context and a stream it cannot place.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <memory>
#include <string>
#include <vector>

#include "ods++/server/vam/vss/vss_object_context.h"
#include "platform/file_system.h"
#include "platform/named_streams.h"
#include "sup++/test/support/thrown.h"
#include "sup/test/support/trace_capture.h"
#include "support/header_suite.h"

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFF;
// The hash text expected in the end piece of a stream that carried no bytes, the size 0 case
// below.
const char kEmptyHash[] =
    "d41d8cd98f00b204e9800998ecf8427eda39a3ee5e6b4b0d3255bfef95601890afd80709";

using HeaderManagerTest = HeaderSuite;

// The metadata header's word at 60: a file's change time, a folder's
// value of its streams.
uint64_t ValueAt60(const YVamHeader& header) {
  // Offset 60 is not a multiple of 8, so the value is copied out instead of being read through a
  // uint64_t pointer, which would be misaligned.
  uint64_t value = 0;
  std::memcpy(&value, static_cast<const unsigned char*>(header) + 60, sizeof value);
  return value;
}

// Drives begin, data and end by hand for one stream and walks the pulled pieces in order, with
// next as the cursor. 2621440 bytes give eight pieces: begin, three pairs of hash and data, end.
// An empty stream gives just begin and end.
TEST_F(HeaderManagerTest, AStreamIsCutIntoPartsEachAfterItsHashPiece) {
  struct Case {
    size_t size;
    // The sizes sit on the edges: two full parts of 1048576 and a rest of 524288, then 512 and 513
    // on either side of the limit above which a part gets its own hash piece, then nothing at all.
    std::vector<uint32_t> parts;
  } cases[] = {
      {2621440, {1048576, 1048576, 524288}},
      {512, {512}},
      {513, {513}},
      {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string bytes = Bytes(c.size);
    Write("d/big.bin", bytes);
    YHeaderManager& header = Fresh();
    auto context = FileContext();
    ASSERT_EQ(context->GetGroupId(), 1u);
    TQ::YBackupFile file;
    file.Open(1, "C:\\d\\big.bin", 0x10);
    const auto stream = StreamOf(file, 1);
    ASSERT_NE(stream, nullptr);
    header.SignalStreamBegin(context, stream);
    header.SignalStreamData(context, stream);
    header.SignalStreamEnd(context, stream, true);
    const std::vector<TestPiece> pieces = Pull();

    size_t next = 0;
    ASSERT_GE(pieces.size(), 2u);
    const TestPiece& begin = pieces[next++];
    EXPECT_EQ(Value(begin.header()->type), uint32_t{VAM_PIECE_TYPE_DATA_BEGIN});
    // 88 fixed bytes plus the one NUL of the empty name. A begin sent without a name is 88 bytes,
    // as the metadata test shows.
    EXPECT_EQ(Value(begin.header()->size), 89u);
    EXPECT_EQ(U32(begin, 84), 1u) << "the empty name with its NUL";
    EXPECT_EQ(Value(begin.header()->sequenceId), 2u);
    EXPECT_EQ(Value(begin.header()->flags), uint32_t{VAM_PIECE_FLAG_GROUP_START});
    EXPECT_EQ(Value(begin.header()->dataType), uint32_t{VAM_DATA_TYPE_WINDOWS_WIN32_STREAM});
    EXPECT_EQ(Value(begin.header()->streamType), 1u);
    EXPECT_EQ(Value(begin.header()->subGroupId), 1u);
    // id holds the sequence id of the last piece that ended a pair, starting from the begin
    // piece's 2. A part uses two ids, so the first hash is 3 and its data 4, the next pair 5 and
    // 6.
    uint64_t offset = 0, id = 2;
    for (uint32_t part : c.parts) {
      const std::string data = bytes.substr(offset, part);
      const uint64_t dataId = id + 2;
      // A part of 512 bytes or less has no hash piece and its data is flagged unhashed, yet its id
      // is still used up: the data piece of the 512 case is number 4, and 3 is not sent.
      if (part > 512) {
        ASSERT_LT(next, pieces.size());
        const TestPiece& hash = pieces[next++];
        EXPECT_EQ(Value(hash.header()->type), uint32_t{VAM_PIECE_TYPE_DATA_HASH});
        EXPECT_EQ(Value(hash.header()->size), 154u);
        EXPECT_EQ(Value(hash.header()->sequenceId), dataId - 1);
        EXPECT_EQ(Value(hash.header()->association), dataId);
        // The hash piece carries the offset where its part ends, while the data piece after it
        // carries the offset where the part starts. For the second full part these are 2097152 and
        // 1048576.
        EXPECT_EQ(Value(hash.header()->offset), offset + part);
        EXPECT_EQ(U32(hash, 76), part);
        EXPECT_EQ(Text(hash, 80), Hash(data));
      }
      ASSERT_LT(next, pieces.size());
      const TestPiece& piece = pieces[next++];
      EXPECT_EQ(Value(piece.header()->type), uint32_t{VAM_PIECE_TYPE_DATA_DATA});
      // The data bytes begin at 154, after the fixed part, so a part of 512 makes a piece of 666
      // bytes.
      EXPECT_EQ(Value(piece.header()->size), 154u + part);
      EXPECT_EQ(Value(piece.header()->sequenceId), dataId);
      EXPECT_EQ(Value(piece.header()->offset), offset);
      EXPECT_EQ(Value(piece.header()->flags), part > 512 ? 0u : uint32_t{VAM_PIECE_FLAG_UNHASHED});
      EXPECT_EQ(U32(piece, 76), part);
      EXPECT_EQ(Text(piece, 80), Hash(data));
      EXPECT_EQ(Data(piece), data);
      offset += part;
      id = dataId;
    }
    // Exactly one piece may be left here, so an extra or missing part shows up before the end
    // piece is read.
    ASSERT_EQ(next + 1, pieces.size());
    const TestPiece& end = pieces[next];
    EXPECT_EQ(Value(end.header()->type), uint32_t{VAM_PIECE_TYPE_DATA_END});
    EXPECT_EQ(Value(end.header()->size), 150u);
    // The read that finds no more data uses two ids before the end piece takes the next. With
    // three parts the last data piece is 8, the empty read uses 9 and 10, and the end is 11; for
    // an empty stream the end is 5.
    EXPECT_EQ(Value(end.header()->sequenceId), id + 3) << "the empty read took a pair";
    EXPECT_EQ(Value(end.header()->offset), uint64_t{c.size});
    EXPECT_EQ(Value(end.header()->flags), uint32_t{VAM_PIECE_FLAG_LAST_STREAM});
    // The end piece's hash covers the whole stream, not its last part, which shows that the piece
    // hash and the stream hash run separately.
    EXPECT_EQ(Text(end, 76), c.size ? Hash(bytes) : std::string(kEmptyHash));
    for (const TestPiece& piece : pieces) {
      EXPECT_EQ(Value(piece.header()->groupId), 1u);
      EXPECT_EQ(Value(piece.header()->streamNumber), 0u);
      EXPECT_EQ(Value(piece.header()->magic), uint32_t{VAM_PIECE_MAGIC});
    }
  }
}

// The header of C:\d\a.txt as the metadata stream carries it.
std::vector<uint8_t> Paths(const std::u16string& list) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : list) {
    // Low byte first, as UTF-16 little endian: 'C' becomes 43 00. Splitting by hand keeps the
    // expected bytes independent of the code that builds the header.
    bytes.push_back(uint8_t(unit & 0xFF));
    bytes.push_back(uint8_t(unit >> 8));
  }
  return bytes;
}

TEST_F(HeaderManagerTest, AFileSendsItsMetadataStreamFirst) {
  Write("d/a.txt", "hello");
  YHeaderManager& header = Fresh();
  auto context = FileContext();
  TQ::YBackupFile file;
  file.Open(1, "C:\\d\\a.txt", 0x10);
  auto descriptor = std::make_shared<TQ::YFileDescriptor>("C:\\d\\a.txt", false);
  EXPECT_EQ(header.SignalFile(context, descriptor, file, &job_), 1u);
  const std::vector<TestPiece> pieces = Pull();
  // Begin, one data piece and end: the 166 bytes of metadata fit in one part and stay under the
  // 512 limit, so no hash piece appears.
  ASSERT_EQ(pieces.size(), 3u);

  EXPECT_EQ(Value(pieces[0].header()->size), 88u);
  EXPECT_EQ(Value(pieces[0].header()->flags), 0x21u);
  EXPECT_EQ(Value(pieces[0].header()->dataType), uint32_t{VAM_DATA_TYPE_FILE});
  EXPECT_EQ(Value(pieces[0].header()->streamType), 0u);

  const TestPiece& data = pieces[1];
  // 154 bytes before the data plus 166 bytes of metadata.
  EXPECT_EQ(Value(data.header()->size), 320u);
  EXPECT_EQ(Value(data.header()->flags), uint32_t{VAM_PIECE_FLAG_UNHASHED});
  ASSERT_EQ(U32(data, 76), 166u);
  // From here on, offsets are those inside the metadata header, counted from the start of the
  // piece's data.
  const size_t at = 154;
  EXPECT_EQ(U32(data, at + 0), 0x41333333u);
  EXPECT_EQ(U32(data, at + 4), 0xFEFFEF01u);
  EXPECT_EQ(U32(data, at + 8) | U32(data, at + 12), 0u);
  EXPECT_EQ(U32(data, at + 16), 166u);
  EXPECT_EQ(U64(data, at + 20), 5u);
  // Just the archive bit is checked, since the builder sets it whatever the file's own attributes
  // are.
  EXPECT_EQ(U32(data, at + 28) & 0x20u, 0x20u);
  EXPECT_EQ(U64(data, at + 32), file.GetCreateTime());
  EXPECT_EQ(U64(data, at + 40), file.GetLastWriteTime()) << "last access = last write";
  EXPECT_EQ(U64(data, at + 48), file.GetLastWriteTime());
  EXPECT_EQ(U32(data, at + 56), 0u);
  EXPECT_EQ(U64(data, at + 60), file.GetChangeTime());
  // These 64 bytes are not filled for a file, so they must keep the zeros from clearing the
  // header.
  EXPECT_EQ(std::vector<uint8_t>(&data.bytes[at + 68], &data.bytes[at + 132]),
            std::vector<uint8_t>(64, 0));
  EXPECT_EQ(U32(data, at + 132), 1u);
  std::vector<uint8_t> list = Paths(u"C:\\d\\a.txt*");
  // After the '*' comes an empty stream name, then two NUL units and the two line feeds that close
  // the list. That makes 22 + 8 = 30 bytes, and 136 + 30 = 166.
  list.insert(list.end(), {0, 0, 0, 0, 0x0A, 0, 0x0A, 0});
  EXPECT_EQ(std::vector<uint8_t>(data.bytes.begin() + at + 136, data.bytes.end()), list);

  EXPECT_EQ(Value(pieces[2].header()->type), uint32_t{VAM_PIECE_TYPE_DATA_END});
  EXPECT_EQ(Value(pieces[2].header()->flags), uint32_t{VAM_PIECE_FLAG_NEW_FILE});
  // The stream consists of this one piece, so the stream hash equals the hash of its data.
  EXPECT_EQ(Text(pieces[2], 76), Hash(Data(data)));
}

TEST_F(HeaderManagerTest, HardLinksFollowThePrimaryPathAndAnEncryptedFileOpensItsRawStream) {
  Write("d/a.txt", "hello");
  std::filesystem::create_hard_link(Host("d/a.txt"), Host("d/b.txt"));
  ASSERT_EQ(platform::AddAttributeBits(Host("d/a.txt").string(), 0x4000), 0u);
  YHeaderManager& header = Fresh();
  auto context = FileContext();
  TQ::YBackupFile file;
  file.Open(1, "C:\\d\\a.txt", 0x10);
  header.SignalFile(context, std::make_shared<TQ::YFileDescriptor>(), file, &job_);
  EXPECT_EQ(context->m_metadataHeader.GetFilePathCount(), 2u);
  EXPECT_EQ(context->m_metadataHeader.GetFilePath(0), "C:\\d\\a.txt");
  EXPECT_EQ(context->m_metadataHeader.GetFilePath(1), "C:\\d\\b.txt");
  const std::vector<TestPiece> pieces = Pull();
  // Three pieces of the metadata stream, then the begin of the raw stream. SignalFile opens that
  // stream but sends neither its data nor its end.
  ASSERT_EQ(pieces.size(), 4u);
  const TestPiece& raw = pieces[3];
  EXPECT_EQ(Value(raw.header()->type), uint32_t{VAM_PIECE_TYPE_DATA_BEGIN});
  EXPECT_EQ(Value(raw.header()->dataType), uint32_t{VAM_DATA_TYPE_WINDOWS_ENCRYPTED});
  EXPECT_EQ(Value(raw.header()->streamType), 0u);
  EXPECT_EQ(Value(raw.header()->size), 88u);
}

// A pieces manager that gives the file decision the test asks for.
class DecidingPieces : public YPiecesBackupManager {
 public:
  explicit DecidingPieces(uint32_t decision) : decision_(decision) {}
  // Ignores the header it is given, so the outcome depends on the chosen number alone and not on
  // any earlier backup.
  uint32_t ProcessFile(const std::shared_ptr<YHeaderGroupContext>&, const YVamHeader&,
                       uint64_t) override {
    return decision_;
  }
  void SignalFileError(uint32_t groupId, const TQ::YString& path) override { told.push_back(path); }
  std::vector<TQ::YString> told;

 private:
  uint32_t decision_;
};

// Decisions 0 and 3 must send nothing; 1 and 2 send the same three pieces and differ in the begin
// flags. The decision must also come back from SignalFile unchanged.
TEST_F(HeaderManagerTest, TheDecisionChoosesWhetherAndHowTheFileIsSent) {
  struct Case {
    uint32_t decision;
    size_t pieces;
    uint32_t flags;  // of the metadata stream's begin
  } cases[] = {{0, 0, 0}, {3, 0, 0}, {1, 3, 0x21}, {2, 3, 0x11}};
  Write("d/a.txt", "hello");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decision);
    YHeaderManager& header = Fresh(new DecidingPieces(c.decision));
    auto context = FileContext();
    TQ::YBackupFile file;
    file.Open(1, "C:\\d\\a.txt", 0x10);
    EXPECT_EQ(header.SignalFile(context, std::make_shared<TQ::YFileDescriptor>(), file, &job_),
              c.decision);
    const std::vector<TestPiece> pieces = Pull();
    ASSERT_EQ(pieces.size(), c.pieces);
    if (c.pieces) EXPECT_EQ(Value(pieces[0].header()->flags), c.flags);
  }
}

TEST_F(HeaderManagerTest, ADirectoryValueCoversItsStreamsToTheirEndsAndTheyReadAgain) {
  std::filesystem::create_directories(Host("d/folder"));
  // Writes the folder's named stream anew. The lambda returns nothing because the ASSERT macros
  // leave with a plain return.
  const auto name = [this](const std::string& bytes) {
    std::unique_ptr<platform::NamedStreamWriter> writer;
    ASSERT_EQ(platform::OpenNamedStream(Host("d/folder").string(), "big", bytes.size(), &writer),
              0u);
    ASSERT_EQ(
        writer->Append(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size())), 0u);
    ASSERT_EQ(writer->Commit(), 0u);
  };
  // What the streams hold, read to their ends.
  const auto streams = [](TQ::YBackupFile& file) {
    // One digest runs over all streams in turn, as in the builder. The buffer here is 64 KiB and
    // the builder's 1 MiB, which does not matter, because MD5 depends on the bytes and not on how
    // they are divided.
    TQ::YMd5 md5;
    uint64_t total = 0;
    std::vector<unsigned char> buffer(65536);
    while (auto stream = file.GetNextStream())
      while (uint64_t n = stream->Read(buffer.data(), uint32_t(buffer.size()))) {
        md5.Update(buffer.data(), uint32_t(n));
        total += n;
      }
    return std::make_pair(md5.Finalize64bit(), total);
  };
  // One and a half MiB, more than the builder's buffer, so one read cannot reach the end.
  std::string bytes = Bytes(1572864);
  name(bytes);
  YHeaderManager& header = Fresh();
  auto context = FileContext();
  // Opens the folder afresh on each call, builds the header and then reads the same file object
  // again. Without the reopen in the builder the streams would already be used up and the total
  // would fall short.
  const auto value = [&] {
    TQ::YBackupFile file;
    file.Open(1, "C:\\d\\folder", 0x10);
    header.BuildFileMetaData(context, std::make_shared<TQ::YFileDescriptor>(), file, &job_);
    const auto read = streams(file);  // after the reopen
    EXPECT_GT(read.second, bytes.size()) << "the streams read again from their start";
    EXPECT_EQ(ValueAt60(context->m_metadataHeader), read.first);
    return read.first;
  };
  const uint64_t first = value();
  // Index 1200000 lies beyond 1048576 and within 1572864. XOR with a nonzero value is certain to
  // alter the byte.
  bytes[1200000] ^= 0x5A;  // past the first MiB of the stream
  name(bytes);
  EXPECT_NE(value(), first) << "a change past the first read changes the header";
}

}  // namespace
