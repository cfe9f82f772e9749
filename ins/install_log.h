// A line of the setup log, with the writing object's class name as prefix.
#pragma once

#include <typeinfo>

#include "sup++/text/y_string.h"
#include "sup++/trace/y_log_base.h"
#include "sup++/util/number_string.h"

namespace YINS {

inline void WriteInstallLog(TQ::YLogBase& log, const std::type_info& writer,
                            const TQ::YString& text) {
  log << TQ::YLogPrefix(TQ::YUtil::GetClassNameFromTypeInfo(writer)) << text << TQ::YLogTypes::ENDL;
}

}  // namespace YINS
