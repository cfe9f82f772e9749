/*
 * Runs profile rules through the installer and checks the error code, the text left in the profile
 * file and the description in the setup log. A table covers put, create and malformed rules,
 * starting every row from an empty target folder. Two more tests cover remove_file, which works on
 * the files a section lists as well as on the list itself. Files are compared through a helper
 * that evens out line ends, so expected texts can be written with "\n".
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ins/installer.h"
#include "ins/test/support/install_machine.h"

namespace {

namespace fs = std::filesystem;
using install_machine::Host;
using install_machine::InstallSuite;
using install_machine::Read;
using install_machine::SetupLog;
using install_machine::Write;

class ProfileRule : public InstallSuite {};

// A profile file's text with its line ends as "\n" (profiles write CRLF).
std::string Lines(const fs::path& path) {
  std::string text = Read(path);
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

TEST_F(ProfileRule, Table) {
  // A new section is written after a blank line, so a file that put creates begins with one:
  // "\n[a]\nb=c\n".
  const struct {
    const char* name;
    const char* before;  // C:\T\p.ini, or null for none
    // The operation counts as a field, so "put,C:\T\p.ini,a" has three where put needs five. Its
    // case does not matter: PUT and Create work as well.
    const char* rule;
    uint32_t code;
    const char* after;  // the file afterwards, or null when it must be missing
    const char* description;
  } rows[] = {
      {"put replaces", "[sec]\nkey=old\n", "PUT,C:\\T\\p.ini,sec,key,new", 0, "[sec]\nkey=new\n",
       "Put profile option key=new"},
      {"put adds the section at the end", "[a]\nx=1\n", "put,C:\\T\\p.ini,b,y,2", 0,
       "[a]\nx=1\n\n[b]\ny=2\n", nullptr},
      {"put expands its parts", "[a]\n", "put,$pathTargetAppRoot$p.ini,a,root,$pathTargetConfig$",
       0, "[a]\nroot=C:\\T\\config\\\n", nullptr},
      {"put creates a missing file", nullptr, "put,C:\\T\\p.ini,a,b,c", 0, "\n[a]\nb=c\n", nullptr},
      {"create makes an empty file", nullptr, "create,C:\\T\\p.ini", 0, "",
       "Create profile C:\\T\\p.ini"},
      {"create keeps what is there", "[a]\nx=1\n", "Create,C:\\T\\p.ini", 0, "[a]\nx=1\n", nullptr},
      {"put outside the target", nullptr, "put,C:\\Outside\\p.ini,a,b,c", 36, nullptr, nullptr},
      {"one field", "[a]\n", "put", 7000, "[a]\n", nullptr},
      {"three fields", "[a]\n", "put,C:\\T\\p.ini,a", 7000, "[a]\n", nullptr},
      {"six fields", "[a]\n", "put,C:\\T\\p.ini,a,b,c,d", 7000, "[a]\n", nullptr},
      {"unknown operation", "[a]\n", "merge,C:\\T\\p.ini", 7000, "[a]\n", nullptr},
  };
  for (const auto& row : rows) {
    // Called again by hand because the framework runs it once per test, not per row. It empties
    // C:\T, so no row sees the file of the one before.
    SetUp();
    if (row.before) Write(Host("C:\\T\\p.ini"), row.before);
    EXPECT_EQ(RunInstall(std::string("[install]\nprofile=") + row.rule + "\n"), row.code)
        << row.name;
    // An empty string and null differ here: "" demands an existing empty file, null demands that
    // there is none.
    if (row.after)
      EXPECT_EQ(Lines(Host("C:\\T\\p.ini")), row.after) << row.name;
    else
      EXPECT_FALSE(fs::exists(Host("C:\\T\\p.ini"))) << row.name;
    if (row.description) {
      EXPECT_NE(Read(SetupLog()).find("Adding rule -> " + std::string(row.description)),
                std::string::npos)
          << row.name;
    }
  }
  // SetUp clears only C:\T, so a file written outside by the refused row would still be found
  // here.
  EXPECT_FALSE(fs::exists(Host("C:\\Outside\\p.ini")));
}

TEST_F(ProfileRule, RemoveFileDeletesMatchingFilesAndLines) {
  Write(Host("C:\\T\\a.dat"), "a");
  Write(Host("C:\\T\\b.log"), "b");
  Write(Host("C:\\T\\files.ini"), "[files]\na=C:\\T\\a.dat\nb=C:\\T\\b.log\n");
  // The last field selects by file name ending: a.dat goes together with its line, while b.log
  // keeps both.
  EXPECT_EQ(RunInstall("[install]\nprofile=remove_file,C:\\T\\files.ini,files,.dat\n"), 0u);
  EXPECT_FALSE(fs::exists(Host("C:\\T\\a.dat")));
  EXPECT_TRUE(fs::exists(Host("C:\\T\\b.log")));
  EXPECT_EQ(Lines(Host("C:\\T\\files.ini")), "[files]\nb=C:\\T\\b.log\n");
  // The description has put's wording, with nothing before the equals sign and the ending after
  // it.
  EXPECT_NE(Read(SetupLog()).find("Adding rule -> Put profile option =.dat"), std::string::npos);
}

// The list lies inside the target but the file it names does not. The refusal must leave both the
// file and its line in place.
TEST_F(ProfileRule, RemoveFileRefusesAFileOutsideTheTarget) {
  Write(Host("C:\\Outside\\keep.dat"), "k");
  Write(Host("C:\\T\\files.ini"), "[files]\na=C:\\Outside\\keep.dat\n");
  EXPECT_EQ(RunInstall("[install]\nprofile=remove_file,C:\\T\\files.ini,files,.dat\n"), 36u);
  EXPECT_TRUE(fs::exists(Host("C:\\Outside\\keep.dat")));
  EXPECT_EQ(Lines(Host("C:\\T\\files.ini")), "[files]\na=C:\\Outside\\keep.dat\n");
}

}  // namespace
