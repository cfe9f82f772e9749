/*
 * Checks how YRegistry deals with keys whose security shuts the process user out: taking
 * ownership, granting access, testing for existence and deleting. Make creates a key, SetSecurity
 * closes it with the entries from Denying, and a YRegistry call then has to open it, leave it
 * alone or remove it. Security reads the result back, and Text turns an access list into one
 * comparable string. The helpers go straight to the platform calls with the backup option, so they
 * can reach keys that YRegistry itself is refused.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry_security.h"
#include "platform/token.h"
#include "sup++/core/y_error.h"
#include "sup++/win/y_registry.h"
#include "sup/core/global_data.h"
#include "support/registry_machine.h"
#include "support/thrown.h"

namespace {

using platform::KeyAce;
using platform::KeySecurity;
using TQ::YRegistry;

const char kAdmins[] = "S-1-5-32-544";
const char kEveryone[] = "S-1-1-0";

// "allow 0xF003F S-1-5-18, deny ..." (flags shown when set).
std::string Text(const std::vector<KeyAce>& list) {
  // An empty list gives an empty string. The order of the entries is kept, so comparing two texts
  // also compares the order.
  std::string text;
  for (const KeyAce& ace : list) {
    char mask[16];
    // A 32-bit mask needs at most 10 characters, as in "0xFFFFFFFF", plus the terminator, so 16
    // are enough.
    snprintf(mask, sizeof mask, "0x%X", ace.mask);
    text += std::string(text.empty() ? "" : ", ") +
            (ace.type == platform::ACCESS_DENIED_ACE_TYPE ? "deny " : "allow ") + mask + " " +
            ace.sid + (ace.flags ? " flags " + std::to_string(ace.flags) : "");
  }
  return text;
}

// For checks where the original code alone matters; the rest of the error is dropped.
uint32_t Original(const std::function<void()>& call) { return Thrown(call).GetOriginalCcode(); }

class RegistrySecurity : public RegistryMachine {
 protected:
  // Opens a key for the helpers even when its access list denies the user, which a normal open
  // could not do. Widening byte by byte is right for ASCII paths only. The caller owns the handle
  // and must close it; after a failed open it is null and the failure is recorded with the path.
  static HKEY OpenForBackup(const std::string& path) {
    HKEY key = nullptr;
    std::u16string wide(path.begin(), path.end());
    EXPECT_EQ(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, wide.c_str(), REG_OPTION_BACKUP_RESTORE,
                                     platform::KEY_ALL_ACCESS, &key),
              0u)
        << path;
    return key;
  }
  static void SetSecurity(const std::string& path, const KeySecurity& security) {
    HKEY key = OpenForBackup(path);
    // Only the owner and the access list are replaced; the same mask goes to the encoder and to
    // the call so that the two agree.
    const uint32_t parts =
        platform::OWNER_SECURITY_INFORMATION | platform::DACL_SECURITY_INFORMATION;
    const std::string descriptor = platform::EncodeSecurity(security, parts);
    EXPECT_EQ(platform::RegSetKeySecurity(key, parts, descriptor.data()), 0u);
    platform::RegCloseKey(key);
  }
  static KeySecurity Security(const std::string& path) {
    HKEY key = OpenForBackup(path);
    std::vector<uint8_t> bytes(4096);
    // Goes in as the room available and comes back as the size used, which is what DecodeSecurity
    // is given. A descriptor larger than 4096 bytes would fail the check, not be cut short.
    uint32_t size = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(platform::RegGetKeySecurity(
                  key, platform::OWNER_SECURITY_INFORMATION | platform::DACL_SECURITY_INFORMATION,
                  bytes.data(), &size),
              0u);
    platform::RegCloseKey(key);
    KeySecurity security;
    bool hasOwner = false, hasDacl = false;
    EXPECT_TRUE(platform::DecodeSecurity(bytes.data(), size, &security, &hasOwner, &hasDacl));
    return security;
  }
  // Owned by Administrators, readable by them, closed to the process user.
  static KeySecurity Denying() {
    KeySecurity security;
    security.owner = kAdmins;
    // The denying entry comes first because Windows takes the entries in order: a later entry that
    // allows reading cannot help the user any more.
    security.dacl = {{platform::ACCESS_DENIED_ACE_TYPE, 0, platform::KEY_ALL_ACCESS, User()},
                     {platform::ACCESS_ALLOWED_ACE_TYPE, 0, platform::KEY_READ, kAdmins}};
    return security;
  }
  static std::string User() { return platform::AccountSid(); }
  // Missing parents are created along the way: making "Here\Sub" also makes "Here". The temporary
  // object is gone when the function returns.
  static void Make(const std::string& path) {
    YRegistry().Create(HKEY_LOCAL_MACHINE, path.c_str(), 0, platform::KEY_ALL_ACCESS);
  }
};

TEST_F(RegistrySecurity, GrantAccessKeepsOtherEntriesAndOwnershipGoesToTheUser) {
  Make("SOFTWARE\\Kt\\Locked");
  KeySecurity locked = Denying();
  // Everyone includes the process user, yet the open below still fails with 5, since the denying
  // entry stands ahead of this one.
  locked.dacl.push_back({platform::ACCESS_ALLOWED_ACE_TYPE, 0, platform::KEY_READ, kEveryone});
  SetSecurity("SOFTWARE\\Kt\\Locked", locked);
  EXPECT_EQ(Original([] { YRegistry(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt\\Locked"); }), 5u);

  // The user's denying entry is replaced by one that allows 0xF003F, full access, at the head of
  // the list. The two read entries, 0x20019, follow in their old order.
  YRegistry().GrantAccess(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt\\Locked");
  const KeySecurity granted = Security("SOFTWARE\\Kt\\Locked");
  EXPECT_EQ(granted.owner, User());
  EXPECT_EQ(Text(granted.dacl),
            "allow 0xF003F " + User() + ", allow 0x20019 S-1-5-32-544, allow 0x20019 S-1-1-0");
  YRegistry(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt\\Locked").SetValueDWORD("Open", 1);

  // Without the take-ownership privilege a denied key cannot be taken.
  SetSecurity("SOFTWARE\\Kt\\Locked", Denying());
  // The key has just been closed again, as the grant above had made the user its owner. With the
  // privilege off the call fails with 5 and the owner must still be Administrators.
  platform::AdjustPrivilege("SeTakeOwnershipPrivilege", false);
  EXPECT_EQ(Original([] { YRegistry().TakeOwnership(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt\\Locked"); }),
            5u);
  EXPECT_EQ(Security("SOFTWARE\\Kt\\Locked").owner, kAdmins);
}

TEST_F(RegistrySecurity, GrantAccessToTreeOpensEachKeyBeforeItsSubkeys) {
  // Each level denies the user: listing a key before opening it fails.
  for (const char* path : {"SOFTWARE\\Kt\\Tree", "SOFTWARE\\Kt\\Tree\\A",
                           "SOFTWARE\\Kt\\Tree\\A\\B", "SOFTWARE\\Kt\\Tree\\C"})
    Make(path);
  // Closing starts only when the whole tree exists, and runs from the deepest keys up to the root.
  for (const char* path : {"SOFTWARE\\Kt\\Tree\\C", "SOFTWARE\\Kt\\Tree\\A\\B",
                           "SOFTWARE\\Kt\\Tree\\A", "SOFTWARE\\Kt\\Tree"})
    SetSecurity(path, Denying());
  YRegistry().GrantAccessToTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt\\Tree");
  for (const char* path : {"SOFTWARE\\Kt\\Tree", "SOFTWARE\\Kt\\Tree\\A",
                           "SOFTWARE\\Kt\\Tree\\A\\B", "SOFTWARE\\Kt\\Tree\\C"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Security(path).owner, User());
    // Ownership alone would not prove access, so a value is written to each key as well.
    YRegistry(HKEY_LOCAL_MACHINE, path).SetValueDWORD("Open", 1);
  }

  // An open key with a valid handle, but not a predefined root. The call must turn it down with
  // its own status 36, without passing on a Windows error.
  YRegistry relative(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt");
  const struct {
    const char* what;
    std::function<void()> call;
  } refused[] = {
      {"a root that is no predefined key",
       [&] { YRegistry().GrantAccessToTree(relative.GetOpenKeyHandle(), "Tree"); }},
      {"the object's own tree, unopened", [] { YRegistry().GrantAccessToTree(); }},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.what);
    TQ::YError error = Thrown(row.call);
    EXPECT_EQ(error.GetOriginalCcode(), 36u);
    EXPECT_EQ(error.GetType(), uint32_t(TQ::YERROR_KIND_STATUS));
  }
  // The open object's own tree.
  SetSecurity("SOFTWARE\\Kt\\Tree\\C", Denying());
  // Only C was closed again. Tree itself is still open from the first pass, so this object can
  // open it normally before it grants access to what lies below.
  YRegistry own(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt\\Tree");
  own.GrantAccessToTree();
  EXPECT_EQ(Security("SOFTWARE\\Kt\\Tree\\C").owner, User());
}

TEST_F(RegistrySecurity, ExistenceNeverChangesSecurity) {
  Make("SOFTWARE\\Kt\\Here\\Sub");
  Make("SOFTWARE\\Kt\\Denied");
  SetSecurity("SOFTWARE\\Kt\\Denied", Denying());
  // Taken before the probes, for comparison at the end: asking whether a closed key exists must
  // not take it over.
  const KeySecurity before = Security("SOFTWARE\\Kt\\Denied");
  YRegistry probe;
  EXPECT_TRUE(probe.DoesKeyExist(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt\\Here"));
  EXPECT_TRUE(probe.DoesKeyExist(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt", "Here\\Sub"));
  EXPECT_FALSE(probe.DoesKeyExist(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt\\Missing"));
  EXPECT_FALSE(probe.DoesKeyExist(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt", "Missing"));
  // Being denied access counts as existing; false is kept for keys that are not there.
  EXPECT_TRUE(probe.DoesKeyExist(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt\\Denied"));
  YRegistry kt(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt");
  EXPECT_TRUE(kt.DoesKeyExist("Here\\Sub"));
  EXPECT_FALSE(kt.DoesKeyExist("Gone"));
  const KeySecurity after = Security("SOFTWARE\\Kt\\Denied");
  EXPECT_EQ(after.owner, before.owner);
  EXPECT_EQ(Text(after.dacl), Text(before.dacl));
  // Other failures pass through.
  EXPECT_EQ(Original([&] { kt.DoesKeyExist(std::string(300, 'x').c_str()); }), 87u);
}

TEST_F(RegistrySecurity, DeleteKeyTakesAWholeDeniedTreeOnBothGenerations) {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  // The reported version comes back however the test ends.
  struct Version {
    // The field types are taken from the global data itself, so saving and restoring cannot narrow
    // the values.
    _tagSYSGLB* glb;
    decltype(glb->osMajor) major, minor;
    ~Version() {
      glb->osMajor = major;
      glb->osMinor = minor;
    }
  } saved{glb, glb->osMajor, glb->osMinor};
  // One version from major 6 and one from major 5. The same steps run under both and must end
  // alike.
  const struct { uint32_t major, minor; } versions[] = {{6, 1}, {5, 2}};
  for (const auto& version : versions) {
    SCOPED_TRACE(version.major * 10 + version.minor);
    glb->osMajor = version.major;
    glb->osMinor = version.minor;
    const std::string file = MakeHive("tree", [](YRegistry& key) {
      YRegistry level;
      // One call creates all three levels, and the value ends up in the deepest.
      level.Create(key.GetOpenKeyHandle(), "One\\Two\\Three", 0, platform::KEY_ALL_ACCESS);
      level.SetValueDWORD("Deep", 3);
    });
    YRegistry hive;
    hive.LoadHive(HKEY_LOCAL_MACHINE, "Tree", file.c_str());
    // The two lower levels are closed but One is not, so the delete meets the refusal only on its
    // way down.
    SetSecurity("Tree\\One\\Two\\Three", Denying());
    SetSecurity("Tree\\One\\Two", Denying());
    // A value on the mounted root, beside the deleted tree. Finding it in the file afterwards
    // shows that the delete took no more than it was asked to.
    YRegistry(HKEY_LOCAL_MACHINE, "Tree").SetValueDWORD("Kept", 1);
    hive.DeleteKey(HKEY_LOCAL_MACHINE, "Tree\\One");
    EXPECT_FALSE(hive.DoesKeyExist(HKEY_LOCAL_MACHINE, "Tree\\One"));
    // The file is examined after the unload, so the checks see what was really written and not
    // just the mounted view.
    hive.UnloadHive(HKEY_LOCAL_MACHINE, "Tree");
    EXPECT_EQ(Hivexget(Host("hives/tree.hiv"), "\\One"), "!1");
    EXPECT_EQ(Hivexget(Host("hives/tree.hiv"), "\\", "Kept"), "1");
  }
  Make("SOFTWARE\\Kt\\Parent\\Child");
  YRegistry parent(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kt\\Parent");
  // The form with a name alone works below the object's open key. Deleting the same child again is
  // an error, 2, not a silent success.
  parent.DeleteKey("Child");
  EXPECT_FALSE(parent.DoesKeyExist("Child"));
  EXPECT_EQ(Original([&] { parent.DeleteKey("Child"); }), 2u);
}

}  // namespace
