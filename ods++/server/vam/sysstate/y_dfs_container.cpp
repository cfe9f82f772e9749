/*
 * Picks the one component that becomes a child by its exact caption and derives the child's name
 * from its path.
 */
#include "ods++/server/vam/sysstate/y_dfs_container.h"

#include "sup/trace/trace.h"

YDfsContainer::YDfsContainer(const std::shared_ptr<YObject>& parent,
                             const std::shared_ptr<YObjectInfo>& info)
    : YVssContainer(parent, info) {}

YDfsContainer::~YDfsContainer() {}

bool YDfsContainer::IsBoundComponent(const std::shared_ptr<YComponent>&) { return false; }

bool YDfsContainer::HandlesComponent(const std::shared_ptr<YComponent>& component) {
  Trace(VAM_DFS, TQ::YString("Checking for handling component ") + (component ? "true" : "false"));
  // A null component is allowed here and counts as not handled; the empty caption keeps the trace
  // below valid.
  const TQ::YString caption = component ? component->m_caption : TQ::YString();
  if (component && caption == "SYSVOL Share") {
    Trace(VAM_DFS, "Handling " + caption);
    return true;
  }
  Trace(VAM_DFS, "Not handling " + caption);
  return false;
}

TQ::YString YDfsContainer::GetChildObjectName(const std::shared_ptr<YComponent>& component) {
  // Needs a component that is not null. Escaping "%" too keeps a name that already contains an
  // escape distinct from one with the raw character.
  TQ::YString name = component->m_logicalPath.empty() ? component->m_name : component->m_fullPath;
  return name.UrlEncode(TQ::YString("%/\\"));
}
