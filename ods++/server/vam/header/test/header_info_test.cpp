// The header manager's streams and pieces of no file: the object XML, the
// info pieces of failed and excluded paths, the group and sequence ids,
// the piece statistics of a group context, and what it refuses.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <memory>
#include <string>
#include <vector>

#include "ods++/server/vam/vss/vss_object_context.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_stream_manager.h"
#include "sup/test/support/trace_capture.h"
#include "support/header_suite.h"

namespace {

// The tests look for this value in the group id, stream number or data type of pieces that carry
// none of their own.
constexpr uint32_t kAllOnes = 0xFFFFFFFF;

using HeaderInfoTest = HeaderSuite;

// The text is compared byte for byte with what the header manager sends, so the indent must match;
// TiXmlPrinter uses four spaces unless told otherwise.
std::string Printed(const TiXmlDocument& document) {
  TiXmlPrinter printer;
  printer.SetIndent("\t");
  document.Accept(&printer);
  return printer.CStr();
}

// Runs one object document through three cases: a short text, one long enough to get a hash piece,
// and a differential backup, which changes the stream type from 1 to 2. The pieces must come as
// begin, an optional hash, data and end.
TEST_F(HeaderInfoTest, TheObjectXmlTravelsInOneDataPieceOfAPlainGroup) {
  struct Case {
    const char* name;
    size_t attributeBytes;
    bool differential;
  } cases[] = {{"short", 10, false}, {"long", 1000, false}, {"differential", 10, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lets go of the previous case's context before the next one is built on the same job.
    context_.reset();
    if (c.differential) {
      auto vss = std::make_shared<YVssObjectContext>(object_, &job_);
      vss->m_vssManager.InitializeForBackup(YVssManager::SNAP_MODE_DIFFERENTIAL);
      context_ = vss;
    } else {
      context_ = std::make_shared<YObjectContext>(object_, &job_);
    }
    FreshFileIndex(*context_);
    Pieces().Initialize(context_.get(), TQ::YGuid());
    context_->m_headerManager.Initialize(context_.get());
    TiXmlDocument document;
    document.Parse(
        ("<Object name=\"" + std::string(c.attributeBytes, 'x') + "\"><Includes/></Object>")
            .c_str());
    context_->m_headerManager.SignalObjectXml(document);
    const std::string text = Printed(document);
    const std::vector<TestPiece> pieces = Pull();
    // The NUL counts towards the limit of 512. The 1000 attribute bytes alone pass it, while the
    // cases with 10 stay well below.
    const bool hashed = text.size() + 1 > 512;
    ASSERT_EQ(pieces.size(), hashed ? 4u : 3u);
    const TestPiece& begin = pieces[0];
    EXPECT_EQ(Value(begin.header()->size), 88u);
    EXPECT_EQ(Value(begin.header()->dataType), uint32_t{VAM_DATA_TYPE_OBJECT});
    EXPECT_EQ(Value(begin.header()->streamType), c.differential ? 2u : 1u);
    EXPECT_EQ(Value(begin.header()->groupId), kAllOnes);
    EXPECT_EQ(Value(begin.header()->subGroupId), 0u);
    EXPECT_EQ(Value(begin.header()->streamNumber), kAllOnes);
    EXPECT_EQ(Value(begin.header()->flags), uint32_t{VAM_PIECE_FLAG_GROUP_START});
    // The hash piece goes ahead of the data it describes, which moves the data from place 1 to
    // place 2.
    const TestPiece& data = pieces[hashed ? 2 : 1];
    EXPECT_EQ(Value(data.header()->size), 154 + text.size() + 1);
    EXPECT_EQ(Data(data), text + '\0') << "the printer's text with its NUL";
    if (hashed) EXPECT_EQ(Value(pieces[1].header()->type), uint32_t{VAM_PIECE_TYPE_DATA_HASH});
    const TestPiece& end = pieces.back();
    EXPECT_EQ(Value(end.header()->size), 150u);
    EXPECT_EQ(Value(end.header()->flags), uint32_t{VAM_PIECE_FLAG_LAST_STREAM});
    // The end piece holds the stream's hash at offset 76, taken over the text and its NUL, the
    // same bytes as the data piece.
    EXPECT_EQ(Text(end, 76), Hash(text + '\0'));
  }
}

class RecordingPieces : public YPiecesBackupManager {
 public:
  // Replaces the base method without calling it, so the test sees just the path the header manager
  // passes on.
  void SignalFileError(uint32_t groupId, const TQ::YString& path) override { told.push_back(path); }
  std::vector<TQ::YString> told;
};

// The same folder is told in two forms: the pieces manager hears "C:\x\" with a separator, while
// the piece itself holds "C:\x".
TEST_F(HeaderInfoTest, AFailedFolderIsReportedWithoutItsSeparatorInThePiece) {
  auto* pieces = new RecordingPieces;
  YHeaderManager& header = Fresh(pieces);
  auto context = FileContext();
  TQ::YError error(VAM_EXC, 5, TQ::YERROR_KIND_STATUS, __LINE__, "test", "test", nullptr);
  // Makes the summary longer than its field in the piece, so that the cut is put to the test.
  error.SetInfo(TQ::YVariant(std::string(400, 'e').c_str()));
  // 0x10 is the Windows directory attribute, which marks the path as a folder.
  header.SignalFileError(context, "C:\\x", 0x10, error);
  EXPECT_EQ(pieces->told, (std::vector<TQ::YString>{"C:\\x\\"}));
  const std::vector<TestPiece> pulled = Pull();
  ASSERT_EQ(pulled.size(), 1u);
  const TestPiece& piece = pulled[0];
  EXPECT_EQ(Value(piece.header()->type), uint32_t{VAM_PIECE_TYPE_INFO_FILE_ERROR});
  // The path starts at 340 and takes 4 characters and a NUL, which makes 345.
  EXPECT_EQ(Value(piece.header()->size), 345u);
  EXPECT_EQ(Value(piece.header()->groupId), 1u);
  EXPECT_EQ(Value(piece.header()->dataType), kAllOnes);
  EXPECT_EQ(U32(piece, 76), 5u);
  const std::string summary = error.GetSummary().c_str();
  ASSERT_GT(summary.size(), 255u);
  // The field runs from 80 up to the attributes at 336, so its 256 bytes hold 255 characters and
  // the NUL.
  EXPECT_EQ(Text(piece, 80), summary.substr(0, 255)) << "cut within its 256 bytes";
  EXPECT_EQ(U32(piece, 336), 0x10u);
  EXPECT_EQ(Text(piece, 340), "C:\\x");
}

TEST_F(HeaderInfoTest, AnExcludedPathTheIndexLacksGivesOnePieceOfItsOwnGroup) {
  YHeaderManager& header = Fresh();
  context_->m_fileIndex = std::make_shared<YVamDatabase>("index", nullptr);
  header.SignalFileExcluded("C:\\d\\gone.txt");
  const std::vector<TestPiece> pieces = Pull();
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(Value(pieces[0].header()->type), uint32_t{VAM_PIECE_TYPE_INFO_FILE_EXCLUDED});
  // The path has 13 characters and starts at 76; 77 is that offset plus the NUL, so the piece has
  // 90 bytes.
  EXPECT_EQ(Value(pieces[0].header()->size), 77u + 13u);
  EXPECT_EQ(Value(pieces[0].header()->groupId), kAllOnes);
  EXPECT_EQ(Value(pieces[0].header()->databaseId), 0u);
  EXPECT_EQ(Text(pieces[0], 76), "C:\\d\\gone.txt");
}

// Reaches the counters as a test needs.
class CountingHeaderManager : public YHeaderManager {
 public:
  // Puts the counter near its upper end directly, as counting there through GetNextGroupId would
  // take about four billion calls.
  void SetGroupCounter(uint32_t value) { m_groupCounter = value; }
};

TEST_F(HeaderInfoTest, GroupIdsSkipAllOnesAndSequenceIdsContinueWhereSet) {
  Fresh();
  CountingHeaderManager header;
  header.Initialize(context_.get());
  EXPECT_EQ(header.GetNextSequenceId(), 1u);
  EXPECT_EQ(header.GetNextGroupId(), 1u);
  header.SetGroupCounter(0xFFFFFFFE);
  EXPECT_EQ(header.GetNextGroupId(), kAllOnes);
  EXPECT_EQ(header.GetNextGroupId(), 2u);
  TraceCapture trace({CRITICAL});
  header.SetNextSequenceId(41);
  // The number set is the one counted on from, so after 41 the increment gives 42.
  EXPECT_EQ(header.IncrementSequenceId(), 42u);
  EXPECT_TRUE(trace.Contains("Set next sequence id to 41"));
}

// The statistics come out when the context is destroyed, which is why both contexts live in inner
// blocks that close before the trace is read. A context that hashed nothing must leave no lines.
TEST_F(HeaderInfoTest, AContextThatHashedDataTracesItsPieceStatisticsWhenItEnds) {
  Fresh();
  TraceCapture trace({VAM_HDR});
  { YHeaderGroupContext idle(context_.get()); }
  EXPECT_TRUE(trace.Lines().empty());
  {
    YHeaderGroupContext context(context_.get());
    const std::string bytes = Bytes(300);
    EXPECT_EQ(
        std::string(context.HashData(reinterpret_cast<const unsigned char*>(bytes.data()), 300)),
        Hash(bytes));
    // A second, shorter piece gives the statistics something to tell apart: 300 and 100 bytes have
    // a mean of 200 and bring the stream offset to 400.
    context.HashData(reinterpret_cast<const unsigned char*>(bytes.data()), 100);
    EXPECT_EQ(context.GetStreamOffset(), 400u);
    // The stream hash runs over both pieces as if they were one, although HashData also returned a
    // hash for the first piece alone.
    EXPECT_EQ(std::string(context.FinishStreamHash()), Hash(bytes + bytes.substr(0, 100)));
  }
  const std::vector<std::string> texts = trace.Texts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_NE(texts[0].find("Piece size in bytes: mean == 200 min == 100 max == 300 N == 2"),
            std::string::npos)
      << texts[0];
  // From here on the figures depend on the time taken, so the wording alone is compared.
  EXPECT_NE(texts[1].find("Piece total megabytes processed = "), std::string::npos);
  EXPECT_NE(texts[2].find("YKtsHash time stats in seconds: "), std::string::npos);
  EXPECT_NE(texts[3].find("Mean YKtsHash throughput "), std::string::npos);
  EXPECT_NE(texts[3].find(" megabytes per second."), std::string::npos);
}

// Initialize accepts a restore context; the refusal comes later, when a backup step asks for the
// pieces manager. The function name in the error shows that it is this cast that fails.
TEST_F(HeaderInfoTest, ARestoreContextRefusesTheBackupSteps) {
  YJobContext restore(nullptr, YJobContextBase::INIT_LEVEL_RESTORE);
  auto context = std::make_shared<YObjectContext>(object_, &restore);
  YHeaderManager& header = context->m_headerManager;
  header.Initialize(context.get());
  TiXmlDocument document;
  document.Parse("<Object/>");
  const std::function<void()> calls[] = {
      [&] { header.SignalObjectXml(document); },
      [&] { header.SignalFileExcluded("C:\\x"); },
  };
  for (const auto& call : calls) {
    const TQ::YError error = Thrown(call);
    EXPECT_EQ(error.GetCcode(), 36u);
    EXPECT_STREQ(error.GetFunction(), "TQ::YAutoPtr<class YPiecesManager>::Cast");
  }
  YHeaderManager unbound;
  EXPECT_EQ(Thrown([&] { unbound.SignalFileExcluded("C:\\x"); }).GetCcode(), 36u)
      << "before Initialize";
}

// Streams over memory, of a manager the header manager does not know.
class MemoryStreams : public TQ::YStreamManager {
 public:
  explicit MemoryStreams(std::string bytes) : bytes_(std::move(bytes)) {}
  std::shared_ptr<TQ::YStreamInfo> GetNextStream() override { return nullptr; }
  std::shared_ptr<TQ::YStreamInfo> AddStream(const TQ::YHeapPtr<unsigned char>&) override {
    return nullptr;
  }
  uint64_t Read(unsigned char* buffer, uint32_t length) override {
    // Limits the copy to what is left, so a read at the end returns 0 and at_ never passes the
    // size.
    const size_t n = std::min<size_t>(length, bytes_.size() - at_);
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  void Write(const unsigned char*, uint32_t) override {}
  void Seek(uint64_t) override {}

 private:
  std::string bytes_;
  size_t at_ = 0;
};

// The stream's manager is of a type the header manager cannot place, so the data step traces a
// message and sends nothing, while begin and end still give their pieces.
TEST_F(HeaderInfoTest, AStreamOfAnUnknownManagerSendsNoDataAndCarriesNoDataType) {
  YHeaderManager& header = Fresh();
  auto context = FileContext();
  // The manager has 2000 bytes ready, so an end offset of 0 means they were left unread, not that
  // there were none.
  MemoryStreams manager(Bytes(2000));
  auto stream = std::make_shared<TQ::YStreamInfo>(manager, 1, "");
  TraceCapture trace({CRITICAL});
  header.SignalStreamBegin(context, stream);
  header.SignalStreamData(context, stream);
  header.SignalStreamEnd(context, stream, true);
  EXPECT_TRUE(trace.Contains("*** SignalStreamData(1): UNHANDLED stream type "));
  EXPECT_TRUE(trace.Contains("*** ParseDataTypeFromStream: UNHANDLED stream type "));
  const std::vector<TestPiece> pieces = Pull();
  ASSERT_EQ(pieces.size(), 2u);
  for (const TestPiece& piece : pieces) EXPECT_EQ(Value(piece.header()->dataType), kAllOnes);
  EXPECT_EQ(Value(pieces[1].header()->offset), 0u) << "nothing was read";
}

}  // namespace
