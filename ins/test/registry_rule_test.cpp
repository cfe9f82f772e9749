// Registry rules, read back from the machine's SOFTWARE hive file with
// hivexget, and the cleaning of the scheduled renames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ins/test/support/install_machine.h"
#include "platform/registry.h"
#include "sup++/win/y_pending_rename.h"
#include "sup++/win/y_registry.h"
#include "sup/test/support/pending_renames.h"
#include "sup/test/support/shell_output.h"

namespace {

using install_machine::InstallSuite;
using install_machine::Read;
using install_machine::SetupLog;

class RegistryRule : public InstallSuite {
 protected:
  // hivexget's output for a key (value empty) or a value of HKLM\SOFTWARE,
  // "!" when it fails.
  static std::string Hivexget(const std::string& key, const std::string& value) {
    // hivexget is a separate program that reads the hive file, so changes still held by this
    // process have to be written out first.
    platform::FlushRegistry();
    const std::string hive = (install_machine::Root() / "C/Windows/System32/config/SOFTWARE");
    // Without a value name hivexget lists the key. An existing key with no values gives an empty
    // text and a missing key gives "!", so the two can be told apart.
    return ShellOutput("hivexget '" + hive + "' '" + key + "' " +
                       (value.empty() ? "" : "'" + value + "'") + " 2>/dev/null || echo '!'");
  }
};

// The rows share one registry and their order matters: the deletes of "word" and of key A prove
// something only because earlier rows created them.
TEST_F(RegistryRule, RulesTable) {
  const struct {
    const char* rule;
    // Malformed rules end with 7000: a wrong number of fields, an unknown root, type or operation.
    // Data that is not a number, such as "many" for a dword, gives 176 instead.
    uint32_t code;
    const char* key;    // read back when the rule succeeds
    const char* value;  // empty: the key's own listing
    // hivexget prints numbers in decimal, so 0x10 reads back as 16. The qword 4294967296 is 2 to
    // the power of 32, one more than a dword can hold.
    const char* read;
    const char* logged;
  } rows[] = {
      {"registry=Create,hkey_local_machine,SOFTWARE\\KtIns\\A", 0, "\\KtIns\\A", "", "", nullptr},
      {"registry=create,HKEY_LOCAL_MACHINE,SOFTWARE\\KtIns\\V,multistring,list,a||b", 0,
       "\\KtIns\\V", "list", "a\nb\n\n", nullptr},
      {"registry=create,HKEY_LOCAL_MACHINE,SOFTWARE\\KtIns\\V,DWORD,word,0x10", 0, "\\KtIns\\V",
       "word", "16\n", nullptr},
      {"registry=create,HKEY_LOCAL_MACHINE,SOFTWARE\\KtIns\\V,qword,quad,4294967296", 0,
       "\\KtIns\\V", "quad", "4294967296\n", nullptr},
      {"registry=create,HKEY_LOCAL_MACHINE,SOFTWARE\\KtIns\\V,string,root,$pathTargetRoot$", 0,
       "\\KtIns\\V", "root", "C:\\T\\win\\x86_64\\\n", nullptr},
      // The four-field create makes the key only.
      {"registry=create,HKEY_LOCAL_MACHINE,SOFTWARE\\KtIns\\F,unused", 0, "\\KtIns\\F", "unused",
       "!\n", nullptr},
      {"registry=delete,HKEY_LOCAL_MACHINE,SOFTWARE\\KtIns\\V,word", 0, "\\KtIns\\V", "word", "!\n",
       nullptr},
      {"registry=delete,HKEY_LOCAL_MACHINE,SOFTWARE\\KtIns\\A", 0, "\\KtIns\\A", "", "!\n",
       nullptr},
      {"registry=delete,HKEY_LOCAL_MACHINE,SOFTWARE\\KtIns\\Missing", 0, "\\KtIns\\Missing", "",
       "!\n", "Registry delete exception ("},
      // An empty data field is dropped: five fields.
      {"registry=create,HKEY_LOCAL_MACHINE,SOFTWARE\\KtIns\\E,string,name,", 7000, nullptr, nullptr,
       nullptr, nullptr},
      {"registry=create,HKEY_CLASSES_ROOT,SOFTWARE\\KtIns\\E", 7000, nullptr, nullptr, nullptr,
       nullptr},
      {"registry=create", 7000, nullptr, nullptr, nullptr, nullptr},
      {"registry=delete,HKEY_LOCAL_MACHINE", 7000, nullptr, nullptr, nullptr, nullptr},
      {"registry=create,HKEY_LOCAL_MACHINE,SOFTWARE\\KtIns\\E,binary,name,00", 7000, nullptr,
       nullptr, nullptr, nullptr},
      {"registry=copy,HKEY_LOCAL_MACHINE,SOFTWARE\\KtIns\\E", 7000, nullptr, nullptr, nullptr,
       nullptr},
      {"registry=create,HKEY_LOCAL_MACHINE,SOFTWARE\\KtIns\\E,dword,name,many", 176, nullptr,
       nullptr, nullptr, nullptr},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(RunInstall(std::string("[install]\n") + row.rule + "\n"), row.code) << row.rule;
    // Rows that fail have a null key, since there is nothing to read back.
    if (row.key) EXPECT_EQ(Hivexget(row.key, row.value), row.read) << row.rule;
    if (row.logged) EXPECT_NE(Read(SetupLog()).find(row.logged), std::string::npos) << row.rule;
  }
  // hivexget ends the list with a blank line; the value holds the two entries.
  ASSERT_EQ(RunInstall("[install]\nregistry=create,HKEY_LOCAL_MACHINE,SOFTWARE\\KtIns\\V,"
                       "multistring,list,|a||b|\n"),
            0u);
  // Reads the value through the registry class, because hivexget's output cannot show where the
  // stored list ends. The rule's "|a||b|" has empty parts at both ends and in the middle, and none
  // of them may become an entry.
  TQ::YRegistry key;
  key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\KtIns\\V", 0, platform::KEY_READ);
  TQ::YRegistryMultiString list;
  key.GetValueMultiString("list", list);
  // The raw length is in bytes and a UTF-16 unit takes two, hence the division by 2.
  const auto* units = reinterpret_cast<const char16_t*>(list.GetRawValuePointer());
  EXPECT_EQ(MultiStrings(std::u16string(units, list.GetRawValueLength() / 2)),
            (std::vector<std::string>{"a", "b"}));
}

TEST_F(RegistryRule, Descriptions) {
  ASSERT_EQ(RunInstall("[install]\nregistry=create,HKEY_CURRENT_USER,Software\\KtIns\n"
                       "registry=delete,HKEY_LOCAL_MACHINE,SOFTWARE\\KtIns\\Gone\n"
                       "registry=clean\n"),
            0u);
  const std::string log = Read(SetupLog());
  // The line end in each text makes sure that nothing follows the key. The clean rule has neither
  // root nor key, so only the separating backslash is left of its description.
  for (const char* line : {"Adding rule -> Create key HKEY_CURRENT_USER\\Software\\KtIns\n",
                           "Adding rule -> Delete key HKEY_LOCAL_MACHINE\\SOFTWARE\\KtIns\\Gone\n",
                           "Adding rule -> Delete key \\\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

TEST_F(RegistryRule, CleanDropsThePendingRenamesOfTheTarget) {
  // Without the value the cleaning only says where it finished.
  ASSERT_EQ(RunInstall("[install]\nregistry=clean\n"), 0u);
  // The text stops before the code's value, so the test does not depend on which code is logged.
  EXPECT_NE(Read(SetupLog())
                .find("Finishing PendingRenameFileOperations on "
                      "PendingFileRenameOperations with code "),
            std::string::npos)
      << Read(SetupLog());

  {
    TQ::YPendingRename renames;
    // One entry of each kind: a lone path inside the target, a rename from elsewhere into the
    // target, and a rename that does not touch it. Only the last may survive.
    renames += TQ::YString("C:\\T\\old.dll");
    renames += std::make_pair(TQ::YString("C:\\Elsewhere\\new.dll"), TQ::YString("C:\\T\\a.dll"));
    renames += std::make_pair(TQ::YString("C:\\Elsewhere\\x"), TQ::YString("C:\\Elsewhere\\y"));
    // Writes the entries to the registry, which must happen before the run starts.
    renames.Commit();
  }
  // A removal: the engine's start leaves the renames to the rule.
  YINS::YInstaller installer;
  // The script has a remove section because StartUninstall runs that one, not the install section.
  installer.Initialize(Script("[remove]\nregistry=clean\n"));
  installer.StartUninstall("C:\\T");
  ASSERT_EQ(install_machine::Finish(installer), 0u);
  std::vector<std::string> left;
  // The value is a list of source and destination pairs in which an empty destination means
  // deletion. Empty strings are skipped, so only paths are compared.
  for (const std::string& entry : PendingRenameStrings())
    if (!entry.empty()) left.push_back(entry);
  EXPECT_EQ(left, (std::vector<std::string>{"\\??\\C:\\Elsewhere\\x", "!\\??\\C:\\Elsewhere\\y"}));
  // With renames present the logged value name ends in 1, unlike in the first run.
  EXPECT_NE(Read(SetupLog())
                .find("Finishing PendingRenameFileOperations on "
                      "PendingFileRenameOperations1 with code "),
            std::string::npos);
}

}  // namespace
