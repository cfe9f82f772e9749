// Path forms: file-system paths from Windows and Unix texts and from file
// metadata headers, the kts form and the migration of older components.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dtb++/client/y_ent_path.h"
#include "ods++/server/vam/header/piece/piece_format.h"
#include "sup++/test/support/thrown.h"
#include "sup/test/support/staged_catalogue.h"

namespace {

struct Expected {
  uint32_t classId;
  const char* name;
};

// Zero-initialised, so nameType stays 0 and the name is terminated. strcpy checks no length: the
// name must fit the component's name field.
_tagDTBCOMP Component(uint32_t classId, const char* name, uint16_t subClassId = 0) {
  _tagDTBCOMP component{};
  component.classId = classId;
  component.subClassId = subClassId;
  strcpy(component.name, name);
  return component;
}

void ExpectComponents(const DTB::YEntPath& path, const std::vector<Expected>& expected) {
  // A fatal assertion leaves only this helper, not the calling test. It is needed here so that the
  // loop does not index past the end of the path when the counts differ.
  ASSERT_EQ(path.GetComponentCount(), expected.size());
  for (uint32_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(path.GetComponent(i).classId, expected[i].classId);
    EXPECT_EQ(std::string(path.GetComponent(i).name), expected[i].name);
  }
}

// A Windows-layout metadata header holding one path.
TQ::YHeapPtr<unsigned char> WindowsHeader(const char* path, uint32_t attributes) {
  // The fixed part takes 136 bytes: signature at 0, total length at 16, attributes at 28, path
  // count at 132. The path text begins right after it.
  std::vector<uint8_t> bytes(136, 0);
  const uint32_t signature = VAM_FILE_METADATA_SIGNATURE_WINDOWS, count = 1;
  memcpy(&bytes[0], &signature, 4);
  memcpy(&bytes[28], &attributes, 4);
  memcpy(&bytes[132], &count, 4);
  // Widens each character to two little-endian bytes by adding a zero byte, which is right only
  // for ASCII paths.
  for (const char* c = path; *c; ++c) bytes.insert(bytes.end(), {uint8_t(*c), 0});
  bytes.insert(bytes.end(), 4, 0);
  bytes.insert(bytes.end(), {'\n', 0, '\n', 0});
  // Taken after everything is appended, so the stored length covers the whole header. For
  // "C:\data\a.txt", 13 characters, that is 136 + 26 + 4 + 4 = 170 bytes.
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  memcpy(&bytes[16], &length, 4);
  return TQ::YHeapPtr<unsigned char>(bytes.data(), length, "test header");
}

class YEntPathFormsTest : public SupCatalogueSuite {};

TEST_F(YEntPathFormsTest, WindowsPathsGetAVolumeFoldersAndAFile) {
  // Attribute bit 0x10 makes the last part a folder (1538); without it the leaf is a file (1539).
  // A bare volume stays 1538 even with 0x20. Empty parts from doubled or trailing backslashes are
  // dropped, so "C:\data\\sub\" gives three components.
  struct Case {
    const char* path;
    uint32_t attributes;
    std::vector<Expected> expected;
  } cases[] = {
      {"C:\\data\\a.txt", 0x20, {{1538, "C:"}, {1538, "data"}, {1539, "a.txt"}}},
      {"C:\\data\\a.txt", 0x10, {{1538, "C:"}, {1538, "data"}, {1538, "a.txt"}}},
      {"C:\\", 0x20, {{1538, "C:"}}},
      {"C:\\data\\\\sub\\", 0, {{1538, "C:"}, {1538, "data"}, {1539, "sub"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DTB::YEntPath path;
    path.AddWindowsPathComponents(c.path, c.attributes);
    ExpectComponents(path, c.expected);
    // The volume keeps name type 0, whereas the part after it gets 5, so the two differ even where
    // both have class 1538.
    EXPECT_EQ(path.GetComponent(0).nameType, 0u);
    EXPECT_EQ(path.GetComponent(0).subClassId, 0u);
    if (path.GetComponentCount() > 1) EXPECT_EQ(path.GetComponent(1).nameType, 5u);
  }
  DTB::YEntPath path;
  path.AddWindowsPathComponents("C:\\data\\a.txt", 0x20);
  EXPECT_EQ(std::string(path.GetOsFilesystemPath()), "C:\\data\\a.txt");
  EXPECT_EQ(
      std::string(DTB::YEntPath::GetOsFilesystemPath(static_cast<const _tagDTBPATH_HDR*>(path))),
      "C:\\data\\a.txt");
}

TEST_F(YEntPathFormsTest, AFailedWindowsSplitKeepsWhatWasThere) {
  DTB::YEntPath path(Component(1027, "host"));
  // A text without a volume is refused with 205, and the host component added earlier must survive
  // as the only one.
  EXPECT_EQ(Thrown([&] { path.AddWindowsPathComponents("data\\a.txt", 0); }).GetOriginalCcode(),
            205u);
  ExpectComponents(path, {{1027, "host"}});
}

TEST_F(YEntPathFormsTest, UnixPathsSplitOnlyOnSlash) {
  DTB::YEntPath path(Component(1027, "host"));
  // The parts are appended to what the path already holds, and the leading slash yields no empty
  // component.
  path.AddUnixPathComponents("/home/u/f", 0);
  ExpectComponents(path, {{1027, "host"}, {1538, "home"}, {1538, "u"}, {1539, "f"}});
  // The file-system text starts at the first folder component, which leaves out the host, and is
  // joined with backslashes even though the parts came from a Unix path.
  EXPECT_EQ(std::string(path.GetOsFilesystemPath()), "home\\u\\f");
  // With no component of class 1538 to start from, the text covers the whole path, host included.
  DTB::YEntPath folderless(Component(1027, "host"));
  folderless.AddComponent(Component(1814, "container"));
  EXPECT_EQ(std::string(folderless.GetOsFilesystemPath()), "host\\container");

  DTB::YEntPath other;
  // A backslash is an ordinary character in a Unix name, so "a\b" stays one component. Attribute
  // 0x10 turns the leaf into a folder here as well.
  other.AddUnixPathComponents("/a\\b/c", 0x10);
  ExpectComponents(other, {{1538, "a\\b"}, {1538, "c"}});
}

TEST_F(YEntPathFormsTest, KtsPathStartsAtTheHost) {
  DTB::YEntPath path;
  for (const _tagDTBCOMP& c :
       {Component(1, "root"), Component(2, "network"), Component(1027, "HOST", 9),
        Component(1814, "container"), Component(1539, "file")})
    path.AddComponent(c);
  // Everything before the host is dropped and the host's name is replaced, so five components
  // become three. The host's subclass 9 is kept, as are the components after it.
  path.ConvertToKtsPath();
  ExpectComponents(path, {{1027, "%databaseMachine%"}, {1814, "container"}, {1539, "file"}});
  EXPECT_EQ(path.GetComponent(0).subClassId, 9u);
  EXPECT_EQ(std::string(TQ::YString(path)), "%databaseMachine%\\container\\file");

  // Already in kts form (parsed from text): only the class changes.
  DTB::YEntPath parsed(TQ::YString("%DATABASEMACHINE%\\container"));
  // Components parsed from text have class 0. The first is recognised by its name regardless of
  // case and gets class 1027; its spelling stays, and the second component keeps class 0.
  parsed.ConvertToKtsPath();
  ExpectComponents(parsed, {{1027, "%DATABASEMACHINE%"}, {0, "container"}});
}

TEST_F(YEntPathFormsTest, KtsConversionFailuresLeaveThePath) {
  DTB::YEntPath unset;
  TQ::YError error = Thrown([&] { unset.ConvertToKtsPath(); });
  EXPECT_EQ(error.GetOriginalCcode(), 36u);
  EXPECT_EQ(error.GetMessageMask(), uint32_t{CRITICAL});

  // A path that is set but holds no component of class 1027 has no starting point for the
  // conversion.
  DTB::YEntPath hostless(Component(1, "root"));
  hostless.AddComponent(Component(1538, "C:"));
  error = Thrown([&] { hostless.ConvertToKtsPath(); });
  EXPECT_EQ(error.GetOriginalCcode(), 36u);
  // An unset path fails with 36 too, so the summary text is what tells the two failures apart.
  EXPECT_NE(std::string(error.GetSummary()).find("No maching path found"), std::string::npos);
  ExpectComponents(hostless, {{1, "root"}, {1538, "C:"}});
}

TEST_F(YEntPathFormsTest, MigrationRewritesOnlyTheOlderObjectForms) {
  DTB::YEntPath path(Component(1027, "host"));
  // Class 1815 is rewritten for subclasses 25 and 24 but not for 23. The untouched component sits
  // between two rewritten ones, whose longer new name moves it within the record, so damage from
  // the move would show.
  path.AddComponent(Component(1815, "old", 25));
  path.AddComponent(Component(1815, "kept", 23));
  path.AddComponent(Component(1815, "older", 24));
  path.MigratePathVersion();
  ExpectComponents(
      path,
      {{1027, "host"}, {1814, "Microsoft Exchange"}, {1815, "kept"}, {1814, "Microsoft Exchange"}});
  EXPECT_EQ(path.GetComponent(1).subClassId, 7u);
  EXPECT_EQ(path.GetComponent(2).subClassId, 23u);
  EXPECT_EQ(path.GetComponent(3).subClassId, 7u);

  // Unlike the kts conversion, migrating an unset path is a silent no-op.
  DTB::YEntPath unset;
  unset.MigratePathVersion();
  EXPECT_EQ(unset.GetComponentCount(), 0u);
}

TEST_F(YEntPathFormsTest, MetadataHeadersGiveTheirFirstPath) {
  DTB::YEntPath path;
  // The attributes come from the header itself: 0x20 there makes the leaf a file, as it does when
  // passed directly.
  path.AddVamMetadataPathComponents(WindowsHeader("C:\\data\\a.txt", 0x20));
  ExpectComponents(path, {{1538, "C:"}, {1538, "data"}, {1539, "a.txt"}});

  TQ::YHeapPtr<unsigned char> other = WindowsHeader("C:\\x", 0);
  *other.RawOffset<uint32_t>(0) = 0x12345678;
  // An unknown signature has its own code, 3136, apart from the 36 given for a buffer that is too
  // short.
  EXPECT_EQ(Thrown([&] { path.AddVamMetadataPathComponents(other); }).GetOriginalCcode(), 3136u);
  // The length field occupies bytes 16 to 19, so a buffer of 19 bytes ends one byte before the
  // field is complete.
  TQ::YHeapPtr<unsigned char> short_(19, "test header");
  EXPECT_EQ(Thrown([&] { path.AddVamMetadataPathComponents(short_); }).GetOriginalCcode(), 36u);
  // Both failed calls worked on the path filled above; its three components show that neither
  // added anything.
  EXPECT_EQ(path.GetComponentCount(), 3u);
}

}  // namespace
