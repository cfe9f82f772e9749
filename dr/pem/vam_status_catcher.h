// Hears the agent's restore events in this process (group 0x70000): a
// restore job beginning, a task ending, the object, file and data being
// restored. It keeps the progress the restore status page shows and posts
// what a page must react to as Qt events to its target.
//
// The handler runs on the support events' work items; every field, the
// target included, is read and written under the mutex. The events
// posted reach the target on the GUI thread.
#pragma once

#include <QObject>
#include <vector>

#include "sup++/text/y_string.h"
#include "sup++/thread/y_event.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/thread/y_throughput_timer.h"

class YVamStatusCatcher : public TQ::YEvent {
 public:
  enum : uint32_t {
    TASK_PHASE_EVENT = 0x70001,
    TASK_ENDED_EVENT = 0x70002,
    RESTORE_OBJECT_EVENT = 0x70004,
    RESTORE_FILE_EVENT = 0x70005,
    RESTORE_DATA_EVENT = 0x70006,
    RESTORE_JOB_OPCODE = 0x600000F,
    CURRENT_FILE_WIDTH = 80,
  };

  YVamStatusCatcher();
  ~YVamStatusCatcher() override;

  void EventHandler(uint32_t id, const _tagVariant* arguments);

  TQ::YString GetCurrentObject() const;
  // Shortened to 80 characters.
  TQ::YString GetCurrentFile() const;
  // "Throughput: <files> (<data>)\nTotal: <n> files (<size>)".
  TQ::YString GetThroughputText() const;
  // A task ended after an object other than the disaster recovery object
  // and the containers restored on its way had begun to restore.
  bool IsRestoreDone() const;
  // Null: nothing is posted.
  void SetTarget(QObject* target);

 private:
  void Post(QEvent* event);
  // REQUIRES: m_mutex held.
  void ForgetContainersOf(const TQ::YString& path);

  mutable TQ::YMutex m_mutex;
  TQ::YThroughputTimer m_fileThroughput;
  TQ::YThroughputTimer m_dataThroughput;
  TQ::YString m_currentObject;
  TQ::YString m_currentFile;
  // The other objects begun so far; the disaster recovery object's own
  // containers leave it when that object begins.
  std::vector<TQ::YString> m_otherObjects;
  bool m_restoreDone = false;
  QObject* m_target = nullptr;
};
