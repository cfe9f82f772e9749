/*
 * Checks how YRegistry mounts hive files and handles registry links on the test machine set up by
 * RegistryMachine. MakeHive writes a file, LoadHive mounts it under HKEY_LOCAL_MACHINE, and
 * UnloadHive takes it away again, after which Hivexget can read the file from outside. The first
 * fixture follows the list of mounts an object keeps and what its destructor does with it. The
 * second follows a link from its creation to its loss on unload. Failing calls run inside Thrown,
 * which hands back the error for inspection.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_security.h"
#include "sup++/core/y_error.h"
#include "sup++/win/y_registry.h"
#include "sup++/win/y_win_global.h"
#include "sup/test/support/trace_capture.h"
#include "support/registry_machine.h"
#include "support/thrown.h"

namespace {

using TQ::YRegistry;
using TQ::YString;

// Gives each test a fresh hive file with the value Mark = 7 under Inner. Nothing is mounted yet,
// so the tests decide which object owns the mount.
class RegistryHives : public RegistryMachine {
 protected:
  void SetUp() override {
    RegistryMachine::SetUp();
    file_ = MakeHive("plain", [](YRegistry& key) {
      YRegistry child;
      child.Create(key.GetOpenKeyHandle(), "Inner", 0, platform::KEY_ALL_ACCESS);
      child.SetValueDWORD("Mark", 7);
    });
  }

  // Asks through a temporary object, so the check leaves the lists of the objects under test
  // alone.
  static bool Mounted(const char* name) {
    return YRegistry().DoesKeyExist(HKEY_LOCAL_MACHINE, name);
  }

  std::string file_;
};

TEST_F(RegistryHives, MountsAreListedOnceAndUnmountedWhateverTheList) {
  struct Case {
    const char* what;
    // Both objects are passed in, so a row can mount with one and unload with the other; the
    // checks afterwards are shared.
    std::function<void(YRegistry& owner, YRegistry& other)> steps;
    size_t listed;  // entries left in owner's list
    bool mounted;
  };
  const std::string file = file_;
  const Case cases[] = {
      {"a free name",
       [&](YRegistry& owner, YRegistry&) {
         owner.LoadHive(HKEY_LOCAL_MACHINE, "Kt", file.c_str());
       },
       1, true},
      {"twice at one name",
       [&](YRegistry& owner, YRegistry&) {
         owner.LoadHive(HKEY_LOCAL_MACHINE, "Kt", file.c_str());
         // Changes the mounted copy from 7 to 8. Reading 8 after the second LoadHive shows that
         // the change was saved and the file mounted again.
         YRegistry(HKEY_LOCAL_MACHINE, "Kt\\Inner").SetValueDWORD("Mark", 8);
         owner.LoadHive(HKEY_LOCAL_MACHINE, "Kt", file.c_str());
         // The first mount went before the second: its change is in the file.
         EXPECT_EQ(YRegistry(HKEY_LOCAL_MACHINE, "Kt\\Inner").GetValueDWORD("Mark"), 8u);
       },
       1, true},
      {"unloaded by another object",
       [&](YRegistry& owner, YRegistry& other) {
         owner.LoadHive(HKEY_LOCAL_MACHINE, "Kt", file.c_str());
         // Unloading goes by name, so an object that did not mount the hive can do it. The owner's
         // list is not told: it still has one entry although nothing is mounted.
         other.UnloadHive(HKEY_LOCAL_MACHINE, "Kt");
       },
       1, false},
      {"unloaded by its owner",
       [&](YRegistry& owner, YRegistry&) {
         owner.LoadHive(HKEY_LOCAL_MACHINE, "Kt", file.c_str());
         owner.UnloadHive(HKEY_LOCAL_MACHINE, "Kt");
       },
       0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // Both objects live in this inner block so that their destructors have run before the last
      // check below. In the row with the stale entry, the destructor of owner must cope with a
      // mount that is already gone.
      YRegistry owner, other;
      c.steps(owner, other);
      EXPECT_EQ(owner.GetLoadedHives().size(), c.listed);
      // Holds for the row where other does the unloading too: an unload adds nothing to its list.
      EXPECT_TRUE(other.GetLoadedHives().empty());
      EXPECT_EQ(Mounted("Kt"), c.mounted);
    }
    EXPECT_FALSE(Mounted("Kt")) << "the destructor unmounts what is left";
  }
}

TEST_F(RegistryHives, AFailedAccessStepStillUnmountsThenThrows) {
  YRegistry owner;
  owner.LoadHive(HKEY_LOCAL_MACHINE, "Kt", file_.c_str());
  // Set only after the mount, so that LoadHive succeeds and the refusal strikes during UnloadHive.
  // It is lifted right after the call, before the later steps run.
  platform::RefuseFileSecurity(ERROR_ACCESS_DENIED);
  TQ::YError error = Thrown([&] { owner.UnloadHive(HKEY_LOCAL_MACHINE, "Kt"); });
  platform::RefuseFileSecurity(0);
  EXPECT_EQ(error.GetOriginalCcode(), uint32_t(ERROR_ACCESS_DENIED));
  EXPECT_EQ(error.GetType(), uint32_t(TQ::YERROR_KIND_WIN32));
  // The error is reported although the unmount was done and the list entry dropped. A caller that
  // catches it must not unload again: a second call fails with ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(Mounted("Kt"));
  EXPECT_TRUE(owner.GetLoadedHives().empty());
  // Nothing mounted there: the unmount itself fails.
  EXPECT_EQ(Thrown([&] { owner.UnloadHive(HKEY_LOCAL_MACHINE, "Kt"); }).GetOriginalCcode(),
            uint32_t(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryHives, TheDestructorGoesOnPastAMountAlreadyGone) {
  const std::string second = MakeHive("second", [](YRegistry&) {});
  {
    YRegistry owner;
    owner.LoadHive(HKEY_LOCAL_MACHINE, "One", file_.c_str());
    owner.LoadHive(HKEY_LOCAL_MACHINE, "Two", second.c_str());
    ASSERT_EQ(owner.GetLoadedHives().size(), 2u);
    // Pins the list order: entry 0 is "One", and the second member of an entry holds the mount
    // name.
    EXPECT_EQ(std::string(owner.GetLoadedHives()[0].second), "One");
    // A temporary object removes "One" behind the owner's back. The owner still lists two mounts
    // when the block ends, and its destructor has to get past the failure to reach "Two".
    YRegistry().UnloadHive(HKEY_LOCAL_MACHINE, "One");
  }
  EXPECT_FALSE(Mounted("Two"));
}

TEST_F(RegistryHives, TheFileReachesWindowsPrefixedOrMappedInWinpe) {
  YRegistry owner;
  // The error's info carries the path as it was handed on: "C:\none.hiv" has become
  // "\\?\C:\none.hiv". A failed load leaves no entry in the list.
  TQ::YError missing = Thrown([&] { owner.LoadHive(HKEY_LOCAL_MACHINE, "Kt", "C:\\none.hiv"); });
  EXPECT_EQ(missing.GetOriginalCcode(), uint32_t(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(std::string(missing.GetInfo().GetString()), "\\\\?\\C:\\none.hiv");
  EXPECT_TRUE(owner.GetLoadedHives().empty());

  // In WinPE the restored system's C: lies where the restore map puts it.
  machine_.WriteIni("[drives]\nC=C\nE=E\n");
  machine_.MakeDir("E/restored/hives");
  const std::string moved = machine_.root() + "/E/restored/hives/plain.hiv";
  // The file is moved, not copied, so a load that ignored the restore map would find nothing at
  // the old place. The assert stops the test if the move fails, since the rest depends on it.
  ASSERT_EQ(rename(Host("hives/plain.hiv").c_str(), moved.c_str()), 0);
  global_.Set(true);
  TQ::YWinpeUtil& winpe = global_.get()->GetWinpeUtil();
  winpe.SetWinpeMode();
  // The second argument stands for the root of the restored drive, not for the mapped folder: a
  // file in C:\hives is looked for in E:\restored\hives, so the folder name stays in the path.
  winpe.AddWinpeRestoreMap("C:\\hives", "E:\\restored");
  owner.LoadHive(HKEY_LOCAL_MACHINE, "Kt", file_.c_str());
  EXPECT_EQ(YRegistry(HKEY_LOCAL_MACHINE, "Kt\\Inner").GetValueDWORD("Mark"), 7u);
}

// A copy of a SYSTEM hive whose current control set is 2, mounted at "Sys".
class RegistryLinks : public RegistryMachine {
 protected:
  // Both control sets get a Services key, so a write that went to the wrong set would succeed and
  // be noticed by the tests, not fail for want of a parent.
  void SetUp() override {
    RegistryMachine::SetUp();
    file_ = MakeHive("system", [](YRegistry& key) {
      YRegistry select;
      select.Create(key.GetOpenKeyHandle(), "Select", 0, platform::KEY_ALL_ACCESS);
      // Names the current set: 2 corresponds to ControlSet002.
      select.SetValueDWORD("Current", 2);
      YRegistry services;
      services.Create(key.GetOpenKeyHandle(), "ControlSet002\\Services", 0,
                      platform::KEY_ALL_ACCESS);
      services.Create(key.GetOpenKeyHandle(), "ControlSet001\\Services", 0,
                      platform::KEY_ALL_ACCESS);
    });
    // The mount belongs to a member, so it lasts for the whole test. Members of this class are
    // destroyed before those of RegistryMachine, which puts the unmount ahead of the base's own
    // cleanup of its members.
    hive_.LoadHive(HKEY_LOCAL_MACHINE, "Sys", file_.c_str());
  }

  std::string file_;
  YRegistry hive_;
};

TEST_F(RegistryLinks, ALinkLeadsWritesToItsTargetAndGoesWithTheMount) {
  // CreateLink takes kernel paths, starting at \Registry\Machine, while the other calls take a
  // root key and a path below it. The target is spelled in capitals here and must come back
  // unchanged from GetValueLink.
  hive_.CreateLink("\\Registry\\Machine\\Sys\\CurrentControlSet",
                   "\\REGISTRY\\MACHINE\\Sys\\ControlSet002");
  {
    // The block ends this object's life before the hive is unloaded further down.
    YRegistry service;
    service.Create(HKEY_LOCAL_MACHINE, "Sys\\CurrentControlSet\\Services\\x", 0,
                   platform::KEY_ALL_ACCESS);
    service.SetValueString("ImagePath", "x.sys");
  }
  EXPECT_TRUE(hive_.DoesKeyExist(HKEY_LOCAL_MACHINE, "Sys\\ControlSet002\\Services\\x"));
  EXPECT_FALSE(hive_.DoesKeyExist(HKEY_LOCAL_MACHINE, "Sys\\ControlSet001\\Services\\x"));
  YRegistry link;
  // A plain open follows the link and lands on ControlSet002, which has no link value, hence
  // ERROR_FILE_NOT_FOUND.
  link.Open(HKEY_LOCAL_MACHINE, "Sys\\CurrentControlSet", 0, platform::KEY_READ);
  EXPECT_EQ(Thrown([&] { link.GetValueLink(); }).GetOriginalCcode(), uint32_t(ERROR_FILE_NOT_FOUND))
      << "without REG_OPTION_OPEN_LINK the target opens";
  link.Open(HKEY_LOCAL_MACHINE, "Sys\\CurrentControlSet", REG_OPTION_OPEN_LINK, platform::KEY_READ);
  EXPECT_EQ(std::string(link.GetValueLink()), "\\REGISTRY\\MACHINE\\Sys\\ControlSet002");
  // Windows refuses to unload a hive while a key in it is open, so the link's handle must be
  // closed first.
  link.Close();

  hive_.UnloadHive(HKEY_LOCAL_MACHINE, "Sys");
  const std::string host = Host("hives/system.hiv");
  EXPECT_EQ(Hivexget(host, "\\ControlSet002\\Services\\x", "ImagePath"), "x.sys");
  // Hivexget answers "!1" for a path that is not in the file. The service written through the link
  // is there, under its real key.
  EXPECT_EQ(Hivexget(host, "\\CurrentControlSet"), "!1") << "links are never written";

  // Mounting the same file again shows what callers must reckon with: the data is back, but the
  // link has to be created anew.
  hive_.LoadHive(HKEY_LOCAL_MACHINE, "Sys", file_.c_str());
  EXPECT_FALSE(hive_.DoesKeyExist(HKEY_LOCAL_MACHINE, "Sys\\CurrentControlSet"));
  EXPECT_TRUE(hive_.DoesKeyExist(HKEY_LOCAL_MACHINE, "Sys\\ControlSet002\\Services\\x"));
}

TEST_F(RegistryLinks, LinkValuesAreUnterminatedUtf16) {
  const std::string target = "\\Registry\\Machine\\Sys\\ControlSet0002xx";
  // The length is asserted because the size check below rests on it: 38 characters of two bytes
  // make 76, where a terminator would make it 78.
  ASSERT_EQ(target.size(), 38u);
  hive_.CreateLink("\\Registry\\Machine\\Sys\\Link", "\\Registry\\Machine\\Sys\\Select");
  YRegistry link;
  // REG_OPTION_OPEN_LINK makes the following writes hit the link itself; without it they would
  // land in Select.
  link.Open(HKEY_LOCAL_MACHINE, "Sys\\Link", REG_OPTION_OPEN_LINK, platform::KEY_ALL_ACCESS);
  link.SetValueLink(target.c_str());
  // Fills the object's value buffer and type, which the next two checks read.
  link.LoadKeyData("SymbolicLinkValue");
  EXPECT_EQ(link.GetValueBuffer().Size(), 76u);
  EXPECT_EQ(link.GetValueType(), uint32_t(REG_LINK));
  EXPECT_EQ(std::string(link.GetValueLink()), target);
  // An empty target is accepted and read back as an empty string, not as an error.
  link.SetValueLink("");
  EXPECT_EQ(std::string(link.GetValueLink()), "");

  // Same value name, but now stored as a string. GetValueLink goes by the stored type and refuses
  // it with 36.
  link.SetValueString("SymbolicLinkValue", "text");
  TQ::YError error = Thrown([&] { link.GetValueLink(); });
  EXPECT_EQ(error.GetOriginalCcode(), 36u);
  EXPECT_EQ(error.GetMessageMask(), uint32_t(SUP_EXC));
}

TEST_F(RegistryLinks, LinkFailuresGive85AfterTheirTraceOr105WithoutTheEntryPoints) {
  // Has to exist before the failing call, or the trace line would be missed.
  TraceCapture trace({REG});
  TQ::YError error = Thrown([&] {
    // Select is already there, so the link cannot be created under that name. The checks below
    // make sure that the existing key and its value survive the attempt.
    hive_.CreateLink("\\Registry\\Machine\\Sys\\Select", "\\Registry\\Machine\\Sys\\ControlSet001");
  });
  EXPECT_EQ(error.GetOriginalCcode(), 85u);
  EXPECT_EQ(error.GetMessageMask(), uint32_t(REG));
  EXPECT_TRUE(
      trace.Contains("YRegistry:Failed to create link \\Registry\\Machine\\Sys\\Select "
                     "\\Registry\\Machine\\Sys\\ControlSet001 0xC0000035"))
      << ::testing::PrintToString(trace.Texts());
  EXPECT_TRUE(hive_.DoesKeyExist(HKEY_LOCAL_MACHINE, "Sys\\Select"));
  EXPECT_EQ(YRegistry(HKEY_LOCAL_MACHINE, "Sys\\Select").GetValueDWORD("Current"), 2u);

  // With this setting in force CreateLink ends in 105 instead of 85, and leaves no half-made key
  // at the link's path.
  machine_.WriteIni("[libraries]\nntdll=NtCreateKey,NtSetValueKey\n");
  global_.Set(true);
  EXPECT_EQ(ThrownCode([&] {
              hive_.CreateLink("\\Registry\\Machine\\Sys\\CurrentControlSet",
                               "\\Registry\\Machine\\Sys\\ControlSet002");
            }),
            105u);
  EXPECT_FALSE(hive_.DoesKeyExist(HKEY_LOCAL_MACHINE, "Sys\\CurrentControlSet"));
}

}  // namespace
