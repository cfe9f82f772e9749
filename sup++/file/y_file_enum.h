// Lists the entries of a directory, or of a whole tree, that match a
// ";"-separated wildcard list (without case), while the thread "Master enum
// thread" walks ahead of the caller through a bounded queue of 100 reusable
// entries. Each entry carries its full path (the directory as resolved, "\"
// and the name) and its Windows attributes. A recursive walk follows
// junctions and directory links, but never enters a directory already on
// its current path.
//
// Failures of the walk (unreadable directories, paths too long) are only
// traced (CRITICAL, "YFileEnum: Error enumerating path <dir> with error
// <status>"); the caller gets what could be listed.
//
// Throws TQ::YError: GetPath and the kind queries without a current entry
// (CRITICAL, 36, "No find entry currently set"); Enum passes on the queue's
// 66 when the walk was aborted while still running (library shutdown), or
// an error stored in the queue; Start the thread start's failure.
//
// Threads: one consumer per enumerator calls Start, Enum, Stop, the queries
// and the destructor; Start, Stop and the destructor return only after the
// walk thread has ended.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_queue.h"
#include "sup++/thread/y_thread.h"
#include "sup/file/file_record.h"

namespace TQ {

class YFileEnum : public YBase {
 public:
  class YFileEntry : public YBase {
   public:
    YFileEntry() : YBase("YFileEntry", true), m_attributes(0) {}
    ~YFileEntry() override {}

    uint32_t m_attributes;
    YString m_path;
  };
  typedef std::shared_ptr<YFileEntry> Entry;

  enum : uint32_t { ENTRIES_PER_BATCH = 50 };

  // Idle: Enum returns false until a Start.
  YFileEnum();
  // Remembers directory (GetDirPath), then Start.
  YFileEnum(const YString& directory, const YString& pattern, bool recursive, bool includeFolders);
  // Splits path at its last "\" into directory and pattern, then Start.
  YFileEnum(const YString& path, bool recursive, bool includeFolders);
  YFileEnum(const YFileEnum&) = delete;
  YFileEnum& operator=(const YFileEnum&) = delete;
  // Stop (an error it raises is dropped), then the queue is emptied.
  ~YFileEnum() override;

  // Ends a running walk, drops every queued entry and starts a new walk.
  // recursive: the whole tree below directory (every subdirectory is
  // walked, matching or not); includeFolders: directories are delivered
  // too, each before the entries inside it.
  virtual void Start(const YString& directory, const YString& pattern, bool recursive,
                     bool includeFolders);
  // Aborts the walk and waits until its thread has ended. Entries already
  // queued can still be taken; Enum then returns false.
  virtual void Stop();
  // Makes the next entry current, waiting for the walk; false (and no
  // current entry) once the walk has ended and every entry was taken, and
  // again on every later call until the next Start.
  virtual bool Enum();

  YString GetPath() const;
  // Directory bit set, reparse bit clear.
  bool IsFolder() const;
  // Directory and reparse bits: mount points, junctions, directory links.
  bool IsMountPoint() const;
  // Reparse bit without the directory bit.
  bool IsSymbolicLink() const;
  // Not IsFolder (mount points and links count as files).
  bool IsFile() const;
  const YString& GetDirPath() const { return m_dirPath; }

 protected:
  // Empties the queue, then puts ENTRIES_PER_BATCH new entries on its free
  // list.
  void Initialize();
  // Empties the queue.
  void Deinitialize();
  // The walk, on the enumeration thread; the queue is marked complete at
  // its end whatever happened.
  void EnumThread(const YString& directory, const YString& pattern, bool recursive,
                  bool includeFolders);

 private:
  struct Walk;
  static uint32_t OnEntry(uint32_t index, const char* directory, const char* path,
                          _tagSYSFIND* find, void* context);
  static void OnError(uint32_t status, _tagSYSFIND* find, const char* directory, void* context);
  void AddFreeEntries();
  const YFileEntry& Current(const char* function) const;

  // The queue with hand-offs of whole groups: one lock and one wake-up a
  // group rather than an entry.
  class EntryQueue : public YQueue<Entry> {
   public:
    // Up to count free entries into out, waiting while there is none;
    // raises 66 once aborted.
    void TakeFree(std::vector<Entry>& out, size_t count);
    // Gives every entry of group to the used list, in order; empties it.
    void PutUsed(std::vector<Entry>& group);
    // Gives back the caller's entry (when it has one) and takes the next
    // used one, under one lock.
    Entry Exchange(const Entry& done);
  };

  Entry m_current;
  YThread m_thread;
  EntryQueue m_queue;
  YString m_dirPath;
};

}  // namespace TQ
