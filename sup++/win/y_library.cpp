/*
 * Ties one loaded module to the lifetime of each object. Load returns a non-null handle or raises,
 * so a constructed object has a module for Lookup to search.
 */
#include "sup++/win/y_library.h"

#include "platform/host_error.h"
#include "platform/module_library.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace TQ {

YLibrary::YLibrary(const YString& name)
    : YBase("YLibrary", true), m_name(name), m_module(Load(name, __LINE__)) {}

YLibrary::YLibrary(const YLibrary& other)
    : YBase(other), m_name(other.m_name), m_module(Load(other.m_name, __LINE__)) {}

YLibrary& YLibrary::operator=(const YLibrary& other) {
  if (this == &other) return *this;
  // Loaded before the old module is freed, so a failed load raises with this object unchanged.
  HANDLE loaded = Load(other.m_name, __LINE__);
  if (m_module) platform::FreeLibrary(m_module);
  YBase::operator=(other);
  m_name = other.m_name;
  m_module = loaded;
  return *this;
}

YLibrary::~YLibrary() {
  if (m_module) platform::FreeLibrary(m_module);
}

// The line comes from the caller, so the error tells a failed construction from a failed copy or
// assignment.
HANDLE YLibrary::Load(const YString& name, uint32_t line) {
  HANDLE module = platform::LoadLibrary(name.c_str());
  if (!module)
    YRaise(CRITICAL, platform::GetLastError(), YERROR_KIND_WIN32, line, "sup++\\win\\ylibrary",
           "TQ::YLibrary::YLibrary");
  return module;
}

void* YLibrary::Lookup(const char* entryPoint) const {
  return platform::GetProcAddress(m_module, entryPoint);
}

void YLibrary::Missing(const char* file, const char* function) {
  YRaise(SUP_EXC, SVC_NOT_SUPPORTED, YERROR_KIND_STATUS, __LINE__, file, function);
}

}  // namespace TQ
