/*
 * Keeps byte-string keys and values in a LevelDB database behind a shared handle. Opening fills a
 * complete Database record and publishes it in m_database only after LevelDB succeeds. Put, Get
 * and Delete reach it through OpenDatabase, which raises when the store is closed. A not-found
 * status from LevelDB becomes a false return, and other failed reads, writes and deletions made
 * for their own result are raised.
 */
#include "sup++/win/y_key_store.h"

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/filter_policy.h>

#include <string>

#include "platform/win_path.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/y_file_util.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace {

const char kFile[] = "sup++\\win\\YKeyStore";
constexpr uint32_t kOpenFailed = 17;
constexpr uint32_t kStoreFailure = 36;
// 256 MiB (256 * 1024 * 1024) for each opened database; copies of a store share the one cache.
constexpr size_t kBlockCacheBytes = 268435456;
// The Bloom filter spares most table reads when a key is absent. At 16 bits, 1000 keys cost about
// 2000 bytes of filter.
constexpr int kBloomBitsPerKey = 16;

[[noreturn]] void Fail(uint32_t code, const char* function, const std::string& info) {
  YRaiseInfo(CRITICAL, code, YERROR_KIND_STATUS, __LINE__, kFile, function, info.c_str());
}

// The slice refers to the caller's memory without copying it. Null data gives the empty slice
// whatever the length says, so null with length 5 reads nothing.
leveldb::Slice Bytes(const void* data, uint32_t length) {
  return data ? leveldb::Slice(static_cast<const char*>(data), length) : leveldb::Slice();
}

}  // namespace

// The open database with the cache and filter policy it was opened with,
// which must outlive it.
struct YKeyStore::Database {
  std::unique_ptr<leveldb::Cache> cache;
  std::unique_ptr<const leveldb::FilterPolicy> filter;
  std::unique_ptr<leveldb::DB> db;
  // Closes the database while the cache and filter still exist. Reverse declaration order gives
  // the same result, but the explicit reset keeps it true if the members are reordered.
  ~Database() { db.reset(); }
};

YKeyStore::YKeyStore() {}

YKeyStore::YKeyStore(const YString& path, bool createIfMissing, bool purge) {
  m_path = path;
  // Purge deletes the folder named by m_path, so the path has to be stored before this call.
  if (purge) Purge(false);
  Open(path, createIfMissing, m_writeBufferSize, m_maxOpenFiles, m_compression);
}

YKeyStore::YKeyStore(const YString& path, bool createIfMissing, const uint32_t& writeBufferSize,
                     const uint32_t& maxOpenFiles, bool compression, bool purge)
    : m_writeBufferSize(writeBufferSize),
      m_maxOpenFiles(maxOpenFiles),
      m_compression(compression),
      m_createIfMissing(createIfMissing),
      m_path(path) {
  if (purge) Purge(false);
  // During construction this virtual call runs YKeyStore's own Open, not an override in a derived
  // class.
  Open(path, createIfMissing, writeBufferSize, maxOpenFiles, compression);
}

YKeyStore::YKeyStore(const YKeyStore& other) = default;
YKeyStore& YKeyStore::operator=(const YKeyStore& other) = default;

YKeyStore::~YKeyStore() {
  // Destructors are noexcept by default, so a YError leaving this one would end the process.
  try {
    Close();
  } catch (const YError&) {
  }
}

bool YKeyStore::Open(const YString& path, bool createIfMissing, const uint32_t& writeBufferSize,
                     const uint32_t& maxOpenFiles, bool compression) {
  const char* function = "TQ::YKeyStore::Open";
  // LevelDB locks its directory, so this object's share has to go before the same path can be
  // opened again. From here on a failure leaves the store closed.
  Close();
  // Purge passes m_path itself as path, so this can be a self-assignment.
  m_path = path;
  std::string hostPath;
  if (platform::ToHostPath(path, &hostPath) != 0)
    Fail(kOpenFailed, function, "Failed to open key store. Invalid path " + path);

  auto database = std::make_shared<Database>();
  database->cache.reset(leveldb::NewLRUCache(kBlockCacheBytes));
  database->filter.reset(leveldb::NewBloomFilterPolicy(kBloomBitsPerKey));
  leveldb::Options options;
  options.create_if_missing = createIfMissing;
  options.write_buffer_size = writeBufferSize;
  options.max_open_files = static_cast<int>(maxOpenFiles);
  // The options hold plain pointers; ownership stays with the Database record, which is why both
  // objects are stored there.
  options.block_cache = database->cache.get();
  options.filter_policy = database->filter.get();
  options.compression = compression ? leveldb::kSnappyCompression : leveldb::kNoCompression;
  leveldb::DB* db = nullptr;
  const leveldb::Status status = leveldb::DB::Open(options, hostPath, &db);
  // The record is not yet published here, so raising lets the local shared pointer free the cache
  // and filter.
  if (!status.ok()) Fail(kOpenFailed, function, "Failed to open key store. " + status.ToString());
  database->db.reset(db);
  m_database = std::move(database);
  return true;
}

bool YKeyStore::Open(const YString& path, bool createIfMissing) {
  return Open(path, createIfMissing, m_writeBufferSize, m_maxOpenFiles, m_compression);
}

bool YKeyStore::Close() {
  m_database.reset();
  return true;
}

void YKeyStore::Purge(bool reopen) {
  Close();
  try {
    if (YFileUtil::DoesFileExist(m_path)) YFileUtil::DeleteDirectory(m_path, true);
  } catch (const YError&) {
    // The open below reports a folder that could not go.
  }
  // Creation is forced on because the folder is normally gone by now. Unlike a failed deletion, an
  // error from this Open reaches the caller.
  if (reopen) Open(m_path, true);
}

// The function name is passed in so that the error names the public operation. The reference is
// good only while m_database keeps its share.
YKeyStore::Database& YKeyStore::OpenDatabase(const char* function) const {
  if (!m_database) Fail(kStoreFailure, function, "Key store not open");
  return *m_database;
}

bool YKeyStore::Put(const void* key, const uint32_t& keyLength, bool overwrite, bool sync) {
  return Put(key, keyLength, nullptr, 0, overwrite, sync);
}

bool YKeyStore::Put(const void* key, const uint32_t& keyLength, const void* value,
                    const uint32_t& valueLength, bool overwrite, bool sync) {
  const char* function = "TQ::YKeyStore::Put";
  leveldb::DB& db = *OpenDatabase(function).db;
  const leveldb::Slice keyBytes = Bytes(key, keyLength);
  // The value is fetched only to learn whether the key exists. With overwrite set the lookup is
  // skipped, since LevelDB's Put replaces an existing value by itself.
  if (!overwrite) {
    std::string existing;
    if (db.Get(leveldb::ReadOptions(), keyBytes, &existing).ok()) return false;
  }
  leveldb::WriteOptions options;
  options.sync = sync;
  const leveldb::Status status = db.Put(options, keyBytes, Bytes(value, valueLength));
  if (!status.ok()) Fail(kStoreFailure, function, "Failed to insert key: " + status.ToString());
  return true;
}

bool YKeyStore::Delete(const void* key, const uint32_t& keyLength, bool sync) {
  const char* function = "TQ::YKeyStore::Delete";
  leveldb::DB& db = *OpenDatabase(function).db;
  leveldb::WriteOptions options;
  options.sync = sync;
  const leveldb::Status status = db.Delete(options, Bytes(key, keyLength));
  if (status.IsNotFound()) return false;
  if (!status.ok())
    Fail(kStoreFailure, function, "Error deleting file store record. " + status.ToString());
  return true;
}

bool YKeyStore::Get(const void* key, const uint32_t& keyLength, YHeapPtr<unsigned char>& value) {
  const char* function = "TQ::YKeyStore::Get";
  leveldb::DB& db = *OpenDatabase(function).db;
  std::string found;
  const leveldb::Status status = db.Get(leveldb::ReadOptions(), Bytes(key, keyLength), &found);
  if (status.IsNotFound()) return false;
  if (!status.ok()) Fail(kStoreFailure, function, "Get failed on key store" + status.ToString());
  // The read goes into a local string first, so a failed read also leaves the caller's buffer as
  // it was.
  value.CopyAndResize(found.data(), static_cast<uint32_t>(found.size()));
  return true;
}

}  // namespace TQ
