/*
 * Records which class-layer handles belong to which connection and releases them once that
 * connection is gone, with a last sweep of the whole group at shutdown. Registration files a
 * handle value under its connection and sees to the event subscription; the event then takes the
 * connection's set out of the map and releases its handles. Releases go through one helper that
 * drops YError, so a failed one does not stop the rest. The map and the subscription are guarded
 * by the manager's lock during registration and events.
 */
#include "sup++/core/y_resource_manager.h"

#include <vector>

#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/core/y_resource.h"
#include "sup++/trace/y_log_base.h"
#include "sup/core/global_data.h"
#include "sup/core/global_objects.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

const char kBaseSource[] = "sup++\\YResourceBase";
const uint32_t kConnectionGone = 0x3000F;

// The upper 16 bits of a type are its group: 0xF0001 passes, 0x12 has none and fails.
bool HasGroup(uint32_t type) { return (type & 0xFFFF0000u) != 0; }

// Takes the handle's ownership and releases handle and object; errors have
// been traced and are dropped.
void ReleaseClassResource(uint32_t type, uint64_t handle) {
  try {
    YResource<YBase> resource(type, handle);
    resource.TakeOwnership();
    resource.Release();
  } catch (const YError&) {
  }
}

}  // namespace

YResourceBase::YResourceBase(HANDLE_TYPE type, const YString& description)
    : YBase("YResourceBase", true),
      m_state(STATE_FREE),
      m_owned(true),
      m_type(type),
      m_description(description),
      m_handle(0) {}

YResourceBase::YResourceBase(HANDLE_TYPE type, uint64_t handle)
    : YBase("YResourceBase", true),
      m_state(STATE_READY),
      m_owned(false),
      m_type(type),
      m_handle(handle) {}

// Leaves ownership with the source. m_lock is not in the list, so the copy gets a mutex of its
// own.
YResourceBase::YResourceBase(const YResourceBase& other)
    : YBase(other),
      m_state(other.m_state),
      m_owned(false),
      m_type(other.m_type),
      m_description(other.m_description),
      m_handle(other.m_handle) {}

YResourceBase::~YResourceBase() {}

const char* YResourceBase::GetResourceTypeDescription() const {
  return SvcGetResourceTypeName(m_type);
}

void YResourceBase::SetResourceOwner(HANDLE_TYPE ownerType, uint64_t ownerHandle) {
  uint32_t status = SvcSetOwner(m_type, m_handle, ownerType, ownerHandle);
  if (status != SVC_OK)
    YRaise(CRITICAL, status, 0, __LINE__, kBaseSource, "TQ::YResourceBase::SetResourceOwner");
}

void YResourceBase::DeleteOwnedResources(HANDLE_TYPE type, HANDLE_TYPE ownerType,
                                         uint64_t ownerHandle) {
  // Checks for the exact group before walking: 0xF0003 masks to 0xF0000 and goes on, 0x1F0003
  // masks to 0x1F0000 and returns.
  if ((type & 0xFFFF0000u) != RESOURCE_GROUP_CLASS) return;
  SvcEnumResourcesEx(type, ownerType, ownerHandle, &YResourceBase::DeleteOwnedCallback);
}

uint32_t YResourceBase::DeleteOwnedCallback(uint32_t type, uint64_t handle) {
  if (HasGroup(type)) ReleaseClassResource(type, handle);
  return 0;
}

YResourceManager::YResourceManager() : YBase("YResourceManager", true) {}

YResourceManager::~YResourceManager() {
  uint64_t handle = 0;
  // Each round passes the previous handle back in, starting from 0; another status or a zero
  // handle ends the sweep.
  while (SvcGetNextResourceInGroup(RESOURCE_GROUP_CLASS, &handle) == SVC_OK && handle != 0) {
    // The upper half of a handle is its type: 0x000F000100000007 gives 0xF0001.
    const uint32_t type = static_cast<uint32_t>(handle >> 32);
    if (SvcGetGlobalDataEx()->traceEnabled[CRITICAL]) {
      if (YLogBase* log = SvcGetGlobalLogger()) {
        *log << YLogPrefix(YString("YResourceManager:")) << "Unput sup++ handle "
             << SvcGetResourceTypeName(type) << YLogTypes::ENDL;
      } else {
        Msg(CRITICAL, "YResourceManager: Unput sup++ handle %s", SvcGetResourceTypeName(type));
      }
    }
    ReleaseClassResource(type, handle);
  }
  m_connectionEvents.Release();
}

void YResourceManager::RegisterConnectionOwnedResource(const YConnection& connection,
                                                       const YResourceBase& resource) {
  if (!HasGroup(resource.GetResourceType())) return;
  YMutex::YLock guard = m_lock.Lock();
  // Recorded before subscribing, so the handle stays listed even if Allocate throws below. The set
  // absorbs a repeated registration.
  m_ownedResources[connection].insert(resource.GetResourceValue());
  if (!m_connectionEvents.IsAllocated()) {
    try {
      m_connectionEvents.Allocate([this](const _tagVariant* data) { ConnectionEvent(data); },
                                  kConnectionGone);
    } catch (const YError&) {
      // Traced; the next registration tries again.
    }
  }
}

void YResourceManager::DeRegisterConnectionOwnedResource(const YConnection& connection,
                                                         const YResourceBase& resource) {
  if (!HasGroup(resource.GetResourceType())) return;
  YMutex::YLock guard = m_lock.Lock();
  auto entry = m_ownedResources.find(connection);
  // Erases the handle alone; a connection whose set becomes empty keeps its map entry until
  // ConnectionEvent removes it.
  if (entry != m_ownedResources.end()) entry->second.erase(resource.GetResourceValue());
}

bool YResourceManager::ConnectionEvent(const _tagVariant* data) {
  if (!data) return false;
  // The high word is widened before the shift: high 1 and low 2 give 0x100000002.
  const uint64_t value = (static_cast<uint64_t>(data->value.u64.high) << 32) | data->value.u64.low;
  YMutex::YLock guard = m_lock.Lock();
  auto entry = m_ownedResources.find(YConnection(value));
  if (entry == m_ownedResources.end()) return false;
  // Copied and unlisted before the releases, so an object that deregisters itself meanwhile finds
  // no entry and cannot change what the loop walks.
  const std::vector<uint64_t> handles(entry->second.begin(), entry->second.end());
  m_ownedResources.erase(entry);
  // The destructors of the released objects may call the manager again.
  guard.Rewind();
  for (uint64_t handle : handles) ReleaseClassResource(0, handle);
  guard.FastForward();
  return false;
}

}  // namespace TQ
