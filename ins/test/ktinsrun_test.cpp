// ktinsrun, the console driver of the installer, run as a program from the
// media folder of a machine of its own.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "ins/test/support/install_machine.h"

namespace {

namespace fs = std::filesystem;
using install_machine::Read;
using install_machine::Write;

// The exit code is -1 when the pipe could not be opened or the program did not exit normally, for
// example when a signal ended it.
struct Result {
  int exitCode;
  std::string output;
};

class Ktinsrun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test programs apart; remove_all clears a folder left by an
    // earlier process that had the same id.
    root_ = fs::temp_directory_path() / ("ktinsrun_test_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "C" / "Windows" / "Temp");
    media_ = root_ / "E" / "media";
    fs::create_directories(media_ / "win" / "x86_64");
    // The program is linked into the media tree because $PATHAPPROOT$ in the scripts must resolve
    // to this media folder, not to the staging folder it was built in.
    fs::create_symlink(std::string(KT_STAGE_DIR) + "/win/x86_64/ktinsrun",
                       media_ / "win" / "x86_64" / "ktinsrun");
    fs::create_symlink(std::string(KT_STAGE_DIR) + "/win/x86_64/ktwinsup.so",
                       media_ / "win" / "x86_64" / "ktwinsup.so");
    install_machine::LinkCatalogues(media_ / "resource");
    // Maps drives C and E to folders under the root. The temporary stream closes at the end of the
    // statement, so the file is complete before the program starts.
    std::ofstream(root_ / "machine.ini") << "[drives]\nC=C\nE=E\n";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  Result Run(const std::string& script, const std::string& arguments) {
    Write(media_ / "install.ini", script);
    // The variable is set for this one command. Paths are quoted here but the arguments are passed
    // on as they are, so a caller quotes C:\T itself or the shell would eat the backslash. Errors
    // are merged into the captured output.
    const std::string command = "KT_MACHINE='" + root_.string() + "' '" +
                                (media_ / "win" / "x86_64" / "ktinsrun").string() + "' '" +
                                (media_ / "install.ini").string() + "' " + arguments + " 2>&1";
    Result result{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    // Output is read to its end before pclose, so the program cannot block on a full pipe or lose
    // its reader. The byte count is passed to append because the buffer has no terminator.
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = pclose(pipe);
    // pclose returns a wait status, from which the exit code has to be extracted.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  fs::path root_;
  fs::path media_;
};

TEST_F(Ktinsrun, InstallsATreeIntoAnEmptyMachine) {
  Write(media_ / "src" / "a.txt", "alpha\n");
  Write(media_ / "src" / "b.txt", "beta\n");
  // The length is given because the text contains a zero byte, at which a plain literal would be
  // cut after one character.
  Write(media_ / "src" / "tool.bin", std::string("\x7f\x00\x01\xff", 4));
  Write(media_ / "src" / "sub" / "run.sh", "#!/bin/sh\necho run\n");
  // The mode is set so that the check after the run can tell whether copying carries it over.
  fs::permissions(media_ / "src" / "sub" / "run.sh", fs::perms(0755));
  Write(media_ / "config" / "ktconfig.ini", "[agent]\nport=5120\n");
  // $pathTargetAppRoot$ becomes C:\T\, so the copies rebuild src under C:\T\app: the *.txt rule
  // takes a.txt and b.txt, and tool.bin arrives through the included section. The profile rule
  // follows the copy of ktconfig.ini because it adds to that copied file.
  const Result result =
      Run("[install]\n"
          "directory=create,$pathTargetAppRoot$app\\sub\n"
          "directory=create,$pathTargetConfig$\n"
          "file=copy,*.txt,$PATHAPPROOT$\\src,$pathTargetAppRoot$app\n"
          "file=copy,run.sh,$PATHAPPROOT$\\src\\sub,$pathTargetAppRoot$app\\sub\n"
          "file=copy,ktconfig.ini,$PATHAPPROOT$\\config,$pathTargetConfig$\n"
          "section=programs\n"
          "profile=put,$pathTargetConfig$ktconfig.ini,install,done,yes\n"
          "registry=create,HKEY_LOCAL_MACHINE,SOFTWARE\\$mfgRegistry$\\$productRegistry$,string,"
          "RootPath,$pathTargetRoot$\n"
          "[programs]\n"
          "file=copy,tool.bin,$PATHAPPROOT$\\src,$pathTargetAppRoot$app\n",
          "install 'C:\\T' -addProfileLine=sec,key,val");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(install_machine::InOrder(
      result.output, {"Creating directory C:\\T\\app\\sub\n", "Copying file C:\\T\\app\\a.txt\n",
                      "Copying file a.txt (100%)\n", "Copying file run.sh (100%)\n",
                      "Copying file tool.bin (100%)\n"}))
      << result.output;
  // The word complete and its newline are nine characters, so this pins the very end of the
  // output.
  EXPECT_EQ(result.output.substr(result.output.size() - 9), "complete\n") << result.output;
  // A recursive diff also reports files present on one side alone, so it catches missing and extra
  // files as well as changed bytes. It does not compare modes, hence the stat below.
  const std::string diff =
      "diff -r '" + (media_ / "src").string() + "' '" + (root_ / "C" / "T" / "app").string() + "'";
  EXPECT_EQ(system(diff.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat((root_ / "C" / "T" / "app" / "sub" / "run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  std::string config = Read(root_ / "C" / "T" / "config" / "ktconfig.ini");
  config.erase(std::remove(config.begin(), config.end(), '\r'), config.end());
  EXPECT_NE(config.find("[agent]\nport=5120\n"), std::string::npos) << config;
  EXPECT_NE(config.find("[install]\ndone=yes\n"), std::string::npos) << config;
  // This line comes from -addProfileLine on the command line, whose three fields are section, key
  // and value; the other two come from the media file and the profile rule.
  EXPECT_NE(config.find("[sec]\nkey=val\n"), std::string::npos) << config;
}

TEST_F(Ktinsrun, BadRulesFail) {
  // The last two rows have a valid script, so their failure comes from the argument alone:
  // -addProfileLine needs three fields, and one or four give the same 7000 as a bad rule.
  const struct {
    const char* script;
    const char* arguments;
  } rows[] = {
      {"[install]\nFile=copy,a,b,c\n", "install 'C:\\T'"},
      {"[install]\n", "install 'C:\\T' -addProfileLine=onlyone"},
      {"[install]\n", "install 'C:\\T' -addProfileLine=a,b,c,d"},
  };
  for (const auto& row : rows) {
    const Result result = Run(row.script, row.arguments);
    EXPECT_EQ(result.exitCode, 1) << row.arguments << "\n" << result.output;
    EXPECT_NE(result.output.find("failed 7000: "), std::string::npos) << result.output;
  }
}

}  // namespace
