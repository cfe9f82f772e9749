// The Hyper-V writer as a container: one child per writer component, each
// a virtual machine or a host-level component, named after its caption.
// The container binds no component itself and keeps the cluster storage
// root out of its own file backup.
#pragma once

#include <memory>

#include "ods++/server/vam/vss/vss_container.h"

class YHyperVContainer : public YVssContainer {
 public:
  YHyperVContainer(const std::shared_ptr<YObject>& parent,
                   const std::shared_ptr<YObjectInfo>& info);
  ~YHyperVContainer() override;

  void BackupInitialize(const Context& context) override;
  bool IsBoundComponent(const std::shared_ptr<YComponent>& component) override;
  // The caption's part after the first " - ", with "%", "/" and "\"
  // written as "%" and two upper-case hex digits; the generic name when
  // that part is empty.
  TQ::YString GetChildObjectName(const std::shared_ptr<YComponent>& component) override;
};
