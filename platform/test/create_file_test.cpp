// CreateFileW keeps the descriptor of its security attributes on the file
// it creates, where the named security calls read it.
#include "platform/create_file.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file_security.h"
#include "platform/file_system.h"
#include "platform/local_memory.h"
#include "platform/registry_security.h"
#include "platform/test/support/temp_machine.h"

namespace {

using platform::KeyAce;
using platform::KeySecurity;

// Creates files with a security descriptor and reads the owner and access list back through the
// named security call. Wanted describes the security, EncodeSecurity turns it into bytes, Create
// passes them to CreateFileW, and Stored with ExpectSame compares what the file kept. The
// descriptor counts only when the call really creates the file, and a malformed one must stop the
// call before a file appears. This mask limits both the encoding and the reading to the same two
// parts.
const uint32_t kOwnerAndDacl =
    platform::OWNER_SECURITY_INFORMATION | platform::DACL_SECURITY_INFORMATION;

KeySecurity Wanted(const std::string& owner, const std::string& grantee) {
  KeySecurity security;
  security.owner = owner;
  security.dacl = {KeyAce{platform::ACCESS_ALLOWED_ACE_TYPE, 0, 0x1F01FF, grantee}};
  return security;
}

// The owner and access list GetNamedSecurityInfoW gives of a path.
KeySecurity Stored(const char16_t* path) {
  void* descriptor = nullptr;
  KeySecurity security;
  EXPECT_EQ(platform::GetNamedSecurityInfoW(path, platform::SE_FILE_OBJECT, kOwnerAndDacl, nullptr,
                                            nullptr, nullptr, nullptr, &descriptor),
            0u);
  bool hasOwner = false, hasDacl = false;
  EXPECT_TRUE(platform::DecodeSecurity(descriptor, 0xFFFF, &security, &hasOwner, &hasDacl));
  // The call allocated the descriptor and the caller frees it, after decoding has taken the parts
  // out into security.
  platform::LocalMemoryFree(descriptor);
  return security;
}

void ExpectSame(const KeySecurity& got, const KeySecurity& wanted) {
  EXPECT_EQ(got.owner, wanted.owner);
  // A different count ends the helper here, before the loop could index past the shorter list.
  ASSERT_EQ(got.dacl.size(), wanted.dacl.size());
  for (size_t i = 0; i < got.dacl.size(); ++i) {
    // Only the SID and the mask of an entry are compared, not its first two fields.
    EXPECT_EQ(got.dacl[i].sid, wanted.dacl[i].sid);
    EXPECT_EQ(got.dacl[i].mask, wanted.dacl[i].mask);
  }
}

// Returns the error of the open and closes the file at once, so that a later open of the same path
// with share mode 0 does not meet this handle.
uint32_t Create(const std::string& path, void* descriptor, uint32_t disposition) {
  platform::SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, 0};
  HANDLE file = nullptr;
  const uint32_t error =
      platform::CreateFileW(path, platform::GENERIC_WRITE, 0, &attributes, disposition, 0, &file);
  if (error == 0) {
    EXPECT_EQ(platform::Files()->CloseFile(file), 0u);
  }
  return error;
}

TEST(CreateFileSecurity, ANewFileKeepsTheDescriptorInEitherForm) {
  TempMachine machine;
  const KeySecurity wanted = Wanted("S-1-5-32-544", "S-1-5-18");

  std::string selfRelative = platform::EncodeSecurity(wanted, kOwnerAndDacl);
  ASSERT_EQ(Create("C:\\relative.txt", &selfRelative[0], platform::CREATE_NEW), 0u);
  ExpectSame(Stored(u"C:\\relative.txt"), wanted);

  // The absolute form points at its parts.
  std::string owner, dacl = platform::EncodeAcl(wanted.dacl);
  ASSERT_TRUE(platform::SidFromString(wanted.owner, &owner));
  // SE_SELF_RELATIVE is not set, so the members are real pointers, not offsets. owner and dacl
  // must therefore outlive this struct. Group and system list stay null.
  _SECURITY_DESCRIPTOR absolute{
      1,       0,       platform::SE_DACL_PRESENT,        reinterpret_cast<_SID*>(&owner[0]),
      nullptr, nullptr, reinterpret_cast<_ACL*>(&dacl[0])};
  // OPEN_ALWAYS finds no such file and creates it, so the descriptor applies here as it does with
  // CREATE_NEW.
  ASSERT_EQ(Create("C:\\absolute.txt", &absolute, platform::OPEN_ALWAYS), 0u);
  ExpectSame(Stored(u"C:\\absolute.txt"), wanted);
}

TEST(CreateFileSecurity, AnExistingFileKeepsItsOwnDescriptor) {
  TempMachine machine;
  const KeySecurity first = Wanted("S-1-5-32-544", "S-1-5-18");
  std::string bytes = platform::EncodeSecurity(first, kOwnerAndDacl);
  ASSERT_EQ(Create("C:\\f.txt", &bytes[0], platform::CREATE_NEW), 0u);

  // Differs from the first in owner and grantee, so either one being taken over would show.
  std::string other = platform::EncodeSecurity(Wanted("S-1-5-18", "S-1-1-0"), kOwnerAndDacl);
  // Two of these, CREATE_ALWAYS and TRUNCATE_EXISTING, empty the file, and yet its descriptor
  // stays. The same file goes through all four rounds.
  for (uint32_t disposition :
       {uint32_t(platform::OPEN_ALWAYS), uint32_t(platform::CREATE_ALWAYS),
        uint32_t(platform::OPEN_EXISTING), uint32_t(platform::TRUNCATE_EXISTING)}) {
    SCOPED_TRACE(disposition);
    ASSERT_EQ(Create("C:\\f.txt", &other[0], disposition), 0u);
    ExpectSame(Stored(u"C:\\f.txt"), first);
  }
}

TEST(CreateFileSecurity, AMalformedDescriptorCreatesNothing) {
  TempMachine machine;
  // The descriptor's revision, the owner SID's revision (right after the header).
  for (size_t at : {size_t(0), size_t(20)}) {
    SCOPED_TRACE(at);
    // Encoded anew each round, so exactly one byte is wrong at a time.
    std::string bytes = platform::EncodeSecurity(Wanted("S-1-5-32-544", "S-1-5-18"), kOwnerAndDacl);
    bytes[at] = 9;
    EXPECT_EQ(Create("C:\\bad.txt", &bytes[0], platform::CREATE_NEW),
              uint32_t(platform::ERROR_INVALID_SECURITY_DESCR));
    // The descriptor has to be checked before the file is made; otherwise the failed call would
    // leave an empty file behind.
    EXPECT_FALSE(machine.Exists("C/bad.txt"));
  }
}

}  // namespace
