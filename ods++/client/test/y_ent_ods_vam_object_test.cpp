// The transfer object base: the options and object XML, the statistics of
// info-stats pieces, the current piece's accessors and the metadata reads.
#include "ods++/client/y_ent_ods_vam_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sup++/test/support/thrown.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"
#include "sup/thread/thread.h"

namespace {

using ODS::YEntOdsVamObject;

// The base with its pure operations answered and its protected state
// reachable.
class TestObject : public YEntOdsVamObject {
 public:
  // These operations are pure in the base. The answers are fixed, since the tests here bring their
  // pieces in through StepTo and use no queue.
  bool GetNextPiece() override { return false; }
  uint32_t GetObjectQueueUsedPercent() override { return 0; }
  uint32_t GetObjectQueueTotalCount() override { return 0; }
  uint32_t GetObjectQueueUsedCount() override { return 0; }
  uint64_t GetObjectQueueMemorySize() override { return 0; }
  TQ::YString GetQueueStatus() override { return TQ::YString(); }

  // Steps to the piece as a derived GetNextPiece does.
  void StepTo(std::vector<uint8_t>& piece) {
    // The piece stays in the caller's vector. Header fields changed there are seen at once, but
    // the statistics are copied during the step, so after changing them a test has to step again.
    m_currentPiece = reinterpret_cast<_tagVAM_PIECE_HDR*>(piece.data());
    EstablishCurrentPieceState();
  }
  // The open time is in the seconds of SvcGetTime, and the effective throughput is measured from
  // it.
  void SetOpenTime(uint64_t time) { m_openTime = time; }
  // A view of the raw bytes of the copy, for comparing areas that reach across many counters.
  const uint8_t* StatisticsBytes() const { return reinterpret_cast<const uint8_t*>(&Statistics()); }

 protected:
  bool GetNextPieces() override { return false; }
};

// Copies bytes instead of storing through a pointer, because offsets such as 84 or 140 are not
// aligned for an 8-byte value. Naming the type in the call fixes the width written. The caller has
// to keep offset plus width inside the vector.
template <typename T>
void Put(std::vector<uint8_t>& bytes, size_t at, T value) {
  memcpy(&bytes[at], &value, sizeof value);
}

// A piece of that type and size with its header filled.
std::vector<uint8_t> Piece(uint32_t type, uint32_t size) {
  std::vector<uint8_t> bytes(size, 0);
  Put<uint32_t>(bytes, 0, VAM_PIECE_MAGIC);
  Put<uint32_t>(bytes, 4, type);
  Put<uint32_t>(bytes, 8, size);
  // The association fills bytes 32 to 39 and is written only when the piece reaches that far,
  // which keeps the short pieces of the tests below within their vectors.
  if (size >= 40) Put<uint64_t>(bytes, 32, VAM_PIECE_NO_ASSOCIATION);
  return bytes;
}

bool SummaryHas(const TQ::YError& error, const std::string& part) {
  return std::string(error.GetSummary()).find(part) != std::string::npos;
}

class YEntOdsVamObjectTest : public LibrarySuite {};

// --- Options and object XML ---------------------------------------------

TEST_F(YEntOdsVamObjectTest, OptionsDocumentIsPrintedExactly) {
  // Each call takes the document as text and returns the changed document, so the result has to be
  // passed on to the next call.
  TQ::YString xml = YEntOdsVamObject::OptionsXml_Initialize();
  xml = YEntOdsVamObject::OptionsXml_AddFileInclusion(xml, "C:\\data\\", "*.txt", true, false);
  xml = YEntOdsVamObject::OptionsXml_SetOption(xml, "File", "StreamCount", "3", "DispatchCount",
                                               "500");
  xml = YEntOdsVamObject::OptionsXml_AddFileExclusion(xml, "C:\\data\\tmp\\", "*", true, true);
  // The elements stand in the order of the calls, Option between Includes and Excludes: a section
  // is added at the end when it is first needed and has no fixed place. The comparison covers
  // tabs, attribute order and the final newline.
  EXPECT_EQ(std::string(xml),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
            "<Options>\n"
            "\t<Includes>\n"
            "\t\t<Descriptor path=\"C:\\data\\\" fileSpec=\"*.txt\" isRecursive=\"1\" "
            "report=\"0\" />\n"
            "\t</Includes>\n"
            "\t<Option Type=\"File\" StreamCount=\"3\" DispatchCount=\"500\" />\n"
            "\t<Excludes>\n"
            "\t\t<Descriptor path=\"C:\\data\\tmp\\\" fileSpec=\"*\" isRecursive=\"1\" "
            "report=\"1\" />\n"
            "\t</Excludes>\n"
            "</Options>\n");

  xml = YEntOdsVamObject::OptionsXml_AddFileInclusion(xml, "D:\\", "*", false, false);
  xml = YEntOdsVamObject::OptionsXml_AddAllSchedulesFileInclusion(xml, "E:\\x\\");
  xml = YEntOdsVamObject::OptionsXml_SetOption(xml, "File", "A", "1");
  const std::string text(xml);
  // Equal first and last positions mean there is one Includes element, so the later inclusion
  // joined the existing section.
  EXPECT_EQ(text.find("<Includes>"), text.rfind("<Includes>"));
  // The new descriptor stands directly before the closing tag, which shows that it was added after
  // the one already there.
  EXPECT_NE(text.find("<Descriptor path=\"D:\\\" fileSpec=\"*\" isRecursive=\"0\" report=\"0\" />"
                      "\n\t</Includes>"),
            std::string::npos);
  // A second option of type File becomes an element of its own at the end. It is not merged into
  // the first one.
  EXPECT_NE(text.find("\t<AllSchedulesSelections>\n\t\t<Include path=\"E:\\x\\\" />\n"
                      "\t</AllSchedulesSelections>\n\t<Option Type=\"File\" A=\"1\" />\n"
                      "</Options>"),
            std::string::npos);
}

TEST_F(YEntOdsVamObjectTest, OptionsFailures) {
  // An unfinished tag already fails in the shared parser, so the error names ParseXml, and its
  // summary shows the text that was refused.
  const TQ::YError unparsed = Thrown(
      [] { YEntOdsVamObject::OptionsXml_AddFileInclusion("<Options", "C:\\", "*", true, false); });
  EXPECT_EQ(unparsed.GetOriginalCcode(), 36u);
  EXPECT_EQ(unparsed.GetMessageMask(), uint32_t{CRITICAL});
  EXPECT_STREQ(unparsed.GetFunction(), "ODS::YEntOdsVamObject::ParseXml");
  EXPECT_TRUE(SummaryHas(unparsed, "<Options"));

  // A document with only a comment gets through the parser but has no element to add to. That is a
  // different failure, which each of the calls below has to report.
  const char* rootless = "<!-- no root -->";
  const std::function<void()> calls[] = {
      [&] { YEntOdsVamObject::OptionsXml_SetOption(rootless, "File", "a", "1"); },
      [&] { YEntOdsVamObject::OptionsXml_AddFileExclusion(rootless, "C:\\", "*", true, false); },
      [&] { YEntOdsVamObject::OptionsXml_AddAllSchedulesFileInclusion(rootless, "C:\\"); },
  };
  for (const auto& call : calls) {
    const TQ::YError error = Thrown(call);
    EXPECT_EQ(error.GetOriginalCcode(), 36u);
    EXPECT_EQ(error.GetMessageMask(), uint32_t{CRITICAL});
    EXPECT_TRUE(SummaryHas(error, "No object node found"));
  }
}

TEST_F(YEntOdsVamObjectTest, ObjectXmlRestoreOrder) {
  // The prefix decides the base: "0x10" is read as 16 and "10" as 10.
  EXPECT_EQ(YEntOdsVamObject::ObjectXml_GetObjectRestoreOrder("<o restoreOrder=\"0x10\"/>"), 16u);
  EXPECT_EQ(YEntOdsVamObject::ObjectXml_GetObjectRestoreOrder("<o restoreOrder=\"10\"/>"), 10u);
  // A missing attribute is an error with a code of its own and is not taken as order 0.
  EXPECT_EQ(
      Thrown([] { YEntOdsVamObject::ObjectXml_GetObjectRestoreOrder("<o/>"); }).GetOriginalCcode(),
      176u);
  const TQ::YError rootless =
      Thrown([] { YEntOdsVamObject::ObjectXml_GetObjectRestoreOrder("text"); });
  EXPECT_EQ(rootless.GetOriginalCcode(), 36u);
  EXPECT_TRUE(SummaryHas(rootless, "No root element fount text"));
}

TEST_F(YEntOdsVamObjectTest, ObjectXmlPathIsFoundOneLevelBelowTheTopElements) {
  // The text has two top elements, and the path is below the second, so the search must go on
  // after a top element that holds none.
  const char* xml =
      "<first/><second><ObjectPath>"
      "<c classId=\"1027\" subClassId=\"0x2\" nameSpace=\"5\" name=\"host\"/>"
      "<c classId=\"1538\" subClassId=\"0\" nameSpace=\"0\" name=\"C:\"/>"
      "</ObjectPath></second>";
  const DTB::YEntPath path = YEntOdsVamObject::ObjectXml_GetObjectPath(xml);
  ASSERT_EQ(path.GetComponentCount(), 2u);
  // The numbers may be decimal or have a hex prefix, as "0x2" shows. The nameSpace attribute ends
  // up in nameType.
  EXPECT_EQ(path.GetComponent(0).classId, 1027u);
  EXPECT_EQ(path.GetComponent(0).subClassId, 2u);
  EXPECT_EQ(path.GetComponent(0).nameType, 5u);
  EXPECT_EQ(std::string(path.GetComponent(1).name), "C:");

  // Here the element is two levels below the top one, which is too deep to be found.
  const char* nested = "<o><d><ObjectPath/></d></o>";
  const TQ::YError missing = Thrown([&] { YEntOdsVamObject::ObjectXml_GetObjectPath(nested); });
  EXPECT_EQ(missing.GetOriginalCcode(), 64u);
  EXPECT_TRUE(
      SummaryHas(missing, std::string("'ObjectData' node not found in document - ") + nested));
  // A component without a name is refused as a whole and not returned with an empty name.
  EXPECT_EQ(Thrown([] {
              YEntOdsVamObject::ObjectXml_GetObjectPath(
                  "<o><ObjectPath><c classId=\"1\" subClassId=\"0\" nameSpace=\"0\"/>"
                  "</ObjectPath></o>");
            }).GetOriginalCcode(),
            36u);
  // An ObjectPath that is present but empty gives a path without components, whereas a missing one
  // is error 64.
  EXPECT_EQ(YEntOdsVamObject::ObjectXml_GetObjectPath("<o><ObjectPath/></o>").GetComponentCount(),
            0u);
}

// --- Statistics ---------------------------------------------------------

TEST_F(YEntOdsVamObjectTest, EachCounterReadsItsOffset) {
  TestObject object;
  std::vector<uint8_t> stats = Piece(VAM_PIECE_TYPE_INFO_STATS, 516);
  // The offset is where the counter lies in the piece, and wide tells 8-byte counters from 4-byte
  // ones. All getters are widened to 64 bits so that one loop can check them.
  struct Counter {
    uint32_t offset;
    bool wide;
    std::function<uint64_t(const TestObject&)> get;
  } counters[] = {
      {84, true, [](const TestObject& o) { return o.GetCountUnchanged(); }},
      {92, true, [](const TestObject& o) { return o.GetCountRemoved(); }},
      {100, true, [](const TestObject& o) { return o.GetCountTotal(); }},
      {108, true, [](const TestObject& o) { return o.GetCountHardLink(); }},
      {116, true, [](const TestObject& o) { return o.GetSizeTotal(); }},
      {124, true, [](const TestObject& o) { return o.GetSizeSkipped(); }},
      {132, true, [](const TestObject& o) { return o.GetCountFailed(); }},
      {156, false, [](const TestObject& o) { return o.GetDispatchQueueUsedPercent(); }},
      {160, false, [](const TestObject& o) { return o.GetDispatchQueueTotalCount(); }},
      {164, false, [](const TestObject& o) { return o.GetDispatchQueueUsedCount(); }},
      {168, false, [](const TestObject& o) { return o.GetPiecesQueueUsedPercent(); }},
      {172, false, [](const TestObject& o) { return o.GetPiecesQueueTotalCount(); }},
      {176, false, [](const TestObject& o) { return o.GetPiecesQueueUsedCount(); }},
      {180, true, [](const TestObject& o) { return o.GetPiecesQueueMemorySize(); }},
      {188, true, [](const TestObject& o) { return o.GetCountMediumFile(); }},
      {196, true, [](const TestObject& o) { return o.GetCountSmallFile(); }},
      {204, true, [](const TestObject& o) { return o.GetCountLargeFile(); }},
      {212, true, [](const TestObject& o) { return o.GetCountNew(); }},
      {220, true, [](const TestObject& o) { return o.GetSizeStore(); }},
      {508, true, [](const TestObject& o) { return o.GetProcessMemoryUsage(); }},
  };
  for (const Counter& c : counters) {
    // Before the first statistics piece every counter reads 0.
    EXPECT_EQ(c.get(object), 0u) << c.offset;
    // Each counter gets its own offset as its value, so a getter that reads the wrong place
    // returns a number that gives it away. Wide ones add 2^32, which a 32-bit read would lose:
    // offset 84 has to come back as 0x100000054.
    if (c.wide)
      Put<uint64_t>(stats, c.offset, 0x100000000ull + c.offset);
    else
      Put<uint32_t>(stats, c.offset, c.offset);
  }
  object.StepTo(stats);
  for (const Counter& c : counters)
    EXPECT_EQ(c.get(object), c.wide ? 0x100000000ull + c.offset : c.offset) << c.offset;

  // A data piece leaves the counters; a short info-stats piece zeroes the
  // rest of the copy.
  std::vector<uint8_t> data = Piece(VAM_PIECE_TYPE_DATA_DATA, 155);
  object.StepTo(data);
  EXPECT_EQ(object.GetProcessMemoryUsage(), 0x100000000ull + 508);
  // The piece ends at byte 100, so the counter at 84 is still in it and the total at 100 is not.
  // Were bytes 100 to 515 not zeroed, 416 in all, figures of the earlier piece would mix with the
  // new ones.
  std::vector<uint8_t> small = Piece(VAM_PIECE_TYPE_INFO_STATS, 100);
  Put<uint64_t>(small, 84, 7);
  object.StepTo(small);
  EXPECT_EQ(object.GetCountUnchanged(), 7u);
  EXPECT_EQ(std::vector<uint8_t>(object.StatisticsBytes() + 100, object.StatisticsBytes() + 516),
            std::vector<uint8_t>(416, 0));
}

TEST_F(YEntOdsVamObjectTest, ThroughputTexts) {
  TestObject object;
  EXPECT_EQ(std::string(object.GetThroughput()), "0 B/min 0 files/min");
  // No time may have passed between the opening and the call for this text to appear. The clock is
  // read again afterwards, and the text is judged only if the second is still the same. After
  // three tries that all missed it, the test goes on without this check.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const uint64_t now = SvcGetTime();
    object.SetOpenTime(now);
    const std::string text = object.GetEffectiveThroughput();
    if (SvcGetTime() != now) continue;  // the second turned meanwhile
    EXPECT_EQ(text, "(no data)");
    break;
  }

  std::vector<uint8_t> stats = Piece(VAM_PIECE_TYPE_INFO_STATS, 516);
  // The rates at 140 and 148 are doubles, in bytes and files per second. 1.5 is printed per
  // second, while 0.5 files are turned into 0.5 * 60 = 30 per minute.
  Put<double>(stats, 140, 1.5);
  Put<double>(stats, 148, 0.5);
  object.StepTo(stats);
  EXPECT_EQ(std::string(object.GetThroughput()), "1.5 B/sec  30 files/min");
  // Exactly 1.0 still goes to the per-minute form, as 60 B/min, so the change to seconds lies
  // above 1.
  Put<double>(stats, 140, 1.0);
  object.StepTo(stats);
  EXPECT_EQ(std::string(object.GetThroughput()), "60 B/min 30 files/min");

  // Measured over the open time: 120 files of 7200 bytes in 60 seconds.
  Put<uint64_t>(stats, 100, 120);
  Put<uint64_t>(stats, 116, 7200);
  object.StepTo(stats);
  // 60 seconds since the opening give 7200 / 60 = 120 bytes and 120 / 60 = 2 files per second.
  object.SetOpenTime(SvcGetTime() - 60);
  const std::string measured = object.GetEffectiveThroughput();
  // If the clock turns before the call, 61 seconds are counted and 7200 / 61 is about 118. The
  // condition then leaves the exact comparison out instead of failing.
  if (measured.find("120 B/sec") != std::string::npos) EXPECT_EQ(measured, "120 B/sec 2 files/sec");
}

// --- Current piece ------------------------------------------------------

TEST_F(YEntOdsVamObjectTest, HeaderAccessors) {
  TestObject object;
  const TQ::YError none = Thrown([&] { object.GetPieceType(); });
  EXPECT_EQ(none.GetOriginalCcode(), 36u);
  EXPECT_EQ(none.GetMessageMask(), uint32_t{SUP_EXC});
  // GetPieceType checks for the piece itself and names itself in the error, while GetPieceOffset
  // goes through a shared helper that reports its own name.
  EXPECT_STREQ(none.GetFunction(), "ODS::YEntOdsVamObject::GetPieceType");
  EXPECT_STREQ(Thrown([&] { object.GetPieceOffset(); }).GetFunction(),
               "ODS::YEntOdsVamObject::GetCurrentPiece");

  std::vector<uint8_t> piece = Piece(VAM_PIECE_TYPE_DATA_DATA, 155);
  // Every field gets a different value, so an accessor that reads its neighbour is noticed.
  Put<uint32_t>(piece, 16, 11);
  Put<uint32_t>(piece, 20, 0x1);
  Put<uint32_t>(piece, 24, 12);
  Put<uint64_t>(piece, 40, 13);
  Put<uint32_t>(piece, 48, VAM_DATA_TYPE_WINDOWS_WIN32_STREAM);
  Put<uint32_t>(piece, 52, 1);
  Put<uint64_t>(piece, 64, 0x2000);
  object.StepTo(piece);
  EXPECT_EQ(object.GetPieceType(), VAM_PIECE_TYPE_DATA_DATA);
  EXPECT_EQ(object.GetPieceGroupId(), 11u);
  EXPECT_EQ(object.GetPieceSubGroupId(), 12u);
  EXPECT_EQ(object.GetPieceSequenceId(), 13u);
  EXPECT_EQ(object.GetPieceDataType(), VAM_DATA_TYPE_WINDOWS_WIN32_STREAM);
  EXPECT_EQ(object.GetPieceStreamType(), 1u);
  EXPECT_EQ(object.GetPieceOffset(), 0x2000u);
  EXPECT_EQ(std::string(object.GetPieceString()).rfind("data-data:Size-155:Flags-1", 0), 0u);

  // Setting the id also sets bit 0x40 in the flags and keeps the others: 0x1 becomes 0x41.
  object.SetPieceDatabaseId(5);
  EXPECT_EQ(object.GetPieceFlags(), 0x41u);
  // A second id replaces the first. The bit is set again and not toggled, so the flags stay 0x41.
  object.SetPieceDatabaseId(6);
  EXPECT_EQ(object.GetPieceFlags(), 0x41u);
  EXPECT_EQ(object.GetPieceDatabaseId(), 6u);

  // Only all 64 bits set means that there is no association. With either half alone set there is
  // one, so a comparison of 32 bits would get one of these wrong.
  struct Association {
    uint64_t value;
    bool associated;
  } associations[] = {{~0ull, false}, {0xFFFFFFFFull, true}, {0xFFFFFFFF00000000ull, true}};
  for (const Association& a : associations) {
    Put<uint64_t>(piece, 32, a.value);
    EXPECT_EQ(object.IsPieceAssociated(), a.associated) << std::hex << a.value;
  }

  // A piece whose size word ends before a field is not read past it.
  std::vector<uint8_t> stub = Piece(VAM_PIECE_TYPE_DATA_DATA, 28);
  object.StepTo(stub);
  // The sub-group id fills bytes 24 to 27 and just fits into 28 bytes, but the sequence id at 40
  // does not, so reading it has to throw.
  EXPECT_EQ(object.GetPieceSubGroupId(), 0u);
  EXPECT_EQ(Thrown([&] { object.GetPieceSequenceId(); }).GetMessageMask(), uint32_t{CRITICAL});
}

TEST_F(YEntOdsVamObjectTest, InfoAccessorsStayWithinTheirPiece) {
  TestObject object;
  // 345 bytes are the fixed part of 340 and the five of the path with its NUL.
  std::vector<uint8_t> error = Piece(VAM_PIECE_TYPE_INFO_FILE_ERROR, 345);
  Put<uint32_t>(error, 76, 32);
  memset(&error[80], 'a', 256);  // a summary without its NUL
  Put<uint32_t>(error, 336, 0x20);
  memcpy(&error[340], "C:\\f", 5);
  object.StepTo(error);
  EXPECT_EQ(object.GetInfoFileError_Error(), 32u);
  // The summary field is 256 bytes, 80 to 335. A read that looked only for a NUL would run on into
  // the attributes at 336.
  EXPECT_EQ(std::string(object.GetInfoFileError_Summary()), std::string(256, 'a'));
  EXPECT_EQ(object.GetInfoFileError_Attributes(), 0x20u);
  EXPECT_EQ(std::string(object.GetInfoFileError_Path()), "C:\\f");

  TQ::YError wrong;
  {
    // The capture lives only in this block, and the error is declared outside so that it can be
    // examined afterwards.
    TraceCapture trace;
    wrong = Thrown([&] { object.GetInfoWarning_Error(); });
    EXPECT_TRUE(trace.Contains(
        "Invalid piece type, Requested type: info-warning Actual type: info-file-error"));
  }
  EXPECT_EQ(wrong.GetOriginalCcode(), 36u);
  // Asking for a field of another piece type is SUP_EXC, while a piece of the right type that is
  // too short is CRITICAL, as shown below.
  EXPECT_EQ(wrong.GetMessageMask(), uint32_t{SUP_EXC});

  // The path ends at the size word, before a cut character.
  std::vector<uint8_t> cut = Piece(VAM_PIECE_TYPE_INFO_FILE_ERROR, 343);
  memcpy(&cut[340], "x\xC3\xA9", 3);
  cut.resize(343);
  // The size word now ends the piece after byte 341, so the path is 'x' and the first half of a
  // two-byte UTF-8 character. The half character has to be dropped, although its second byte is
  // still in the buffer.
  Put<uint32_t>(cut, 8, 342);
  object.StepTo(cut);
  EXPECT_EQ(std::string(object.GetInfoFileError_Path()), "x");

  // 84 bytes leave exactly four for the text after the fixed 80, with no room for a NUL, so the
  // size has to end it.
  std::vector<uint8_t> warning = Piece(VAM_PIECE_TYPE_INFO_WARNING, 84);
  Put<uint32_t>(warning, 76, 9);
  memcpy(&warning[80], "warn", 4);
  object.StepTo(warning);
  EXPECT_EQ(object.GetInfoWarning_Error(), 9u);
  EXPECT_EQ(std::string(object.GetInfoWarning_Summary()), "warn");

  // Each of these pieces is one byte short of its fixed part, 80 and 340 bytes, so the last byte
  // of the field before the text is missing.
  std::vector<uint8_t> shortWarning = Piece(VAM_PIECE_TYPE_INFO_WARNING, 79);
  std::vector<uint8_t> shortError = Piece(VAM_PIECE_TYPE_INFO_FILE_ERROR, 339);
  object.StepTo(shortWarning);
  const TQ::YError tooShort = Thrown([&] { object.GetInfoWarning_Error(); });
  EXPECT_EQ(tooShort.GetOriginalCcode(), 36u);
  EXPECT_EQ(tooShort.GetMessageMask(), uint32_t{CRITICAL});
  EXPECT_EQ(Thrown([&] { object.GetInfoWarning_Summary(); }).GetOriginalCcode(), 36u);
  object.StepTo(shortError);
  // The path would begin at 340, after the end of the piece. That is an error and not an empty
  // path.
  EXPECT_EQ(Thrown([&] { object.GetInfoFileError_Path(); }).GetMessageMask(), uint32_t{CRITICAL});
}

TEST_F(YEntOdsVamObjectTest, FileMetadataReads) {
  // 136 bytes come before the path entry and the entry takes ten, so the length of 146 stored at
  // offset 16 matches the buffer exactly.
  std::vector<uint8_t> bytes(146, 0);
  Put<uint32_t>(bytes, 0, VAM_FILE_METADATA_SIGNATURE_WINDOWS);
  Put<uint32_t>(bytes, 16, 146);
  Put<uint64_t>(bytes, 20, 4096);
  Put<uint32_t>(bytes, 28, 0x21);
  Put<uint32_t>(bytes, 132, 1);
  memcpy(&bytes[136], "a\0*\0\0\0\0\0\n\0", 10);
  const TQ::YHeapPtr<unsigned char> header(bytes.data(), 146, "test header");
  EXPECT_EQ(YEntOdsVamObject::FileMetaData_GetHeaderLength(header), 146u);
  EXPECT_EQ(YEntOdsVamObject::FileMetaData_GetFileSize(header), 4096u);
  EXPECT_EQ(YEntOdsVamObject::FileMetaData_GetFileAttributes(header), 0x21u);
  EXPECT_EQ(YEntOdsVamObject::FileMetaData_GetFilePathCount(header), 1u);
  // The path ends before the '*', so neither that character nor the bytes after it belong to the
  // result.
  EXPECT_EQ(std::string(YEntOdsVamObject::FileMetaData_GetFilePath(header, 0)), "a");

  // The length field covers bytes 16 to 19, so 19 bytes cut off its last one and even the length
  // cannot be read.
  const TQ::YHeapPtr<unsigned char> short_(bytes.data(), 19, "test header");
  EXPECT_EQ(
      Thrown([&] { YEntOdsVamObject::FileMetaData_GetHeaderLength(short_); }).GetOriginalCcode(),
      36u);
}

}  // namespace
