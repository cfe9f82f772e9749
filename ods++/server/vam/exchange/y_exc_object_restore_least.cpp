// The restore side of the Exchange databases, not yet built: each step
// fails as not ready, so a restore job never writes into a database it
// has not prepared.
#include "mgd/y_power_shell.h"
#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/exchange/y_exc_database_objects.h"
#include "sup++/core/y_raise.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/exchange/y_exc_object_restore_least.cpp";
constexpr uint32_t kNotReady = 3;

// Relies on YRaise throwing: the [[noreturn]] mark is what lets GetElement and the two
// GetTargetDBName methods end without a return statement. If this ever returned, they would run
// off their end with no value, which is undefined. __LINE__ is the raise's own line, the same for
// every caller, so the function name passed in is what tells the steps apart.
[[noreturn]] void NotReady(const char* function) {
  TQ::YRaise(CRITICAL, kNotReady, TQ::YERROR_KIND_STATUS, __LINE__, kSource, function, VamDriver());
}

}  // namespace

void YExcObject::ReadyForRestore(const ExcContext&, const ComponentPtr&) {
  NotReady("YExcObject::ReadyForRestore");
}

TQ::YString YExcObject::GetElement(const ExcContext&, TiXmlElement*, const TQ::YString&) {
  NotReady("YExcObject::GetElement");
}

void YExcObject::GetOriginalBackupInfo(const ExcContext&, const ComponentPtr&) {
  NotReady("YExcObject::GetOriginalBackupInfo");
}

void YExcObject::SetTargetInfo(const ExcContext&, const ComponentPtr&) {
  NotReady("YExcObject::SetTargetInfo");
}

TQ::YString YExcObject::GetTargetDBName(const ExcContext&, const ComponentPtr&) {
  NotReady("YExcObject::GetTargetDBName");
}

// The parameters stay unnamed because none is read; the shell is not used before the error is
// raised.
void YExcMBDBObject::NewDatabase(YMgd::YPowerShell&, const TQ::YString&, uint32_t, TQ::YString,
                                 TQ::YString) {
  NotReady("YExcMBDBObject::NewDatabase");
}

// Passes its own class name, so the error differs from that of YExcObject::GetTargetDBName.
TQ::YString YExcMBDBObject::GetTargetDBName(const ExcContext&, const ComponentPtr&) {
  NotReady("YExcMBDBObject::GetTargetDBName");
}

void YExcPubFolderDBObject::NewDatabase(YMgd::YPowerShell&, const TQ::YString&, uint32_t,
                                        TQ::YString, TQ::YString) {
  NotReady("YExcPubFolderDBObject::NewDatabase");
}
