// The SYSVOL share replicated by DFS Replication. An authoritative restore
// asks the writer to restore every one of its replicated folders
// authoritatively, not only SYSVOL.
#pragma once

#include <memory>

#include "ods++/server/vam/vss/vss_object.h"

class YDfsObject : public YVssObject {
 public:
  YDfsObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  ~YDfsObject() override;

  // Errors of the writer look-up and of the restore options pass on
  // before any component is added.
  void AddComponents(const Context& context) override;
  // Only the bound components: with none bound, none at all (traced at
  // CRITICAL).
  bool IsBoundComponent(const std::shared_ptr<YComponent>& component) override;
};
