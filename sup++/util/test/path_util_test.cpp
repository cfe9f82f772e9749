// Path functions on Windows-form paths: separators, joining, the last
// component, splitting drive, volume, device and UNC paths, containment,
// and path-map directories with macros.
#include "sup++/util/path_util.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "sup++/test/support/thrown.h"
#include "sup/config/path_map.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"

namespace {

using TQ::YString;
namespace U = TQ::YUtil;

const YString kSep("\\");

std::vector<std::string> Texts(const std::list<YString>& list) {
  return std::vector<std::string>(list.begin(), list.end());
}

struct TextCase {
  const char* in;
  const char* out;
};

TEST(PathUtil, SeparatorsAtTheEnds) {
  const TextCase removeSep[] = {{"C:\\dir\\\\\\\\", "C:\\dir"},
                                {"C:\\dir", "C:\\dir"},
                                {"", ""},
                                {"\\", ""},
                                {"C:\\dir\xC3\xA9", "C:\\dir\xC3\xA9"}};
  for (const TextCase& c : removeSep) EXPECT_EQ(U::RemovePathSep(c.in, kSep), c.out) << c.in;

  const TextCase trailingSlash[] = {
      {"a\\/", "a\\"}, {"a//", "a"}, {"a\\\\", "a"}, {"a", "a"}, {"", ""}};
  for (const TextCase& c : trailingSlash) EXPECT_EQ(U::RemoveTrailingSlash(c.in), c.out) << c.in;

  const TextCase appendSep[] = {{"", "\\"}, {"C:\\", "C:\\"}, {"C:\\a", "C:\\a\\"}};
  for (const TextCase& c : appendSep) EXPECT_EQ(U::AppendPathSep(c.in, kSep), c.out) << c.in;

  const TextCase prependSep[] = {{"\\x", "\\x"}, {"x", "\\x"}, {"", "\\"}};
  for (const TextCase& c : prependSep) EXPECT_EQ(U::PrependPathSep(c.in, kSep), c.out) << c.in;

  EXPECT_EQ(U::RemoveLeadingPathSep("\\\\\\x\\", kSep), "x\\");
  // Only the separator's first byte is tested; the whole text is added.
  EXPECT_EQ(U::AppendPathSep("a", "\\|"), "a\\|");
  EXPECT_EQ(U::AppendPathSep("a\\", "\\|"), "a\\");
}

TEST(PathUtil, JoiningAndTheLastComponent) {
  EXPECT_EQ(U::AppendPaths("C:\\a\\", "\\b", kSep), "C:\\a\\b");
  EXPECT_EQ(U::AppendPaths("C:\\a", "", kSep), "C:\\a\\");
  EXPECT_EQ(U::AppendPaths("C:\\a\\\\", "\\\\b\\", kSep), "C:\\a\\b\\");
  EXPECT_EQ(U::AppendPaths("C:/a", "b", "/"), "C:/a/b");

  const TextCase file[] = {
      {"C:\\a\\b.txt", "b.txt"}, {"b.txt", "b.txt"}, {"C:\\a\\", ""}, {"", ""}};
  for (const TextCase& c : file) EXPECT_EQ(U::GetFileFromPath(c.in, kSep), c.out) << c.in;

  const TextCase removeFile[] = {
      {"C:\\dir\\file.txt", "C:\\dir\\"},
      {"C:\\a\\", "C:\\a\\"},
      {"C:\\dir\\sub\\.", "C:\\dir\\"},
      {"file.txt", ""},
      {"", ""},
  };
  for (const TextCase& c : removeFile) EXPECT_EQ(U::RemoveFileFromPath(c.in, kSep), c.out) << c.in;
}

struct SplitCase {
  const char* path;
  std::vector<std::string> parts;
};

class PathSplit : public LibrarySuite {};

TEST_F(PathSplit, AbsolutePathsStartWithTheirVolume) {
  const SplitCase cases[] = {
      {"C:\\a\\b\\c.txt", {"\\\\?\\C:", "a", "b", "c.txt"}},
      {"C:\\", {"\\\\?\\C:"}},
      {"C:", {"\\\\?\\C:"}},
      {"C:\\\\", {"\\\\?\\C:"}},
      {"c:\\a\\\\\\b\\\\", {"\\\\?\\c:", "a", "b"}},
      {"C:\\a/b", {"\\\\?\\C:", "a/b"}},
      {"\\\\?\\C:\\x", {"\\\\?\\C:", "x"}},
      {"\\\\?\\Volume{1234-ab}\\dir\\f", {"\\\\?\\Volume{1234-ab}", "dir", "f"}},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume12\\f",
       {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume12", "f"}},
  };
  for (const SplitCase& c : cases)
    EXPECT_EQ(Texts(U::SplitAbsolutePath(c.path)), c.parts) << c.path;
}

TEST_F(PathSplit, PathsWithoutAVolumeSplitRelatively) {
  const SplitCase cases[] = {
      {"a\\b\\c", {"a", "b", "c"}},
      {"\\\\server\\share\\x", {"server", "share", "x"}},
      {"\\a\\\\b\\", {"a", "b"}},
      {"", {}},
  };
  for (const SplitCase& c : cases) {
    TraceCapture trace;
    EXPECT_EQ(Texts(U::SplitPath(c.path)), c.parts) << c.path;
    if (c.path[0]) {
      EXPECT_TRUE(trace.Contains(std::string("Unrecognized volume path '") + c.path + "'"))
          << c.path;
    }
  }
  const TQ::YError error = Thrown([] { U::SplitAbsolutePath("\\\\server\\share\\x"); });
  EXPECT_EQ(error.GetCcode(), uint32_t{SVC_UNRECOGNISED_VOLUME});
  EXPECT_EQ(U::SplitAbsolutePath("D:\\x").front(), "\\\\?\\D:");
}

TEST_F(PathSplit, ContainmentComparesWholeComponents) {
  const struct {
    const char* path;
    const char* within;
    bool result;
  } cases[] = {
      {"C:\\a\\b", "c:/A", true}, {"C:\\ab", "C:\\a", false},   {"C:\\a", "C:\\a\\b", false},
      {"C:\\a", "C:\\a\\", true}, {"C:\\a", "", true},          {"", "", true},
      {"C:\\\\a", "C:\\a", true}, {"C:\\b\\a", "C:\\a", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(U::IsPathWithinPath(c.path, c.within), c.result) << c.path << " in " << c.within;
}

TEST_F(PathSplit, PathNamesResolveThroughThePathMap) {
  U::SetPathMap(40, "D:\\data");
  EXPECT_EQ(U::GetPathMap(40), "D:\\data");
  EXPECT_EQ(U::GetPathName(40, "f.txt"), "D:\\data\\f.txt");
  EXPECT_EQ(U::GetPathName(40, "\\f.txt"), "D:\\data\\\\f.txt") << "a leading separator stays";
  EXPECT_EQ(U::GetPathName(0, "$PATHROOT$\\x"), U::GetPathMap(PATHROOT) + "\\x");
  EXPECT_EQ(U::GetPathName(40, "$PATHROOT$"), "D:\\data\\" + U::GetPathMap(PATHROOT));
  U::SetPathMap(40, "D:\\data\\");
  EXPECT_EQ(U::GetPathName(40, "f"), "D:\\data\\f");
  U::SetPathMap(40, YString());

  EXPECT_EQ(Thrown([] { U::GetPathMap(64); }).GetCcode(), uint32_t{SVC_BAD_ARGUMENT});
  EXPECT_EQ(Thrown([] { U::SetPathMap(0, "C:\\x"); }).GetCcode(), uint32_t{SVC_BAD_ARGUMENT});
}

TEST_F(PathSplit, DotDotDotShortensTheMiddle) {
  const YString path("C:\\first\\second\\third\\fourth\\file.txt");
  const YString shown = U::DotDotDot(24, path);
  EXPECT_LE(shown.GetLength(), 24u) << shown;
  EXPECT_NE(shown.find("..."), std::string::npos) << shown;
  EXPECT_EQ(U::DotDotDot(200, path), path);
}

}  // namespace
