// A persistent table of byte-string keys and values in one directory, over
// LevelDB (its own files in the store's folder), with an insert-if-absent
// rule and a purge that removes the whole folder.
//
// Copies share one open database, which is closed once, when the last copy
// closes, purges or goes. Open on an open store closes it first.
//
// Errors are TQ::YError (CRITICAL, own codes), traced before they are
// thrown: Open 17 "Failed to open key store. " + LevelDB's status; Put,
// Delete and Get 36 "Key store not open" on a closed store, and 36 for a
// failed write, deletion or read.
//
// REQUIRES: Put, Get and Delete may overlap on one open store; Open, Close,
// Purge and Path must not overlap any other call on it.
#pragma once

#include <cstdint>
#include <memory>

#include "sup++/core/y_heap_ptr.h"
#include "sup++/text/y_string.h"

namespace TQ {

class YKeyStore {
 public:
  // Closed, with the defaults: 4 MiB write buffer, 1000 open files, no
  // compression, create if missing.
  YKeyStore();
  // Purge(false) first when purge is set, then Open with the defaults.
  YKeyStore(const YString& path, bool createIfMissing, bool purge);
  // Keeps the settings; Purge(false) first when purge is set; then opens.
  YKeyStore(const YString& path, bool createIfMissing, const uint32_t& writeBufferSize,
            const uint32_t& maxOpenFiles, bool compression, bool purge);
  YKeyStore(const YKeyStore& other);
  YKeyStore& operator=(const YKeyStore& other);
  // Close; an error is swallowed.
  virtual ~YKeyStore();

  // Stores the path and opens (or creates) the database. True.
  virtual bool Open(const YString& path, bool createIfMissing, const uint32_t& writeBufferSize,
                    const uint32_t& maxOpenFiles, bool compression);
  // Open with the stored settings.
  virtual bool Open(const YString& path, bool createIfMissing);
  // Gives up this store's share of the database. True.
  virtual bool Close();
  // Close, delete the folder with everything below it (a failure is
  // swallowed), and with reopen create an empty store there.
  virtual void Purge(bool reopen);
  // Put with an empty value.
  virtual bool Put(const void* key, const uint32_t& keyLength, bool overwrite, bool sync);
  // True when written; false when the key existed and overwrite is false.
  // A null value is the empty value.
  virtual bool Put(const void* key, const uint32_t& keyLength, const void* value,
                   const uint32_t& valueLength, bool overwrite, bool sync);
  // True when deleted (also for an absent key: LevelDB records the
  // deletion without looking); false when LevelDB reports it not found.
  virtual bool Delete(const void* key, const uint32_t& keyLength, bool sync);
  // True with the value in the buffer; false, the buffer untouched, when
  // the key is absent.
  virtual bool Get(const void* key, const uint32_t& keyLength, YHeapPtr<unsigned char>& value);
  // Sets the path; nothing is opened or closed.
  virtual void Path(const YString& path) { m_path = path; }
  virtual const YString& Path() const { return m_path; }

 private:
  struct Database;

  Database& OpenDatabase(const char* function) const;

  std::shared_ptr<Database> m_database;  // null: closed
  uint32_t m_writeBufferSize = 4194304;
  uint32_t m_maxOpenFiles = 1000;
  bool m_compression = false;
  bool m_createIfMissing = true;
  YString m_path;
};

}  // namespace TQ
