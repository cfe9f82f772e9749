/*
 * Runs small install scripts against a simulated machine and checks the error code, the files left
 * behind and the setup log. The fixture lays out a media folder as the source, C:\T as the target
 * and C:\Outside as a place that rules must not touch. Tests write a script, run it through an
 * installer and compare the result; code 36 stands for a refused path and 7000 for a rule that
 * does not parse.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "ins/installer.h"
#include "ins/test/support/install_machine.h"

namespace {

namespace fs = std::filesystem;
using install_machine::Host;
using install_machine::InOrder;
using install_machine::InstallSuite;
using install_machine::Read;
using install_machine::SetupLog;
using install_machine::Write;

class FileRules : public InstallSuite {
 protected:
  void SetUp() override {
    // The base prepares the machine first; the media folder is then rebuilt from nothing, so that
    // files other tests put there, such as sized.bin, do not linger.
    InstallSuite::SetUp();
    std::error_code ignored;
    fs::remove_all(Host("E:\\media\\S"), ignored);
    Write(Host("E:\\media\\S\\a.dll"), "a");
    Write(Host("E:\\media\\S\\c.dll"), "c");
    Write(Host("E:\\media\\S\\x.txt"), "x");
    Write(Host("E:\\media\\S\\sub\\d.dll"), "d");
    // Has the same name as a media file but other contents, so a copy taken from the wrong folder
    // or an overwrite would show.
    Write(Host("C:\\Outside\\a.dll"), "outside");
  }

  // The files below C:\T, relative, "/" separated.
  static std::set<std::string> TargetFiles() {
    std::set<std::string> files;
    // The iterator throws if C:\T does not exist, so the folder must be there even after a run
    // that copied nothing.
    for (const auto& entry : fs::recursive_directory_iterator(Host("C:\\T")))
      if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), Host("C:\\T")));
    return files;
  }

  // Percentages a copy of a file of size bytes reports.
  std::vector<double> CopyReports(size_t size) {
    Write(Host("E:\\media\\S\\sized.bin"), std::string(size, 's'));
    YINS::YInstaller installer;
    std::vector<double> reports;
    // Called on the installation thread; the vector is read after RunInstall has returned.
    installer.SetCallback([&](const TQ::YString&, double percent) { reports.push_back(percent); });
    EXPECT_EQ(RunInstall(installer, "[install]\nfile=copy,sized.bin,E:\\media\\S,C:\\T\n"), 0u);
    EXPECT_EQ(fs::file_size(Host("C:\\T\\sized.bin")), size);
    EXPECT_EQ(installer.GetStatus(), "Copying file sized.bin (100%)");
    return reports;
  }
};

// The value of a report without a percentage, which comes first in both lists below.
constexpr double kNone = YINS::YInstallRuleManagerBase::NO_PERCENT;

TEST_F(FileRules, CopyProgress) {
  // The steps fit pieces of 64 KB: 64 of 200 is 32 percent, 128 is 64, 192 is 96 and 200 is 100.
  // The second 100 is a closing report, and it is the only percentage an empty file gets.
  EXPECT_EQ(CopyReports(200 * 1024), (std::vector<double>{kNone, 32, 64, 96, 100, 100}));
  EXPECT_EQ(CopyReports(0), (std::vector<double>{kNone, 100}));
}

TEST_F(FileRules, CopyAndDeleteTable) {
  // A null description skips the log check. The refused paths include one that begins with C:\T
  // but climbs out through "..", so a plain prefix comparison would not pass, and a file name that
  // leaves its source folder the same way. The last two rows have two and seven fields, just
  // outside the three to five the other rows use.
  const struct {
    const char* rule;
    uint32_t code;
    std::set<std::string> files;  // below C:\T afterwards
    const char* description;
  } rows[] = {
      {"copy,a.dll,E:\\media\\S,C:\\T", 0, {"a.dll"}, "File copy E:\\media\\S\\a.dll to C:\\T"},
      {"copy,a.dll,E:\\media\\S,C:\\T,b.dll", 0, {"b.dll"}, nullptr},
      {"copy,a.dll,E:\\media\\S\\,C:\\T\\",
       0,
       {"a.dll"},
       "File copy E:\\media\\S\\a.dll to C:\\T\\"},
      {"copy,a.dll,$PATHAPPROOT$\\S,$pathTargetAppRoot$sub", 0, {"sub/a.dll"}, nullptr},
      {"copy,*.dll,E:\\media\\S,C:\\T,ignored.dll", 0, {"a.dll", "c.dll"}, nullptr},
      {"copy,*.none,E:\\media\\S,C:\\T", 0, {}, nullptr},
      {"move,a.dll,E:\\media\\S,C:\\T", 0, {}, nullptr},
      // Three fields: the target is "\a.dll", outside the run's target.
      {"copy,a.dll,E:\\media\\S", 36, {}, "File copy E:\\media\\S\\a.dll to "},
      {"copy,a.dll,C:\\Outside,C:\\T", 36, {}, nullptr},
      {"copy,a.dll,E:\\media\\S,C:\\Outside", 36, {}, nullptr},
      {"copy,a.dll,E:\\media\\S,C:\\T\\..\\Outside", 36, {}, nullptr},
      {"copy,..\\..\\C\\Outside\\a.dll,E:\\media\\S,C:\\T", 36, {}, nullptr},
      {"delete,*.tmp,C:\\T\\missing", 0, {}, nullptr},
      {"delete,a.tmp,C:\\T", 0, {}, nullptr},
      {"delete,a.dll,C:\\Outside", 36, {}, nullptr},
      {"copy,a", 7000, {}, nullptr},
      {"copy,a,b,c,d,e,f", 7000, {}, nullptr},
  };
  for (const auto& row : rows) {
    // Repeated for each row, since the file sets are compared exactly: the b.dll of the second row
    // would break the third, which expects a.dll alone.
    SetUp();
    EXPECT_EQ(RunInstall(std::string("[install]\nfile=") + row.rule + "\n"), row.code) << row.rule;
    EXPECT_EQ(TargetFiles(), row.files) << row.rule;
    if (row.description) {
      // The line break belongs to the search: without it "to C:\T" would also be found in "to
      // C:\T\".
      EXPECT_NE(Read(SetupLog()).find("Adding rule -> " + std::string(row.description) + "\n"),
                std::string::npos)
          << row.rule << "\n"
          << Read(SetupLog());
    }
  }
  EXPECT_EQ(Read(Host("C:\\Outside\\a.dll")), "outside");
}

TEST_F(FileRules, MoveIsCountedAndDoesNothing) {
  YINS::YInstaller installer;
  EXPECT_EQ(RunInstall(installer, "[install]\nfile=move,a.dll,E:\\media\\S,C:\\T\n"), 0u);
  // The rule counts as completed although the file stays where it was.
  EXPECT_EQ(installer.GetCompletedCount(), 1u);
  EXPECT_TRUE(fs::exists(Host("E:\\media\\S\\a.dll")));
}

TEST_F(FileRules, DeletePatternKeepsOtherFiles) {
  Write(Host("C:\\T\\1.tmp"), "1");
  Write(Host("C:\\T\\2.tmp"), "2");
  Write(Host("C:\\T\\keep.txt"), "k");
  Write(Host("C:\\T\\sub\\3.tmp"), "3");
  // The pattern reaches only the named folder, so sub\3.tmp survives; the second rule shows that a
  // plain name works as well.
  EXPECT_EQ(RunInstall("[install]\nfile=delete,*.tmp,C:\\T\nfile=delete,keep.txt,C:\\T\n"), 0u);
  EXPECT_EQ(TargetFiles(), (std::set<std::string>{"sub/3.tmp"}));
}

TEST_F(FileRules, CopyKeepsTheExecBit) {
  Write(Host("E:\\media\\S\\run.sh"), "#!/bin/sh\n");
  // An unusual mode, so that a copy created with default permissions would not match by chance.
  fs::permissions(Host("E:\\media\\S\\run.sh"), fs::perms(0750));
  ASSERT_EQ(RunInstall("[install]\nfile=copy,run.sh,E:\\media\\S,C:\\T\n"), 0u);
  struct stat st;
  ASSERT_EQ(stat(Host("C:\\T\\run.sh").c_str(), &st), 0);
  // Masks off the file type: a regular file's 0100750 becomes 0750.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST_F(FileRules, DirectoryRules) {
  Write(Host("C:\\T\\p\\file"), "f");
  Write(Host("C:\\T\\p\\sub\\inner"), "i");
  Write(Host("C:\\T\\q\\1"), "1");
  Write(Host("C:\\T\\q\\2"), "2");
  // Deleting is not recursive: p loses its file but stays because of its subfolder, while q, which
  // holds only files, disappears. A missing folder is no error, and the operation's case does not
  // matter.
  EXPECT_EQ(RunInstall("[install]\ndirectory=Create,C:\\T\\a\\b\\c\n"
                       "directory=DELETE,C:\\T\\p\ndirectory=delete,C:\\T\\q\n"
                       "directory=delete,C:\\T\\missing\n"),
            0u);
  EXPECT_TRUE(fs::is_directory(Host("C:\\T\\a\\b\\c")));
  EXPECT_FALSE(fs::exists(Host("C:\\T\\p\\file")));
  EXPECT_TRUE(fs::exists(Host("C:\\T\\p\\sub\\inner")));
  EXPECT_FALSE(fs::exists(Host("C:\\T\\q")));
  EXPECT_TRUE(InOrder(Read(SetupLog()), {"Adding rule -> Create path C:\\T\\a\\b\\c",
                                         "Adding rule -> Delete path C:\\T\\p"}));

  const struct {
    const char* line;
    uint32_t code;
  } refused[] = {
      {"directory=create", 7000},
      {"directory=create,C:\\T\\x,C:\\T\\y", 7000},
      {"directory=create,C:\\Outside\\new", 36},
      {"directory=delete,C:\\Outside", 36},
  };
  // No new SetUp between these rows, as a refused rule should leave nothing behind for the next.
  for (const auto& row : refused) {
    EXPECT_EQ(RunInstall(std::string("[install]\n") + row.line + "\n"), row.code) << row.line;
  }
  EXPECT_FALSE(fs::exists(Host("C:\\Outside\\new")));
  EXPECT_TRUE(fs::exists(Host("C:\\Outside\\a.dll")));
}

TEST_F(FileRules, ParseErrorCarriesTheRuleText) {
  YINS::YInstaller installer;
  installer.Initialize(Script("[install]\ndirectory=create\n"));
  try {
    // Rules are parsed on the calling thread inside Start, so the error is caught here without
    // polling.
    installer.Start("C:\\T", YINS::YInstaller::MODE_INSTALL);
    ADD_FAILURE() << "no error";
  } catch (const TQ::YError& error) {
    EXPECT_EQ(error.GetCcode(), 7000u);
    // The info is the rule's text after "directory=", not the whole line.
    EXPECT_EQ(error.GetInfo(), TQ::YVariant("create"));
  }
}

}  // namespace
