// The object's header manager as far as the object roads need it: it keeps
// its context and the sequence ids from 1; its end-of-data and deinitialize
// steps are empty, its lock is printed by the performance dump. The files it
// is told are excluded or unreadable are recorded (under its lock) until the
// pieces carry them to the server.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"

class YObjectContextBase;

// A group of header records of one object context; it only keeps the
// context (not owned: the context owns the header manager that keeps the
// group).
class YHeaderGroupContext {
 public:
  explicit YHeaderGroupContext(YObjectContextBase* context) : m_context(context) {}
  YObjectContextBase* GetContext() const { return m_context; }

 private:
  YObjectContextBase* m_context;
};

class YHeaderManager : public TQ::YBase {
 public:
  struct FileError {
    std::shared_ptr<YHeaderGroupContext> group;
    TQ::YString path;
    uint32_t attributes;
    TQ::YError error;
  };

  YHeaderManager() : TQ::YBase("YHeaderManager", true), m_lock(kLockName) {}
  ~YHeaderManager() override {}

  void Initialize(YObjectContextBase* context) {
    TQ::YMutex::YLock lock = m_lock.Lock();
    m_context = context;
    m_sequenceId = 1;
  }
  uint64_t GetNextSequenceId() {
    TQ::YMutex::YLock lock = m_lock.Lock();
    return m_sequenceId;
  }
  // A new piece sequence id.
  uint64_t IncrementSequenceId() {
    TQ::YMutex::YLock lock = m_lock.Lock();
    return ++m_sequenceId;
  }
  // The end-of-data hook.
  void EndOfData() {}
  void EndOfData(TQ::YError& status) {}
  void Deinitialize() {}
  static constexpr const char* kLockName = "Vam: Header manager lock";
  TQ::YMutex& GetLock() { return m_lock; }
  YObjectContextBase* GetContext() const { return m_context; }

  void SignalFileExcluded(const TQ::YString& path) {
    TQ::YMutex::YLock lock = m_lock.Lock();
    m_excluded.push_back(path);
  }
  void SignalFileError(const std::shared_ptr<YHeaderGroupContext>& group, const TQ::YString& path,
                       uint32_t attributes, const TQ::YError& error) {
    TQ::YMutex::YLock lock = m_lock.Lock();
    m_fileErrors.push_back({group, path, attributes, error});
  }
  std::vector<TQ::YString> GetExcludedFiles() {
    TQ::YMutex::YLock lock = m_lock.Lock();
    return m_excluded;
  }
  std::vector<FileError> GetFileErrors() {
    TQ::YMutex::YLock lock = m_lock.Lock();
    return m_fileErrors;
  }

 private:
  TQ::YMutex m_lock;
  YObjectContextBase* m_context = nullptr;  // not owned: the context embeds the manager
  uint64_t m_sequenceId = 0;
  std::vector<TQ::YString> m_excluded;
  std::vector<FileError> m_fileErrors;
};
