/*
 * Builds and raises the errors of the thread-data templates outside them, so one copy serves every
 * T.
 */
#include "sup++/thread/y_thread_data.h"

#include <string>

#include "sup++/core/y_raise.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {
const char kSource[] = "sup++\\win//YThreadData";
}  // namespace

void PrvThreadDataRaise(uint32_t line, const char* owner, const char* type, const char* member,
                        uint32_t code, uint32_t kind, const char* info) {
  // Owner "YAutoPtr", type "int" and member "Get" give "TQ::YAutoPtr<int>::Get".
  std::string function = std::string("TQ::") + owner + "<" + type + ">::" + member;
  // Only a null info skips this; an empty string is still passed on.
  if (info) YRaiseInfo(CRITICAL, code, kind, line, kSource, function.c_str(), info);
  YRaise(CRITICAL, code, kind, line, kSource, function.c_str());
}

}  // namespace TQ
