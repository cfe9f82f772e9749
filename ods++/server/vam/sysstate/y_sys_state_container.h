// The system state: the container of the system's snapshot writers, whose
// children are named by their catalogue records' display texts
// ("Registry", "System Files") rather than by the writers' instance names.
#pragma once

#include <memory>

#include "ods++/server/vam/vss/vss_container.h"

class YSysStateContainer : public YVssContainer {
 public:
  YSysStateContainer(const std::shared_ptr<YObject>& parent,
                     const std::shared_ptr<YObjectInfo>& info);
  ~YSysStateContainer() override;

  // The display name of the record carrying the writer's class id; the
  // factory's TQ::YError (VAM_EXC, 64) when no record carries it.
  TQ::YString GetWriterObjectName(const std::shared_ptr<YWriter>& writer) override;
};
