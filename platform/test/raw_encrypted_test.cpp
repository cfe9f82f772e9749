// Raw export and import of encrypted entries on a folder drive.
#include "platform/raw_encrypted.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "platform/backup_streams.h"
#include "platform/host_backup_streams.h"
#include "platform/named_streams.h"
#include "platform/test/support/backup_drives.h"
#include "platform/test/support/backup_stream_bytes.h"

namespace {

struct Export {
  std::vector<std::string> chunks;
  bool ended = false;
  bool afterEnd = false;
};

// Gathers an export chunk by chunk; a length of 0 marks the end. The afterEnd check comes before
// ended is set, so the first closing call does not count as late but a second call of any length
// does.
uint32_t Collect(uint8_t* data, void* context, uint32_t length) {
  auto* out = static_cast<Export*>(context);
  if (out->ended) out->afterEnd = true;
  if (length == 0)
    out->ended = true;
  else
    out->chunks.emplace_back(reinterpret_cast<char*>(data), length);
  return 0;
}

struct Import {
  std::string blob;
  size_t at = 0;
  size_t piece = 10000;
};

// On entry length is the room in data, on return the bytes supplied. Once the blob is used up n is
// 0, which tells the importer that the data is over. With the default piece of 10000 the import's
// cuts do not fall where the export's chunks ended.
uint32_t Feed(uint8_t* data, void* context, uint32_t* length) {
  auto* in = static_cast<Import*>(context);
  const size_t n = std::min({in->piece, size_t(*length), in->blob.size() - in->at});
  std::copy(in->blob.begin() + in->at, in->blob.begin() + in->at + n, data);
  in->at += n;
  *length = uint32_t(n);
  return 0;
}

class RawEncrypted : public BackupDrives {
 protected:
  // Opens for export (flags 0) and joins the chunks into the one blob an import takes. The checks
  // are EXPECTs because an ASSERT cannot be used in a function that returns a value.
  std::string ExportOf(const std::u16string& path, Export* out) {
    void* context = nullptr;
    EXPECT_EQ(platform::OpenEncryptedFileRawW(path.c_str(), 0, &context), 0u);
    EXPECT_EQ(platform::ReadEncryptedFileRaw(Collect, out, context), 0u);
    platform::CloseEncryptedFileRaw(context);
    std::string blob;
    for (const auto& c : out->chunks) blob += c;
    return blob;
  }
  // A failed open returns at once, as there is no context to close. After a successful open the
  // context is closed even when the write fails, and the write's error is the one returned.
  uint32_t ImportTo(const std::u16string& path, uint32_t flags, Import* in) {
    void* context = nullptr;
    uint32_t error = platform::OpenEncryptedFileRawW(path.c_str(), flags, &context);
    if (error) return error;
    error = platform::WriteEncryptedFileRaw(Feed, in, context);
    platform::CloseEncryptedFileRaw(context);
    return error;
  }
};

TEST_F(RawEncrypted, AnExportInChunksRebuildsTheFileAfterItWasDeleted) {
  std::string content(200 * 1024, '\0');
  // i * 7 alone repeats every 256 bytes; adding i / 1000 shifts the pattern along the file, so
  // chunks lost, repeated or swapped show up in the comparison.
  for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + i / 1000);
  machine_.MakeFile("C/secret", content);
  const std::string path = Host("C/secret");
  // Mode, attributes and the named stream are set besides the content, so that the import has to
  // bring each of them back from the blob.
  chmod(path.c_str(), 0600);
  ASSERT_EQ(platform::AddAttributeBits(path, FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_HIDDEN), 0u);
  {
    std::unique_ptr<platform::NamedStreamWriter> writer;
    ASSERT_EQ(platform::OpenNamedStream(path, "tag", 4, &writer), 0u);
    ASSERT_EQ(writer->Append(reinterpret_cast<const uint8_t*>("tags"), 4), 0u);
    ASSERT_EQ(writer->Commit(), 0u);
  }
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  Export out;
  Import in;
  in.blob = ExportOf(u"C:\\secret", &out);
  EXPECT_TRUE(out.ended);
  EXPECT_FALSE(out.afterEnd) << "the call of length 0 is the last";
  // The content is 204800 bytes: three chunks of 65536 hold 196608, so at least a fourth is
  // needed.
  ASSERT_GE(out.chunks.size(), 4u);
  for (const auto& c : out.chunks) EXPECT_LE(c.size(), 65536u);

  // With the file gone, the import cannot pass by leaving an existing file as it was.
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(ImportTo(u"C:\\secret", platform::CREATE_FOR_IMPORT | platform::OVERWRITE_HIDDEN, &in),
            0u);
  EXPECT_TRUE(Slurp(path) == content);
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // The mask drops the file type bits of st_mode and keeps the permissions.
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  uint32_t attributes = 0;
  ASSERT_EQ(platform::HostAttributes(path, &attributes), 0u);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN) << "the stored facts came back";
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_ENCRYPTED);
  std::string tag;
  ASSERT_EQ(platform::ReadNamedStream(path, "tag", &tag), 0u);
  EXPECT_EQ(tag, "tags");

  Export again;
  EXPECT_EQ(ExportOf(u"C:\\secret", &again), in.blob) << "the rebuilt file exports the same blob";
  EXPECT_EQ(platform::LiveEncryptedContexts(), 0u);
}

// The same blob is imported twice: over the directory it came from, whose content must survive,
// and to a name that does not exist yet.
TEST_F(RawEncrypted, ADirectoryImportMakesTheDirectoryAndDeletesNothing) {
  machine_.MakeDir("C/dir");
  machine_.MakeFile("C/dir/inside", "stays");
  ASSERT_EQ(platform::AddAttributeBits(Host("C/dir"), FILE_ATTRIBUTE_ENCRYPTED), 0u);
  Export out;
  Import in;
  in.blob = ExportOf(u"C:\\dir", &out);
  ASSERT_FALSE(in.blob.empty());

  const uint32_t flags =
      platform::CREATE_FOR_IMPORT | platform::CREATE_FOR_DIR | platform::OVERWRITE_HIDDEN;
  EXPECT_EQ(ImportTo(u"C:\\dir", flags, &in), 0u);
  EXPECT_EQ(Slurp(Host("C/dir/inside")), "stays");
  // Feed left the position at the blob's end. Without the rewind the second import would be given
  // no data, which is an ERROR_INVALID_DATA case.
  in.at = 0;
  EXPECT_EQ(ImportTo(u"C:\\made", flags, &in), 0u);
  struct stat st;
  ASSERT_EQ(stat(Host("C/made").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(RawEncrypted, BadOpensAndTornBlobsLeaveTheOldState) {
  machine_.MakeFile("C/plain", "not encrypted");
  machine_.MakeFile("C/secret", "old content");
  ASSERT_EQ(platform::AddAttributeBits(Host("C/secret"), FILE_ATTRIBUTE_ENCRYPTED), 0u);
  void* context = nullptr;
  EXPECT_EQ(platform::OpenEncryptedFileRawW(u"C:\\plain", 0, &context),
            uint32_t(platform::ERROR_FILE_NOT_ENCRYPTED));
  EXPECT_EQ(platform::OpenEncryptedFileRawW(u"C:\\missing", 0, &context),
            uint32_t(ERROR_FILE_NOT_FOUND));
  // An import may name a file that does not exist, but the folder above it has to be there.
  EXPECT_EQ(platform::OpenEncryptedFileRawW(u"C:\\no\\such", platform::CREATE_FOR_IMPORT, &context),
            uint32_t(ERROR_PATH_NOT_FOUND));

  Export out;
  const std::string blob = ExportOf(u"C:\\secret", &out);
  // Cutting 30 bytes leaves a blob that starts out well formed, so its damage may show only near
  // the end; the target must still hold its old content then.
  struct Case {
    std::string blob;
    const char* what;
  } cases[] = {{blob.substr(0, blob.size() - 30), "a blob cut short"},
               {"garbage that is no blob at all", "garbage"},
               {std::string(), "nothing"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Import in;
    in.blob = c.blob;
    EXPECT_EQ(
        ImportTo(u"C:\\secret", platform::CREATE_FOR_IMPORT | platform::OVERWRITE_HIDDEN, &in),
        uint32_t(platform::ERROR_INVALID_DATA));
    EXPECT_EQ(Slurp(Host("C/secret")), "old content");
  }
  EXPECT_EQ(Run("ls '" + Host("C") + "'"), "plain\nsecret\n") << "no part file is left";

  ASSERT_EQ(platform::AddAttributeBits(Host("C/secret"), FILE_ATTRIBUTE_HIDDEN), 0u);
  Import in;
  // This blob is whole, so the refusal comes from the hidden attribute and the absent
  // OVERWRITE_HIDDEN, not from the data.
  in.blob = blob;
  EXPECT_EQ(ImportTo(u"C:\\secret", platform::CREATE_FOR_IMPORT, &in),
            uint32_t(ERROR_ACCESS_DENIED))
      << "a hidden file is replaced only when asked";
  EXPECT_EQ(platform::LiveEncryptedContexts(), 0u);
}

}  // namespace
