/*
 * Turns a writer component's caption into a child object's name, escaping the characters that
 * would break a path, and registers the cluster storage exclusion before the base initialisation
 * runs.
 */
#include "ods++/server/vam/hyperv/y_hyperv_container.h"

#include <cstdio>

namespace {

// Scan names cannot hold a path separator; the escape is kept readable
// and reversible.
TQ::YString EscapeName(const TQ::YString& name) {
  TQ::YString escaped;
  for (char c : name) {
    if (c == '%' || c == '/' || c == '\\') {
      // Four bytes hold the percent sign, two digits and the terminator. The escape character is
      // itself escaped, which is what lets a name be turned back: "a/b%" becomes "a%2Fb%25".
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      escaped += hex;
    } else {
      escaped.push_back(c);
    }
  }
  return escaped;
}

}  // namespace

YHyperVContainer::YHyperVContainer(const std::shared_ptr<YObject>& parent,
                                   const std::shared_ptr<YObjectInfo>& info)
    : YVssContainer(parent, info) {}

YHyperVContainer::~YHyperVContainer() {}

void YHyperVContainer::BackupInitialize(const Context& context) {
  AddFileToExclude(context, "C:\\", "ClusterStorage", true);
  YVssObject::BackupInitialize(context);
}

bool YHyperVContainer::IsBoundComponent(const std::shared_ptr<YComponent>&) { return false; }

TQ::YString YHyperVContainer::GetChildObjectName(const std::shared_ptr<YComponent>& component) {
  const TQ::YString machine = component->m_caption.Split(" - ").second;
  if (machine.empty()) return YVssContainer::GetChildObjectName(component);
  return EscapeName(machine);
}
