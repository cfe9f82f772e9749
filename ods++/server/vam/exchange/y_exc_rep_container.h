// The Exchange replication-service writer as a container: the databases of
// the other servers under Exchange 2013, the replication writer's under
// 2010. Presented only when "enableReplicationService" of its section is
// yes; never put into the writer selection of a restore.
#pragma once

#include <memory>

#include "ods++/server/vam/exchange/y_exc_container.h"

class YExcRepContainer : public YExcContainer {
 public:
  YExcRepContainer(const std::shared_ptr<YObject>& parent,
                   const std::shared_ptr<YObjectInfo>& info);
  ~YExcRepContainer() override;

  // YExcContainer's check, then TQ::YError (VAM_EXCHANGE, 105) unless the
  // replication service is enabled.
  void PopulateObject(_tagDTBOBJECT& record) override;
  bool ShouldSelectWriterForRestore() override;
  bool IsReplicationContainer() override;

 protected:
  const char* WriterInstanceName() const override;
  const char* WriterNotFoundText() const override;
};
