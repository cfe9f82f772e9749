/*
 * Carries a backup through the objects a caller has chosen with AddSelectedObject. Initialize
 * gives each object a context and broadcasts BackupInitialize; BackupBegin follows, and
 * Deinitialize ends the objects and drops their contexts. A restore only changes the state flags
 * here. Each broadcast pairs an object with its context through GetObjectContext, so the contexts
 * must be stored first.
 */
#include "ods++/server/vam/core/y_job_context_base_least.h"

#include <algorithm>
#include <atomic>

#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/object/win/y_object_least.h"
#include "sup++/core/y_error.h"

namespace {
std::atomic<uint32_t> g_nextContextSequenceNumber{0};
}

YJobContextBase::YJobContextBase(INIT_LEVEL level, DTB::YEntView* view, uint32_t jobFlags)
    : m_initLevel(level),
      m_view(view),
      m_jobFlags(jobFlags),
      m_cancelled(false),
      m_initialized(false),
      m_contextNumber(++g_nextContextSequenceNumber) {}

void YJobContextBase::Initialize() {
  m_initialized = true;
  if (m_initLevel == INIT_LEVEL_BACKUP) InitializeForBackup();
}

void YJobContextBase::Deinitialize() {
  if (!m_initialized) return;
  // Cleared before BackupEnd, so the end step is not repeated even if it throws.
  m_initialized = false;
  m_cancelled = true;
  if (m_initLevel == INIT_LEVEL_BACKUP) BackupEnd();
}

void YJobContextBase::InitializeForBackup() {
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  BuildSelectedObjectList();
  CreateObjectContext();
  // Clears a cancel left by an earlier Deinitialize before the objects are called.
  m_cancelled = false;
  BackupInitialize();
}

void YJobContextBase::BackupInitialize() {
  // The loop walks a copy, so a change to the selected list does not disturb it.
  for (const auto& object : GetSelectedObjectList())
    object->BackupInitialize(GetObjectContext(object));
}

void YJobContextBase::BackupBegin() {
  for (const auto& object : GetSelectedObjectList()) object->BackupBegin(GetObjectContext(object));
}

void YJobContextBase::BackupEnd() {
  for (const auto& object : GetSelectedObjectList()) {
    std::shared_ptr<YObjectContext> context;
    try {
      context = GetObjectContext(object);
    } catch (const TQ::YError&) {
      continue;  // ended already
    }
    object->BackupEnd(context);
    // With the context gone, a second BackupEnd skips this object.
    RemoveObjectContext(object);
  }
}

void YJobContextBase::LogDump(int level) {
  if (level < 0 || level >= 500) return;
  Msg(level, "Context %lu: %lu selected objects", m_contextNumber,
      uint32_t(GetSelectedObjectList().size()));
}

void YJobContextBase::AddSelectedObject(const std::shared_ptr<YObject>& object) {
  // Compares pointers, so adding A, B and A again leaves A, B in first-added order.
  if (std::find(m_selectedObjects.begin(), m_selectedObjects.end(), object) ==
      m_selectedObjects.end())
    m_selectedObjects.push_back(object);
}

std::list<std::shared_ptr<YObject>> YJobContextBase::GetSelectedObjectList() {
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  return m_selectedObjects;
}

void YJobContextBase::CreateObjectContext() {
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  // StoreObjectContext takes the job lock again inside this one, so the mutex has to be recursive.
  for (const auto& object : m_selectedObjects)
    StoreObjectContext(object, object->CreateObjectContext(this));
}

void YJobContextBase::CheckCancel() {
  if (m_cancelled)
    TQ::YRaise(VAM_EXC, 66, 0, __LINE__, __FILE__, "YJobContextBase::CheckCancel", VamDriver());
}

void YJobContextBase::StoreObjectContext(const std::shared_ptr<YObject>& object,
                                         const std::shared_ptr<YObjectContext>& context) {
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  // Replaces an existing context without an error, so running CreateObjectContext twice leaves
  // each object with its second context.
  m_objectContexts[object] = context;
}

std::shared_ptr<YObjectContext> YJobContextBase::GetObjectContext(
    const std::shared_ptr<YObject>& object) {
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  auto found = m_objectContexts.find(object);
  if (found == m_objectContexts.end())
    TQ::YRaise(VAM_EXC, 64, 0, __LINE__, __FILE__, "YJobContextBase::GetObjectContext",
               VamDriver());
  return found->second;
}

void YJobContextBase::RemoveObjectContext(const std::shared_ptr<YObject>& object) {
  // This share keeps the context alive until the method returns, past its removal from the map.
  // The entry is erased only if Deinitialize does not throw.
  std::shared_ptr<YObjectContext> context = GetObjectContext(object);
  context->Deinitialize();
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  m_objectContexts.erase(object);
}
