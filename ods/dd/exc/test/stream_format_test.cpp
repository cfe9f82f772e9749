// The storage-group stream: the bytes each header is written as, and the
// readers' checks of a stream the server sends back.
#include "ods/dd/exc/stream_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"

namespace {

using StreamFormatTest = LibrarySuite;

// A stream held in memory; reads past its end give 3085.
class Bytes : public Ex2StreamSource {
 public:
  explicit Bytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint32_t Read(void* buffer, uint32_t size) override {
    // The subtraction cannot wrap, because at_ moves on only after this check and so stays within
    // the size. A refused read consumes nothing: with 10 bytes left, a request for 12 gives 3085
    // and leaves the 10 in place.
    if (bytes_.size() - at_ < size) return 3085;
    memcpy(buffer, bytes_.data() + at_, size);
    at_ += size;
    return 0;
  }
  size_t at() const { return at_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

template <typename T>
std::vector<uint8_t> Of(const T& record) {
  // Takes the record exactly as it lies in memory, any padding included. A golden comparison
  // through this therefore fails when a field changes its size, order or alignment, as that would
  // change the stored format.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  return std::vector<uint8_t>(bytes, bytes + sizeof(record));
}

void Append(std::vector<uint8_t>* to, const std::vector<uint8_t>& bytes) {
  to->insert(to->end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> U16(const std::u16string& text) {
  // One unit more than the text, so the result ends in a NUL: "sub" gives 8 bytes. The byte order
  // is that of the machine, and the golden tables here expect little-endian.
  std::vector<uint8_t> bytes((text.size() + 1) * 2, 0);
  memcpy(bytes.data(), text.data(), text.size() * 2);
  return bytes;
}

const uint8_t kGuid[16] = {0x0A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                           0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

std::unique_ptr<_tagEX2_BACKUP_HDR> Backup(uint32_t type = 1) {
  auto header = std::make_unique<_tagEX2_BACKUP_HDR>();
  EXPECT_EQ(Ex2BackupHeader(1603, type, 2, {u"C:\\Exch\\priv1.edb", u"C:\\Exch\\priv1.stm"},
                            u"Mailbox Store", u"First Storage Group", kGuid, header.get()),
            0u);
  return header;
}

TEST_F(StreamFormatTest, HeadersAreWrittenAsTheirGoldenBytes) {
  const std::vector<uint8_t> count = Of(Ex2CountHeader(0x1234, 2));
  // Little-endian fields of 4 bytes behind the signature: version 3, build 0x1234 as 34 12, count
  // 2, then 16 zero bytes up to the 32 of the header.
  const std::vector<uint8_t> countGolden = {0xFF, 'C', 'N', 'T', 3, 0, 0, 0, 0x34, 0x12, 0,
                                            0,    2,   0,   0,   0, 0, 0, 0, 0,    0,    0,
                                            0,    0,   0,   0,   0, 0, 0, 0, 0,    0};
  EXPECT_EQ(count, countGolden);

  const std::vector<uint8_t> file = Of(Ex2FileHeader(0x0102030405, false, 7));
  // The size takes 8 bytes from offset 4, lowest byte first, so 0x0102030405 shows as 5 4 3 2 1.
  // The directory flag follows at 12 and the name length at 16, 20 bytes in all with no padding.
  const std::vector<uint8_t> fileGolden = {0xFF, 'F', 'I', 'L', 5, 4, 3, 2, 1, 0,
                                           0,    0,   0,   0,   0, 7, 0, 0, 0};
  EXPECT_EQ(file, fileGolden);
  // A directory has no content, whatever size it is given.
  const std::vector<uint8_t> folder = Of(Ex2FileHeader(99, true, 3));
  EXPECT_EQ(folder[4], 0);
  EXPECT_EQ(folder[12], 1);

  _tagEX2_LOG_HDR log{};
  std::vector<uint8_t> table;
  ASSERT_EQ(Ex2LogHeader({u"C:\\L\\E00.log", u"C:\\L\\E00.pat"}, &log, &table), 0u);
  const std::vector<uint8_t> logGolden = {0xFF, 'L', 'G', '2', 2, 0, 0, 0};
  EXPECT_EQ(Of(log), logGolden);
  // Two names reserve 2 x 260 units of 2 bytes, 1040 bytes, yet the names are packed back to back
  // from the start and the rest stays zero; the second name does not begin at a 520-byte slot of
  // its own.
  ASSERT_EQ(table.size(), 1040u);
  std::vector<uint8_t> names = U16(u"C:\\L\\E00.log");
  Append(&names, U16(u"C:\\L\\E00.pat"));
  names.resize(1040, 0);
  EXPECT_EQ(table, names);

  const auto backup = Backup();
  const std::vector<uint8_t> bytes = Of(*backup);
  const std::vector<uint8_t> fixed = {0xFF, 'B', 'A', 'K', 3,    0,    0, 0, 2, 0, 0, 0,
                                      2,    0,   0,   0,   0x43, 0x06, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 24), fixed);
  std::vector<uint8_t> paths = U16(u"C:\\Exch\\priv1.edb");
  Append(&paths, U16(u"C:\\Exch\\priv1.stm"));
  paths.push_back(0);
  paths.push_back(0);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 24, bytes.begin() + 24 + paths.size()), paths);
  // 65560 is 24 + 65536, the paths being 32768 units. The texts behind them take 261 units, 522
  // bytes, each: the group name starts at 66082 and the GUID at 66604.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 65560, bytes.begin() + 65560 + 28),
            U16(u"Mailbox Store"));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 66082, bytes.begin() + 66082 + 40),
            U16(u"First Storage Group"));
  // The GUID's bytes in memory order: a first byte 0x0A reads "0A".
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 66604, bytes.begin() + 66604 + 66),
            U16(u"0A112233445566778899AABBCCDDEEFF"));

  auto mta = std::make_unique<_tagEX2_MTA_HDR>();
  ASSERT_EQ(Ex2MtaHeader(2, u"C:\\MTA\\", u"C:\\MTA\\Run\\", {u"a.dat", u"sub"}, {}, mta.get()),
            0u);
  const std::vector<uint8_t> m = Of(*mta);
  // 1606 is written as 46 06. The 10 at offset 20 equals the units of the name list, 6 for a.dat
  // and 4 for sub with their NULs. The two folders take 522 bytes each, so the list starts at 28 +
  // 2 x 522 = 1072.
  const std::vector<uint8_t> mtaFixed = {0xFF, 'M', 'T', 'A', 3, 0, 0,  0, 2, 0, 0, 0, 0x46, 0x06,
                                         0,    0,   1,   0,   0, 0, 10, 0, 0, 0, 0, 0, 0,    0};
  EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.begin() + 28), mtaFixed);
  EXPECT_EQ(std::vector<uint8_t>(m.begin() + 28, m.begin() + 28 + 16), U16(u"C:\\MTA\\"));
  EXPECT_EQ(std::vector<uint8_t>(m.begin() + 550, m.begin() + 550 + 24), U16(u"C:\\MTA\\Run\\"));
  std::vector<uint8_t> list = U16(u"a.dat");
  Append(&list, U16(u"sub"));
  EXPECT_EQ(std::vector<uint8_t>(m.begin() + 1072, m.begin() + 1072 + list.size()), list);
}

TEST_F(StreamFormatTest, ListsThatDoNotFitGive3269) {
  TraceCapture trace({CRITICAL});
  _tagEX2_LOG_HDR log{};
  std::vector<uint8_t> table;
  // One name gets 260 units in the table. 260 letters and the NUL need 261 and are refused; 259
  // letters need exactly 260.
  EXPECT_EQ(Ex2LogHeader({std::u16string(260, u'x')}, &log, &table), 3269u);
  EXPECT_TRUE(trace.Contains(
      "EX2: Destination buffer is not large enough to store the paths of all log files"));
  EXPECT_EQ(Ex2LogHeader({std::u16string(259, u'x')}, &log, &table), 0u);  // its NUL fits
  auto backup = std::make_unique<_tagEX2_BACKUP_HDR>();
  // The path and its NUL fill the 32768 units of the field, which leaves none for the closing
  // empty text.
  EXPECT_EQ(
      Ex2BackupHeader(1603, 1, 1, {std::u16string(32767, u'p')}, u"d", u"g", kGuid, backup.get()),
      3269u);
  // A list of 8192 characters leaves no room for the closing empty text.
  auto mta = std::make_unique<_tagEX2_MTA_HDR>();
  EXPECT_EQ(Ex2MtaHeader(1, u"C:\\M\\", u"C:\\R\\", {std::u16string(8191, u'm')}, {}, mta.get()),
            3269u);
  EXPECT_EQ(Ex2MtaHeader(1, u"C:\\M\\", u"C:\\R\\", {std::u16string(8190, u'm')}, {}, mta.get()),
            0u);
}

TEST_F(StreamFormatTest, TheStartIsACountOrABackupHeader) {
  TraceCapture trace({EXCHANGE});
  _tagEX2_COUNT_HDR count{};
  auto first = std::make_unique<_tagEX2_BACKUP_HDR>();
  // Starts as true so that the first read has to clear it; otherwise the check for false would
  // pass on an untouched variable.
  bool haveFirst = true;

  Bytes counted(Of(Ex2CountHeader(77, 2)));
  ASSERT_EQ(Ex2ReadStreamStart(&counted, 2, 5, &count, first.get(), &haveFirst), 0u);
  EXPECT_FALSE(haveFirst);
  EXPECT_EQ(count.count, 2u);
  EXPECT_EQ(count.servicePackBuild, 77u);

  // Written without a count header: version 2, the installed build, count 1.
  Bytes bare(Of(*Backup()));
  ASSERT_EQ(Ex2ReadStreamStart(&bare, 2, 5, &count, first.get(), &haveFirst), 0u);
  EXPECT_TRUE(haveFirst);
  EXPECT_EQ(count.signature, SIG_COUNT);
  EXPECT_EQ(count.version, 2u);
  EXPECT_EQ(count.count, 1u);
  EXPECT_EQ(count.servicePackBuild, 5u);
  EXPECT_EQ(std::u16string(first->groupName), u"First Storage Group");

  std::vector<uint8_t> fileFirst = Of(Ex2FileHeader(1, false, 2));
  // The file header alone has 20 bytes, fewer than the 32 of a count header. Padding lets the read
  // succeed, so the refusal is for the signature, 3201, and not for a short stream, 3085.
  fileFirst.resize(64, 0);
  Bytes file(fileFirst);
  EXPECT_EQ(Ex2ReadStreamStart(&file, 2, 5, &count, first.get(), &haveFirst), 3201u);
  const std::vector<std::string> texts = trace.Texts();
  const auto at = std::find(texts.begin(), texts.end(), "EX2: Default");
  ASSERT_NE(at, texts.end());
  ASSERT_NE(at + 1, texts.end());
  EXPECT_EQ(at[1], "EX2: Header signature does not match");

  _tagEX2_COUNT_HDR old = Ex2CountHeader(1, 1);
  old.version = 1;
  Bytes oldCount(Of(old));
  EXPECT_EQ(Ex2ReadStreamStart(&oldCount, 2, 5, &count, first.get(), &haveFirst), 0u);
  EXPECT_TRUE(trace.Contains("EX2: Detected an old (V1) database count header."));

  Bytes shortStart(std::vector<uint8_t>(31, 0xFF));
  EXPECT_EQ(Ex2ReadStreamStart(&shortStart, 2, 5, &count, first.get(), &haveFirst), 3085u);
  EXPECT_TRUE(trace.Contains("EX2: Unable to read header from backup (3085)"));
}

TEST_F(StreamFormatTest, ADataFormat1BackupHeaderIsConverted) {
  auto old = std::make_unique<_tagEX2_BACKUP_HDR_V1>();
  const auto full = Backup();
  // The first 24 bytes are laid out alike in both forms. The text fields are copied by the size of
  // the old ones, of which the path list is much the shorter.
  memcpy(old.get(), full.get(), 24);
  memcpy(old->paths, full->paths, sizeof(old->paths));
  memcpy(old->databaseName, full->databaseName, sizeof(old->databaseName));
  memcpy(old->groupName, full->groupName, sizeof(old->groupName));
  memcpy(old->guidText, full->guidText, sizeof(old->guidText));
  std::vector<uint8_t> bytes = Of(*old);
  // Three bytes of what would come next. Stopping at 5750 shows that the reader took the old
  // header's length and nothing beyond it, not the 67126 bytes of the current one.
  Append(&bytes, {1, 2, 3});
  Bytes stream(bytes);
  _tagEX2_COUNT_HDR count{};
  auto first = std::make_unique<_tagEX2_BACKUP_HDR>();
  bool haveFirst = false;
  ASSERT_EQ(Ex2ReadStreamStart(&stream, 1, 9, &count, first.get(), &haveFirst), 0u);
  EXPECT_EQ(stream.at(), 5750u);
  EXPECT_EQ(first->fileCount, 2u);
  EXPECT_EQ(std::u16string(first->paths), u"C:\\Exch\\priv1.edb");
  EXPECT_EQ(std::u16string(first->guidText), u"0A112233445566778899AABBCCDDEEFF");
}

TEST_F(StreamFormatTest, BackupHeaderTextsAreChecked) {
  // Apart from the sound one, a case spoils one field of a fresh header. The GUID must be exactly
  // 32 hex digits: a NUL at index 31 makes it 31, a digit at index 32 makes it 33. Filling 261 or
  // 32768 units removes the last NUL of a field.
  struct Case {
    const char* what;
    void (*spoil)(_tagEX2_BACKUP_HDR*);
    uint32_t status;
  } cases[] = {
      {"sound", [](_tagEX2_BACKUP_HDR*) {}, 0},
      {"signature", [](_tagEX2_BACKUP_HDR* h) { h->signature = SIG_FILE; }, 3201},
      {"name without NUL", [](_tagEX2_BACKUP_HDR* h) { std::fill_n(h->databaseName, 261, u'n'); },
       3201},
      {"group without NUL", [](_tagEX2_BACKUP_HDR* h) { std::fill_n(h->groupName, 261, u'g'); },
       3201},
      {"GUID of 31 digits", [](_tagEX2_BACKUP_HDR* h) { h->guidText[31] = 0; }, 3201},
      {"GUID not hex", [](_tagEX2_BACKUP_HDR* h) { h->guidText[3] = u'G'; }, 3201},
      {"GUID of 33 digits", [](_tagEX2_BACKUP_HDR* h) { h->guidText[32] = u'0'; }, 3201},
      {"paths unended", [](_tagEX2_BACKUP_HDR* h) { std::fill_n(h->paths, 32768, u'p'); }, 3201},
  };
  for (const Case& c : cases) {
    auto header = Backup();
    c.spoil(header.get());
    Bytes stream(Of(*header));
    auto read = std::make_unique<_tagEX2_BACKUP_HDR>();
    EXPECT_EQ(Ex2ReadBackupHeader(&stream, 2, read.get()), c.status) << c.what;
  }
}

// The length written and the name bytes are independent, so a test can announce a length that the
// stream does not hold.
std::vector<uint8_t> FileEntry(uint32_t nameLength, const std::vector<uint8_t>& name) {
  std::vector<uint8_t> bytes = Of(Ex2FileHeader(4, false, nameLength));
  Append(&bytes, name);
  return bytes;
}

TEST_F(StreamFormatTest, FileNamesAreBoundedAndEnded) {
  // Lengths are in bytes and include the NUL. The entries with too large a length carry no name
  // bytes, yet must give 3201 and not 3085, so the bound has to be checked before the name is
  // read. On failure the name stays empty.
  struct Case {
    const char* what;
    bool utf16;
    std::vector<uint8_t> bytes;
    uint32_t status;
    std::string name;
  } cases[] = {
      {"UTF-8", false, FileEntry(6, {'a', '\\', 'b', '.', 'c', 0}), 0, "a\\b.c"},
      {"UTF-16", true, FileEntry(10, U16(u"q.db")), 0, "q.db"},
      {"length 0", false, FileEntry(0, {}), 3201, ""},
      {"UTF-8 past 98302", false, FileEntry(98303, {}), 3201, ""},
      {"UTF-16 past 65536", true, FileEntry(65538, {}), 3201, ""},
      {"odd UTF-16", true, FileEntry(3, {'a', 0, 0}), 3201, ""},
      {"UTF-8 without NUL", false, FileEntry(2, {'a', 'b'}), 3201, ""},
      {"UTF-16 without NUL", true, FileEntry(4, {'a', 0, 'b', 0}), 3201, ""},
      {"short name", false, FileEntry(10, {'a'}), 3085, ""},
      {"wrong signature", false, Of(Ex2CountHeader(0, 0)), 3201, ""},
  };
  for (const Case& c : cases) {
    Bytes stream(c.bytes);
    _tagEX2_FILE_HDR header{};
    std::string name;
    EXPECT_EQ(Ex2ReadFileEntry(&stream, c.utf16, &header, &name), c.status) << c.what;
    EXPECT_EQ(name, c.name) << c.what;
  }
  // The longest name allowed reads.
  std::vector<uint8_t> longest(98302, 'x');
  longest.back() = 0;
  Bytes stream(FileEntry(98302, longest));
  _tagEX2_FILE_HDR header{};
  std::string name;
  EXPECT_EQ(Ex2ReadFileEntry(&stream, false, &header, &name), 0u);
  EXPECT_EQ(name.size(), 98301u);
}

// Three layouts are read into the same count and names, whose former contents must be replaced.
// Current: 8 bytes and 520 per log; old signature: 8 + 522240 although the count is 1; format 1: 8
// + 4160 = 4168. The extra 0xFF behind the second stream shows that the reader stops at the
// table's end.
TEST_F(StreamFormatTest, LogTablesOfEachVariant) {
  TraceCapture trace({EXCHANGE});
  uint32_t count = 0;
  std::vector<std::string> names;

  std::vector<uint8_t> current = Of(_tagEX2_LOG_HDR{SIG_LOG, 2});
  std::vector<uint8_t> table = U16(u"E00001.log");
  Append(&table, U16(u"E00.pat"));
  table.resize(1040, 0);
  Append(&current, table);
  Bytes stream(current);
  ASSERT_EQ(Ex2ReadLogHeader(&stream, 2, &count, &names), 0u);
  EXPECT_EQ(names, (std::vector<std::string>{"E00001.log", "E00.pat"}));

  // The old signature carries a fixed table of 522240 bytes.
  std::vector<uint8_t> old = Of(_tagEX2_LOG_HDR{SIG_LOG_OLD, 1});
  std::vector<uint8_t> oldTable = U16(u"E00.log");
  oldTable.resize(522240, 0);
  Append(&old, oldTable);
  Append(&old, {0xFF});
  Bytes oldStream(old);
  ASSERT_EQ(Ex2ReadLogHeader(&oldStream, 2, &count, &names), 0u);
  EXPECT_EQ(oldStream.at(), 8u + 522240u);
  EXPECT_EQ(names, std::vector<std::string>{"E00.log"});

  // Data format 1: one block of 4168 bytes.
  std::vector<uint8_t> v1 = Of(_tagEX2_LOG_HDR{SIG_LOG_OLD, 1});
  std::vector<uint8_t> v1Names = U16(u"E01.log");
  v1Names.resize(4160, 0);
  Append(&v1, v1Names);
  Bytes v1Stream(v1);
  ASSERT_EQ(Ex2ReadLogHeader(&v1Stream, 1, &count, &names), 0u);
  EXPECT_EQ(v1Stream.at(), 4168u);
  EXPECT_EQ(names, std::vector<std::string>{"E01.log"});

  Bytes wrong(Of(_tagEX2_LOG_HDR{SIG_MTA, 1}));
  EXPECT_EQ(Ex2ReadLogHeader(&wrong, 2, &count, &names), 3201u);
  EXPECT_TRUE(trace.Contains("EX2: Log header signature does not match"));
}

TEST_F(StreamFormatTest, AHugeLogCountOnAShortStreamAllocatesLittle) {
  TraceCapture trace({EXCHANGE});
  // At 520 bytes a name this count asks for about 2.2 TB, and in 32 bits the product would wrap.
  // The stream holds 1000 bytes behind the header, so the reader has to find it short, give 3085
  // and leave the names empty.
  std::vector<uint8_t> bytes = Of(_tagEX2_LOG_HDR{SIG_LOG, 0xFFFFFFFF});
  Append(&bytes, std::vector<uint8_t>(1000, 0));
  Bytes stream(bytes);
  uint32_t count = 0;
  std::vector<std::string> names;
  EXPECT_EQ(Ex2ReadLogHeader(&stream, 2, &count, &names), 3085u);
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(trace.Contains("EX2: Unable to read log header from backup (3085)"));
}

// An old version 2 is accepted with a line in the trace, whereas a folder text without its NUL is
// refused; 261 units fill the whole field.
TEST_F(StreamFormatTest, MtaHeadersAreChecked) {
  TraceCapture trace({EXCHANGE});
  auto header = std::make_unique<_tagEX2_MTA_HDR>();
  ASSERT_EQ(Ex2MtaHeader(1, u"C:\\MTA\\", u"C:\\MTA\\", {u"a"}, {}, header.get()), 0u);
  header->version = 2;
  Bytes sound(Of(*header));
  auto read = std::make_unique<_tagEX2_MTA_HDR>();
  EXPECT_EQ(Ex2ReadMtaHeader(&sound, read.get()), 0u);
  EXPECT_TRUE(trace.Contains("EX2: Detected and old version 2 MTA header."));
  std::fill_n(header->runDirectory, 261, u'r');
  Bytes spoiled(Of(*header));
  EXPECT_EQ(Ex2ReadMtaHeader(&spoiled, read.get()), 3201u);
}

}  // namespace
