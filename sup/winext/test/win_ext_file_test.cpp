// Files and paths of the Windows extensions over a temporary machine.
#include "sup/winext/win_ext_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/create_file.h"
#include "platform/file_queries.h"
#include "platform/file_security.h"
#include "platform/file_system.h"
#include "platform/file_version.h"
#include "platform/handles.h"
#include "platform/local_memory.h"
#include "platform/registry_security.h"
#include "platform/test/support/temp_machine.h"
#include "platform/win_path.h"
#include "sup/test/support/pending_renames.h"
#include "sup/test/support/tracked_memory.h"
#include "sup/winext/win_ext_table.h"

namespace {

// Drives the file and path functions against a temporary machine and checks the outcome on the
// host file system behind it. The functions reach optional entry points through a table, which
// SetUp imports and TearDown releases around each test. The open-handle count taken in SetUp must
// be met again in TearDown, so a test has to close what it opens. Status numbers are compared
// literally, because callers see these values.
class WinExtFileTest : public TrackedMemoryTest {
 protected:
  void SetUp() override {
    TrackedMemoryTest::SetUp();
    handles_ = platform::OpenHandleCount();
    PrvImportExtTable();
  }
  void TearDown() override {
    PrvUnimportExtTable();
    EXPECT_EQ(platform::OpenHandleCount(), handles_) << "the test left handles open";
    TrackedMemoryTest::TearDown();
  }

  // As a member, the machine exists before SetUp runs and outlives TearDown, so both the import
  // and the release of the table happen while it is there.
  TempMachine machine_;
  size_t handles_ = 0;
};

TEST_F(WinExtFileTest, OpenFlagsDecideAccessSharingAndCreation) {
  machine_.MakeFile("C/f.txt", "0123456789");
  struct Case {
    uint32_t flags;
    bool reads, writes;
  } access[] = {
      {0x001, true, false}, {0x002, false, true}, {0x800, false, false},
      {0x003, true, true},  {0x000, true, true},  {0x801, true, true},
  };
  // One of 0x001, 0x002 and 0x800 alone narrows the access to reading, writing or neither. No such
  // bit, or the two pairs tried here, give both.
  for (const Case& c : access) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
    HANDLE file = nullptr;
    ASSERT_EQ(SvcExtOpenFile("C:\\f.txt", c.flags, &file), 0u);
    char byte = 0;
    uint32_t length = 1;
    const uint64_t offset = 0;
    EXPECT_EQ(SvcExtReadFile(file, &offset, &length, &byte) == 0, c.reads);
    // The length is also an output, holding the bytes moved by the read, so it is set again before
    // the write.
    length = 1;
    // Writing '0' at offset 0 puts back the byte that was there, so the file keeps its content
    // through the loop.
    byte = '0';
    EXPECT_EQ(SvcExtWriteFile(file, &offset, &length, &byte) == 0, c.writes);
    SvcExtCloseFile(file);
  }

  // Sharing of a first open against a second one.
  struct Pair {
    uint32_t first, second, status;
  } pairs[] = {
      {0x014, 0x00D, 17},  // 0x014 is exclusive although it holds the share-read bit
      {0x005, 0x00E, 17},  // a writer against a reader that shares reading only
      {0x005, 0x00D, 0},  {0x00F, 0x00F, 0}, {0x001, 0x80C, 0},  // queries need no sharing
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(testing::Message() << std::hex << "0x" << p.first << " then 0x" << p.second);
    // The second handle starts as a non-null value, so that finding null after a refusal proves
    // the call wrote it.
    HANDLE first = nullptr, second = reinterpret_cast<HANDLE>(1);
    ASSERT_EQ(SvcExtOpenFile("C:\\f.txt", p.first, &first), 0u);
    EXPECT_EQ(SvcExtOpenFile("C:\\f.txt", p.second, &second), p.status);
    if (p.status) EXPECT_EQ(second, nullptr);
    SvcExtCloseFile(second);
    SvcExtCloseFile(first);
  }

  // Still ten bytes: none of the opens so far truncated the file, and the one-byte writes replaced
  // a byte in place.
  EXPECT_EQ(std::filesystem::file_size(machine_.c() + "/f.txt"), 10u);
  HANDLE file = nullptr;
  ASSERT_EQ(SvcExtOpenFile("C:\\f.txt", 0x060 | 0x003, &file), 0u);
  SvcExtCloseFile(file);
  EXPECT_EQ(std::filesystem::file_size(machine_.c() + "/f.txt"), 0u) << "0x060 truncates";
  ASSERT_EQ(SvcExtOpenFile("C:\\new.txt", 0x023, &file), 0u) << "0x020 creates";
  SvcExtCloseFile(file);

  // A missing file and a missing directory give different statuses. The variable still holds the
  // closed handle of new.txt, so the null check below shows that a failed open clears it.
  EXPECT_EQ(SvcExtOpenFile("C:\\missing.txt", 0x001, &file), 16u);
  EXPECT_EQ(SvcExtOpenFile("C:\\nodir\\f.txt", 0x001, &file), 15u);
  EXPECT_EQ(file, nullptr);
}

TEST_F(WinExtFileTest, BothOpensPassTheSecurityAttributesOn) {
  platform::KeySecurity wanted;
  wanted.owner = "S-1-5-32-544";
  std::string descriptor = platform::EncodeSecurity(wanted, platform::OWNER_SECURITY_INFORMATION);
  // The attributes point into the descriptor string, which therefore has to stay alive and
  // unchanged until both files are created.
  platform::SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor[0], 0};
  HANDLE file = nullptr;
  // Neither file exists yet. That matters, since a security descriptor takes effect when a file is
  // created and not when an existing one is opened.
  ASSERT_EQ(SvcExtOpenFileEx("C:\\open.txt", &attributes, 0x042, &file), 0u);
  SvcExtCloseFile(file);
  // This call reports failure through INVALID_HANDLE_VALUE and not through a status, hence the
  // different check.
  file = SvcExtCreateFile("C:\\create.txt", platform::GENERIC_WRITE, 0, &attributes,
                          platform::CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  SvcExtCloseFile(file);
  for (const char16_t* path : {u"C:\\open.txt", u"C:\\create.txt"}) {
    void* owner = nullptr;
    void* stored = nullptr;
    ASSERT_EQ(platform::GetNamedSecurityInfoW(path, platform::SE_FILE_OBJECT,
                                              platform::OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                              nullptr, nullptr, &stored),
              0u);
    std::string text;
    uint32_t used = 0;
    EXPECT_TRUE(platform::SidToString(owner, 68, &text, &used));
    EXPECT_EQ(text, wanted.owner);
    // The owner points into the stored descriptor, so the descriptor is released after the owner
    // has been turned into text.
    platform::LocalMemoryFree(stored);
  }
}

TEST_F(WinExtFileTest, ReadsAndWritesAtOffsets) {
  machine_.MakeFile("C/f.txt", "abc");
  HANDLE file = nullptr;
  ASSERT_EQ(SvcExtOpenFile("C:\\f.txt", 0x003, &file), 0u);
  char buffer[8];
  uint32_t length = sizeof buffer;
  uint64_t offset = 10;
  EXPECT_EQ(SvcExtReadFile(file, &offset, &length, buffer), 0u);
  EXPECT_EQ(length, 0u) << "a read past the end gives nothing";
  // Bit 63 makes the offset negative when taken as a signed 64-bit number; both directions refuse
  // it with 20.
  offset = uint64_t(1) << 63;
  length = sizeof buffer;
  EXPECT_EQ(SvcExtReadFile(file, &offset, &length, buffer), 20u);
  EXPECT_EQ(SvcExtWriteFile(file, &offset, &length, buffer), 20u);

  // 4 KiB at 5 GiB: read back, and the file stays sparse.
  std::vector<char> data(4096, 'z'), back(4096);
  // 5 GiB does not fit in 32 bits. An offset cut to 32 bits would land at 1 GiB for the write and
  // the read alike, so the read-back would still match; the size check further down is what tells
  // the two apart.
  offset = uint64_t(5) << 30;
  length = uint32_t(data.size());
  ASSERT_EQ(SvcExtWriteFile(file, &offset, &length, data.data()), 0u);
  EXPECT_EQ(length, 4096u);
  length = uint32_t(back.size());
  ASSERT_EQ(SvcExtReadFile(file, &offset, &length, back.data()), 0u);
  EXPECT_EQ(length, 4096u);
  EXPECT_EQ(back, data);
  SvcExtCloseFile(file);
  struct stat st;
  ASSERT_EQ(stat((machine_.c() + "/f.txt").c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), (uint64_t(5) << 30) + 4096);
  // st_blocks counts units of 512 bytes. Less than 1 MiB may be allocated for a file of 5 GiB and
  // 4096 bytes, so the gap must be a hole and not written zeros.
  EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(1) << 20);

  // The low half comes first in the structure: 0x01234567 shifted up by 32 bits plus 0x89ABCDEF
  // gives 0x0123456789ABCDEF.
  _tagQword qword = {0x89ABCDEF, 0x01234567};
  EXPECT_EQ(SvcExtGetOffsetFromQword(&offset, qword), 0u);
  EXPECT_EQ(offset, 0x0123456789ABCDEFull);
  _tagQword out = {0, 0};
  EXPECT_EQ(SvcExtGetQwordFromOffset(&out, &offset), 0u);
  EXPECT_EQ(out.low, 0x89ABCDEFu);
  EXPECT_EQ(out.high, 0x01234567u);
  EXPECT_EQ(SvcExtGetOffsetFromQword(nullptr, qword), 36u);
  EXPECT_EQ(SvcExtGetQwordFromOffset(&out, nullptr), 36u);
}

TEST_F(WinExtFileTest, DirectoriesAndExpansionUseTheMachineEnvironment) {
  machine_.WriteIni("[environment]\nTMP=C:\\Temp\n");
  char out[64] = "x";
  // Three bytes cannot hold the path, so the result is 0 and the buffer is emptied, not left with
  // its old "x".
  EXPECT_EQ(SvcExtGetTempPath(3, out), 0u);
  EXPECT_STREQ(out, "");
  // TMP has no closing backslash; the function adds it. The returned 8 counts that backslash but
  // not the NUL.
  EXPECT_EQ(SvcExtGetTempPath(sizeof out, out), 8u);
  EXPECT_STREQ(out, "C:\\Temp\\");
  EXPECT_EQ(SvcExtGetWindowsDirectory(sizeof out, out), 10u);
  EXPECT_STREQ(out, "C:\\Windows");
  EXPECT_EQ(SvcExtGetSystemDirectory(sizeof out, out), 19u);
  EXPECT_STREQ(out, "C:\\Windows\\system32");
  // The path has 19 characters and needs 20 bytes.
  EXPECT_EQ(SvcExtGetSystemDirectory(19, out), 0u) << "no room for the NUL";
  EXPECT_STREQ(out, "");

  struct Case {
    const char* text;
    uint32_t size;
    const char* expanded;
  } cases[] = {
      {"%windir%\\x %NOSUCH%", 64, "C:\\Windows\\x %NOSUCH%"},
      {"100% %TMP%", 64, "100% C:\\Temp"},
      {"%%", 64, "%%"},
      {"%windir%", 11, "C:\\Windows"},
      {"%windir%", 10, ""},  // does not fit with its NUL
  };
  // Unknown names stay as written. In "100% %TMP%" the first two percent signs enclose a blank,
  // which is no variable, so the second sign must still be able to open TMP. "C:\Windows" has 10
  // characters: size 11 is just enough, size 10 gives an empty text and 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char expanded[64] = "x";
    EXPECT_EQ(SvcExtExpandEnvironmentStrings(c.text, expanded, c.size), std::strlen(c.expanded));
    EXPECT_STREQ(expanded, c.expanded);
  }
}

// A PE32+ image with one resource section holding a version resource.
std::vector<uint8_t> SmallPe(uint32_t fileVersionMs) {
  // 0x200 bytes of headers, then 0x58 bytes of resource tree (three directories of 0x18 and a data
  // entry of 0x10), then the version block of 92 bytes: 692 bytes in all.
  std::vector<uint8_t> image(0x200 + 0x58 + 92, 0);
  auto u16 = [&](size_t at, uint32_t v) {
    image[at] = uint8_t(v);
    image[at + 1] = uint8_t(v >> 8);
  };
  auto u32 = [&](size_t at, uint32_t v) {
    u16(at, v & 0xFFFF);
    u16(at + 2, v >> 16);
  };
  // The section's address in memory and its offset in the file are both 0x200, so one number
  // serves for either and the reader's address translation changes nothing.
  const uint32_t rsrc = 0x200, size = uint32_t(image.size()) - rsrc;
  image[0] = 'M', image[1] = 'Z';
  // The DOS header's field at 0x3C gives the place of the PE signature.
  u32(0x3C, 0x40);
  std::memcpy(&image[0x40], "PE\0\0", 4);
  u16(0x44, 0x8664);
  u16(0x46, 1);     // sections
  u16(0x54, 0xF0);  // optional header size
  // The signature takes 4 bytes and the file header 20, so the optional header starts at 0x40 + 24
  // = 0x58.
  const size_t optional = 0x58;
  // 0x20B marks PE32+, whose data directories start at 112. The resource directory is the third,
  // hence the 2 * 8 below.
  u16(optional, 0x20B);
  u32(optional + 108, 16);  // data directories
  u32(optional + 112 + 2 * 8, rsrc);
  u32(optional + 112 + 2 * 8 + 4, size);
  // The section table follows the optional header: 0x58 + 0xF0 = 0x148. Its one entry of 40 bytes
  // ends at 0x170, clear of the section data at 0x200.
  const size_t section = optional + 0xF0;
  std::memcpy(&image[section], ".rsrc", 5);
  u32(section + 8, size);
  u32(section + 12, rsrc);
  u32(section + 16, size);
  u32(section + 20, rsrc);
  // Type 16, name 1, language 0x409, then the data entry and the block.
  u16(rsrc + 14, 1);
  // A directory has a 16-byte header, whose last two bytes count the entries with numeric ids, and
  // then 8 bytes per entry. One entry makes 0x18 bytes, so the three levels start at 0, 0x18 and
  // 0x30.
  u32(rsrc + 16, 16);
  // The high bit says that the offset leads to another directory; the remaining bits count from
  // the start of the section.
  u32(rsrc + 20, 0x80000018);
  u16(rsrc + 0x18 + 14, 1);
  u32(rsrc + 0x18 + 16, 1);
  u32(rsrc + 0x18 + 20, 0x80000030);
  u16(rsrc + 0x30 + 14, 1);
  u32(rsrc + 0x30 + 16, 0x409);
  // Without the high bit the offset leads to a data entry, here at 0x48, right after the third
  // directory.
  u32(rsrc + 0x30 + 20, 0x48);
  // The data entry holds an image address and not a section offset, so the section start is added:
  // 0x200 + 0x58 = 0x258.
  u32(rsrc + 0x48, rsrc + 0x58);
  u32(rsrc + 0x48 + 4, 92);
  const size_t block = rsrc + 0x58;
  // The block's own length and then that of its value: 40 bytes up to the value plus 52 bytes of
  // fixed information make 92.
  u16(block, 92);
  u16(block + 2, 52);
  const char16_t key[] = u"VS_VERSION_INFO";
  // The key takes 32 bytes with its NUL and ends at 38. The value must be aligned to 4 bytes, so
  // it starts at 40.
  std::memcpy(&image[block + 6], key, sizeof key);
  u32(block + 40, 0xFEEF04BD);
  u32(block + 44, 0x10000);
  u32(block + 48, fileVersionMs);
  return image;
}

TEST_F(WinExtFileTest, VersionRecordsComeFromPeImagesOnly) {
  const std::vector<uint8_t> pe = SmallPe(0x00050002);
  // The stream is a temporary that closes at the end of the statement, so the image is completely
  // on disk before it is looked up.
  std::ofstream(machine_.c() + "/app.exe", std::ios::binary)
      .write(reinterpret_cast<const char*>(pe.data()), std::streamsize(pe.size()));
  machine_.MakeFile("C/readme.txt",
                    "not an image, though long enough to hold a header ....."
                    "....................................................");
  // Cut at 0x220, the file keeps its headers and the first directory, while the section header
  // still promises 180 bytes from 0x200.
  std::vector<uint8_t> truncated(pe.begin(), pe.begin() + 0x220);
  std::ofstream(machine_.c() + "/cut.exe", std::ios::binary)
      .write(reinterpret_cast<const char*>(truncated.data()), std::streamsize(truncated.size()));

  platform::FixedFileInfo info = {};
  // The name is given in capitals although the host file is app.exe, so the lookup must ignore
  // case.
  ASSERT_EQ(SvcExtGetFileInfo("C:\\APP.EXE", &info), 0u);
  EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(info.dwFileVersionMS, 0x00050002u);
  EXPECT_EQ(SvcExtGetFileInfo("C:\\readme.txt", &info), 1813u);
  EXPECT_EQ(SvcExtGetFileInfo("C:\\cut.exe", &info), 1813u) << "a block beyond the file";
  EXPECT_EQ(SvcExtGetFileInfo("C:\\none.exe", &info), 2u) << "the raw Windows error";
}

TEST_F(WinExtFileTest, LinksFinalPathsAndInformationByHandle) {
  machine_.MakeDir("C/d");
  machine_.MakeFile("C/d/f.txt", "12345");
  ASSERT_EQ(SvcExtCreateSymbolicLink("C:\\l", "C:\\d", 1), 0u);
  uint32_t attributes = 0;
  ASSERT_EQ(platform::Files()->GetAttributes("C:\\l", &attributes), 0u);
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY),
            uint32_t(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
  // On the host the link stores the host path of the target, not the Windows path that was passed
  // in.
  EXPECT_EQ(std::filesystem::read_symlink(machine_.c() + "/l").string(), machine_.c() + "/d");
  EXPECT_EQ(SvcExtCreateSymbolicLink("C:\\l", "C:\\d", 1), 122u) << "the link exists";

  HANDLE file = nullptr;
  // Opened in capitals; the final path below comes back with the names as they are stored.
  ASSERT_EQ(SvcExtOpenFile("C:\\D\\F.TXT", 0x00D, &file), 0u);
  char path[128];
  ASSERT_EQ(SvcExtGetFinalPathNameByHandle(file, path, sizeof path, platform::VOLUME_NAME_DOS), 0u);
  EXPECT_STREQ(path, "\\\\?\\C:\\d\\f.txt");
  std::string volume;
  ASSERT_TRUE(platform::VolumeGuidPath('C', &volume));
  ASSERT_EQ(SvcExtGetFinalPathNameByHandle(file, path, sizeof path, platform::VOLUME_NAME_GUID),
            0u);
  EXPECT_EQ(std::string(path), volume + "d\\f.txt");
  // The DOS form needs 14 characters and a NUL. With 10 bytes the call gives 123 and empties the
  // buffer that held the GUID form.
  EXPECT_EQ(SvcExtGetFinalPathNameByHandle(file, path, 10, 0), 123u);
  EXPECT_STREQ(path, "");

  platform::FILE_STANDARD_INFO standard = {};
  ASSERT_EQ(SvcExtGetFileInformationByHandleEx(file, platform::FileStandardInfo, &standard,
                                               sizeof standard),
            0u);
  EXPECT_EQ(standard.EndOfFile.QuadPart, 5);
  EXPECT_EQ(standard.Directory, 0);
  platform::FILE_BASIC_INFO basic = {};
  ASSERT_EQ(SvcExtGetFileInformationByHandleEx(file, platform::FileBasicInfo, &basic, sizeof basic),
            0u);
  // FILE_ATTRIBUTE_NORMAL stands alone, meaning that no other attribute is set.
  EXPECT_EQ(basic.FileAttributes, uint32_t(FILE_ATTRIBUTE_NORMAL));
  EXPECT_GT(basic.LastWriteTime.QuadPart, 0);
  uint8_t other[64];
  // An information class that is not served is refused, even with a buffer to spare.
  EXPECT_EQ(SvcExtGetFileInformationByHandleEx(file, 9, other, sizeof other), 122u);
  SvcExtCloseFile(file);
}

TEST_F(WinExtFileTest, WithoutTheEntryPointsTheFunctionsGive105) {
  // The table was filled in SetUp. It has to be released, and the listed entries withdrawn through
  // the ini file, before a new import can find them gone; TearDown then releases this second
  // import.
  PrvUnimportExtTable();
  machine_.WriteIni(
      "[libraries]\nkernel32.dll=CreateSymbolicLinkW,GetFinalPathNameByHandleW,"
      "GetFileInformationByHandleEx\n");
  PrvImportExtTable();
  machine_.MakeDir("C/d");
  EXPECT_EQ(SvcExtCreateSymbolicLink("C:\\l", "C:\\d", 1), 105u);
  // The refusal must come before anything is created.
  EXPECT_FALSE(std::filesystem::exists(machine_.c() + "/l"));
  char path[64] = "x";
  EXPECT_EQ(SvcExtGetFinalPathNameByHandle(nullptr, path, sizeof path, 0), 105u);
  EXPECT_EQ(SvcExtGetFileInformationByHandleEx(nullptr, 0, path, sizeof path), 105u);
}

TEST_F(WinExtFileTest, MovesNowAndAtBoot) {
  machine_.MakeFile("C/a.txt", "a");
  machine_.MakeFile("C/b.txt", "b");
  EXPECT_EQ(SvcExtMoveFile("C:\\a.txt", "C:\\b.txt"), 82u) << "the target exists";
  EXPECT_EQ(SvcExtMoveFile("C:\\a.txt", "C:\\c.txt"), 0u);
  EXPECT_TRUE(std::filesystem::exists(machine_.c() + "/c.txt"));
  // a.txt has already become c.txt, so a missing source gives the same 82 as an existing target.
  EXPECT_EQ(SvcExtMoveFile("C:\\a.txt", "C:\\d.txt"), 82u);
  EXPECT_EQ(SvcExtDeferredMoveFile("C:\\b.txt", "C:\\e.txt", 0), 0u);
  EXPECT_EQ(SvcExtDeferredMoveFile("C:\\b.txt", "C:\\f.txt", 1), 0u);
  EXPECT_EQ(SvcExtDeferredDeleteFile("C:\\b.txt"), 0u);
  // The strings are pairs of source and target in the order queued. A last argument of 1 puts "!"
  // before the target, and an empty target stands for a deletion.
  const std::vector<std::string> pending = {"\\??\\C:\\b.txt", "\\??\\C:\\e.txt",
                                            "\\??\\C:\\b.txt", "!\\??\\C:\\f.txt",
                                            "\\??\\C:\\b.txt", ""};
  EXPECT_EQ(PendingRenameStrings(), pending);
  // Removing a path that is not pending succeeds and leaves the list as it was.
  EXPECT_EQ(SvcExtRemoveDefferedDeletePath(0, "C:\\not\\pending.txt"), 0u);
  EXPECT_EQ(PendingRenameStrings(), pending);
}

}  // namespace
