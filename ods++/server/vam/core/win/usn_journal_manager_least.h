// The change-journal manager until the journal is read: every backup takes
// the full pass, so each include descriptor is handed back to be
// enumerated and no path counts as journaled. A file that failed in a
// backup is recorded, so that the next backup does not rely on the
// journal alone.
#pragma once

#include <atomic>
#include <list>
#include <memory>

#include "sup++/filter/y_file_descriptor.h"
#include "sup++/text/y_string.h"

class YObjectContext;

class YUsnJournalManager {
 public:
  YUsnJournalManager() : m_context(nullptr), m_disableThirdPass(false) {}
  virtual ~YUsnJournalManager() {}

  virtual void Initialize(YObjectContext* context) {
    m_context = context;
    m_initialized = true;
  }
  // Whether this backup initialised the manager.
  bool IsInitialized() const { return m_initialized; }
  // Called from the file backup streams, several at once.
  void SetFileFailure() { m_fileFailure = true; }
  bool HasFileFailure() const { return m_fileFailure; }
  void DisableThirdPass(bool disable) { m_disableThirdPass = disable; }
  void DisableThirdPass(const TQ::YString& volume) { m_disableThirdPassVolume = volume; }
  // Appends every include descriptor of the context.
  virtual void BackupChanges(std::list<std::shared_ptr<TQ::YFileDescriptor>>& descriptors);
  virtual void SaveXml() {}
  bool IsRecordInJournaledVolume(const TQ::YString& path) { return false; }

  bool IsThirdPassDisabled() const { return m_disableThirdPass; }
  const TQ::YString& GetDisabledThirdPassVolume() const { return m_disableThirdPassVolume; }

 private:
  YObjectContext* m_context;
  bool m_disableThirdPass;
  TQ::YString m_disableThirdPassVolume;
  std::atomic<bool> m_initialized{false};
  std::atomic<bool> m_fileFailure{false};
};
