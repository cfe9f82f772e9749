// The SYSVOL replica set of the File Replication Service. Its restore runs
// with the "ntfrs" service stopped and, unless the job asks for an
// authoritative restore, marks the replica for a non-authoritative one, so
// that the service takes the set from its partners when it starts again.
// In WinPE neither the service nor the registry is touched. Failures of
// these steps are traced and the restore goes on.
#pragma once

#include <memory>

#include "ods++/server/vam/vss/vss_object.h"

class YFrsObject : public YVssObject {
 public:
  YFrsObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  ~YFrsObject() override;

  void RestoreBegin(const Context& context) override;
  void RestoreEnd(const Context& context) override;

 private:
  void StopFrs();
  void StartFrs();
  // "BurFlags" 210 in the existing key of the service's restore settings.
  void MarkNonAuthoritativeRestore();
};
