// Class-layer objects behind typed handles. TQ::YResource<T> owns the handle
// of one object (the handle's data block is the object) and releases both
// together when owned; TQ::YResourcePtr<T> is a scoped pin of a handle.
// Errors are TQ::YError, traced and thrown by value. Release and
// SetNotReady hold the resource's lock; the other members are unguarded.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/core/y_resource_manager.h"
#include "sup++/core/y_type_name.h"
#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace TQ {

// "TQ::YResource<class X>::Operation" for the errors of a template instance.
std::string YResourceFunctionName(const char* templateName, const char* typeName,
                                  const char* operation);

template <typename T>
class YResourcePtr : public YBase {
 public:
  YResourcePtr() : YBase("YResourcePtr", true), m_object(nullptr), m_handle(0), m_type(0) {}
  YResourcePtr(const T* object)
      : YBase("YResourcePtr", true), m_object(const_cast<T*>(object)), m_handle(0), m_type(0) {}
  YResourcePtr(HANDLE_TYPE type, uint64_t handle)
      : YBase("YResourcePtr", true), m_object(nullptr), m_handle(handle), m_type(type) {
    Get();
  }
  YResourcePtr(const YResourceBase& resource)
      : YBase("YResourcePtr", true),
        m_object(nullptr),
        m_handle(resource.GetResourceValue()),
        m_type(resource.GetResourceType()) {
    Get();
  }
  YResourcePtr(const YResourcePtr& other) : YResourcePtr(&other) {}
  YResourcePtr(const YResourcePtr* other)
      : YBase("YResourcePtr", true), m_object(nullptr), m_handle(0), m_type(0) {
    if (!other) return;
    m_type = other->m_type;
    m_handle = other->m_handle;
    if (m_type != 0)
      Get();
    else
      m_object = other->m_object;
  }
  // Returns a held pin; errors are ignored.
  ~YResourcePtr() override {
    if (m_object && m_handle != 0) {
      void* block = m_object;
      SvcPutPointerEx(__FILE__, __LINE__, m_type, m_handle, &block);
    }
  }

  virtual YResourcePtr& operator=(const T* object) {
    Put();
    m_type = 0;
    m_handle = 0;
    m_object = const_cast<T*>(object);
    return *this;
  }
  virtual YResourcePtr& operator=(const YResourcePtr* other) {
    if (other == this) return *this;
    Put();
    m_type = other ? other->m_type : 0;
    m_handle = other ? other->m_handle : 0;
    if (m_type != 0)
      Get();
    else
      m_object = other ? other->m_object : nullptr;
    return *this;
  }
  // The pin is taken on the next access. A plain pointer goes with the
  // source's (type 0) so that the copy reaches the same object.
  virtual YResourcePtr& operator=(const YResourcePtr& other) {
    if (&other == this) return *this;
    Put();
    m_type = other.m_type;
    m_handle = other.m_handle;
    if (m_handle == 0) m_object = other.m_object;
    return *this;
  }

  // Pins the handle unless a pointer is held. Throws level 24 with the
  // table's status, or 400/36 when a class-layer object is not a T.
  void Get() {
    if (m_object) return;
    void* block = nullptr;
    uint32_t status = SvcGetPointerEx(__FILE__, __LINE__, m_type, m_handle, &block);
    if (status != SVC_OK) Raise(SUP_EXC, status, __LINE__, "Get");
    const uint32_t type = m_type != 0 ? m_type : static_cast<uint32_t>(m_handle >> 32);
    if ((type & 0xFFFF0000u) != RESOURCE_GROUP_CLASS) {
      m_object = static_cast<T*>(block);
      return;
    }
    T* object = Downcast(static_cast<YBase*>(block));
    if (!object) {
      SvcPutPointerEx(__FILE__, __LINE__, m_type, m_handle, &block);
      Raise(CRITICAL, SVC_BAD_ARGUMENT, __LINE__, "Get");
    }
    m_object = object;
  }
  // Returns the pin; level 24 with the table's status on failure.
  void Put() {
    if (!m_object || m_handle == 0) return;
    void* block = Block();
    uint32_t status = SvcPutPointerEx(__FILE__, __LINE__, m_type, m_handle, &block);
    if (status != SVC_OK) Raise(SUP_EXC, status, __LINE__, "Put");
    m_object = nullptr;
  }
  void SetResource(HANDLE_TYPE type, uint64_t handle) {
    Put();
    m_type = type;
    m_handle = handle;
  }
  void ClearResource() {
    Put();
    m_type = 0;
    m_handle = 0;
  }

  T* operator->() {
    Get();
    return m_object;
  }
  operator T*() {
    Get();
    return m_object;
  }
  operator const T*() {
    Get();
    return m_object;
  }
  T& operator*() {
    Get();
    return *m_object;
  }
  bool operator==(YResourcePtr& other) {
    Get();
    other.Get();
    return m_object == other.m_object;
  }
  explicit operator bool() const { return m_handle != 0; }
  bool operator!() const { return m_handle == 0; }

  HANDLE_TYPE GetResourceType() const { return m_type; }
  uint64_t GetResourceValue() const { return m_handle; }

 private:
  static T* Downcast(YBase* base) {
    if constexpr (std::is_base_of<YBase, T>::value)
      return dynamic_cast<T*>(base);
    else
      return nullptr;
  }
  // The pinned data block as the table stored it.
  void* Block() const {
    if constexpr (std::is_base_of<YBase, T>::value) {
      const uint32_t type = m_type != 0 ? m_type : static_cast<uint32_t>(m_handle >> 32);
      if ((type & 0xFFFF0000u) == RESOURCE_GROUP_CLASS)
        return static_cast<YBase*>(const_cast<typename std::remove_cv<T>::type*>(m_object));
    }
    return const_cast<typename std::remove_cv<T>::type*>(m_object);
  }
  [[noreturn]] static void Raise(uint32_t level, uint32_t status, uint32_t line,
                                 const char* operation) {
    const std::string function =
        YResourceFunctionName("TQ::YResourcePtr", YTypeName<T>::Get(), operation);
    YRaise(level, status, 0, line, "sup++\\YResourcePtr", function.c_str());
  }

  T* m_object;
  uint64_t m_handle;
  HANDLE_TYPE m_type;
};

template <typename T>
class YResource : public YResourceBase {
 public:
  YResource(HANDLE_TYPE type, const YString& description)
      : YResourceBase(type, description), m_object(nullptr) {}
  YResource(HANDLE_TYPE type, T* object, const YString& description)
      : YResourceBase(type, description), m_object(nullptr) {
    AllocateAndSetReady(object);
  }
  YResource(HANDLE_TYPE type, uint64_t handle) : YResourceBase(type, handle), m_object(nullptr) {}
  YResource(const YResource& other) : YResourceBase(other), m_object(other.m_object) {}
  ~YResource() override {
    if (m_owned) Release();
  }

  uint64_t ReleaseOwnership() override {
    if (m_state != STATE_READY) Raise(SVC_HANDLE_NOT_READY, __LINE__, "ReleaseOwnership");
    m_owned = false;
    return m_handle;
  }

  // Waits until no pin is left, releases the handle and deletes the
  // object. A resource that is not owned is left as it is: its handle stays
  // pinnable, so its object must live on. Errors are swallowed (traced).
  virtual void Release() {
    YMutex::YLock guard = m_lock.Lock();
    if (!m_owned) return;
    try {
      if (m_state == STATE_READY) SetNotReady();
      if (m_state == STATE_ALLOCATED) {
        uint32_t status = SvcReleaseResource(m_type, m_handle);
        if (status != SVC_OK) Raise(status, __LINE__, "Release");
        m_state = STATE_FREE;
        DeleteType(m_object);
        m_object = nullptr;
      }
    } catch (const YError&) {
      m_object = nullptr;
      m_state = STATE_FREE;
    }
  }

  virtual T* Allocate(T* object) {
    if (m_state != STATE_FREE) Raise(SVC_BAD_ARGUMENT, __LINE__, "Allocate");
    m_object = object;
    void* data = ToBlock(object);
    uint64_t handle = 0;
    uint32_t status = SvcAllocateResource(m_type, 0, m_description.c_str(), &handle, &data);
    if (status != SVC_OK) {
      DeleteType(m_object);
      m_object = nullptr;
      Raise(status, __LINE__, "Allocate");
    }
    SetResourceValue(handle);
    m_state = STATE_ALLOCATED;
    return m_object;
  }
  virtual T* Allocate() {
    if (m_state != STATE_FREE) Raise(SVC_BAD_ARGUMENT, __LINE__, "Allocate");
    return Allocate(CreateType());
  }

  virtual void SetReady() {
    if (m_state != STATE_ALLOCATED) Raise(SVC_HANDLE_NOT_READY, __LINE__, "SetReady");
    uint32_t status = SvcSetResourceReady(m_type, m_handle);
    if (status != SVC_OK) Raise(status, __LINE__, "SetReady");
    m_state = STATE_READY;
  }
  T* AllocateAndSetReady(T* object) {
    Allocate(object);
    SetReady();
    return m_object;
  }
  T* AllocateAndSetReady() {
    Allocate();
    SetReady();
    return m_object;
  }

  virtual void TakeOwnership() {
    if (m_state != STATE_READY) Raise(SVC_HANDLE_NOT_READY, __LINE__, "TakeOwnership");
    m_owned = true;
  }

  // Level 24 with the table's status.
  virtual uint32_t GetReferenceCount() {
    uint32_t count = 0;
    uint32_t status = SvcGetResourceReferenceCount(m_type, m_handle, &count);
    if (status != SVC_OK) RaiseAt(SUP_EXC, status, __LINE__, "GetReferenceCount");
    return count;
  }

  // Stops new pins and waits for the last one; the object comes back from
  // the handle's data block.
  T* SetNotReady() {
    YMutex::YLock guard = m_lock.Lock();
    if (m_state != STATE_READY) Raise(SVC_BAD_ARGUMENT, __LINE__, "SetNotReady");
    void* data = nullptr;
    uint32_t status = SvcSetResourceNotReady(m_type, m_handle, &data);
    if (status != SVC_OK) Raise(status, __LINE__, "SetNotReady");
    if (!m_object) m_object = FromBlock(data);
    m_state = STATE_ALLOCATED;
    return m_object;
  }

  virtual YResource& operator=(const YResource& other) {
    if (&other == this) return *this;
    if (other.m_type != m_type) Raise(SVC_BAD_ARGUMENT, __LINE__, "operator =");
    if (m_owned) Release();
    m_object = other.m_object;
    m_handle = other.m_handle;
    m_state = other.m_state;
    m_description = other.m_description;
    m_owned = false;
    return *this;
  }
  virtual YResource& operator=(uint64_t handle) {
    if (handle == m_handle) return *this;
    if (m_owned) Release();
    m_object = nullptr;
    m_state = STATE_FREE;
    m_description = "";
    SetResourceValue(handle);
    return *this;
  }

  // Classes that use Allocate() override this and return a new object.
  virtual T* CreateType() { Raise(SVC_WRONG_HANDLE_TYPE, __LINE__, "CreateType"); }
  virtual void DeleteType(T* object) { delete object; }
  virtual void SetResourceValue(uint64_t handle) { m_handle = handle; }

  operator uint64_t() const { return m_handle; }
  explicit operator bool() const { return m_handle != 0; }
  operator T*() const {
    if (!m_object) Raise(SVC_HANDLE_NOT_READY, __LINE__, "operator T*");
    return m_object;
  }
  // Over the object when it is known (no pin), else a pin of the handle.
  YResourcePtr<T> operator->() const {
    if (m_object) return YResourcePtr<T>(m_object);
    return YResourcePtr<T>(m_type, m_handle);
  }

 private:
  // Class-layer objects are stored as their TQ::YBase so that the sweeps
  // can delete them without knowing T.
  static void* ToBlock(T* object) {
    if constexpr (std::is_base_of<YBase, T>::value)
      return static_cast<YBase*>(object);
    else
      return object;
  }
  static T* FromBlock(void* data) {
    if constexpr (std::is_base_of<YBase, T>::value) {
      return data ? static_cast<T*>(static_cast<YBase*>(data)) : nullptr;
    } else {
      return static_cast<T*>(data);
    }
  }
  [[noreturn]] static void Raise(uint32_t status, uint32_t line, const char* operation) {
    RaiseAt(CRITICAL, status, line, operation);
  }
  [[noreturn]] static void RaiseAt(uint32_t level, uint32_t status, uint32_t line,
                                   const char* operation) {
    const std::string function =
        YResourceFunctionName("TQ::YResource", YTypeName<T>::Get(), operation);
    YRaise(level, status, 0, line, "sup++\\YResource", function.c_str());
  }

  T* m_object;
};

}  // namespace TQ
