// The event logs of the system state (Windows 6.0 and later): a plain file
// object that backs up the log file of every classic log registered under
// Services\EventLog, as the event channel API names it.
#pragma once

#include <memory>

#include "ods++/server/vam/object/win/y_object.h"
#include "sup++/text/y_string.h"

class YEvtLogObject : public YObject {
 public:
  YEvtLogObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  ~YEvtLogObject() override;

  // Adds each registered log's file; a missing EventLog key fails with
  // the registry's error.
  void BackupInitialize(const Context& context) override;
  // The expanded log file path of the channel; empty when it cannot be
  // had (the failure is traced, not thrown).
  void GetEventHivePath(const TQ::YString& channel, TQ::YString& path);
};
