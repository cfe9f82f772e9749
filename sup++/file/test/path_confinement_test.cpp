// The confinement of a peer's paths: every spelling of a volume, the
// components Windows and the host would read differently, the host root,
// and the roots' prefixes; then the same against a machine's volume table.
#include "sup++/file/path_confinement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/test/support/temp_machine.h"
#include "platform/win_path.h"

namespace {

using TQ::YPathConfinement;

// C: and D: with one GUID and number each; Z: the host root; V: missing.
std::string Identity(const std::string& volume) {
  // Knows only the normal spellings, a capital drive letter and a lower-case GUID, so rows such as
  // "d:" or "Volume{DDDD}" pass only if ParseVolume has folded them first.
  if (volume == "C:" || volume == "Volume{cccc}" || volume == "HarddiskVolume1") return "c";
  if (volume == "D:" || volume == "Volume{dddd}" || volume == "HarddiskVolume2") return "d";
  if (volume == "Z:" || volume == "Volume{zzzz}") return YPathConfinement::kHostRoot;
  // Empty makes the confinement fall back to the spelling itself, so V: gets the identity "?V:".
  return "";
}

struct Row {
  const char* path;
  bool passes;
};

// All rows share one confinement, so later rows also run on the identities cached by earlier ones.
// A failed row does not stop the others.
void ExpectRows(YPathConfinement& confinement, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const char* why = confinement.Check(row.path);
    // The text is null when the path passes, and a null char pointer must not be streamed, hence
    // the replacement.
    EXPECT_EQ(why == nullptr, row.passes) << row.path << ": " << (why ? why : "passes");
  }
}

TEST(PathConfinementTest, BelowAFolderRootOnlyItsOwnTreePasses) {
  YPathConfinement confinement(Identity);
  confinement.AddRoot("D:\\r");
  // "harddiskvolume02" is read as number 2 and so becomes volume "d" like D:. "D:" has no
  // components, so it matches 0 of the root's 1 and fails; "rx" differs from "r" in length. "...x"
  // passes because it ends in neither dot nor blank, while "..." ends in a dot.
  ExpectRows(confinement, {
                              {"D:\\r", true},
                              {"D:\\r\\f", true},
                              {"d:\\R\\sub\\F", true},
                              {"D:\\r\\\\f", true},
                              {"\\\\?\\D:\\r\\f", true},
                              {"\\\\?\\d:\\r\\f", true},
                              {"\\\\?\\Volume{DDDD}\\r\\f", true},
                              {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\r\\f", true},
                              {"\\\\?\\globalroot\\device\\harddiskvolume02\\r\\f", true},
                              {"D:\\r\\f.txt", true},
                              {"D:\\r\\.hidden", true},
                              {"D:\\r\\...x", true},
                              // Another folder, volume or spelling of nothing.
                              {"D:\\", false},
                              {"D:", false},
                              {"D:\\rx\\f", false},
                              {"D:\\r.\\f", false},
                              {"D:\\r \\f", false},
                              {"C:\\r\\f", false},
                              {"C:\\outside\\f", false},
                              {"\\\\?\\Volume{cccc}\\r\\f", false},
                              {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\r\\f", false},
                              {"V:\\r\\f", false},
                              // Climbing, and names the host splits or reads
                              // otherwise.
                              {"D:\\r\\..\\f", false},
                              {"D:\\r\\.\\f", false},
                              {"D:\\r\\sub\\..\\..\\f", false},
                              {"D:\\r\\q/../../f", false},
                              {"D:/r/f", false},
                              {"D:\\r\\.. \\f", false},
                              {"D:\\r\\...\\f", false},
                              {"D:\\r\\f.", false},
                              {"D:\\r\\f ", false},
                              {"D:\\r\\CON", false},
                              {"D:\\r\\nul.txt", false},
                              {"D:\\r\\Com1 .log", false},
                              {"D:\\r\\lpt9", false},
                              {"D:\\r\\COM10", true},
                              {"D:\\r\\console", true},
                              // Forms that name no volume.
                              {"", false},
                              {"r\\f", false},
                              {"\\r\\f", false},
                              {"D:r\\f", false},
                              {"\\\\server\\share\\r\\f", false},
                              {"\\\\?\\UNC\\server\\share\\f", false},
                              {"\\\\.\\D:\\r\\f", false},
                              {"\\\\?\\Volume{dddd\\r\\f", false},
                              {"\\\\?\\Volume{dddd}r\\f", false},
                              {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume\\r\\f", false},
                              {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2x\\r\\f", false},
                              {"\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition1\\f", false},
                          });
}

TEST(PathConfinementTest, WithoutRootsEveryVolumeButTheHostRootPasses) {
  YPathConfinement confinement(Identity);
  // Only the volume and component rules are at work here. V: passes because "?V:" is not the host
  // root's marker; the Z: rows differ in letter case and prefix yet all end at that marker.
  ExpectRows(confinement, {
                              {"C:\\data\\f", true},
                              {"C:", true},
                              {"\\\\?\\Volume{cccc}\\data\\f", true},
                              {"D:\\f", true},
                              // A missing volume is the open's to report.
                              {"V:\\x\\f", true},
                              {"Z:\\tmp\\f", false},
                              {"z:\\tmp\\f", false},
                              {"\\\\?\\Z:\\tmp\\f", false},
                              {"\\\\?\\z:\\tmp\\f", false},
                              {"\\\\?\\Volume{ZZZZ}\\tmp\\f", false},
                              {"C:\\data\\..\\f", false},
                              {"C:\\data\\q/../../f", false},
                          });
}

TEST(PathConfinementTest, SeveralRootsAnyOneHolds) {
  YPathConfinement confinement(Identity);
  // The trailing backslash adds no component, so this root is just "a" on volume "c".
  confinement.AddRoot("C:\\a\\");
  // This root is given by GUID and its rows use D:, so they match through the shared identity "d"
  // and not through the text.
  confinement.AddRoot("\\\\?\\Volume{dddd}\\b\\c");
  ExpectRows(confinement, {
                              {"C:\\a\\f", true},
                              {"D:\\b\\c\\f", true},
                              {"D:\\b\\f", false},
                              {"C:\\b\\c\\f", false},
                          });
}

TEST(PathConfinementTest, ARootMayLetTheFoldersOnTheWayToItPass) {
  YPathConfinement confinement(Identity);
  confinement.AddRoot("C:\\data\\dfs1", true);
  confinement.AddRoot("D:\\r");
  // For "C:\data" against the root "data\dfs1", n reaches 1, the path's whole length, so it passes
  // as a folder and fails as a file. "data\other" also stops at n = 1 but has two components.
  // "C:\" gives n = 0, which the n > 0 test refuses.
  const struct {
    const char* path;
    bool folder;
    bool passes;
  } rows[] = {
      {"C:\\data", true, true},
      {"c:\\DATA\\", true, true},
      {"C:\\data\\dfs1\\f", false, true},
      // As a file, or beside the way, or above a root without the choice.
      {"C:\\data", false, false},
      {"C:\\data\\other", true, false},
      {"C:\\data\\dfs1x", true, false},
      {"D:\\", true, false},
      {"C:\\", true, false},
      {"C:\\data\\..", true, false},
  };
  for (const auto& row : rows) {
    const char* why = confinement.Check(row.path, row.folder);
    EXPECT_EQ(why == nullptr, row.passes) << row.path << (row.folder ? " (folder)" : "");
  }
}

TEST(PathConfinementTest, ARootThatIsNoPlaceLetsNothingPass) {
  // One root for each way to fail: a ".." component, a relative path, the host root, a "/" and a
  // network path.
  for (const char* root : {"D:\\r\\..\\..", "r", "Z:\\tmp", "D:/r", "\\\\host\\share"}) {
    SCOPED_TRACE(root);
    YPathConfinement confinement(Identity);
    confinement.AddRoot(root);
    // The C: row matters most: with no root at all it would pass, so its failure shows that a bad
    // root is not taken for a missing one.
    ExpectRows(confinement, {{"D:\\r\\f", false}, {"C:\\f", false}});
  }
}

TEST(PathConfinementTest, PlainNamesAreSingleComponents) {
  // A colon is not refused, which lets the stream name through. The last row gives its length,
  // because without it the string would end at the NUL and be the plain name "a".
  const std::vector<std::pair<std::string, bool>> rows = {
      {"PROGRA~1", true},
      {":notes:$DATA", true},
      {"a.b", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a\\b", false},
      {"a/b", false},
      {"x.", false},
      {"aux", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [name, plain] : rows)
    EXPECT_EQ(YPathConfinement::IsPlainName(name), plain) << name;
  EXPECT_EQ(YPathConfinement::CheckComponents("a\\b\\c"), nullptr);
  // A ".." fails here even though "a\..\c" would stay inside the starting folder: the text is
  // judged component by component and not resolved.
  EXPECT_NE(YPathConfinement::CheckComponents("a\\..\\c"), nullptr);
  EXPECT_NE(YPathConfinement::CheckComponents("a/c"), nullptr);
}

// The machine's volume table gives the identities: one volume under all
// its names, and Z: the host root until machine.ini lists a volume there.
TEST(PathConfinementTest, TheMachineNamesEachVolumeOnce) {
  TempMachine machine;
  machine.MakeDir("D");
  machine.WriteIni("[drives]\nC=C\nD=D\n");
  std::string guidPath;
  uint32_t number = 0;
  // The names come from the platform itself, so the checks below do not depend on particular GUIDs
  // or numbers. They are asserted because the paths are built from them.
  ASSERT_TRUE(platform::VolumeGuidPath('D', &guidPath));
  ASSERT_TRUE(platform::VolumeNumber('D', &number));
  std::string hostGuid;
  // Asked for while the ini lists no Z:, so this is the GUID of the host root.
  ASSERT_TRUE(platform::VolumeGuidPath('Z', &hostGuid));
  {
    YPathConfinement confinement;
    confinement.AddRoot("D:\\r");
    const std::string device = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume" + std::to_string(number);
    std::string upper = guidPath;
    // The GUID path ends in a backslash, so "R\f" can follow directly. Upper case changes the word
    // Volume and the GUID's letters, and ParseVolume has to bring both back to the spelling that
    // the table finds.
    for (char& c : upper) c = char(toupper(c));
    EXPECT_EQ(confinement.Check(guidPath + "r\\f"), nullptr);
    EXPECT_EQ(confinement.Check(upper + "R\\f"), nullptr);
    EXPECT_EQ(confinement.Check(device + "\\r\\f"), nullptr);
    EXPECT_NE(confinement.Check("C:\\r\\f"), nullptr);
  }
  {
    YPathConfinement confinement;
    EXPECT_EQ(confinement.Check("C:\\f"), nullptr);
    EXPECT_NE(confinement.Check("Z:\\tmp\\f"), nullptr);
    // The host root is refused under its GUID too, since MachineIdentity compares GUIDs and not
    // the letter.
    EXPECT_NE(confinement.Check(hostGuid + "tmp\\f"), nullptr);
  }
  machine.MakeDir("Zed");
  machine.WriteIni("[drives]\nC=C\nZ=Zed\n");
  // A new object, because identities are cached for each object. With Z: listed, MachineIdentity
  // returns the volume's GUID instead of the marker, and the same path that failed above passes.
  YPathConfinement listed;
  EXPECT_EQ(listed.Check("Z:\\tmp\\f"), nullptr) << "a listed Z: is an ordinary volume";
}

}  // namespace
