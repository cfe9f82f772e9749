/*
 * Gives every node of the object tree its identity, its names and its teardown. Construction takes
 * a sequence number and copies the display name out of the catalogue record, while the class,
 * order, size and flag getters read the shared record at each call. Deinitialize goes down the
 * tree depth first and then lets go of the children. The job steps at the end do nothing, so a
 * derived class overrides just those it needs.
 */
#include "ods++/server/vam/object/y_object_base.h"

#include <typeinfo>
#include <utility>
#include <vector>

#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup/core/qword.h"

// Advanced through SvcAtomicInc, since objects may be built on several threads at once.
volatile uint32_t YObjectBase::m_nextObjectSequenceNumber = 0;

// A null info leaves the display name empty. The getters that read m_objectInfo do not test it, so
// they need an object built with a record.
YObjectBase::YObjectBase(const std::shared_ptr<YObject>& parent,
                         const std::shared_ptr<YObjectInfo>& info)
    : TQ::YBase("YObject", true),
      m_parent(parent),
      m_objectInfo(info),
      m_displayName(info ? info->m_displayName : TQ::YString()),
      m_objectSequenceNumber(
          static_cast<int>(SvcAtomicInc(const_cast<uint32_t*>(&m_nextObjectSequenceNumber)))) {
  // While this constructor runs, the virtual call and typeid both resolve to YObjectBase, so the
  // line shows this class's name, not the derived one.
  if (TQ::ClassTraceOn(VAM_OBJECT))
    Trace(VAM_OBJECT, "Constructing object '" + GetLogDisplayName() + "'");
}

// Copy and source log under the same name and number until one of them is renamed.
YObjectBase::YObjectBase(const YObjectBase& other)
    : TQ::YBase(other),
      IContainer(other),
      IVamDatabase(other),
      IFileBackup(other),
      IFileRestore(other),
      m_parent(other.m_parent),
      m_objectInfo(other.m_objectInfo),
      m_displayName(other.m_displayName),
      m_objectSequenceNumber(other.m_objectSequenceNumber) {}

YObjectBase::~YObjectBase() {
  if (TQ::ClassTraceOn(VAM_OBJECT))
    Trace(VAM_OBJECT, "Deconstructing object '" + GetLogDisplayName() + "'");
}

void YObjectBase::Trace(uint32_t level, const TQ::YString& text) {
  if (!TQ::ClassTraceOn(level)) return;
  Msg(level, "%s %s", TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(), text.c_str());
}

uint32_t YObjectBase::GetRestoreOrder() { return m_objectInfo->m_restoreOrder; }
uint32_t YObjectBase::GetClassId() { return m_objectInfo->m_classId; }
uint16_t YObjectBase::GetSubClassId() { return m_objectInfo->m_subclassId; }
uint64_t YObjectBase::GetDefaultSize() { return m_objectInfo->m_defaultSize; }
uint32_t YObjectBase::GetObjectFlags() { return m_objectInfo->m_objectFlags; }
// Same value as GetObjectFlags, but a separate virtual that can be overridden by itself.
uint32_t YObjectBase::GetFlags() { return m_objectInfo->m_objectFlags; }

void YObjectBase::Initialize() {}

void YObjectBase::Deinitialize() {
  for (size_t i = 0; i < m_children.size(); ++i) {
    // The local pointer keeps the child alive through its own Deinitialize, even if m_children
    // changes meanwhile.
    std::shared_ptr<YObject> child = m_children[i];
    if (TQ::ClassTraceOn(CRITICAL)) Trace(CRITICAL, "Deinitializing " + child->GetLogDisplayName());
    child->Deinitialize();
  }
  std::vector<std::shared_ptr<YObject>> detached;
  {
    TQ::YMutex::YLock lock = m_treeLock->Lock();
    // Leaves m_children empty, so a second call finds no children to tear down.
    detached.swap(m_children);
  }
  // The children go here, outside the lock, so their destructors never
  // run under it.
}

bool YObjectBase::IsVisible() {
  if (GetClassId() != OBJINFO_CLASS_CONTAINER) return true;
  return GetObjectCount() > 0;
}

std::shared_ptr<YObject> YObjectBase::GetParentObject() { return m_parent; }
std::shared_ptr<YObjectInfo> YObjectBase::GetObjectInfo() { return m_objectInfo; }
TQ::YString YObjectBase::GetDisplayName() { return m_displayName; }
void YObjectBase::SetDisplayName(const TQ::YString& name) { m_displayName = name; }

// With sequence number 7, a child called "Docs" gives "Docs:7", a child with an empty name
// "ObjectNameUnset:7", and an object without a parent "ROOT:7" whatever its display name.
TQ::YString YObjectBase::GetLogDisplayName() {
  TQ::YString name = m_parent ? GetDisplayName() : TQ::YString("ROOT");
  if (name.GetLength() == 0) name = "ObjectNameUnset";
  return name + ":" + TQ::YString(std::to_string(m_objectSequenceNumber).c_str());
}

// Without a VamManager the instance part is empty, so "Docs" gives ".Docs".
TQ::YString YObjectBase::GetProfileSectionName() {
  const TQ::YString instance = VamManager ? VamManager->LogicalName() : TQ::YString();
  return instance + "." + GetDisplayName();
}

// Job steps and the schedules' exclusion test that derived objects fill in.
bool YObjectBase::IsFileExcludedFromAllSchedules(const Context& context, const TQ::YString& path) {
  return false;
}
void YObjectBase::BackupEnd(const Context& context) {}
void YObjectBase::RestoreEnd(const Context& context) {}
void YObjectBase::BackupBegin(const Context& context) {}
void YObjectBase::PostSnap(const Context& context) {}
void YObjectBase::RestoreBegin(const Context& context) {}
