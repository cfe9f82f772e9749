// One component of a snapshot writer: its names and paths, the flags its
// writer declares, the files it backs up (file-group, database and log
// files, in that order) and the components it depends on. Built by its
// writer, then shared read-only with the objects that bind to it.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "ods++/server/vam/vss/vss_dependency.h"
#include "ods++/server/vam/vss/vss_file_descriptor.h"
#include "platform/vss_requester.h"
#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/trace/y_log_base.h"
#include "sup++/win/y_win_guid.h"

class YWriter;

class YComponent : public TQ::YBase {
 public:
  YComponent() : TQ::YBase("YComponent", true) {}
  ~YComponent() override {}

  // From the writer metadata: names, paths, caption and flags. Throws
  // TQ::YError (CRITICAL, the HRESULT, COM).
  void InitializeForListing(const YWriter& writer, platform::IVssWMComponent* component);
  // The listing's fields, then the file descriptors and dependencies. A
  // file whose descriptor fails with Win32 error 5 is left out (file-group
  // files also with Win32 error 123 or status 205); any other error is
  // raised once the information block is freed.
  void InitializeForBackup(const YWriter& writer, platform::IVssWMComponent* component);
  // From the backup components document: type, names, paths and the
  // backup metadata. Throws as InitializeForListing.
  void InitializeForRestore(const YWriter& writer, platform::IVssComponent* component);

  TQ::YString m_name;
  TQ::YString m_writerName;
  TQ::YString m_logicalPath;
  TQ::YString m_caption;
  TQ::YString m_fullPath;
  TQ::YString m_backupMetadata;
  TQ::YWinUtil::YWinGuid m_writerId;
  uint32_t m_componentType = 0;  // 1 database, 2 file group
  bool m_hasRestoreMetadata = false;
  bool m_selectableForBackup = false;
  bool m_selectableForRestore = false;
  bool m_notifyOnBackupComplete = false;
  uint32_t m_componentFlags = 0;
  std::list<std::shared_ptr<YVssFileDescriptor>> m_fileDescriptors;
  std::list<std::shared_ptr<YDependency>> m_dependencies;
};

// Names, writer name, logical path and full path equal byte for byte, and
// the writer ids equal.
bool operator==(const YComponent& a, const YComponent& b);

// "\" + logical path + "\" + name, with no doubled or missing separator.
TQ::YString ComponentFullPath(const TQ::YString& logicalPath, const TQ::YString& name);

// The component dump as trace entries: emit is called with each entry's
// text (lines joined by line feeds), a new entry begun after every 100
// descriptor lines.
void DumpComponent(const YComponent& component,
                   const std::function<void(const TQ::YString&)>& emit);
// Writes each entry to the log, ending the line between entries (the
// caller ends the last).
std::function<void(const TQ::YString&)> LogEntries(TQ::YLogBase& log);
TQ::YLogBase& operator<<(TQ::YLogBase& log, const YComponent& component);
