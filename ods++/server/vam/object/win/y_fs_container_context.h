// The object context of a file-system container: the Windows context with
// the union of the container's exclusion filters as they stood when the
// context was made, so that the job is not changed by later requests.
#pragma once

#include <memory>

#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/filter/y_path_filter.h"

class YFsContainerContext : public YObjectContext {
 public:
  YFsContainerContext(const std::shared_ptr<YObject>& object, YJobContextBase* jobContext)
      : YObjectContext(object, jobContext) {}
  ~YFsContainerContext() override {}

  // Include rules: what no file-system backup of the job may take.
  TQ::YPathFilter fileSystemExclusionFilter;
};
