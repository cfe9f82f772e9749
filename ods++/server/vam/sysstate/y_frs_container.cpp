/*
 * Accepts a component by comparing its logical path and traces the decision; a null component
 * counts as an empty path, so it is refused without being dereferenced.
 */
#include "ods++/server/vam/sysstate/y_frs_container.h"

#include "sup/trace/trace.h"

YFrsContainer::YFrsContainer(const std::shared_ptr<YObject>& parent,
                             const std::shared_ptr<YObjectInfo>& info)
    : YVssContainer(parent, info) {}

YFrsContainer::~YFrsContainer() {}

bool YFrsContainer::IsBoundComponent(const std::shared_ptr<YComponent>&) { return false; }

bool YFrsContainer::HandlesComponent(const std::shared_ptr<YComponent>& component) {
  // The traced "true" or "false" says whether a component was passed, not whether it is handled.
  Trace(VAM_FRS, TQ::YString("Checking for handling component ") + (component ? "true" : "false"));
  const TQ::YString path = component ? component->m_logicalPath : TQ::YString();
  if (component && path == "SYSVOL") {
    Trace(VAM_FRS, "Handling " + path);
    return true;
  }
  Trace(VAM_FRS, "Not handling " + path);
  return false;
}
