// The restore of a virtual machine: the component the backup recorded for
// the selection is bound in place of what the listing gave, unless a
// machine of that component still exists on the host.
#include <tinyxml.h>

#include <vector>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/hyperv/y_hyperv_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/hyperv/y_hyperv_restore.cpp";
constexpr uint32_t kWouldOverwrite = 36;

}  // namespace

// A backup job goes straight to the base. For a restore the order matters: the name is looked up
// and checked for a conflict before anything is bound, so a refused restore leaves the existing
// binding as it was.
void YHyperVObject::AddComponents(const Context& context) {
  if (!context->m_jobContext->IsTaskPresent()) return;
  if (context->m_jobContext->IsModeBackup()) return YVssObject::AddComponents(context);

  Trace(VAM_VSS, "AddComponents() for '" + GetLogDisplayName() + "'");
  const std::shared_ptr<YWriter> writer = GetWriterNoException(context);
  if (!writer) {
    Trace(CRITICAL,
          "No Hyper-V writer bound, not processing restore options for restore begin "
          "signal");
    return;
  }
  const TQ::YString componentName = SelectionComponentName(context);
  CheckOverwrite(componentName);

  Components bound;
  for (const auto& component : writer->m_components) {
    if (component->m_name != componentName) continue;
    Trace(VAM_VSS, GetDisplayName() + " adding component with backup metadata " +
                       component->m_backupMetadata);
    bound.push_back(component);
    // Stopping at the first match means the list holds one component or none, which the size test
    // below relies on.
    break;
  }
  // Replaces the listing's binding before the base call, which then runs with the recorded
  // component in place. With no match the binding ends up empty and the base is not called.
  BindComponents(GetBoundInstanceId(), bound);
  if (bound.size() == 1) return YVssObject::AddComponents(context);
  BindComponents(GetBoundInstanceId(), Components());
  Trace(CRITICAL, "Failed to find VSS component for selection '" + GetDisplayName() +
                      "' - doing a writerless restore.");
}

// Matches this object's display name exactly against the entries in the parent's XML and takes the
// first hit. An empty result skips the overwrite check, and in AddComponents it can match only a
// component whose own name is empty.
TQ::YString YHyperVObject::SelectionComponentName(const Context& context) {
  const std::shared_ptr<YObject> parent = GetParentObject();
  if (!parent) return TQ::YString();
  std::shared_ptr<YObjectContext> parentContext;
  try {
    parentContext = context->m_jobContext->GetObjectContext(parent);
  } catch (const TQ::YError&) {
    // The container is not part of this job: no recorded name.
    return TQ::YString();
  }
  const TiXmlElement* root = parentContext->m_objectXml.RootElement();
  // A missing root or list gives null, so the loop does not start and the name comes back empty.
  const TiXmlElement* names = root ? root->FirstChildElement("componentNames") : nullptr;
  const TQ::YString display = GetDisplayName();
  for (const TiXmlElement* entry = names ? names->FirstChildElement("component") : nullptr; entry;
       entry = entry->NextSiblingElement("component")) {
    const char* displayName = entry->Attribute("displayName");
    const char* name = entry->Attribute("name");
    // An entry lacking either attribute is passed over, as a null pointer could be neither
    // compared nor turned into a string.
    if (displayName && name && display == displayName) return TQ::YString(name);
  }
  return TQ::YString();
}

void YHyperVObject::CheckOverwrite(const TQ::YString& componentName) {
  const std::shared_ptr<YObject> parent = GetParentObject();
  if (!parent || componentName.empty()) return;
  std::vector<std::shared_ptr<YObject>> children;
  // The children are gathered first and examined afterwards, so the error below is not raised from
  // inside the walk's callback.
  parent->ForEachObject([&](std::shared_ptr<YObject> child) { children.push_back(child); }, false);
  for (const auto& child : children) {
    // Only machines can be overwritten; other children hold none.
    auto* machine = dynamic_cast<YHyperVObject*>(child.get());
    if (!machine) continue;
    // This object is not skipped: if it is among the children and its listing binding already
    // carries the name, the restore is refused as well.
    for (const auto& component : machine->GetBoundComponents()) {
      // Component names decide, not captions. Two machines both captioned "web01" do not conflict
      // while their component names differ.
      if (component->m_name != componentName) continue;
      Trace(CRITICAL, "Restoring selection '" + GetDisplayName() + "' would overwrite '" +
                          component->m_caption.Split(" - ").second +
                          "'. User must remove existing instance prior to restore.");
      // Leaves by exception, so AddComponents does not reach its binding step.
      TQ::YRaiseInfo(CRITICAL, kWouldOverwrite, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                     "YHyperVObject::AddComponents",
                     "Selection can't be restored over existing instance.", VamDriver());
    }
  }
}
