// The key store over LevelDB in a folder of the machine's C: drive.
#include "sup++/win/y_key_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "sup++/core/y_heap_ptr.h"
#include "sup/test/support/library_machine.h"
#include "support/thrown.h"

namespace {

using TQ::YKeyStore;
namespace fs = std::filesystem;

// Stores, reads, purges and shares a key store, addressing it by its Windows path and inspecting
// its folder through the host path. The machine is shared by the tests, so SetUp deletes the
// database folder and each test begins without a store. Put and Get wrap the calls that take a
// pointer and a length, and Get also reveals whether a failed lookup touched the caller's buffer.
class KeyStoreTest : public LibrarySuite {
 protected:
  void SetUp() override {
    fs::remove_all(Host());
    fs::create_directories(LibraryMachine::root() / "C");
  }

  // Host and Path name the same folder from the two sides, so they have to change together.
  static fs::path Host() { return LibraryMachine::root() / "C" / "store - Cache.db"; }
  static const char* Path() { return "C:\\store - Cache.db"; }

  static bool Put(YKeyStore& store, const std::string& key, const char* value, bool overwrite) {
    // A null value is passed with length 0, since strlen must not be given a null pointer.
    return store.Put(key.data(), static_cast<uint32_t>(key.size()), value,
                     value ? static_cast<uint32_t>(strlen(value)) : 0u, overwrite, false);
  }
  // The value, or "<absent>" (the buffer holds "untouched" before).
  static std::string Get(YKeyStore& store, const std::string& key) {
    // The 9 is the length of "untouched" without its terminator.
    TQ::YHeapPtr<unsigned char> value(static_cast<const void*>("untouched"), 9);
    const bool found = store.Get(key.data(), static_cast<uint32_t>(key.size()), value);
    const std::string bytes(static_cast<const char*>(value.GetVoidPtr()), value.Size());
    return found ? bytes : (bytes == "untouched" ? "<absent>" : "<absent, buffer changed>");
  }
};

TEST_F(KeyStoreTest, InsertIfAbsentOverwriteNullValuesAndCase) {
  // SetUp has just removed the folder, so the second argument must be true for the store to be
  // created.
  YKeyStore store(Path(), true, false);
  EXPECT_TRUE(Put(store, "k", "one", false));
  // Without overwrite an existing key makes Put return false and keep the old value, which the
  // next line confirms.
  EXPECT_FALSE(Put(store, "k", "two", false));
  EXPECT_EQ(Get(store, "k"), "one");
  EXPECT_TRUE(Put(store, "k", "three", true));
  EXPECT_EQ(Get(store, "k"), "three");

  EXPECT_TRUE(store.Put("empty", 5, false, false));  // a key without a value
  // A key stored without a value is found and gives an empty buffer, which differs from an absent
  // key, where the buffer stays unchanged.
  EXPECT_EQ(Get(store, "empty"), "");
  EXPECT_EQ(Get(store, "absent"), "<absent>");
  EXPECT_EQ(Get(store, "K"), "<absent>");  // keys are bytes

  EXPECT_TRUE(store.Delete("k", 1, true));
  EXPECT_EQ(Get(store, "k"), "<absent>");
  // Deleting a key that was never stored still returns true.
  EXPECT_TRUE(store.Delete("never", 5, false));
}

TEST_F(KeyStoreTest, ClosedStoresAndMissingFolders) {
  YKeyStore store;
  TQ::YHeapPtr<unsigned char> value;
  // The default-constructed store has no database, so the three operations must throw instead of
  // reaching for one.
  for (const auto& call : std::initializer_list<std::function<void()>>{
           [&] { store.Put("k", 1, false, false); },
           [&] { store.Get("k", 1, value); },
           [&] { store.Delete("k", 1, false); },
       }) {
    const TQ::YError error = Thrown(call);
    EXPECT_EQ(error.GetOriginalCcode(), 36u);
    EXPECT_NE(std::string(error.GetSummary()).find("Key store not open"), std::string::npos);
  }
  // With false the open does not create the missing folder and fails with a different code from
  // the closed store's 36.
  const TQ::YError error = Thrown([&] { store.Open(Path(), false); });
  EXPECT_EQ(error.GetOriginalCcode(), 17u);
  EXPECT_NE(std::string(error.GetSummary()).find("Failed to open key store. "), std::string::npos);
}

TEST_F(KeyStoreTest, PurgeEmptiesOrRemovesTheStore) {
  YKeyStore store;
  store.Path(Path());
  // Purge works from the path alone on a store that was not opened, and leaves it open and empty,
  // so the Put after it succeeds.
  store.Purge(true);
  Put(store, "k", "v", false);
  store.Purge(true);
  EXPECT_EQ(Get(store, "k"), "<absent>");
  // LevelDB's CURRENT file names its active manifest, so this shows a real database on disk after
  // the purge and not just an emptied folder.
  std::ifstream current(Host() / "CURRENT");
  std::string manifest;
  std::getline(current, manifest);
  EXPECT_EQ(manifest.rfind("MANIFEST-", 0), 0u) << manifest;

  // With false the folder goes away and the store is left closed, so the next Get throws 36.
  store.Purge(false);
  EXPECT_FALSE(fs::exists(Host()));
  EXPECT_EQ(ThrownCode([&] { Get(store, "k"); }), 36u);
}

TEST_F(KeyStoreTest, CopiesShareOneDatabaseUntilTheLastGoes) {
  YKeyStore store(Path(), true, false);
  {
    YKeyStore copy(store);
    Put(copy, "k", "v", false);
  }
  EXPECT_EQ(Get(store, "k"), "v");
  YKeyStore assigned;
  assigned = store;
  // Closing one copy must not close the database under another: assigned still reads the key.
  store.Close();
  EXPECT_EQ(Get(assigned, "k"), "v");

  // Open on an open store closes it first: a second open of the same
  // folder would otherwise meet LevelDB's lock.
  assigned.Open(Path(), true);
  EXPECT_EQ(Get(assigned, "k"), "v");
}

}  // namespace
