// File descriptors from paths and from their XML element, and the order
// and matching of selection rules.
#include "sup++/filter/y_file_descriptor.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <memory>
#include <string>
#include <vector>

#include "sup++/filter/test/filter_machine.h"
#include "sup++/filter/y_file_selection.h"
#include "sup++/filter/y_path_filter.h"
#include "support/thrown.h"

namespace {

using TQ::YFileDescriptor;
using TQ::YFileSelection;
using TQ::YString;

// The machine is needed even for plain descriptors: the constructors look up on-disk case, volume
// and mount path in it.
class Descriptor : public FilterMachine {};

TEST_F(Descriptor, FromFullPathTakesOnDiskCaseVolumeAndMountPath) {
  // In this form the bool is the report flag, not recursion, which stays false. The text is split
  // at the last backslash, the folder takes its on-disk case, and the pattern "*.*" is stored as
  // "*".
  YFileDescriptor d("c:\\data\\*.*", true);
  EXPECT_EQ(std::string(d.GetPath()), "C:\\Data\\");
  EXPECT_EQ(std::string(d.GetFileSpec()), "*");
  EXPECT_FALSE(d.IsRecursive());
  EXPECT_TRUE(d.IsReport());
  EXPECT_EQ(std::string(d.GetMountPath()), "C:\\");
  EXPECT_EQ(std::string(d.GetVolumeGuid()), DriveGuidPath('C'));
  TQ::YVolume volume = d.GetVolume();
  EXPECT_TRUE(volume.IsInitialized());
  // FileName gives the last folder of the path, not the pattern; the conversion to YString below
  // joins path and pattern.
  EXPECT_EQ(std::string(d.FileName()), "Data");
  EXPECT_EQ(std::string(YString(d)), "C:\\Data\\*");
}

// A drive that can't be found is no error: the path is kept as given, and only the volume, GUID
// and mount path stay empty. Callers therefore have to ask IsInitialized before they rely on the
// volume.
TEST_F(Descriptor, MissingDriveGivesPathAndSpecOnly) {
  YFileDescriptor d("Q:\\x\\*.txt", false);
  EXPECT_EQ(std::string(d.GetPath()), "Q:\\x\\");
  EXPECT_EQ(std::string(d.GetFileSpec()), "*.txt");
  TQ::YVolume volume = d.GetVolume();
  EXPECT_FALSE(volume.IsInitialized());
  EXPECT_EQ(std::string(d.GetMountPath()), "");
  EXPECT_EQ(std::string(d.GetVolumeGuid()), "");
}

TEST_F(Descriptor, BelowAMountFolderTakesTheMountedVolume) {
  YFileDescriptor d("C:\\Mnt\\x\\", "*", true, false);
  EXPECT_EQ(std::string(d.GetPath()), "C:\\Mnt\\x\\");
  EXPECT_TRUE(d.IsRecursive());
  EXPECT_EQ(std::string(d.GetMountPath()), "C:\\Mnt\\");
  EXPECT_EQ(std::string(d.GetVolumeGuid()), MountedGuidPath());
}

// A default descriptor can be built, but asking for its name or its text throws, so code that may
// hold an empty one has to check first.
TEST_F(Descriptor, EmptyPathHasNoNameOrText) {
  YFileDescriptor d;
  EXPECT_EQ(Thrown([&] { d.FileName(); }).GetCcode(), 36u);
  EXPECT_EQ(Thrown([&] { (void)YString(d); }).GetCcode(), 36u);
}

// The rule is not recursive and still matches a file in Sub. CheckMatch compares only the leading
// directory and the pattern, both without case, so a caller that cares about depth has to look at
// IsRecursive itself.
TEST_F(Descriptor, CheckMatchIgnoresDepthButNotTheDirectory) {
  YFileDescriptor d("C:\\Data\\", "*.log", false, false);
  EXPECT_TRUE(d.CheckMatch("C:\\Data\\Sub\\a.log"));
  EXPECT_TRUE(d.CheckMatch("c:\\data\\A.LOG"));
  EXPECT_FALSE(d.CheckMatch("C:\\Other\\a.log"));
  EXPECT_FALSE(d.CheckMatch("C:\\Data\\a.txt"));
}

TEST_F(Descriptor, SavesSixAttributesInOrderAsLastChild) {
  YFileDescriptor d("C:\\Data\\", "*.doc", true, true);
  TiXmlElement parent("Rules");
  // An element already in the parent shows that saving appends: the descriptor is then found as
  // the last child, not the first.
  parent.InsertEndChild(TiXmlElement("First"));
  d.SaveToXmlNode(&parent);
  const TiXmlElement* saved = parent.LastChild()->ToElement();
  ASSERT_NE(saved, nullptr);
  EXPECT_STREQ(saved->Value(), "Descriptor");
  // Names and values are gathered in a vector, not a map, so that the comparison also fails when
  // the order of the attributes changes.
  std::vector<std::pair<std::string, std::string>> attributes;
  for (const TiXmlAttribute* a = saved->FirstAttribute(); a; a = a->Next())
    attributes.emplace_back(a->Name(), a->Value());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"path", "C:\\Data\\"}, {"fileSpec", "*.doc"},
      {"isRecursive", "1"},   {"volumeGuid", DriveGuidPath('C')},
      {"mountPath", "C:\\"},  {"report", "1"}};
  EXPECT_EQ(attributes, expected);
  YFileDescriptor loaded(saved);
  // Equality leaves out the report flag and the volume, so a loaded descriptor could equal d with
  // both of them wrong. They are checked separately below.
  EXPECT_TRUE(loaded == d);
  EXPECT_TRUE(loaded.IsReport());
  EXPECT_EQ(std::string(loaded.GetVolumeGuid()), DriveGuidPath('C'));
}

// One row of the load table. When error is not 0 the constructor has to throw that code, and the
// remaining fields are not looked at.
struct XmlCase {
  const char* xml;
  uint32_t error;  // 0: loads
  const char* path;
  bool recursive;
  const char* volumeGuid;  // "C": drive C's, "Mounted": the mounted volume's
  const char* mountPath;
};

// GUID paths are asked from the machine at run time, so the table names a volume by a short word
// that is replaced here. Other text, such as a literal GUID path or an empty string, comes back
// unchanged.
std::string Expand(const char* guid) {
  if (std::string(guid) == "C") return DriveGuidPath('C');
  if (std::string(guid) == "Mounted") return MountedGuidPath();
  return guid;
}

TEST_F(Descriptor, LoadsAttributesAsTheTableReadsThem) {
  // The rows show that isRecursive takes 0, 1 and true in either case, while "yes" or a missing
  // attribute gives 176, and a missing path gives 205. Forward slashes become backslashes, both in
  // the path and in a stored mountPath.
  const XmlCase cases[] = {
      // Without volumeGuid: rebuilt from the live system (case too).
      {"<D path='c:\\data\\' fileSpec='*' isRecursive='TRUE' report='0'/>", 0, "C:\\Data\\", true,
       "C", "C:\\"},
      {"<D path='C:/Data/' fileSpec='*' isRecursive='1' report='false'/>", 0, "C:\\Data\\", true,
       "C", "C:\\"},
      {"<D path='C:\\Mnt\\x\\' fileSpec='*' isRecursive='0' report='0'/>", 0, "C:\\Mnt\\x\\", false,
       "Mounted", "C:\\Mnt\\"},
      // All six: the stored values stand although Q: is absent.
      {"<D path='Q:/gone/' fileSpec='*' isRecursive='true' volumeGuid='\\\\?\\Volume{1}\\' "
       "mountPath='Q:/' report='1'/>",
       0, "Q:\\gone\\", true, "\\\\?\\Volume{1}\\", "Q:\\"},
      {"<D path='C:\\Data\\' fileSpec='*' isRecursive='yes' report='0'/>", 176, "", false, "", ""},
      {"<D path='C:\\Data\\' fileSpec='*' report='0'/>", 176, "", false, "", ""},
      {"<D fileSpec='*' isRecursive='0' report='0'/>", 205, "", false, "", ""},
  };
  for (const XmlCase& c : cases) {
    SCOPED_TRACE(c.xml);
    TiXmlDocument doc;
    doc.Parse(c.xml);
    ASSERT_NE(doc.RootElement(), nullptr);
    // The throw comes from the constructor, so there is no object whose fields could be checked
    // and the row ends here.
    if (c.error != 0) {
      EXPECT_EQ(Thrown([&] { YFileDescriptor d(doc.RootElement()); }).GetCcode(), c.error);
      continue;
    }
    YFileDescriptor d(doc.RootElement());
    EXPECT_EQ(std::string(d.GetPath()), c.path);
    EXPECT_EQ(d.IsRecursive(), c.recursive);
    EXPECT_EQ(std::string(d.GetVolumeGuid()), Expand(c.volumeGuid));
    EXPECT_EQ(std::string(d.GetMountPath()), c.mountPath);
  }
}

std::shared_ptr<YFileDescriptor> Rule(const char* dir, const char* spec, bool recursive,
                                      bool report = false) {
  return std::make_shared<YFileDescriptor>(dir, spec, recursive, report);
}

TEST_F(Descriptor, RulesCompareAndOrderByKindThenDescriptor) {
  struct Case {
    YFileSelection a, b;
    bool equal, aFirst, bFirst;
  };
  // Shared by several rows, so that in the row with data on both sides nothing but the kind can
  // make the difference.
  const auto data = Rule("C:\\Data\\", "*", false);
  const Case cases[] = {
      // Case, report, volume and mountPath do not count.
      {{Rule("C:\\Data\\", "*.DOC", false, true), false},
       {std::make_shared<YFileDescriptor>(YFileDescriptor("C:\\Data\\", "*.doc", false, false)),
        false},
       true,
       false,
       false},
      {{Rule("c:\\data\\", "*", false), false},
       {Rule("Q:\\Data\\", "*", false), false},
       false,
       true,
       false},
      // Includes by path, then fileSpec, then isRecursive.
      {{Rule("C:\\Data\\", "*", true), false},
       {Rule("C:\\Data\\Sub\\", "*", false), false},
       false,
       true,
       false},
      {{Rule("C:\\Data\\", "*.a", true), false},
       {Rule("C:\\Data\\", "*.b", false), false},
       false,
       true,
       false},
      {{data, false}, {Rule("C:\\Data\\", "*", true), false}, false, true, false},
      // An exclude first, with an equal or a different descriptor.
      {{data, true}, {data, false}, false, true, false},
      {{Rule("C:\\Data\\", "*.tmp", false), true}, {data, false}, false, true, false},
      {{Rule("C:\\Data\\Sub\\", "*", false), true}, {data, false}, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a.GetDescriptor()->GetPath()) + c.a.GetDescriptor()->GetFileSpec() +
                 " / " + c.b.GetDescriptor()->GetPath() + c.b.GetDescriptor()->GetFileSpec());
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
    // Both directions are asked, because for equal rules neither may come first, and for unequal
    // ones exactly one may. Sorting and sorted containers depend on this.
    EXPECT_EQ(c.a < c.b, c.aFirst);
    EXPECT_EQ(c.b < c.a, c.bFirst);
  }
}

TEST_F(Descriptor, FolderRulesSelectAsTheirOrderAndPatternsSay) {
  struct Case {
    // The bool beside a descriptor is the exclude flag that is handed to Add.
    std::vector<std::pair<std::shared_ptr<YFileDescriptor>, bool>> rules;
    const char* path;
    bool selected;
  };
  const Case cases[] = {
      // The exclude *.tmp is tried before the include "*".
      {{{Rule("C:\\Data\\", "*", false), false}, {Rule("C:\\Data\\", "*.tmp", false), true}},
       "C:\\Data\\x.tmp",
       false},
      {{{Rule("C:\\Data\\", "*", false), false}, {Rule("C:\\Data\\", "*.tmp", false), true}},
       "C:\\Data\\x.txt",
       true},
      // "*" crosses dots and patterns match without case.
      {{{Rule("C:\\Data\\", "*.doc", false), false}}, "C:\\Data\\a.b.DOC", true},
      // "[1]" is a set: the rule named after a[1].txt takes itself (the whole
      // text is compared first) and a1.txt.
      {{{std::make_shared<YFileDescriptor>("C:\\Data\\a[1].txt", false), false}},
       "C:\\Data\\a1.txt",
       true},
      {{{std::make_shared<YFileDescriptor>("C:\\Data\\a[1].txt", false), false}},
       "C:\\Data\\a[1].txt",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A new filter per row keeps earlier rules out. The include is added before the exclude in the
    // first two rows, yet x.tmp is refused, so the order of the Add calls does not decide; x.txt
    // misses the exclude and falls to "*".
    TQ::YPathFilter filter;
    for (const auto& rule : c.rules) EXPECT_TRUE(filter.Add(rule.first, rule.second, {}));
    EXPECT_EQ(filter.IsPathSelected(c.path), c.selected);
  }
}

}  // namespace
