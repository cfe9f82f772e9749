// The object document that travels with every backed-up object: its name,
// restore order, selections, the folders whose listing failed and its
// catalog path.
#include <tinyxml.h>

#include "dtb/client/commands.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/object/y_object_base.h"

namespace {

// The parent owns the new element once it is linked, so callers must not delete the returned
// pointer or use it after the document is cleared.
TiXmlElement* AppendElement(TiXmlNode* parent, const char* name) {
  return parent->LinkEndChild(new TiXmlElement(name))->ToElement();
}

void AppendDescriptors(TiXmlNode* parent, const char* name,
                       const std::list<std::shared_ptr<TQ::YFileDescriptor>>& descriptors) {
  // The list element is written even when there are no descriptors, so an empty selection shows as
  // an empty element.
  TiXmlElement* list = AppendElement(parent, name);
  for (const auto& descriptor : descriptors) descriptor->SaveToXmlNode(list);
}

}  // namespace

void YObjectBase::InitializeObjectXml(const Context& context) {
  TiXmlDocument& document = context->m_objectXml;
  // Clearing first lets the same context be initialized again without a second declaration or root
  // element.
  document.Clear();
  document.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
  AppendElement(&document, "Object")->SetAttribute("name", GetDisplayName().c_str());
}

void YObjectBase::SaveObjectXml(const Context& context) {
  context->m_headerManager.SignalObjectXml(context->m_objectXml);
}

void YObjectBase::PopulateObjectXml(const Context& context) {
  TiXmlElement* root = context->m_objectXml.RootElement();
  // Without the Object element from InitializeObjectXml there is nothing to append to, and the
  // call leaves the document alone.
  if (!root) return;
  AppendDescriptors(root, "Excludes", context->m_filesToExclude);
  AppendDescriptors(root, "Includes", context->m_filesToBackup);
  // Unlike Excludes and Includes, this element appears just when some listing failed.
  if (!context->m_failedFiles.empty()) {
    TiXmlElement* dirty = AppendElement(root, "DirtyPaths");
    for (const TQ::YString& path : context->m_failedFiles)
      AppendElement(dirty, "DirtyPath")->SetAttribute("path", path.c_str());
  }
  root->SetAttribute("restoreOrder", static_cast<int>(GetRestoreOrder()));
  TiXmlElement* objectPath = AppendElement(root, "ObjectPath");
  const DTB::YEntPath& path = context->m_objectPath;
  // Components are written in path order, so the order of the elements is what tells parent from
  // child.
  for (uint32_t i = 0; i < path.GetComponentCount(); ++i) {
    const _tagDTBCOMP& component = path.GetComponent(i);
    TiXmlElement* element = AppendElement(objectPath, "component");
    element->SetAttribute("name", component.name);
    element->SetAttribute("classId", static_cast<int>(component.classId));
    element->SetAttribute("subClassId", component.subClassId);
    element->SetAttribute("nameSpace", component.nameType);
  }
}
