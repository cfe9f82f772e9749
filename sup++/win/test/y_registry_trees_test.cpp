/*
 * Checks the YRegistry calls that move whole trees: copying between keys, saving to a hive file,
 * restoring from one and replacing a mounted hive's file. The fixture lays out a source and a
 * destination that overlap in X, so that keeping and overwriting give different results. Copies
 * are checked through the registry, files through Hivexget, which reads them without YRegistry. A
 * replacement shows only after BootMachine.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/power.h"
#include "sup++/win/y_registry.h"
#include "support/registry_machine.h"
#include "support/thrown.h"

namespace {

using TQ::YRegistry;

class RegistryTrees : public RegistryMachine {
 protected:
  void SetUp() override {
    RegistryMachine::SetUp();
    // Source: own values (never copied), X (also in the destination) and
    // Y with a subtree.
    YRegistry source;
    source.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Src", 0, platform::KEY_ALL_ACCESS);
    source.SetValueString("Own", "not copied");
    YRegistry x, y, z;
    // The source has 2 in X and the destination gets 1 below, so the number read later tells which
    // side won.
    x.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Src\\X", 0, platform::KEY_ALL_ACCESS);
    x.SetValueDWORD("Value", 2);
    y.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Src\\Y", 0, platform::KEY_ALL_ACCESS);
    y.SetValueString("Name", "why");
    std::vector<unsigned char> bytes = {1, 2, 3};
    y.SetValueBinary("Bytes", bytes);
    z.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Src\\Y\\Z", 0, platform::KEY_ALL_ACCESS);
    // This value does not fit in 32 bits; a copy cut to the low half would read 0.
    z.SetValueQWORD("Deep", 1ull << 40);
    YRegistry old, keep;
    // Creates Dst as well, since the parent does not exist yet.
    old.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dst\\X", 0, platform::KEY_ALL_ACCESS);
    old.SetValueDWORD("Value", 1);
    // Exists only in the destination: it tells a replaced X from a merged one.
    keep.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dst\\X\\Keep", 0, platform::KEY_ALL_ACCESS);
  }

  static bool Exists(const char* path) {
    return YRegistry().DoesKeyExist(HKEY_LOCAL_MACHINE, path);
  }
};

TEST_F(RegistryTrees, CopyTreeAddsWhatIsMissingOrReplacesWithOverwrite) {
  // Both passes work on the same keys, so the order counts. Overwriting first would leave X at 2
  // and without Keep, and the keeping pass would then fail its checks.
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "keep");
    {
      YRegistry source(HKEY_LOCAL_MACHINE, "SOFTWARE\\Src");
      YRegistry destination(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dst");
      destination.CopyTree(source, overwrite);
    }
    YRegistry x(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dst\\X");
    EXPECT_EQ(x.GetValueDWORD("Value"), overwrite ? 2u : 1u);
    // Overwriting removes the destination's X with all it holds before the copy, so Keep is gone
    // and not merged in.
    EXPECT_EQ(Exists("SOFTWARE\\Dst\\X\\Keep"), !overwrite);
    YRegistry y(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dst\\Y");
    EXPECT_EQ(std::string(y.GetValueString("Name")), "why");
    std::vector<unsigned char> bytes;
    y.GetValueBinary("Bytes", bytes);
    EXPECT_EQ(bytes, (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(YRegistry(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dst\\Y\\Z").GetValueQWORD("Deep"),
              1ull << 40);
    // Own sits on the source key itself, and the copy begins with the subkeys, so reading it at
    // the destination gives 2, not found.
    EXPECT_EQ(Thrown([] {
                YRegistry(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dst").LoadKeyData("Own");
              }).GetOriginalCcode(),
              2u)
        << "the source key's own values stay behind";
  }
}

TEST_F(RegistryTrees, CopyTreeGoesBelowARelativeDestinationAndCopyValuesTakesEveryValue) {
  YRegistry destination(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dst");
  YRegistry().Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dst\\Below", 0, platform::KEY_ALL_ACCESS);
  // The first name is taken below the open destination key. The contents of Y go straight into
  // Below, giving Below\Z, with no Y in between and nothing beside Below.
  destination.CopyTree("Below", HKEY_LOCAL_MACHINE, "SOFTWARE\\Src\\Y", false);
  EXPECT_EQ(YRegistry(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dst\\Below\\Z").GetValueQWORD("Deep"),
            1ull << 40);
  EXPECT_FALSE(Exists("SOFTWARE\\Dst\\Z"));

  YRegistry values;
  values.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Values", 0, platform::KEY_ALL_ACCESS);
  // The first argument has no effect on where the values go: they arrive in the key that the
  // object has open.
  values.CopyValues("ignored", HKEY_LOCAL_MACHINE, "SOFTWARE\\Src\\Y");
  EXPECT_EQ(std::string(values.GetValueString("Name")), "why");
  std::vector<unsigned char> bytes;
  values.GetValueBinary("Bytes", bytes);
  EXPECT_EQ(bytes.size(), 3u);
  EXPECT_FALSE(Exists("SOFTWARE\\Values\\Z")) << "values only";
}

TEST_F(RegistryTrees, SavedRestoredAndReplacedHivesAreRealHiveFiles) {
  const std::string saved = Host("hives/saved.hiv");
  // Puts junk under the target name first, so SaveKey has to replace an existing file. The
  // temporary stream is closed by the end of the statement.
  std::ofstream(saved) << "not a hive";
  {
    YRegistry y(HKEY_LOCAL_MACHINE, "SOFTWARE\\Src\\Y");
    y.SaveKey("C:\\hives\\saved.hiv");
  }
  // The saved key becomes the root of the file: Y's own values are at "\" and its subkey is at
  // "\Z".
  EXPECT_EQ(Hivexget(saved, "\\", "Name"), "why");
  // 1 shifted left by 40, written out in decimal.
  EXPECT_EQ(Hivexget(saved, "\\Z", "Deep"), "1099511627776");

  YRegistry other;
  other.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Restored", 0, platform::KEY_ALL_ACCESS);
  other.RestoreKey("C:\\hives\\saved.hiv");
  EXPECT_EQ(std::string(other.GetValueString("Name")), "why");
  EXPECT_TRUE(Exists("SOFTWARE\\Restored\\Z"));

  const struct {
    const char* what;
    std::function<void()> call;
    uint32_t code;
  } failures[] = {
      {"restore of a missing file", [&] { other.RestoreKey("C:\\hives\\none.hiv"); }, 2},
      {"replace onto an old name that is taken",
       [] {
         // The saved file is given both as the new file and as the old name. As the old name
         // already exists, the call fails with 183.
         YRegistry().ReplaceKey(HKEY_LOCAL_MACHINE, "SOFTWARE", "C:\\hives\\saved.hiv",
                                "C:\\hives\\saved.hiv");
       },
       183},
  };
  for (const auto& row : failures) {
    SCOPED_TRACE(row.what);
    TQ::YError error = Thrown(row.call);
    EXPECT_EQ(error.GetOriginalCcode(), row.code);
    EXPECT_EQ(error.GetType(), uint32_t(TQ::YERROR_KIND_WIN32));
  }

  // A mounted hive takes the saved file at the next boot; its file is kept
  // under the old name.
  const std::string live =
      MakeHive("live", [](YRegistry& key) { key.SetValueString("Name", "old"); });
  {
    YRegistry hive;
    hive.LoadHive(HKEY_LOCAL_MACHINE, "Live", live.c_str());
    // The new file comes first, then the name under which the present one is kept.
    hive.ReplaceKey(HKEY_LOCAL_MACHINE, "Live", "C:\\hives\\saved.hiv", "C:\\hives\\live.old");
    // Boots while the object still has the hive mounted, as the exchange of files waits for the
    // boot.
    platform::BootMachine();
  }
  EXPECT_EQ(Hivexget(Host("hives/live.hiv"), "\\", "Name"), "why");
  EXPECT_EQ(Hivexget(Host("hives/live.old"), "\\", "Name"), "old");
}

}  // namespace
