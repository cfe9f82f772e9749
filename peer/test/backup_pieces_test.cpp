// What ktspeer backup makes of a piece stream: its answers, its hash checks
// over data received and held, and the index it leaves.
#include "peer/peer_backup_pieces.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "ods++/server/vam/header/piece/piece_format.h"
#include "sup++/test/support/runtime_fixture.h"
#include "sup/test/support/stream_hash.h"

namespace {

namespace fs = std::filesystem;

// The group of pieces that belong to no file: the object's own streams and the removal notices
// below.
constexpr uint32_t kNoGroup = 0xFFFFFFFF;

// A Windows metadata header with one path.
std::string Metadata(const std::string& path, uint64_t size, uint32_t attributes) {
  std::string list;
  // Puts a zero byte behind each character, which gives UTF-16LE for the plain ASCII paths used
  // here.
  for (char c : path + "*") list += {c, '\0'};
  // The lengths are given because these strings contain zero bytes and would otherwise end at the
  // first one.
  list += std::string(4, '\0') + std::string("\n\0\n\0", 4);
  std::string header(136, '\0');
  // The last word is the length of header and list together. For "C:\big" the list has 7
  // characters of 2 bytes and 8 closing bytes, 22 in all, so the word is 158.
  const uint32_t words[] = {0x41333333, 0xFEFFEF01, 0, 0, static_cast<uint32_t>(136 + list.size())};
  memcpy(&header[0], words, sizeof words);
  memcpy(&header[20], &size, 8);
  memcpy(&header[28], &attributes, 4);
  const uint32_t count = 1;
  memcpy(&header[132], &count, 4);
  return header + list;
}

struct Stream {
  uint32_t group, subGroup, dataType, streamType;
};

// Builds the pieces of one stream as raw bytes. The stream's ids and types go into each header,
// and the sequence number rises with each piece built, so it follows the order of building and not
// the order in which a test delivers them.
class Pieces {
 public:
  explicit Pieces(const Stream& s) : s_(s) {}
  std::vector<uint8_t> Begin(uint32_t flags = 0, uint32_t databaseId = 0) {
    auto piece = Header(VAM_PIECE_TYPE_DATA_BEGIN, 88, 0, flags);
    reinterpret_cast<_tagVAM_PIECE_HDR*>(piece.data())->databaseId = databaseId;
    return piece;
  }
  std::vector<uint8_t> HashOf(const std::string& data, uint64_t offset) {
    // The offset of a hash piece is the end of the part it announces, while the data piece carries
    // the start. For bytes 1000 to 2999 the announcement says 3000 and the data says 1000.
    auto piece = Header(VAM_PIECE_TYPE_DATA_HASH, 154, offset + data.size(), 0);
    Body(&piece, data);
    return piece;
  }
  std::vector<uint8_t> Data(const std::string& data, uint64_t offset,
                            const std::string* hash = nullptr) {
    // Parts of up to 512 bytes are marked unhashed, the same limit at which SendFile leaves out
    // the announcement. A caller can pass a hash of its own to make a piece whose text does not
    // fit its bytes.
    auto piece = Header(VAM_PIECE_TYPE_DATA_DATA, static_cast<uint32_t>(154 + data.size()), offset,
                        data.size() <= 512 ? VAM_PIECE_FLAG_UNHASHED : 0);
    Body(&piece, data, hash);
    memcpy(piece.data() + 154, data.data(), data.size());
    return piece;
  }
  std::vector<uint8_t> End(const std::string& all, uint32_t flags = VAM_PIECE_FLAG_LAST_STREAM) {
    // The end piece carries the stream's total length as its offset and the hash text directly
    // behind the header, without the size word of the data pieces: 76 + 74 = 150 bytes.
    auto piece = Header(VAM_PIECE_TYPE_DATA_END, 150, all.size(), flags);
    const std::string hash = StreamHash(all);
    memcpy(piece.data() + 76, hash.c_str(), hash.size() + 1);
    return piece;
  }

 private:
  std::vector<uint8_t> Header(uint32_t type, uint32_t size, uint64_t offset, uint32_t flags) {
    std::vector<uint8_t> piece(size, 0);
    _tagVAM_PIECE_HDR h{};
    h.magic = VAM_PIECE_MAGIC;
    h.type = type;
    h.size = size;
    h.groupId = s_.group;
    h.subGroupId = s_.subGroup;
    h.flags = flags;
    h.association = VAM_PIECE_NO_ASSOCIATION;
    h.sequenceId = ++sequence_;
    h.dataType = s_.dataType;
    h.streamType = s_.streamType;
    h.offset = offset;
    memcpy(piece.data(), &h, sizeof h);
    return piece;
  }
  void Body(std::vector<uint8_t>* piece, const std::string& data,
            const std::string* hash = nullptr) {
    // Writes the size at 76 and the hash text at 80, so the piece must already be 154 bytes or
    // longer.
    const uint32_t size = static_cast<uint32_t>(data.size());
    memcpy(piece->data() + 76, &size, 4);
    const std::string text = hash ? *hash : StreamHash(data);
    memcpy(piece->data() + 80, text.c_str(), text.size() + 1);
  }
  Stream s_;
  uint64_t sequence_ = 0;
};

class PeerBackupPiecesTest : public runtime_fixture::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // The test's name and the process id keep tests that run side by side out of each other's
    // store; the removal clears what an earlier process with the same id may have left.
    dir_ = fs::temp_directory_path() /
           ("peer_pieces_" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(getpid()));
    fs::remove_all(dir_);
    out_ = open_memstream(&text_, &textSize_);
  }
  void TearDown() override {
    // The memory stream may still move its buffer until it is closed, so the buffer is freed after
    // that; freeing it is the caller's duty with open_memstream.
    fclose(out_);
    free(text_);
    fs::remove_all(dir_);
    RuntimeTest::TearDown();
  }
  std::string Output() {
    // text_ and textSize_ are only up to date after a flush. The result is everything printed
    // since SetUp, not just what is new.
    fflush(out_);
    return std::string(text_, textSize_);
  }
  bool Take(PeerBackupPieces& pieces, const std::vector<uint8_t>& piece,
            PeerBackupPieces::Answer* answer = nullptr) {
    PeerBackupPieces::Answer ignored;
    return pieces.Take(piece.data(), piece.size(), answer ? answer : &ignored);
  }
  // The pieces of one file: metadata stream, then its data stream cut into
  // parts of the sizes, each larger than 512 announced (and skipped when
  // held).
  bool SendFile(PeerBackupPieces& pieces, uint32_t group, const std::string& path,
                const std::string& data, const std::vector<size_t>& parts, uint32_t flags,
                std::vector<PeerBackupPieces::Answer>* answers) {
    // Both streams of the file share its group: sub-group 1 is the metadata and sub-group 2 the
    // data. The sizes in parts must add up to the data's length, because the end piece speaks for
    // all of it.
    Pieces meta({group, 1, VAM_DATA_TYPE_FILE, 0});
    const std::string header = Metadata(path, data.size(), 0x20);
    PeerBackupPieces::Answer answer;
    bool good = Take(pieces, meta.Begin(flags), &answer);
    // The first answer is the one to the begin piece, which carries the database id; one more
    // follows for each announced part. They mean something only when the function returns true,
    // since a failed step leaves the previous answer in place.
    answers->push_back(answer);
    good = good && Take(pieces, meta.Data(header, 0)) && Take(pieces, meta.End(header, 0));
    Pieces stream({group, 2, VAM_DATA_TYPE_WINDOWS_WIN32_STREAM, 1});
    good = good && Take(pieces, stream.Begin());
    size_t offset = 0;
    for (size_t size : parts) {
      const std::string part = data.substr(offset, size);
      if (size > 512) {
        good = good && Take(pieces, stream.HashOf(part, offset), &answer);
        answers->push_back(answer);
        // A held part sends no data, but the offset still moves on so that the next part keeps its
        // place in the stream.
        if (answer.skip) {
          offset += size;
          continue;
        }
      }
      good = good && Take(pieces, stream.Data(part, offset));
      offset += size;
    }
    return good && Take(pieces, stream.End(data));
  }

  fs::path dir_;
  FILE* out_ = nullptr;
  char* text_ = nullptr;
  size_t textSize_ = 0;
};

std::string Bytes(size_t size, char seed) {
  std::string data(size, '\0');
  // The i / 251 term keeps the pattern from simply repeating every 256 bytes, so bytes that land
  // in the wrong place change the hash.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 7 + i / 251);
  return data;
}

TEST_F(PeerBackupPiecesTest, ANewFileGetsAnIdItsDataIsStoredAndARerunHoldsIt) {
  PeerStore store(dir_.string());
  PeerStoreObject object;
  object.name = "VM\\C:";
  // One byte more than 1 MiB gives one part that is announced and one that is small enough to be
  // sent without asking.
  const std::string data = Bytes(1048577, 'a');
  {
    // The reader lives only in this block, so what the second run finds held can come only from
    // the store and the object.
    PeerBackupPieces pieces(store, &object, out_);
    std::vector<PeerBackupPieces::Answer> answers;
    ASSERT_TRUE(
        SendFile(pieces, 5, "C:\\big", data, {1048576, 1}, VAM_PIECE_FLAG_NEW_FILE, &answers))
        << pieces.Error();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].databaseId, 1u);
    EXPECT_FALSE(answers[1].skip);
    ASSERT_TRUE(pieces.Finish()) << pieces.Error();
  }
  ASSERT_EQ(object.files.count("C:\\big"), 1u);
  const PeerStoreFile& file = object.files.at("C:\\big");
  EXPECT_EQ(file.databaseId, 1u);
  EXPECT_EQ(file.size, 1048577u);
  ASSERT_EQ(file.streams.size(), 2u);
  // Stream 0 is the metadata and stream 1 the data, in the order they were sent.
  EXPECT_EQ(file.streams[1].hash, StreamHash(data));
  ASSERT_EQ(file.streams[1].parts.size(), 2u);
  EXPECT_TRUE(store.HasContent(file.streams[1].parts[0].hash));
  EXPECT_EQ(object.nextDatabaseId, 2u);
  EXPECT_NE(
      Output().find("ktspeer: end hash " + StreamHash(data) + " C:\\big windows-win32-stream:1-data"),
      std::string::npos)
      << Output();
  EXPECT_NE(Output().find("ktspeer: file new C:\\big database id 1 size 1048577"),
            std::string::npos);

  // A copy under a new name: its 1 MiB part is held, the stream still
  // checks out from the store's bytes.
  PeerBackupPieces again(store, &object, out_);
  std::vector<PeerBackupPieces::Answer> answers;
  ASSERT_TRUE(SendFile(again, 9, "C:\\copy", data, {1048576, 1}, VAM_PIECE_FLAG_NEW_FILE, &answers))
      << again.Error();
  // The id goes on from the object's nextDatabaseId, which the first run left at 2.
  EXPECT_EQ(answers[0].databaseId, 2u);
  EXPECT_TRUE(answers[1].skip);
  ASSERT_TRUE(again.Finish()) << again.Error();
  EXPECT_EQ(object.files.at("C:\\copy").streams[1].hash, StreamHash(data));
  // The last byte is sent again because a part of that size is never offered for skipping, hence 1
  // received beside 1048576 held.
  EXPECT_NE(Output().find("(1 received, 1048576 held)"), std::string::npos) << Output();
}

TEST_F(PeerBackupPiecesTest, PartsThatArriveOutOfOrderStillHashInOrder) {
  PeerStore store(dir_.string());
  PeerStoreObject object;
  PeerBackupPieces pieces(store, &object, out_);
  const std::string data = Bytes(3000, 'q');
  Pieces s({kNoGroup, 0, VAM_DATA_TYPE_OBJECT, 1});
  ASSERT_TRUE(Take(pieces, s.Begin()));
  // Both parts are announced before either is sent, then the data comes in reverse. The hash at
  // the end covers 0 to 2999 in order, so it can match only if the early second part waits for the
  // first.
  ASSERT_TRUE(Take(pieces, s.HashOf(data.substr(0, 1000), 0)));
  ASSERT_TRUE(Take(pieces, s.HashOf(data.substr(1000, 2000), 1000)));
  ASSERT_TRUE(Take(pieces, s.Data(data.substr(1000, 2000), 1000)));
  ASSERT_TRUE(Take(pieces, s.Data(data.substr(0, 1000), 0)));
  ASSERT_TRUE(Take(pieces, s.End(data))) << pieces.Error();
  ASSERT_TRUE(pieces.Finish());
  ASSERT_EQ(object.objectStreams.size(), 1u);
  // The index lists the parts by offset, not by arrival: the part at 0 came last.
  EXPECT_EQ(object.objectStreams[0].parts[0].offset, 0u);
  EXPECT_EQ(object.objectStreams[0].length, 3000u);
}

TEST_F(PeerBackupPiecesTest, BadDataFailsTheStreamAndKeepsTheIndex) {
  const std::string data = Bytes(2000, 'z');
  const std::string wrong = StreamHash("something else");
  // Each case builds its pieces from a fresh builder and names a fragment of the error it must
  // give.
  const struct {
    const char* what;
    std::function<std::vector<std::vector<uint8_t>>(Pieces&)> pieces;
    const char* reason;
  } cases[] = {
      {"an end hash that is not the data's",
       [&](Pieces& p) {
         auto end = p.End(data);
         // Overwrites only the hash text, so the length in the end piece is still right and the
         // hash alone causes the failure.
         memcpy(end.data() + 76, wrong.c_str(), wrong.size() + 1);
         return std::vector<std::vector<uint8_t>>{p.Begin(), p.Data(data, 0), end};
       },
       "its end says"},
      {"data whose bytes are not their hash",
       [&](Pieces& p) {
         // There is no end piece here: the data piece itself must be refused when its bytes do not
         // give its text.
         return std::vector<std::vector<uint8_t>>{p.Begin(), p.Data(data, 0, &wrong)};
       },
       "the piece says"},
      {"a stream that ends past its data",
       [&](Pieces& p) {
         // The end claims 2000 bytes after only 600 have come.
         return std::vector<std::vector<uint8_t>>{p.Begin(), p.Data(data.substr(0, 600), 0),
                                                  p.End(data)};
       },
       "bytes in order"},
      {"data of a stream that never began",
       [&](Pieces& p) { return std::vector<std::vector<uint8_t>>{p.Data(data, 0)}; },
       "did not begin"},
  };
  for (const auto& c : cases) {
    // Each case starts with an empty store, so the check for the content folder below cannot see
    // what another case stored.
    fs::remove_all(dir_);
    PeerStore store(dir_.string());
    PeerStoreObject object;
    // One entry is there beforehand, so that its formatted text can show whether a failed stream
    // touched the index.
    object.files["C:\\kept"].databaseId = 3;
    const std::string before = PeerStoreFormat(object);
    PeerBackupPieces pieces(store, &object, out_);
    Pieces p({kNoGroup, 0, VAM_DATA_TYPE_OBJECT, 1});
    bool good = true;
    // Nothing is delivered after the first refusal, so Error() tells of the piece that caused it.
    for (const auto& piece : c.pieces(p)) good = good && Take(pieces, piece);
    EXPECT_FALSE(good) << c.what;
    EXPECT_NE(pieces.Error().find(c.reason), std::string::npos) << c.what << ": " << pieces.Error();
    EXPECT_EQ(PeerStoreFormat(object), before) << c.what;
    // The case is picked by its description, so rewording that text would silently drop this
    // check.
    if (std::string(c.what).find("not their hash") != std::string::npos)
      EXPECT_FALSE(fs::exists(dir_ / "content")) << "bad bytes were stored";
  }
}

TEST_F(PeerBackupPiecesTest, ErrorsAndRemovalsChangeTheIndexAsTheAgentReports) {
  PeerStore store(dir_.string());
  PeerStoreObject object;
  object.files["C:\\old"].databaseId = 4;
  object.files["C:\\gone"].databaseId = 5;
  object.files["C:\\dir"].databaseId = 6;
  object.files["C:\\dir\\x"].databaseId = 7;
  PeerBackupPieces pieces(store, &object, out_);
  // A changed file that failed: its old entry stays.
  Pieces meta({11, 1, VAM_DATA_TYPE_FILE, 0});
  const std::string header = Metadata("C:\\old", 10, 0x20);
  PeerBackupPieces::Answer answer;
  ASSERT_TRUE(Take(pieces, meta.Begin(VAM_PIECE_FLAG_CHANGED_FILE, 4), &answer));
  // The changed file already has id 4 in its begin piece, so no new id is given out and the answer
  // stays 0.
  EXPECT_EQ(answer.databaseId, 0u);
  ASSERT_TRUE(Take(pieces, meta.Data(header, 0)));
  const std::string path = "C:\\old";
  // The status stands at 76 and the path at 340 with its terminator, so the piece is 341 bytes
  // plus the path: 347 for "C:\old".
  std::vector<uint8_t> error(341 + path.size(), 0);
  _tagVAM_PIECE_HDR h{};
  h.type = VAM_PIECE_TYPE_INFO_FILE_ERROR;
  h.size = static_cast<uint32_t>(error.size());
  // The same group as the metadata stream above, which has not ended; this ties the error to the
  // file in progress.
  h.groupId = 11;
  memcpy(error.data(), &h, sizeof h);
  const uint32_t status = 5;
  memcpy(error.data() + 76, &status, 4);
  memcpy(error.data() + 340, path.c_str(), path.size() + 1);
  ASSERT_TRUE(Take(pieces, error));
  // One file and one folder removed.
  for (const auto& [removed, flags, id] :
       {std::tuple<std::string, uint32_t, uint32_t>{"C:\\gone", 0, 5},
        {"C:\\dir", VAM_PIECE_FLAG_DIRECTORY, 6}}) {
    // A removal is the 76-byte header, the path and its terminator, hence 77 plus the path's
    // length.
    std::vector<uint8_t> piece(77 + removed.size(), 0);
    _tagVAM_PIECE_HDR r{};
    r.type = VAM_PIECE_TYPE_INFO_FILE_REMOVED;
    r.size = static_cast<uint32_t>(piece.size());
    r.flags = flags;
    r.databaseId = id;
    r.groupId = kNoGroup;
    memcpy(piece.data(), &r, sizeof r);
    memcpy(piece.data() + 76, removed.c_str(), removed.size() + 1);
    ASSERT_TRUE(Take(pieces, piece));
  }
  ASSERT_TRUE(pieces.Finish()) << pieces.Error();
  // Of the four entries only the failed file is left. The folder's removal takes "C:\dir\x" with
  // it although no piece names that file, so two pieces remove three paths, as the summary and the
  // piece count below show.
  ASSERT_EQ(object.files.size(), 1u);
  EXPECT_EQ(object.files.at("C:\\old").databaseId, 4u);
  const std::string out = Output();
  EXPECT_NE(out.find("ktspeer: file error C:\\old: status 5"), std::string::npos) << out;
  EXPECT_NE(out.find("ktspeer: removed C:\\gone database id 5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ktspeer: removed C:\\dir (folder) database id 6\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("3 paths removed, 1 files failed"), std::string::npos) << out;
  EXPECT_EQ(pieces.Pieces(VAM_PIECE_TYPE_INFO_FILE_REMOVED), 2u);
}

}  // namespace
