// Owner of one reference to a COM interface: released when the owner goes
// or takes another; copies take their own reference.
#pragma once

#include <memory>
#include <utility>

#include "platform/com.h"

namespace TQ {

template <typename T>
class YComPtr {
 public:
  YComPtr() = default;
  // Takes a reference of its own.
  YComPtr(T* pointer) : m_pointer(pointer) {  // NOLINT: as the interface pointer it holds
    if (m_pointer) m_pointer->AddRef();
  }
  YComPtr(const YComPtr& other) : YComPtr(other.m_pointer) {}
  YComPtr(YComPtr&& other) noexcept : m_pointer(std::exchange(other.m_pointer, nullptr)) {}
  ~YComPtr() { Release(); }

  YComPtr& operator=(const YComPtr& other) {
    if (other.m_pointer) other.m_pointer->AddRef();
    Attach(other.m_pointer);
    return *this;
  }
  YComPtr& operator=(YComPtr&& other) noexcept {
    if (this != std::addressof(other)) Attach(std::exchange(other.m_pointer, nullptr));
    return *this;
  }

  T* operator->() const { return m_pointer; }
  operator T*() const { return m_pointer; }
  T* Get() const { return m_pointer; }
  // For calls that return a new reference: the old one is released first.
  T** operator&() {
    Release();
    return &m_pointer;
  }

  // Holds pointer without a new reference (one the caller owned).
  void Attach(T* pointer) {
    Release();
    m_pointer = pointer;
  }
  void Release() {
    if (m_pointer) std::exchange(m_pointer, nullptr)->Release();
  }

  // The interface iid of the object into out (replacing what out held),
  // or the failing HRESULT with out left as it was.
  template <typename Q>
  platform::HRESULT QueryInterface(const GUID& iid, YComPtr<Q>& out) const {
    void* object = nullptr;
    const platform::HRESULT result = m_pointer->QueryInterface(iid, &object);
    if (result >= 0) out.Attach(static_cast<Q*>(object));
    return result;
  }

 private:
  T* m_pointer = nullptr;
};

}  // namespace TQ
