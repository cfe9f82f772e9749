// The lightweight directory (AD LDS) instances of the machine: one child
// per instance of the AD LDS writer, named by the instance.
#pragma once

#include <memory>

#include "ods++/server/vam/vss/vss_container.h"

class YAcdLwContainer : public YVssContainer {
 public:
  YAcdLwContainer(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  ~YAcdLwContainer() override;

  // The text between the first "(" and the first ")" after it
  // ("ADAM (Inst1)" is "Inst1"); the whole instance name without both.
  TQ::YString GetWriterObjectName(const std::shared_ptr<YWriter>& writer) override;
  // A child for every instance of the writer's class, not only the first
  // the listing finds.
  void InstantiateObjectsForWriter(const std::shared_ptr<YObjectInfo>& record,
                                   const std::shared_ptr<YWriter>& writer) override;
};
