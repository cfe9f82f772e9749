/*
 * Names each directory instance by the text in its writer's instance name and makes one child per
 * instance. The base container handles a single writer, so InstantiateObjectsForWriter calls it
 * once for each writer with the same id.
 */
#include "ods++/server/vam/sysstate/y_acd_lw_container.h"

#include <string>
#include <utility>

#include "ods++/server/vam/vss/vss_manager.h"

YAcdLwContainer::YAcdLwContainer(const std::shared_ptr<YObject>& parent,
                                 const std::shared_ptr<YObjectInfo>& info)
    : YVssContainer(parent, info) {}

YAcdLwContainer::~YAcdLwContainer() {}

TQ::YString YAcdLwContainer::GetWriterObjectName(const std::shared_ptr<YWriter>& writer) {
  const TQ::YString& name = writer->m_instanceName;
  const size_t open = name.find('(');
  if (open == std::string::npos || name.find(')') == std::string::npos) return name;
  std::string inner = name.substr(open + 1);
  const size_t close = inner.find(')');
  // With ")x(Inst" both brackets exist but none closes after the "(", so the rest, "Inst", is kept
  // whole.
  if (close != std::string::npos) inner.erase(close);
  return TQ::YString(std::move(inner));
}

void YAcdLwContainer::InstantiateObjectsForWriter(const std::shared_ptr<YObjectInfo>& record,
                                                  const std::shared_ptr<YWriter>& writer) {
  // Each instance is a directory of its own: the first alone would leave
  // the others out of every backup.
  YVssManager* listing = ListingManager();
  // Without a listing there are no sibling instances to look up, so only the given writer gets a
  // child.
  if (!listing) {
    YVssContainer::InstantiateObjectsForWriter(record, writer);
    return;
  }
  for (const auto& instance : listing->FindWritersById(writer->m_writerId))
    YVssContainer::InstantiateObjectsForWriter(record, instance);
}
