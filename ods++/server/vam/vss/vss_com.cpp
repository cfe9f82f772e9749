/*
 * Holds the small helpers through which the snapshot classes check results, take over strings and
 * compare GUIDs.
 */
#include "ods++/server/vam/vss/vss_com.h"

#include <cstring>

#include "ods++/server/vam/core/vam_driver.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/util_guid.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_data.h"
#include "sup/core/global_objects.h"
#include "sup/core/startup.h"

void VssCheck(platform::HRESULT result, uint32_t line, const char* file, const char* function) {
  // Failing HRESULTs have the top bit set and are negative as signed numbers, so 0 and positive
  // success codes pass.
  if (result >= 0) return;
  TQ::YRaise(CRITICAL, uint32_t(result), TQ::YERROR_KIND_COM, line, file, function, VamDriver());
}

TQ::YString TakeBstr(platform::BSTR& text) {
  // The conversion must come before the free, which ends the source text. The null left behind
  // lets the caller reuse the variable for the next call.
  TQ::YString converted(static_cast<const char16_t*>(text));
  platform::SysFreeString(text);
  text = nullptr;
  return converted;
}

TQ::YString VssGuidText(const GUID& guid) {
  _tagGuid value;
  std::memcpy(&value, &guid, sizeof value);
  return TQ::YUtil::GuidToString(value);
}

bool VssGuidEqual(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

bool VssGuidIsNull(const GUID& guid) { return VssGuidEqual(guid, GUID{}); }

bool VssIsWinpeMode() {
#if KT_VAM_WINVER >= 0x600
  TQ::YGlobal* global = SvcGetGlobal();
  return global && global->GetWinpeUtil().IsWinpeMode();
#else
  const _tagSYSGLB* global = SvcGetGlobalDataEx();
  return global && (global->flags & SVC_INIT_WINPE);
#endif
}
