// The partial files of a SQL Server database in process, over the machine
// of scripts/app-machine DIR sql: the writer's ranges texts and ranges
// files, the ranges in the object XML and back, and the ranged rewrite of
// a file at restore with its failures, and the folders a relocating
// restore passes over.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/file/y_file_restore_manager.h"
#include "ods++/server/vam/header/piece/piece_format.h"
#include "ods++/server/vam/header/piece/y_vam_header.h"
#include "ods++/server/vam/pieces/y_pieces_manager.h"
#include "ods++/server/vam/sql/test/sql_suite.h"
#include "ods++/server/vam/sql/y_sql_container.h"
#include "ods++/server/vam/sql/y_sql_container_context.h"
#include "ods++/server/vam/sql/y_sql_container_instance.h"
#include "ods++/server/vam/sql/y_sql_object.h"
#include "ods++/server/vam/sql/y_sql_object_context.h"
#include "ods++/server/vam/test/support/run_shell.h"
#include "ods++/server/vam/test/support/vam_suite.h"
#include "ods++/server/vam/test/support/windows_metadata_header.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/vss_requester.h"
#include "sup++/core/y_error.h"
#include "sup++/util/util_wrappers.h"
#include "sup/core/global_data.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_tree.h"

namespace {

namespace fs = std::filesystem;
using Ranges = YSqlObjectContext::Ranges;

// A drive of the machine is a folder under its root, so "F/SQL/db1.mdf" here is the file that the
// code under test calls F:\SQL\db1.mdf.
fs::path Host(const std::string& relative) { return LibraryMachine::root() / relative; }

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// opened by the next one.
void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Holds bare names without folders, so a set taken before a restore can be compared with one taken
// after it to show files made or removed.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Eight bytes for each value, lowest byte first: 4096, which is 0x1000, becomes 00 10 followed by
// six zero bytes. This is the layout of the ranges files.
std::string LittleEndian(const std::vector<uint64_t>& values) {
  std::string bytes;
  for (uint64_t value : values)
    for (int i = 0; i < 8; ++i) bytes.push_back(char((value >> (8 * i)) & 0xFF));
  return bytes;
}

// One piece of a file's restore as the server sends it.
struct Piece {
  std::vector<unsigned char> bytes;
  // The pointer goes into bytes and is good only while the piece lives. In a call such as
  // RestoreFileDataEnd(file, MetadataEnd().get()) the temporary lasts until the call has returned.
  const _tagVAM_PIECE_HDR* get() const {
    return reinterpret_cast<const _tagVAM_PIECE_HDR*>(bytes.data());
  }
};

Piece MakePiece(uint32_t type, uint32_t dataType, const std::string& data = "",
                uint32_t streamType = 1, uint32_t flags = 0, uint64_t offset = 0) {
  // A data piece is as long as its header plus the data. The other types, begin pieces included,
  // all take the size of the end header.
  const size_t size = type == VAM_PIECE_TYPE_DATA_DATA ? VAM_PIECE_DATA_DATA_SIZE + data.size()
                                                       : sizeof(_tagVAM_PIECE_DATA_END_HDR);
  Piece piece;
  // The buffer is zeroed first, so header fields that are not set below read as 0.
  piece.bytes.assign(size, 0);
  auto* header = reinterpret_cast<_tagVAM_PIECE_HDR*>(piece.bytes.data());
  header->type = type;
  header->size = uint32_t(size);
  header->dataType = dataType;
  header->streamType = streamType;
  header->flags = flags;
  header->offset = offset;
  if (type == VAM_PIECE_TYPE_DATA_DATA) {
    // The data length is stored apart from the piece size, which counts the header too; the data
    // follow straight after the header.
    reinterpret_cast<_tagVAM_PIECE_DATA_DATA_HDR*>(header)->cData = uint32_t(data.size());
    std::memcpy(piece.bytes.data() + VAM_PIECE_DATA_DATA_SIZE, data.data(), data.size());
  }
  return piece;
}

// Ends the file's metadata. On this piece RestoreFileDataEnd opens a partial file, so the tests
// send it before any stream piece.
Piece MetadataEnd() { return MakePiece(VAM_PIECE_TYPE_DATA_END, VAM_DATA_TYPE_FILE); }
Piece StreamBegin() {
  return MakePiece(VAM_PIECE_TYPE_DATA_BEGIN, VAM_DATA_TYPE_WINDOWS_WIN32_STREAM);
}
// In these tests the offset matters together with VAM_PIECE_FLAG_DUPLICATE, where it gives the
// piece's position in the data sent, not in the file on disk.
Piece Data(const std::string& data, uint32_t flags = 0, uint64_t offset = 0) {
  return MakePiece(VAM_PIECE_TYPE_DATA_DATA, VAM_DATA_TYPE_WINDOWS_WIN32_STREAM, data, 1, flags,
                   offset);
}
Piece StreamEnd() {
  return MakePiece(VAM_PIECE_TYPE_DATA_END, VAM_DATA_TYPE_WINDOWS_WIN32_STREAM, "", 1,
                   VAM_PIECE_FLAG_LAST_STREAM);
}

// The files the pieces manager counted as processed.
struct ProcessedFiles : YPiecesManager {
  // Naming the member through the derived struct gets past its access rule. The resulting pointer
  // is still one to a member of YPiecesManager, so it applies to a manager that is no
  // ProcessedFiles.
  static uint64_t Of(YPiecesManager& manager) {
    return (manager.*(&ProcessedFiles::m_statsPiece)).processedFiles;
  }
};

// Keeps one job at a time with the contexts of the container, the instance and db1 in it. A test
// calls Job, fills context_, takes a FileContext where it restores a file, and passes pieces to
// db1_. The next call of Job replaces all of it.
class SqlPartialFilesTest : public SqlSuite {
 protected:
  void SetUp() override {
    SqlSuite::SetUp();
    // A failed ASSERT in the base's SetUp returns from that function alone. Without this check the
    // lookups below would go on with a null sql_.
    if (HasFatalFailure()) return;
    instance_ = Instance("MSSQLSERVER");
    db1_ = Database("MSSQLSERVER", "db1");
    ASSERT_NE(db1_, nullptr);
  }
  void TearDown() override {
    // Comes first because EndJob uses db1_, instance_ and sql_ to take their contexts out of the
    // job.
    EndJob();
    db1_.reset();
    instance_.reset();
    SqlSuite::TearDown();
  }

  // db1's context in a job of the snapshot mode; the restore steps look at
  // the mode and the destination only.
  YSqlObjectContext& Job(YVssManager::SNAP_MODE mode) {
    // The previous job is taken apart before the new one replaces it, so a reference returned by
    // an earlier call must not be used after this one.
    EndJob();
    job_ = std::make_unique<YJobContext>(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
    job_->VssMgr().InitializeForBackup(mode);
    // The container comes before the instance and the instance before the database; EndJob goes
    // through them in the opposite order.
    for (auto object : std::vector<std::shared_ptr<YObject>>{sql_, instance_, db1_}) {
      auto context = object->CreateObjectContext(&plain_);
      context->m_jobContext = job_.get();
      job_->StoreObjectContext(context);
      if (object == sql_) {
        auto container = std::dynamic_pointer_cast<YSqlContainerContext>(context);
        // Only the native view is read here, which is enough because the tests work with the
        // default instance.
        sql_->FillServerInstanceMap("SOFTWARE\\Microsoft\\Microsoft SQL Server\\", container);
      }
      if (object == db1_) context_ = std::dynamic_pointer_cast<YSqlObjectContext>(context);
    }
    return *context_;
  }
  void EndJob() {
    // There is no job before the first call of Job. The contexts hold a plain pointer to the job,
    // so they are removed, and context_ is dropped, before the job itself is destroyed.
    if (job_)
      for (auto object : std::vector<std::shared_ptr<YObject>>{db1_, instance_, sql_})
        job_->RemoveObjectContext(object);
    context_.reset();
    job_.reset();
  }
  std::shared_ptr<YFileRestoreContext> FileContext() {
    // The file context takes context_ as a plain pointer, so it is of use only until the next Job
    // or EndJob.
    return std::make_shared<YFileRestoreContext>(0, &files_, context_.get(), nullptr);
  }
  uint64_t FilesCounted() { return ProcessedFiles::Of(*context_->m_piecesManager.Get()); }

  std::shared_ptr<YSqlContainerInstance> instance_;
  std::shared_ptr<YSqlObject> db1_;
  YJobContextBase plain_{nullptr, YJobContextBase::INIT_LEVEL_BACKUP};
  std::unique_ptr<YJobContext> job_;
  std::shared_ptr<YSqlObjectContext> context_;
  YFileRestoreManager files_;
};

TEST_F(SqlPartialFilesTest, RangesTextsAndRangesFilesFillTheFilesRanges) {
  // The expected status is compared as failure or success, not by its value. "0:1,,2:3" fails on
  // its empty middle piece and "0:1,2" on the missing length, and in both the good first piece is
  // not kept. 18446744073709551615 is the largest offset the type can hold.
  const struct {
    const char* text;
    uint32_t code;  // 0, or the conversion's failure: nothing appended
    Ranges ranges;
  } lists[] = {
      {"0:4096,1048576:8192", 0, {{0, 4096}, {1048576, 8192}}},
      {"0:1,", 0, {{0, 1}}},
      {"", 0, {}},
      {"18446744073709551615:1", 0, {{18446744073709551615ull, 1}}},
      {"0:1,,2:3", 1, {}},
      {"0:1,2", 1, {}},
      {"x:1", 1, {}},
  };
  for (const auto& row : lists) {
    SCOPED_TRACE(row.text);
    // Each row gets a fresh job, so ranges from an earlier row cannot show up in this one.
    YSqlObjectContext& context = Job(YVssManager::SNAP_MODE_DIFFERENTIAL);
    const uint32_t code =
        CodeOf([&] { db1_->ProcessOffsetList(context_, "F:\\SQL", "db1.mdf", row.text, ""); });
    EXPECT_EQ(code != 0, row.code != 0) << code;
    // The file is known as a partial file even when its text fails.
    ASSERT_EQ(context.partialFiles.count("f:\\sql\\db1.mdf"), 1u);
    EXPECT_EQ(context.partialFiles["f:\\sql\\db1.mdf"], row.ranges);
  }

  // Paths that differ in case name one file; its ranges follow in order.
  YSqlObjectContext& context = Job(YVssManager::SNAP_MODE_DIFFERENTIAL);
  {
    TraceCapture trace({SQL});
    // One folder ends in a backslash and the other does not, and the case differs in both parts;
    // both calls still arrive at the key "f:\sql\db1.mdf".
    db1_->ProcessOffsetList(context_, "F:\\SQL\\", "DB1.mdf", "0:1", "");
    db1_->ProcessOffsetList(context_, "f:\\sql", "db1.MDF", "5:2", "");
    EXPECT_TRUE(trace.Contains("Processing offset list for F:\\SQL\\ with offsets 0:1"));
    EXPECT_TRUE(trace.Contains("Read offset 5 and distance 2"));
  }
  EXPECT_EQ(context.partialFiles.size(), 1u);
  EXPECT_EQ(context.partialFiles["f:\\sql\\db1.mdf"], (Ranges{{0, 1}, {5, 2}}));
  // A text of more than 1 MiB is not traced whole.
  std::string big;
  while (big.size() < 1048576) big += "0:1,";
  {
    TraceCapture trace({SQL});
    db1_->ProcessOffsetList(context_, "F:\\SQL", "big.ndf", big.c_str(), "");
    EXPECT_TRUE(trace.Contains("Processing offset list for F:\\SQL is >1MB (byte size is  " +
                               std::to_string(big.size()) + ")"));
  }
  EXPECT_EQ(context.partialFiles["f:\\sql\\big.ndf"].size(), big.size() / 4);

  // Ranges files: the pairs up to the end, whatever the count says.
  const struct {
    // The count in the first row says 1 and two pairs follow; both are read. The twelve bytes
    // after them are less than a pair of sixteen and are dropped. A lone count gives no ranges,
    // and four bytes are too short even for the count.
    std::string bytes;
    uint32_t code;
    Ranges ranges;
  } files[] = {
      {LittleEndian({1, 0, 4096, 1048576, 8192}) + std::string(12, '\x7'),
       0,
       {{0, 4096}, {1048576, 8192}}},
      {LittleEndian({0}), 0, {}},
      {std::string(4, '\0'), 36, {}},
  };
  for (const auto& row : files) {
    YSqlObjectContext& fresh = Job(YVssManager::SNAP_MODE_DIFFERENTIAL);
    WriteBytes(Host("C/ranges.bin"), row.bytes);
    std::string info;
    EXPECT_EQ(
        CodeOf(
            [&] { db1_->ProcessOffsetFile(context_, "F:\\SQL", "db1.mdf", "C:\\ranges.bin", ""); },
            &info),
        row.code)
        << info;
    if (row.code) {
      EXPECT_NE(info.find("Error reading beginning of offset file"), std::string::npos) << info;
      // A ranges file that cannot be read leaves no entry for the database file. That differs from
      // a ranges text, whose failure leaves an entry without ranges.
      EXPECT_EQ(fresh.partialFiles.count("f:\\sql\\db1.mdf"), 0u);
    } else {
      EXPECT_EQ(fresh.partialFiles["f:\\sql\\db1.mdf"], row.ranges);
    }
  }
  Job(YVssManager::SNAP_MODE_DIFFERENTIAL);
  EXPECT_NE(CodeOf([&] {
              db1_->ProcessOffsetFile(context_, "F:\\SQL", "db1.mdf", "C:\\missing.bin", "");
            }),
            0u);
}

TEST_F(SqlPartialFilesTest, TheObjectXmlSavesTheRangesAndTheRestoreReadsThemBack) {
  // Looks at the last child of the root, so it also checks that OffsetFiles follows what the base
  // wrote. It needs a root with at least one child, and it reads context_ at each call, so it
  // follows a change of job.
  const auto offsetFiles = [&]() -> std::string {
    const TiXmlElement* root = context_->m_objectXml.RootElement();
    const TiXmlElement* last = root ? root->LastChild()->ToElement() : nullptr;
    if (!last || std::string(last->Value()) != "OffsetFiles") return "(none)";
    TiXmlPrinter printer;
    printer.SetIndent("");
    printer.SetLineBreak("");
    last->Accept(&printer);
    return printer.CStr();
  };
  YSqlObjectContext& context = Job(YVssManager::SNAP_MODE_DIFFERENTIAL);
  context.SetObjectXml("<Object/>");
  // The entries go in as db1, a, empty, while the saved element lists a before db1.
  context.partialFiles["f:\\sql\\db1.mdf"] = {{0, 4096}, {1048576, 8192}};
  context.partialFiles["f:\\sql\\a.ndf"] = {{7, 1}};
  context.partialFiles["f:\\sql\\empty.ndf"] = {};
  std::string failure;
  ASSERT_EQ(CodeOf([&] { db1_->PopulateObjectXml(context_); }, &failure), 0u) << failure;
  // In the keys' order, after what the base wrote; no element for a file
  // without ranges.
  const std::string saved = offsetFiles();
  EXPECT_EQ(saved,
            "<OffsetFiles><OffsetFile Path=\"f:\\sql\\a.ndf\" Component=\"KTHOST\\db1\" "
            "Offsets=\"7:1\" /><OffsetFile Path=\"f:\\sql\\db1.mdf\" Component=\"KTHOST\\db1\" "
            "Offsets=\"0:4096,1048576:8192\" /></OffsetFiles>");
  EXPECT_NE(context.m_objectXml.RootElement()->FirstChildElement("BackupComponentsDocument"),
            nullptr);

  // Read back into a fresh context; an entry for a path in other case
  // adds to the same file.
  TiXmlPrinter printer;
  context.m_objectXml.Accept(&printer);
  std::string document = printer.CStr();
  // Adds two entries by hand before the document is loaded: db1 again with its path in capitals,
  // and one with no attributes at all.
  document.insert(document.find("</OffsetFiles>"),
                  "<OffsetFile Path=\"F:\\SQL\\DB1.MDF\" Offsets=\"9:9\"/><OffsetFile/>");
  // This ends the first job, so what the ranges are compared with below can come only from the
  // document text.
  YSqlObjectContext& restored = Job(YVssManager::SNAP_MODE_DIFFERENTIAL);
  restored.SetObjectXml(TQ::YString(document.c_str()));
  {
    TraceCapture trace({SQL});
    ASSERT_EQ(CodeOf([&] { db1_->RestorePartialFileInformation(context_); }), 0u);
    EXPECT_TRUE(trace.Contains("Adding partial file information for F:\\SQL\\DB1.MDF"));
  }
  // The entry in capitals is appended behind the two ranges already read for db1 and does not
  // replace them.
  EXPECT_EQ(restored.partialFiles["f:\\sql\\db1.mdf"],
            (Ranges{{0, 4096}, {1048576, 8192}, {9, 9}}));
  EXPECT_EQ(restored.partialFiles["f:\\sql\\a.ndf"], (Ranges{{7, 1}}));
  // The element without attributes stands for the empty path.
  EXPECT_EQ(restored.partialFiles.count(""), 1u);

  // An OffsetFiles element with nothing in it is an error, while a document without the element
  // just has no partial files. In the last row the status comes from the number conversion, so 1
  // stands for any failure.
  const struct {
    const char* xml;
    uint32_t code;
    const char* said;
  } loads[] = {
      {"<Object><OffsetFiles/></Object>", 12014,
       "Failed to find OffsetFile component for partial file restore"},
      {"<Object/>", 0, "No partial files found"},
      {"", 0, "No partial files found"},
      {"<Object><OffsetFiles><OffsetFile Path=\"x\" Offsets=\"1:a,\"/></OffsetFiles></Object>", 1,
       nullptr},
  };
  for (const auto& row : loads) {
    SCOPED_TRACE(row.xml);
    Job(YVssManager::SNAP_MODE_DIFFERENTIAL).SetObjectXml(row.xml);
    TraceCapture trace({SQL});
    std::string info;
    const uint32_t code = CodeOf([&] { db1_->RestorePartialFileInformation(context_); }, &info);
    EXPECT_EQ(code != 0, row.code != 0);
    if (row.code > 1) {
      EXPECT_EQ(code, row.code);
    }
    if (row.said) {
      // The expected words may be in the trace or in the error text, since some rows end with an
      // error and others only log.
      EXPECT_TRUE(trace.Contains(row.said) || info.find(row.said) != std::string::npos);
    }
  }

  // Without partial files the element is there, empty; outside
  // differential backups it is not written.
  Job(YVssManager::SNAP_MODE_DIFFERENTIAL).SetObjectXml("<Object/>");
  db1_->PopulateObjectXml(context_);
  EXPECT_EQ(offsetFiles(), "<OffsetFiles />");
  YSqlObjectContext& full = Job(YVssManager::SNAP_MODE_FULL);
  full.SetObjectXml("<Object/>");
  // A range is put in on purpose: the element is missing afterwards because of the full mode, not
  // because there was nothing to save.
  full.partialFiles["f:\\sql\\db1.mdf"] = {{0, 1}};
  db1_->PopulateObjectXml(context_);
  EXPECT_EQ(offsetFiles(), "(none)");
  // Only a database's own context holds partial files.
  auto other = std::make_shared<YVssObjectContext>(db1_, job_.get());
  std::string info;
  EXPECT_EQ(CodeOf([&] { db1_->PopulateObjectXml(other); }, &info), 36u);
  EXPECT_NE(info.find("SqlObject::PopulateObjectXml, failed to cast to sql object context"),
            std::string::npos);
  EXPECT_EQ(CodeOf([&] { db1_->PostSnap(other); }, &info), 36u);
  EXPECT_NE(info.find("SqlObject::PostSnap, failed to cast to sql object context"),
            std::string::npos);
}

TEST_F(SqlPartialFilesTest, ARestoreWritesThePiecesAtTheSavedRangesOfTheFileOnDisk) {
  const fs::path mdf = Host("F/SQL/db1.mdf");
  const std::string before = ReadBytes(mdf);
  YSqlObjectContext& context = Job(YVssManager::SNAP_MODE_DIFFERENTIAL);
  // Two ranges take ten bytes in all, "abcd" at 0 and "efghij" at 100, though the pieces are cut
  // at other places.
  context.partialFiles["f:\\sql\\db1.mdf"] = {{0, 4}, {100, 6}};
  auto file = FileContext();
  // The header names the file in other case.
  file->m_fileMetadataHeader = WindowsMetadataHeader({"F:\\SQL\\DB1.MDF*"}, true, 0x20);
  TraceCapture trace({SQL});
  const uint64_t counted = FilesCounted();
  db1_->RestoreFileDataEnd(file, MetadataEnd().get());
  // The file on disk is opened for rewriting in place through m_plainFile; m_backupFile, which an
  // ordinary restore uses, stays closed.
  ASSERT_TRUE(file->m_plainFile.IsOpen());
  EXPECT_FALSE(file->m_backupFile.IsOpen());
  EXPECT_TRUE(trace.Contains("File is open for differential restore at path F:\\SQL\\DB1.MDF"));
  db1_->RestoreFileDataBegin(file, StreamBegin().get());
  // A piece that ends inside a range leaves the rest of it for the next;
  // data sent again where the ranges already took them change nothing;
  // what is left when the ranges are used up is dropped.
  for (const Piece& piece :
       {Data("abc"), Data("abc", VAM_PIECE_FLAG_DUPLICATE, 0),
        Data("bcdefg", VAM_PIECE_FLAG_DUPLICATE, 1), Data("hij"), Data("klmn")})
    db1_->RestoreFileData(file, piece.get());
  // Writing uses the ranges up where they stand: the offset moves on as the length shrinks, so {0,
  // 4} ends as {4, 0}. A context whose ranges were spent cannot serve a second restore of the same
  // data.
  EXPECT_EQ(context.partialFiles["f:\\sql\\db1.mdf"], (Ranges{{4, 0}, {106, 0}}));
  db1_->RestoreFileDataEnd(file, StreamEnd().get());
  db1_->RestoreFileClose(file);
  EXPECT_FALSE(file->m_plainFile.IsOpen());
  EXPECT_EQ(FilesCounted(), counted + 1);

  std::string expected = before;
  expected.replace(0, 4, "abcd");
  expected.replace(100, 6, "efghij");
  const std::string after = ReadBytes(mdf);
  // Both ranges lie within the file, so its size stays as it was.
  EXPECT_EQ(after.size(), before.size());
  // Compared as a bool so that a failure prints the first 120 bytes and not the whole file.
  EXPECT_TRUE(after == expected) << after.substr(0, 120);
  EXPECT_TRUE(trace.Contains("Writing 1Bytes at 3 to differenced file "));

  // Duplicate data past what the ranges took would leave a gap.
  db1_->RestoreFileDataEnd(file, MetadataEnd().get());
  // The file is opened again, and the count of the data taken starts over with it. A duplicate
  // piece at offset 5 then lies ahead of that count, and the call raises 36 instead of leaving
  // bytes 0 to 4 out.
  db1_->RestoreFileDataBegin(file, StreamBegin().get());
  EXPECT_EQ(
      CodeOf([&] { db1_->RestoreFileData(file, Data("z", VAM_PIECE_FLAG_DUPLICATE, 5).get()); }),
      36u);
}

// The saved ranges come from the store: whatever they say, the bytes go
// into the one file opened, in range order; an offset the file cannot
// take fails the file.
TEST_F(SqlPartialFilesTest, SavedRangesThatOverlapOrRunPastTheFileStayInTheFile) {
  const fs::path mdf = Host("F/SQL/db1.mdf");
  const std::string before = ReadBytes(mdf);
  const uint64_t size = before.size();
  // Nothing is made beside the file.
  const std::set<std::string> names = Names(mdf.parent_path());
  // The data are "abcdefghij" each time. When overlapping, "abcd" goes to 0 and "efgh" to 2, which
  // leaves "abefgh"; for the range given twice, "def" replaces "abc" at 8. Ten bytes past the end,
  // the gap reads as zeros. An offset of 2^63 does not fit a signed 64-bit file offset, so the
  // write fails.
  const struct {
    const char* name;
    Ranges ranges;
    uint64_t at;          // where the written bytes start
    std::string written;  // what lies there after the restore
    bool fails;
  } cases[] = {
      {"overlapping", {{0, 4}, {2, 4}}, 0, "abefgh", false},
      {"one range twice", {{8, 3}, {8, 3}}, 8, "def", false},
      {"past the end", {{size + 10, 3}}, size, std::string(10, '\0') + "abc", false},
      {"across the end", {{size - 2, 5}}, size - 2, "abcde", false},
      {"an offset no file takes", {{uint64_t(1) << 63, 8}}, 0, "", true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Earlier cases change the file and even its size, so each one starts from the original bytes.
    WriteBytes(mdf, before);
    YSqlObjectContext& context = Job(YVssManager::SNAP_MODE_DIFFERENTIAL);
    context.partialFiles["f:\\sql\\db1.mdf"] = row.ranges;
    auto file = FileContext();
    file->m_fileMetadataHeader = WindowsMetadataHeader({"F:\\SQL\\db1.mdf*"}, true, 0x20);
    db1_->RestoreFileDataEnd(file, MetadataEnd().get());
    ASSERT_TRUE(file->m_plainFile.IsOpen());
    db1_->RestoreFileDataBegin(file, StreamBegin().get());
    const uint32_t code = CodeOf([&] { db1_->RestoreFileData(file, Data("abcdefghij").get()); });
    // Closed after a failed write as well, before the file is read back.
    db1_->RestoreFileClose(file);
    const std::string after = ReadBytes(mdf);
    if (row.fails) {
      EXPECT_NE(code, 0u);
      EXPECT_TRUE(after == before);
      continue;
    }
    EXPECT_EQ(code, 0u);
    std::string expected = before;
    // The expected text grows only in the two cases that write past the old end; the others keep
    // the size.
    if (expected.size() < row.at + row.written.size())
      expected.resize(size_t(row.at + row.written.size()));
    expected.replace(size_t(row.at), row.written.size(), row.written);
    EXPECT_EQ(after.size(), expected.size());
    EXPECT_TRUE(after == expected);
  }
  EXPECT_EQ(Names(mdf.parent_path()), names);
}

TEST_F(SqlPartialFilesTest, APartialFileThatCannotBeRewrittenFailsAlone) {
  fs::create_directories(Host("G"));
  WriteBytes(Host("G/outside.mdf"), "outside");
  // The link sits in the database folder but leads to a file on another drive, whose content is
  // checked after the loop.
  fs::create_symlink(Host("G/outside.mdf"), Host("F/SQL/link.mdf"));
  // Attribute 0x4000 marks an encrypted file and 0x10 a directory; 0x20 is the plain archive bit.
  // The path with ".." is refused although it leads to an existing file. A status of 1 stands for
  // any failure of the file layer.
  const struct {
    const char* path;
    uint32_t attributes;
    uint32_t code;  // 1: the file layer's failure
    const char* said;
  } cases[] = {
      {"F:\\SQL\\gone.mdf", 0x20, 1, nullptr},
      {"F:\\SQL\\db1.mdf", 0x4020, 36,
       "Cannot restore differential directories or encrypted files"},
      {"F:\\SQL", 0x10, 36, "Cannot restore differential directories or encrypted files"},
      {"F:\\SQL\\..\\SQL\\db1.mdf", 0x20, 36, "Refusing to restore"},
      {"F:\\SQL\\link.mdf", 0x20, 1, nullptr},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.path);
    YSqlObjectContext& context = Job(YVssManager::SNAP_MODE_DIFFERENTIAL);
    // The key is made from the row's path, so each file counts as partial and takes the
    // differential branch rather than the ordinary open.
    context.partialFiles[TQ::YUtil::Lowerify(row.path)] = {{0, 2}};
    auto file = FileContext();
    file->m_fileMetadataHeader =
        WindowsMetadataHeader({std::string(row.path) + "*"}, true, row.attributes);
    TraceCapture trace({SQL});
    std::string info;
    const uint32_t code =
        CodeOf([&] { db1_->RestoreFileDataEnd(file, MetadataEnd().get()); }, &info);
    if (row.code == 1)
      EXPECT_NE(code, 0u);
    else
      EXPECT_EQ(code, row.code);
    if (row.said) {
      EXPECT_NE(info.find(row.said), std::string::npos) << info;
    }
    // All rows leave this trace with their path, whichever check stopped them, and none leaves a
    // file open.
    EXPECT_TRUE(trace.Contains(std::string("Failed to open file path ") + row.path +
                               " for with differential restore semantics. "));
    EXPECT_FALSE(file->m_plainFile.IsOpen());
  }
  EXPECT_EQ(ReadBytes(Host("G/outside.mdf")), "outside");
}

TEST_F(SqlPartialFilesTest, ARelocatingRestorePassesFoldersOver) {
  // These are move, move rename and file system. Rename, 2, is not among the destinations tried
  // here.
  for (uint32_t destination : {1u, 3u, 4u}) {
    SCOPED_TRACE(destination);
    YSqlObjectContext& context = Job(YVssManager::SNAP_MODE_FULL);
    context.destinationType = destination;
    auto file = FileContext();
    file->m_fileMetadataHeader = WindowsMetadataHeader({"F:\\SQL*"}, true, 0x10);
    TraceCapture trace({SQL});
    const uint64_t counted = FilesCounted();
    db1_->RestoreFileDataEnd(file, MetadataEnd().get());
    // DataEnd and the open are both called directly, as either of them could open the folder; both
    // have to pass it over.
    db1_->RestoreFileOpen(file, "F:\\SQL", file->m_fileMetadataHeader);
    db1_->RestoreFileDataBegin(file, StreamBegin().get());
    db1_->RestoreFileData(file, Data("abc").get());
    db1_->RestoreFileClose(file);
    EXPECT_FALSE(file->m_backupFile.IsOpen());
    EXPECT_FALSE(file->m_plainFile.IsOpen());
    // A folder passed over still counts as one processed file when it is closed.
    EXPECT_EQ(FilesCounted(), counted + 1);
    for (const char* line : {"Skipping DataEnd for F:\\SQL", "Skipping DataBegin",
                             "Skipping DataData", "Skipping group end"})
      EXPECT_TRUE(trace.Contains(line)) << line;
  }
  // In place a folder opens as every restore opens it.
  Job(YVssManager::SNAP_MODE_FULL);
  auto file = FileContext();
  YVamHeader folder = WindowsMetadataHeader({"F:\\SQL*"}, true, 0x10);
  TraceCapture trace({SQL});
  db1_->RestoreFileOpen(file, "F:\\SQL", folder);
  // This time the folder is opened through m_backupFile, the ordinary way, which shows that the
  // skipping above depends on the destination and not on the directory attribute alone.
  EXPECT_TRUE(file->m_backupFile.IsOpen());
  EXPECT_TRUE(trace.Contains("Restoring in non-differential mode F:\\SQL normally"));
}

}  // namespace
