// One object in one job: the managers that move its data, its header
// manager and buffers, its object and options documents, the descriptors
// and filters of its selections, its data thread, its lock and its I/O
// counters.
//
// Locking: m_lock serialises DeinitializeManagers and Deinitialize (the
// managers' set-up and tear-down); the lists, filters and documents are
// not guarded by it (the path filters carry their own lock).
#pragma once

#include <tinyxml.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <vector>

#include "dtb++/client/y_ent_path.h"
#include "ods++/server/vam/database/y_vam_database.h"
#include "ods++/server/vam/file/y_file_backup_manager.h"
#include "ods++/server/vam/file/y_file_restore_manager.h"
#include "ods++/server/vam/file/y_running_statistics.h"
#include "ods++/server/vam/header/piece/y_vam_header.h"
#include "ods++/server/vam/header/y_header_manager.h"
#include "ods++/server/vam/header/y_vam_pieces_header.h"
#include "ods++/server/vam/pieces/y_pieces_backup_manager.h"
#include "ods++/server/vam/pieces/y_pieces_restore_manager.h"
#include "sup++/core/y_auto_ptr.h"
#include "sup++/core/y_base.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/filter/y_file_descriptor.h"
#include "sup++/filter/y_path_filter.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_cycle_timer.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/thread/y_thread.h"
#include "sup++/win/y_volume.h"

class YJobContextBase;
class YObject;
class YObjectContext;

class YObjectContextBase : public TQ::YBase {
 public:
  using Descriptors = std::list<std::shared_ptr<TQ::YFileDescriptor>>;

  // Backup jobs get backup managers, restore jobs restore managers, any
  // other job none; they are made, not initialised.
  YObjectContextBase(const std::shared_ptr<YObject>& object, YJobContextBase* jobContext);
  // Deinitialize, then the members.
  ~YObjectContextBase() override;

  // Refuses new data commands, compacts the file index, cancels the
  // managers (which wakes the commands that wait in them), stops the object
  // thread, waits for the running commands to leave and drops the managers;
  // m_lock is left while the thread and the commands end so that they can
  // still take it. A TQ::YError of the cancels and of the header manager
  // is dropped. A later call only stops the stopped thread.
  virtual void Deinitialize();
  // Below level 500 and with the level's trace on: the context's state.
  virtual void LogDump(int level);
  void PerformanceDump(int level);

  // The Option elements of the options document whose Type matches type
  // without ASCII case, in document order; none without a root element.
  std::list<TiXmlElement*> QueryObjectOptions(const TQ::YString& type);
  TiXmlElement* QueryObjectOption(const TQ::YString& type);
  // Attribute name (exact case) of the first Option of the type that has
  // it; the default when none has it.
  TQ::YString GetObjectOption(const TQ::YString& type, const TQ::YString& name,
                              const TQ::YString& defaultValue);
  // The same read as a decimal number; text that is not one throws
  // TQ::YError (the not-a-number error of TQ::YUtil::StringToNumber).
  uint32_t GetObjectOptionNumber(const TQ::YString& type, const TQ::YString& name,
                                 const uint32_t& defaultValue);
  // The same as a 64-bit number.
  uint64_t GetObjectOptionNumber64(const TQ::YString& type, const TQ::YString& name,
                                   const uint64_t& defaultValue);
  // Clears the object document and parses text into it.
  void SetObjectXml(const TQ::YString& text);
  // Clears the options document and parses text into it. Empty (or blank)
  // text is no document; text that does not parse leaves the document
  // empty and gives the parser's error with its row and column, else the
  // result is empty.
  TQ::YString LoadOptionsXml(const TQ::YString& text);

  // TQ::YError 66 (VAM_EXC) once this context is cancelled, else the job's
  // own check.
  void CheckCancel();
  // The pointer under which the job keeps this context (its error 64
  // when it keeps none).
  std::shared_ptr<YObjectContext> GetContextPtr();
  // Held by a data command of the backup server for as long as it runs in
  // the context's managers: Deinitialize tears them down only once every
  // such command has left. Refused (CRITICAL, 36) once Deinitialize began.
  class YCommandHold {
   public:
    explicit YCommandHold(YObjectContextBase& context);
    YCommandHold(const YCommandHold&) = delete;
    YCommandHold& operator=(const YCommandHold&) = delete;
    ~YCommandHold();

   private:
    YObjectContextBase& m_context;
  };

  // Ends the managers' data streams with status: the pieces manager, the
  // file manager's streams (waited for), the header manager. Without a
  // pieces or file manager: TQ::YError (CRITICAL, 36).
  void DeinitializeManagers(TQ::YError& status);

  // The union of every schedule's selections: the context's exclusions,
  // then each Include of AllSchedulesSelections (an empty path: every
  // fixed volume but the cluster shared ones). A child that is not an
  // Include throws TQ::YError (CRITICAL, 36); the includes before it stay.
  void LoadUnionOfAllSchedulesSelections();
  // The Excludes of the options document; an empty path stands for every
  // fixed volume. An exclusion whose descriptor cannot be built is traced
  // and skipped.
  Descriptors GetObjectExcludes();

  YJobContextBase* m_jobContext;
  std::shared_ptr<YObject> m_object;
  TQ::YAutoPtr<YFileManager> m_fileManager;
  TQ::YAutoPtr<YPiecesManager> m_piecesManager;
  YVamPiecesHeader m_piecesHeader;
  YHeaderManager m_headerManager;
  YVamHeader m_baseHeader;
  std::list<TQ::YVolume> m_volumes;
  bool m_isOpen;
  TiXmlDocument m_objectXml;
  TiXmlDocument m_optionsXml;
  TQ::YThread m_objectThread;
  DTB::YEntPath m_objectPath;
  TQ::YString m_fileIndexPrefix;
  std::shared_ptr<YVamDatabase> m_fileIndex;
  TQ::YString m_objectPathHash;
  std::vector<TQ::YString> m_tempPaths;
  Descriptors m_filesToBackup;
  Descriptors m_filesToExclude;
  std::list<TQ::YString> m_failedFiles;
  TQ::YPathFilter m_pathFilter;
  TQ::YPathFilter m_allSchedulesFilter;
  std::set<TQ::YString> m_allSchedulesFolders;
  uint64_t m_largeFileSize;
  uint32_t m_largeFilePartSize;
  uint32_t m_defaultFilePartSize;
  static constexpr const char* kLockName = "Vam: Object context lock";
  TQ::YMutex m_lock;
  bool m_cancelled;
  // The connection whose restore-close command runs the object's close; 0
  // outside one. A close that waits ends when it is lost.
  uint64_t m_closeConnection = 0;
  // A restored file waits for the next boot (its target was held): set by
  // the restore stream, read once the stream has ended.
  bool m_restoreRebootPending = false;
  TQ::YCycleTimerAtomic m_read;
  YRunningStatistics m_dataSize;
  TQ::YCycleTimerAtomic m_open;
  TQ::YCycleTimerAtomic m_close;
  TQ::YCycleTimerAtomic m_write;

 protected:
  void Trace(uint32_t level, const TQ::YString& text);

 private:
  // Data commands inside the managers, and whether new ones are refused.
  std::atomic<uint32_t> m_runningCommands{0};
  std::atomic<bool> m_commandsRefused{false};

  // The checked text of the first such attribute; null when none has it.
  const char* GetObjectOptionDigits(const TQ::YString& type, const TQ::YString& name);
};
