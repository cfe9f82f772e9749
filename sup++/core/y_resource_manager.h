// The non-template base of every class-layer holder of a typed handle, and
// the manager that releases the class-layer resources (handle group 15,
// data block a TQ::YBase) a connection still owns when support event
// 0x3000F reports that connection gone, and every one left at shutdown.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "sup++/core/y_base.h"
#include "sup++/net/y_connection.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_event.h"
#include "sup++/thread/y_mutex.h"
#include "sup/core/handle_table.h"

namespace TQ {

// Handle types of the class layer's own objects.
enum : uint32_t { RESOURCE_GROUP_CLASS = 0xF0000 };

class YResourceBase : public YBase {
 public:
  enum : uint32_t { STATE_FREE = 0, STATE_ALLOCATED = 1, STATE_READY = 2 };

  // To be allocated: state 0, owned, handle 0.
  YResourceBase(HANDLE_TYPE type, const YString& description);
  // Over an existing handle: state 2, not owned, no description.
  YResourceBase(HANDLE_TYPE type, uint64_t handle);
  // Copies type, description, handle and state; the copy is not owned.
  YResourceBase(const YResourceBase& other);
  ~YResourceBase() override;

  virtual uint64_t ReleaseOwnership() = 0;

  HANDLE_TYPE GetResourceType() const { return m_type; }
  uint64_t GetResourceValue() const { return m_handle; }
  // "UNKNOWN" for an unnamed type.
  const char* GetResourceTypeDescription() const;
  // Throws TQ::YError (400, the table's status).
  void SetResourceOwner(HANDLE_TYPE ownerType, uint64_t ownerHandle);

  // Releases every allocated handle of the class-layer type owned by the
  // owner, deleting its object; release errors are swallowed.
  static void DeleteOwnedResources(HANDLE_TYPE type, HANDLE_TYPE ownerType, uint64_t ownerHandle);
  // Walk callback: takes the handle's ownership and releases it. Always 0.
  static uint32_t DeleteOwnedCallback(uint32_t type, uint64_t handle);

 protected:
  uint32_t m_state;
  bool m_owned;
  HANDLE_TYPE m_type;
  YString m_description;
  uint64_t m_handle;
  YMutex m_lock;
};

class YResourceManager : public YBase {
 public:
  YResourceManager();
  YResourceManager(const YResourceManager&) = delete;
  YResourceManager& operator=(const YResourceManager&) = delete;
  // Releases (and reports at CRITICAL) every class-layer handle still
  // allocated, then drops the event subscription.
  ~YResourceManager() override;

  // Both take the manager's recursive lock; resources whose type has no
  // group are ignored. The first registration subscribes to 0x3000F.
  void RegisterConnectionOwnedResource(const YConnection& connection,
                                       const YResourceBase& resource);
  void DeRegisterConnectionOwnedResource(const YConnection& connection,
                                         const YResourceBase& resource);

 protected:
  // Releases every handle the connection named by the variant (64-bit
  // handle) still owns, without holding the lock. Returns false.
  bool ConnectionEvent(const _tagVariant* data);

 private:
  std::map<YConnection, std::set<uint64_t>> m_ownedResources;
  YMutex m_lock;
  YEvent m_connectionEvents;
};

}  // namespace TQ
