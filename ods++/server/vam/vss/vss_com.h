// What the snapshot classes share over the requester's interfaces: an
// owning interface pointer, the check that raises a failing HRESULT, COM
// strings taken into UTF-8, and GUID texts.
#pragma once

#include <cstdint>

#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/types.h"
#include "sup++/text/y_string.h"

// Owns one reference; the address operator releases what it held, so that
// the pointer can take a new interface from a call.
template <typename T>
class YComPtr {
 public:
  YComPtr() = default;
  explicit YComPtr(T* pointer) : m_pointer(pointer) {}
  YComPtr(const YComPtr& other) : m_pointer(other.m_pointer) {
    if (m_pointer) m_pointer->AddRef();
  }
  YComPtr& operator=(const YComPtr& other) {
    if (other.m_pointer) other.m_pointer->AddRef();
    Reset();
    m_pointer = other.m_pointer;
    return *this;
  }
  ~YComPtr() { Reset(); }

  void Reset() {
    if (m_pointer) m_pointer->Release();
    m_pointer = nullptr;
  }
  T** operator&() {
    Reset();
    return &m_pointer;
  }
  T* operator->() const { return m_pointer; }
  T* Get() const { return m_pointer; }
  explicit operator bool() const { return m_pointer != nullptr; }

 private:
  T* m_pointer = nullptr;
};

// Raises a failing HRESULT as TQ::YError (CRITICAL, the HRESULT, COM) of the
// module's driver, naming the file and function; otherwise nothing.
void VssCheck(platform::HRESULT result, uint32_t line, const char* file, const char* function);

// The COM string as UTF-8 (empty for null); frees it and clears the pointer.
TQ::YString TakeBstr(platform::BSTR& text);

// The support library's GUID text ("{XXXXXXXX-XXXXXXXX-...}").
TQ::YString VssGuidText(const GUID& guid);
bool VssGuidEqual(const GUID& a, const GUID& b);
bool VssGuidIsNull(const GUID& guid);

// Whether the agent runs in the Windows recovery environment: the support
// library's state in the Windows 6 build, the start-up flag in the older.
bool VssIsWinpeMode();
