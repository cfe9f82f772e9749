// One SQL Server instance below the SQL Server container: a container of
// one database object per writer component of its instance, named by its
// instance (the default-instance name for the default instance). It
// serves no component itself, refuses a restore of master while the
// instance's service runs, and leaves the snapshot restore steps to the
// SQL Server container.
#pragma once

#include <cstdint>
#include <memory>

#include "ods++/server/vam/vss/vss_container.h"

class YSqlContainerInstance : public YVssContainer {
 public:
  YSqlContainerInstance(const std::shared_ptr<YObject>& parent,
                        const std::shared_ptr<YObjectInfo>& info);
  ~YSqlContainerInstance() override;

  // The base record with sub class id 11.
  void PopulateObject(_tagDTBOBJECT& record) override;
  // Nothing: the SQL Server container runs the restore steps.
  void RestorePieces(const Context& context) override;
  void RestoreEnd(const Context& context) override;
  // TQ::YError (CRITICAL, 3171) when this instance's "master" is selected
  // and the instance's service runs.
  void RestoreBegin(const Context& context) override;
  // False: the databases serve the components.
  bool IsBoundComponent(const std::shared_ptr<YComponent>& component) override;
  // A snapshot writer object's rule: the job's manager in a backup, else
  // the SQL Server container's.
  YVssManager& VssMgr(const Context& context) override;
  // Components of this instance (without case).
  bool HandlesComponent(const std::shared_ptr<YComponent>& component) override;
  // The database: the full path after its last backslash.
  TQ::YString GetChildObjectName(const std::shared_ptr<YComponent>& component) override;

  // server\instance of this instance on this machine, from the SQL Server
  // container's context of the job. TQ::YError (CRITICAL, 36) below
  // another parent or with another context.
  TQ::YString MapComponentName(const Context& context);
  // The major version; 0 when neither registry view gives it.
  uint32_t GetVersion();
  // The major version read in the view of the access mask; TQ::YError
  // when the keys, the value or a dotted version are missing.
  uint32_t GetVersionInternal(uint32_t access);
  // Whether the instance's service runs; true also when its state cannot
  // be read.
  bool IsServiceRunning();
};
