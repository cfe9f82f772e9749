/*
 * Fills a dependency from the writer metadata with one checked call per field. A failing call
 * throws at once, so fields read before it keep their new values and later ones stay as they were.
 */
#include "ods++/server/vam/vss/vss_dependency.h"

#include "ods++/server/vam/vss/vss_com.h"

namespace {
const char kSource[] = "ods++/server/vam/vss/vss_dependency.cpp";
const char kFunction[] = "YDependency::Initialize";
}  // namespace

void YDependency::Initialize(const YComponent&, platform::IVssWMDependency* dependency) {
  GUID writerId{};
  VssCheck(dependency->GetWriterId(&writerId), __LINE__, kSource, kFunction);
  m_writerId = writerId;
  platform::BSTR text = nullptr;
  VssCheck(dependency->GetLogicalPath(&text), __LINE__, kSource, kFunction);
  m_logicalPath = TakeBstr(text);
  VssCheck(dependency->GetComponentName(&text), __LINE__, kSource, kFunction);
  m_componentName = TakeBstr(text);
}
