// The Windows job context as far as job control needs it: the base job
// context with nothing of its own yet (no snapshot work, no mount points).
#pragma once

#include "ods++/server/vam/core/y_job_context_base.h"

class YJobContext : public YJobContextBase {
 public:
  YJobContext(_tagODSTSK* task, INIT_LEVEL level) : YJobContextBase(task, level) {}
  ~YJobContext() override;
};
