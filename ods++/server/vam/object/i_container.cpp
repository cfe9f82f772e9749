/*
 * Keeps a backup object's children in a vector and finds, counts, visits and lists them. Lookups,
 * counts, visits and scans hold the manager's tree lock, while RefreshObjects and AddObject take
 * none themselves. A scan runs from ScanOpen through ScanRead to GetNextObject, and its position
 * lives in the caller's scan record, so the container keeps no state per scan.
 */
#include "ods++/server/vam/object/i_container.h"

#include <cstring>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods/service/class_driver.h"
#include "sup++/core/y_error.h"

namespace {

const char kSource[] = "ods++/server/vam/object/i_container.cpp";

[[noreturn]] void NotFound(uint32_t line, const TQ::YString& info) {
  TQ::YError error(VAM_EXC, 64, TQ::YERROR_KIND_STATUS, line, kSource, "IContainer::FindObject",
                   nullptr);
  error.SetInfo(TQ::YVariant(info));
  Msg(VAM_EXC, "%s", error.GetSummary().c_str());
  throw error;
}

// Objects live only while the manager does: its lock guards every tree.
TQ::YMutex* ManagerTreeLock() {
  // No container can be built before the manager exists. The returned pointer is borrowed from the
  // manager.
  if (!VamManager)
    TQ::YRaise(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource, "IContainer::IContainer",
               VamDriver());
  return &VamManager->GetTreeLock();
}

}  // namespace

IContainer::IContainer() : m_treeLock(ManagerTreeLock()) {}

// The copy shares the child objects themselves, not clones of them.
IContainer::IContainer(const IContainer& other)
    : m_children(other.m_children), m_treeLock(other.m_treeLock) {}

IContainer::~IContainer() {}

void IContainer::RefreshObjects() {
  for (size_t i = 0; i < m_children.size(); ++i) {
    std::shared_ptr<YObject> child = m_children[i];
    child->RefreshObjects();
  }
}

std::shared_ptr<YObject> IContainer::FindObject(const YObject* target) {
  TQ::YMutex::YLock lock = m_treeLock->Lock();
  for (const auto& child : m_children)
    if (child.get() == target) return child;
  // The display name serves only the error text; a null target gives an empty one.
  NotFound(__LINE__, target ? const_cast<YObject*>(target)->GetDisplayName() : TQ::YString());
}

std::shared_ptr<YObject> IContainer::FindObject(const TQ::YString& name) {
  TQ::YMutex::YLock lock = m_treeLock->Lock();
  for (const auto& child : m_children)
    if (std::strcmp(child->GetDisplayName().c_str(), name.c_str()) == 0) return child;
  NotFound(__LINE__, name);
}

void IContainer::ScanRead(uint32_t classId, _tagODSSCAN* scan) { GetNextObject(classId, scan); }

// Opening already delivers the first child and does not reset the cursor, so the driver area must
// start out as zero.
void IContainer::ScanOpen(uint32_t classId, _tagODSSCAN* scan) { ScanRead(classId, scan); }

void IContainer::ScanClose(uint32_t classId, _tagODSSCAN* scan) {}

uint32_t IContainer::GetObjectCount() {
  TQ::YMutex::YLock lock = m_treeLock->Lock();
  return static_cast<uint32_t>(m_children.size());
}

void IContainer::ForEachObject(Visit visit, bool recursive) {
  TQ::YMutex::YLock lock = m_treeLock->Lock();
  for (size_t i = 0; i < m_children.size(); ++i) {
    std::shared_ptr<YObject> child = m_children[i];
    visit(child);
    // The child takes the same lock again on this thread, which works only because the lock is
    // recursive.
    if (recursive) child->ForEachObject(visit, true);
  }
}

void IContainer::GetNextObject(uint32_t classId, _tagODSSCAN* scan) {
  TQ::YMutex::YLock lock = m_treeLock->Lock();
  uint32_t cursor = 0;
  std::memcpy(&cursor, scan->scanDriverArea, sizeof cursor);
  while (cursor < m_children.size()) {
    std::shared_ptr<YObject> child = m_children[cursor];
    ++cursor;
    // The cursor is stored before the child is asked, so a child that throws is not tried again on
    // the next call.
    std::memcpy(scan->scanDriverArea, &cursor, sizeof cursor);
    try {
      child->PopulateObject(scan->scanEntry);
      break;
    } catch (const TQ::YError&) {
      // A child that cannot describe itself is left out of the listing.
    }
  }
  // The class ID tells whether an entry was filled, so it must be 0 on entry for the end to be
  // noticed. With three children, the fourth call finds cursor 3, skips the loop and raises 2.
  if (cursor <= m_children.size() && scan->scanEntry.classId != 0) return;
  TQ::YRaise(VAM_EXC, 2, TQ::YERROR_KIND_STATUS, 122, kSource, "IContainer::GetNextObject",
             VamDriver());
}

void IContainer::AddObject(std::shared_ptr<YObject> child) {
  // The child is appended first, so it can already be found here while its subtree is built.
  m_children.push_back(child);
  child->InstantiateObjects();
}
