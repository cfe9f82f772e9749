// The name-space half of TQ::YFileUtil on both kinds of drive: hard links,
// renames, folders, deletes, ownership and short names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <list>
#include <set>
#include <string>

#include "platform/file_security.h"
#include "platform/file_system.h"
#include "platform/registry_security.h"
#include "platform/short_names.h"
#include "platform/token.h"
#include "platform/win_path.h"
#include "sup++/test/support/file_util_drives.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_short_path_manager.h"
#include "sup/test/support/command_number.h"
#include "sup/test/support/trace_capture.h"

namespace {

namespace U = TQ::YFileUtil;
using TQ::YString;

YString Y(const std::string& text) { return YString(text.c_str()); }

// Lines of a shell command's output.
std::set<std::string> LinesOf(const std::string& command) {
  // A set, because the order in which the command prints its lines does not matter to the caller.
  // If the command can't be started the set stays empty, so a caller should check the size before
  // trusting a comparison.
  std::set<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return lines;
  char line[4096];
  while (fgets(line, sizeof line, pipe)) {
    std::string text = line;
    // The last line may come without a newline, hence the test before the cut.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.insert(text);
  }
  pclose(pipe);
  return lines;
}

// A file that can't be opened reads as empty text, so only a comparison with non-empty text also
// proves that the file is there.
std::string Content(const std::string& host) {
  std::ifstream in(host);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_P(FileUtil, HardLinksAreListedAndMade) {
  MakeDir("dir");
  MakeFile("dir\\f.txt", "linked");
  MakeFile("single.txt");
  // One link goes outside the folder and one inside it, so the file has three names in two
  // folders.
  ASSERT_EQ(link(Host("dir\\f.txt").c_str(), Host("g.txt").c_str()), 0);
  ASSERT_EQ(link(Host("dir\\f.txt").c_str(), Host("dir\\h.txt").c_str()), 0);

  // The test parameter is the drive letter, which is also the name of the drive's folder below the
  // machine's root.
  const std::string root = (LibraryMachine::root() / std::string(1, GetParam())).string();
  std::set<std::string> expected;
  // find searches the whole drive by inode and so gives a list that does not come from the
  // library. It prints paths such as "./t/dir/f.txt"; dropping the dot and turning the slashes
  // gives "\t\dir\f.txt", the form the library returns, without a drive letter.
  for (std::string found : LinesOf("cd '" + root + "' && find . -samefile '." +
                                   Host("dir/f.txt").substr(root.size()) + "'")) {
    found.erase(0, 1);
    std::replace(found.begin(), found.end(), '/', '\\');
    expected.insert(found);
  }
  // Stops the test if find did not see all three names; otherwise two empty sets could pass as
  // equal.
  ASSERT_EQ(expected.size(), 3u);
  const std::list<YString> links = U::GetHardlinkList(Y(Win("dir\\f.txt")));
  EXPECT_EQ(std::set<std::string>(links.begin(), links.end()), expected);
  EXPECT_EQ(U::GetHardlinkListNoException(Y(Win("single.txt"))),
            std::list<YString>{Y("\\" + name_ + "\\single.txt")});
  // For a missing file one variant returns an empty list and the other throws 2, so an empty list
  // means failure and not a file without links: a file with a single name still lists that name.
  EXPECT_TRUE(U::GetHardlinkListNoException(Y(Win("missing.txt"))).empty());
  EXPECT_EQ(Thrown([&] { U::GetHardlinkList(Y(Win("missing.txt"))); }).GetOriginalCcode(), 2u);

  // The folders on the way are made; the second link finds the name taken.
  U::CreateHardlink(Y(Win("n1\\n2\\l.txt")), Y(Win("single.txt")));
  // Two links and the same inode number show a true hard link and not a copy.
  EXPECT_EQ(NumberFrom("stat -c %h '" + Host("n1/n2/l.txt") + "'"), 2u);
  EXPECT_EQ(NumberFrom("stat -c %i '" + Host("n1/n2/l.txt") + "'"),
            NumberFrom("stat -c %i '" + Host("single.txt") + "'"));
  TraceCapture trace;
  EXPECT_EQ(Thrown([&] {
              U::CreateHardlink(Y(Win("n1\\n2\\l.txt")), Y(Win("single.txt")));
            }).GetOriginalCcode(),
            uint32_t(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(trace.Contains("Failed to create hardlink "));
}

TEST_P(FileUtil, RenamesAndFolderChains) {
  MakeFile("a.txt", "a");
  MakeFile("b.txt", "b");
  // RenameFile does not replace an existing target. The contents are read afterwards to make sure
  // that the refusal left both files as they were.
  EXPECT_EQ(Thrown([&] { U::RenameFile(Y(Win("a.txt")), Y(Win("b.txt"))); }).GetOriginalCcode(),
            uint32_t(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(Content(Host("a.txt")), "a");
  EXPECT_EQ(Content(Host("b.txt")), "b");

  // With false as the last argument only the folders above the last part are made, so c.txt is
  // taken for a file name. With true, as below, the last part becomes a folder too.
  U::CreatePath(Y(Win("p\\q\\c.txt")), 0, false);
  EXPECT_TRUE(std::filesystem::is_directory(Host("p/q")));
  EXPECT_FALSE(std::filesystem::exists(Host("p/q/c.txt")));

  MakeDir("x");
  const uint32_t before = U::GetFileAttributesW(Y(Win("x")));
  // Forward slashes must work as separators as well.
  std::string slashed = Win("x\\y");
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  U::CreatePath(Y(slashed), FILE_ATTRIBUTE_HIDDEN, true);
  // The attributes go to the folder that is newly made. x was there before and keeps its own,
  // while y becomes hidden.
  EXPECT_EQ(U::GetFileAttributesW(Y(Win("x"))), before);
  EXPECT_TRUE(U::GetFileAttributesW(Y(Win("x\\y"))) & FILE_ATTRIBUTE_HIDDEN);

  // A file in the way is someone else's entry: 183 is swallowed.
  U::CreateDirectoryW(Y(Win("a.txt")), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(Host("a.txt")));
}

TEST_P(FileUtil, DeletesKeepWhatLiesBehindLinks) {
  MakeFile("locked.txt");
  // A read-only file can't be deleted as it is on Windows; DeleteFileW has to get past the
  // attribute without the caller's help.
  ASSERT_EQ(platform::Files()->SetAttributes(Win("locked.txt"), FILE_ATTRIBUTE_READONLY), 0u);
  U::DeleteFileW(Y(Win("locked.txt")));
  EXPECT_FALSE(std::filesystem::exists(Host("locked.txt")));
  // Deleting what is not there counts as done and must not throw.
  U::DeleteFileW(Y(Win("never.txt")));

  MakeDir("full");
  MakeFile("full\\child.txt");
  // DeleteFileW also accepts a folder's path but does not empty the folder: with a child inside,
  // the caller gets the error.
  EXPECT_EQ(Thrown([&] { U::DeleteFileW(Y(Win("full"))); }).GetOriginalCcode(),
            uint32_t(ERROR_DIR_NOT_EMPTY));

  MakeDir("outside");
  MakeDir("tree\\sub");
  MakeDir("d\\sub");
  MakeFile("outside\\keep.txt", "kept");
  MakeFile("tree\\sub\\f.txt");
  // Links at two depths, one directly in the tree and one in a subfolder. The recursive delete
  // must remove the links themselves and not walk through them, or keep.txt would be lost.
  std::filesystem::create_directory_symlink(Host("outside"), Host("tree/link"));
  std::filesystem::create_directory_symlink(Host("outside"), Host("tree/sub/junction"));
  U::DeleteDirectory(Y(Win("tree")), true);
  EXPECT_FALSE(std::filesystem::exists(Host("tree")));
  EXPECT_EQ(Content(Host("outside/keep.txt")), "kept");

  for (const char* name : {"d\\a.log", "d\\B.LOG", "d\\keep.txt", "d\\sub\\c.log"}) MakeFile(name);
  // The pattern ignores case, so B.LOG goes as well, and it stays in the given folder: d\sub\c.log
  // matches by name but must survive.
  U::DeletePattern(Y(Win("d")), Y("*.log"));
  EXPECT_FALSE(std::filesystem::exists(Host("d/a.log")));
  EXPECT_FALSE(std::filesystem::exists(Host("d/B.LOG")));
  EXPECT_TRUE(std::filesystem::exists(Host("d/keep.txt")));
  EXPECT_TRUE(std::filesystem::exists(Host("d/sub/c.log")));
}

TEST_P(FileUtil, AnEntryThatWentIsNoErrorWhenDescriptorsAreRefused) {
  MakeFile("plain.txt");
  // While file security is refused, the delete must still succeed without an error. The setting
  // outlasts the call, so it is reset with 0 before the check.
  platform::RefuseFileSecurity(ERROR_ACCESS_DENIED);
  U::DeleteFileW(Y(Win("plain.txt")));
  platform::RefuseFileSecurity(0);
  EXPECT_FALSE(std::filesystem::exists(Host("plain.txt")));
}

TEST_P(FileUtil, OwnershipNamesTheUsersSidAndKeepsTheOtherEntries) {
  MakeFile("owned.txt");
  std::string host;
  ASSERT_EQ(platform::ToHostPath(Win("owned.txt"), &host), 0u);
  // Another account owns it and has the only explicit entry.
  std::string owner;
  ASSERT_TRUE(platform::SidFromString("S-1-5-21-1-2-3-1001", &owner));
  // One explicit entry for the other account and one inherited entry for everyone. The new entry
  // has to find its place between these two.
  const std::string acl = platform::EncodeAcl(
      {{platform::ACCESS_ALLOWED_ACE_TYPE, 0, 0x1F01FF, "S-1-5-21-1-2-3-1001"},
       {platform::ACCESS_ALLOWED_ACE_TYPE, platform::INHERITED_ACE, 0x120089, "S-1-1-0"}});
  const std::string path = Win("owned.txt");
  // Widens byte by byte, which is right only for ASCII paths.
  const std::u16string wide(path.begin(), path.end());
  ASSERT_EQ(platform::SetNamedSecurityInfoW(
                wide.c_str(), platform::SE_FILE_OBJECT,
                platform::OWNER_SECURITY_INFORMATION | platform::DACL_SECURITY_INFORMATION,
                owner.data(), nullptr, acl.data(), nullptr),
            0u);
  TraceCapture trace({FILE_UTIL});
  U::TakeOwnershipAndGrantFullRights(Y(Win("owned.txt")));
  std::string bytes;
  ASSERT_EQ(platform::ReadFileSecurity(host, &bytes), 0u);
  if (OnImage())  // the volume's own descriptor
    EXPECT_GT(lgetxattr(host.c_str(), "system.ntfs_acl", nullptr, 0), 0);
  platform::KeySecurity now;
  bool hasOwner = false, hasDacl = false;
  ASSERT_TRUE(
      platform::DecodeSecurity(bytes.data(), uint32_t(bytes.size()), &now, &hasOwner, &hasDacl));
  const std::string user = platform::AccountSid();
  EXPECT_EQ(now.owner, user);
  // Explicit entries come before inherited ones in an ordered Windows ACL, so the user's entry
  // belongs at index 1, behind the other account's and ahead of the inherited one. Appending it at
  // the end would break that order. Its flags are 0 because it is neither inherited nor passed on.
  ASSERT_EQ(now.dacl.size(), 3u);
  EXPECT_EQ(now.dacl[0].sid, "S-1-5-21-1-2-3-1001");
  EXPECT_EQ(now.dacl[1].sid, user);
  EXPECT_EQ(now.dacl[1].flags, 0u);
  EXPECT_EQ(now.dacl[1].mask, 0x10000000u);
  EXPECT_EQ(now.dacl[2].sid, "S-1-1-0");
  EXPECT_TRUE(trace.Contains("   File: "));
}

TEST_P(FileUtil, AShortNameHeldElsewhereMovesToAReplacement) {
  MakeFile("old name.txt");
  MakeFile("other file.txt");
  ASSERT_EQ(platform::Files()->SetAttributes(Win("old name.txt"), FILE_ATTRIBUTE_READONLY), 0u);
  // Gives the short name that would suit "old name.txt" to the other file first, so that the next
  // call finds it taken.
  U::CreateShortFilePath(Y(Win("other file.txt")), Y("OLDNAM~1.TXT"));
  EXPECT_EQ(U::GetShortFilePath(Y(Win("other file.txt"))), "OLDNAM~1.TXT");

  U::CreateShortFilePath(Y(Win("old name.txt")), Y("OLDNAM~1.TXT"));
  EXPECT_EQ(U::GetShortFilePath(Y(Win("old name.txt"))), "OLDNAM~1.TXT");
  const std::string replaced = U::GetShortFilePath(Y(Win("other file.txt")));
  // Twelve characters are eight for the name, a dot and three for the ending, the longest 8.3
  // form. Only length and ending are checked, since the eight characters are the library's own
  // choice.
  EXPECT_EQ(replaced.size(), 12u);
  EXPECT_EQ(replaced.substr(8), ".RPL");
  // The file was read-only before its short name was set and must be so again afterwards.
  EXPECT_TRUE(U::GetFileAttributesW(Y(Win("old name.txt"))) & FILE_ATTRIBUTE_READONLY);

  // A name that is not 8.3 fails inside; read-only stays.
  TraceCapture trace;
  // This failure is only traced and not thrown, so a caller can't learn from the call itself
  // whether the name was set.
  U::CreateShortFilePath(Y(Win("old name.txt")), Y("not a short name.text"));
  EXPECT_TRUE(trace.Contains("Failed to set short file name "));
  EXPECT_TRUE(U::GetFileAttributesW(Y(Win("old name.txt"))) & FILE_ATTRIBUTE_READONLY);
}

TEST_P(FileUtil, TheShortPathManagerSetsOnlyNamesThatAreNeeded) {
  MakeFile("long file name.txt");
  MakeFile("second long name.txt");
  // An empty name records nothing: the key stays free to be taken over.
  TQ::YShortPathManager empty, named;
  // Key 9 is used in both managers on purpose. If the empty name had been recorded here, the merge
  // would meet an entry that is already there.
  empty.AddShortPath(Y(Win("long file name.txt")), Y(""), 9);
  named.AddShortPath(Y(Win("long file name.txt")), Y("LONGNA~2.TXT"), 9);
  // The merge brings over the entry of the other manager, and Commit on the receiving one then
  // sets the name.
  empty += named;
  empty.Commit(9);
  EXPECT_EQ(U::GetShortFilePath(Y(Win("long file name.txt"))), "LONGNA~2.TXT");

  TQ::YShortPathManager manager;
  // Two files are recorded under one key, and a single Commit must set both names.
  manager.AddShortPath(Y(Win("long file name.txt")), Y("LONGFI~1.TXT"), 7);
  manager.AddShortPath(Y(Win("second long name.txt")), Y("SECOND~1.TXT"), 7);
  manager.Commit(7);
  EXPECT_EQ(U::GetShortFilePath(Y(Win("long file name.txt"))), "LONGFI~1.TXT");
  EXPECT_EQ(U::GetShortFilePath(Y(Win("second long name.txt"))), "SECOND~1.TXT");
  // The key is gone: a second commit changes nothing.
  U::CreateShortFilePath(Y(Win("second long name.txt")), Y("OTHER~1.TXT"));
  // The short name was changed by hand just before, so a leftover entry would show itself by
  // setting SECOND~1.TXT again.
  manager.Commit(7);
  EXPECT_EQ(U::GetShortFilePath(Y(Win("second long name.txt"))), "OTHER~1.TXT");

  // The name the entry has now is not recorded: a name set after it stays.
  manager.AddShortPath(Y(Win("second long name.txt")), Y("OTHER~1.TXT"), 8);
  // Had OTHER~1.TXT been recorded under key 8, the commit would bring it back over THIRD~1.TXT.
  U::CreateShortFilePath(Y(Win("second long name.txt")), Y("THIRD~1.TXT"));
  manager.Commit(8);
  EXPECT_EQ(U::GetShortFilePath(Y(Win("second long name.txt"))), "THIRD~1.TXT");
}

}  // namespace
