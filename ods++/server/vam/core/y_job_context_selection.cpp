// Which objects take part in a job: every object the view selects for a
// backup, the objects of the view's selection points for a restore (with
// restore objects made for paths the tree no longer has), and the lookups
// among the selected objects.
#include <algorithm>
#include <cstring>

#include "dtb++/client/y_ent_path.h"
#include "dtb++/client/y_ent_selection_point_enum.h"
#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/factory/win/y_class_factory.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/core/y_error.h"
#include "sup++/util/number_string.h"
#include "sup++/util/util_node.h"
#include "sup/text/string_families.h"

namespace {

const char kSource[] = "ods++/server/vam/core/y_job_context_selection.cpp";
// Only selection points of these two classes can enter a restore. BuildSelectedObjectList skips a
// point of any other class without a trace.
constexpr uint32_t kContainerClass = 1814;
constexpr uint32_t kObjectClass = 1815;

// Ends each FindSelectedObject overload that found no match. They throw instead of returning null,
// so a caller that can live without a match has to catch, as AddSelectedObjectPath does. The
// function name is the same for all overloads, and the line passed in tells which one failed.
[[noreturn]] void NoMatch(uint32_t line) {
  TQ::YRaise(VAM_EXC, 12016, TQ::YERROR_KIND_STATUS, line, kSource,
             "YJobContextBase::FindSelectedObject", VamDriver());
}

}  // namespace

// The old list is dropped first, so a repeated call rebuilds the selection instead of adding to
// it. INIT_LEVEL_BACKUP walks the tree, and any other level is handled as a restore and follows
// the view's selection points.
void YJobContextBase::BuildSelectedObjectList() {
  m_selectedObjects.clear();
  if (m_initLevel == INIT_LEVEL_BACKUP) {
    std::shared_ptr<YRootContainer> root = VamManager->GetRootContainer();
    // Without a root container the backup ends up with an empty selection, not with an error.
    if (!root) return;
    root->ForEachObject(
        [this](std::shared_ptr<YObject> object) {
          // With a task present the object itself decides, against the job context, whether it
          // belongs to the job. Without one there is no job to ask, so each visited object is
          // taken.
          if (IsTaskPresent()) {
            std::shared_ptr<YJobContext> job =
                VamManager->GetJobContext(GetTaskResource(), nullptr);
            if (!object->IsObjectSelected(job.get())) return;
          }
          AddSelectedObject(object);
        },
        true);
    return;
  }
  const DTB::YEntView view = GetJobView();
  const DTB::YObjId host(TQ::YUtil::GetCurrentHostObjectId(false));
  DTB::YEntSelectionPointEnum points(view, host);
  while (points.Enum()) {
    const uint32_t classId = points.GetClassId();
    if (classId != kContainerClass && classId != kObjectClass) continue;
    const DTB::YEntPath path = points.GetPath();
    Trace(VAM_JOB, "Processing user select " + TQ::YString(path));
    AddSelectedObjectPath(view, path);
  }
}

// Returns the object for the path, from one of three places in this order: the tree, the objects
// already selected, or a new restore object. In the tree and new-object cases the ancestors below
// the host are selected as well, so the selection has no gaps between the host and the leaf.
std::shared_ptr<YObject> YJobContextBase::AddSelectedObjectPath(const DTB::YEntView& view,
                                                                const DTB::YEntPath& path) {
  const TQ::YString text(path);
  Trace(VAM_JOB, "Looking in vam tree for object with path '" + text + "'");
  std::shared_ptr<YObject> object;
  try {
    object = VamManager->FindObject(path, nullptr);
  } catch (const TQ::YError&) {
    // Not in the tree: the restore tree below.
  }
  // The walk starts just behind the host component, so the host and what stands before it are
  // never selected. With the host at index 0 and 4 components, first is 1 and count is 4.
  const uint32_t first = path.GetHostComponentIndex() + 1;
  const uint32_t count = path.GetComponentCount();
  if (object) {
    Trace(VAM_JOB,
          "Found object " + object->GetDisplayName() + " in vam tree with path '" + text + "'");
    // Counts the prefixes added so far and serves only the failure trace: if the third lookup
    // throws, the trace says index 2. Objects added before the failure stay selected, as nothing
    // is rolled back.
    uint32_t selected = 0;
    try {
      path.Visit(
          [&](const DTB::YEntPath& prefix) {
            Trace(VAM_JOB, "Adding objects up to path " + TQ::YString(prefix));
            AddSelectedObject(VamManager->FindObject(prefix, nullptr));
            ++selected;
            return true;
          },
          first, count);
    } catch (const TQ::YError&) {
      TraceBare(CRITICAL, "Failed selecting full object path for: '" + text + "' on index " +
                              TQ::YUtil::NumberToString(selected));
      throw;
    }
    return object;
  }

  Trace(VAM_JOB, "Failed to find vam object '" + text + "' in vam tree");
  try {
    // An earlier selection point may already have made this object, and making it again would put
    // two objects for one path in the list. The match goes by the leaf's class, subclass and name.
    std::shared_ptr<YObject> match = FindSelectedObject(path.GetLeafComponent());
    Trace(VAM_JOB,
          "Found object " + match->GetLogDisplayName() + " in restore tree, not re-adding " + text);
    return match;
  } catch (const TQ::YError&) {
    // Not restored yet either: make it.
  }
  // The root is the parent when no component lies between the host and the leaf. Otherwise the
  // last prefix visited supplies it.
  std::shared_ptr<YObject> parent = VamManager->GetRootContainer();
  path.Visit(
      [&](const DTB::YEntPath& prefix) {
        TraceBare(VAM_JOB, "Adding objects up to path " + TQ::YString(prefix));
        // Recursion finds or makes each ancestor before its child is made. The walk stops at count
        // - 1 because the full path must not be visited here: it would call this method with the
        // same path again without end.
        parent = AddSelectedObjectPath(view, prefix);
        return true;
      },
      first, count - 1);
  Trace(VAM_JOB, "Instantiating restore object in restore tree " + text);
  const _tagDTBOBJECT record = path.GetObject(view, true, 0);
  object = VamManager->GetClassFactory()->InstantiateObject(parent, record);
  // Once selected, the new object is found by the leaf lookup above when a later path runs through
  // it.
  AddSelectedObject(object);
  return object;
}

// Keeps the list free of duplicates, compared by pointer. Paths sharing an ancestor depend on
// this: for A/B and then A/C, A is offered twice but stored once, giving A, B, C. The object must
// not be null, as both outcomes call it for the trace.
void YJobContextBase::AddSelectedObject(const std::shared_ptr<YObject>& object) {
  if (std::find(m_selectedObjects.begin(), m_selectedObjects.end(), object) !=
      m_selectedObjects.end()) {
    Trace(VAM_JOB, "Object " + object->GetLogDisplayName() + " already selected, not adding.");
    return;
  }
  Trace(VAM_JOB, "Selecting object " + object->GetLogDisplayName());
  m_selectedObjects.push_back(object);
}

void YJobContextBase::RemoveSelectedObject(const std::shared_ptr<YObject>& object) {
  // Removing an object that is not selected changes nothing.
  m_selectedObjects.remove(object);
}

bool YJobContextBase::IsObjectSelected(const std::shared_ptr<YObject>& object) {
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  return std::find(m_selectedObjects.begin(), m_selectedObjects.end(), object) !=
         m_selectedObjects.end();
}

// Asks whether at least one object of this kind is selected. An empty selection gives false.
bool YJobContextBase::IsObjectSelected(uint32_t classId, uint32_t subClassId) {
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  for (const auto& object : m_selectedObjects)
    if (object->GetClassId() == classId && uint32_t{object->GetSubClassId()} == subClassId)
      return true;
  return false;
}

// Returns the first match in selection order. Class, subclass and display name must all agree,
// while the parent plays no part.
std::shared_ptr<YObject> YJobContextBase::FindSelectedObject(const _tagDTBCOMP& component) {
  for (const auto& object : m_selectedObjects)
    if (object->GetClassId() == component.classId &&
        object->GetSubClassId() == component.subClassId &&
        Utf8cmp(object->GetDisplayName().c_str(), component.name) == 0)
      return object;
  NoMatch(__LINE__);
}

// Here the parent, compared by pointer, and the display name decide, and the class is ignored. Of
// two children with the same name, the one selected first is returned.
std::shared_ptr<YObject> YJobContextBase::FindSelectedObject(const std::shared_ptr<YObject>& parent,
                                                             const TQ::YString& name) {
  for (const auto& object : m_selectedObjects)
    if (object->GetParentObject() == parent &&
        Utf8cmp(object->GetDisplayName().c_str(), name.c_str()) == 0)
      return object;
  NoMatch(__LINE__);
}

// Turns a plain pointer back into the shared pointer the list holds, so the caller can keep the
// object alive. The target is only compared, never dereferenced.
std::shared_ptr<YObject> YJobContextBase::FindSelectedObject(const YObject* target) {
  for (const auto& object : m_selectedObjects)
    if (object.get() == target) return object;
  NoMatch(__LINE__);
}

// Hands out a copy made under the lock, so a caller can walk it while the selection changes. The
// objects themselves are shared with the list.
YJobContextBase::ObjectList YJobContextBase::GetSelectedObjectList() {
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  return m_selectedObjects;
}

uint32_t YJobContextBase::GetSelectedObjectCount() {
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  return static_cast<uint32_t>(m_selectedObjects.size());
}

// Run this after the selection is complete, as an object added later gets no context from this
// pass. The job lock stays held through the whole loop, so whatever the objects do in
// CreateObjectContext happens under it.
void YJobContextBase::CreateObjectContext() {
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  for (const auto& object : m_selectedObjects) {
    std::shared_ptr<YJobContext> job = VamManager->GetJobContext(GetTaskResource(), nullptr);
    StoreObjectContext(object->CreateObjectContext(job.get()));
  }
}
