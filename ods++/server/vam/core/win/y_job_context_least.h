// The Windows job as far as the cluster manager needs it: the mount-point
// map that pinned cluster volumes add to.
#pragma once

#include <map>

#include "ods++/server/vam/core/y_job_context_base_least.h"
#include "sup++/text/y_string.h"

class YJobContext : public YJobContextBase {
 public:
  explicit YJobContext(INIT_LEVEL level, DTB::YEntView* view = nullptr, uint32_t jobFlags = 0)
      : YJobContextBase(level, view, jobFlags) {}

  void AddMountPoint(const TQ::YString& volume, const TQ::YString& mountPath) {
    m_mountPointMap[mountPath] = volume;
  }
  std::map<TQ::YString, TQ::YString> GetMountPointMap() const { return m_mountPointMap; }

 private:
  std::map<TQ::YString, TQ::YString> m_mountPointMap;
};
