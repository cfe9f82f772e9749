// File-system exclusions asked by application agents, handed to the
// volume agent's file-system container as support events.
#include "ods/service/class_driver.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_variant.h"
#include "sup++/thread/y_event.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t { kAddExclude = 0x70007, kRemoveOwner = 0x70008 };

}  // namespace

uint32_t OdsClsAddFileSystemExclude(const char* pattern, uint64_t owner) {
  try {
    Msg(VAM_FILTER, "Adding filter %s", pattern ? pattern : "");
    TQ::YEvent::Raise(kAddExclude, TQ::YVariant(pattern ? pattern : ""), TQ::YVariant(owner));
    return 0;
  } catch (const TQ::YError& error) {
    return error.GetCcode();
  }
}

uint32_t OdsClsRemoveAllFiltersByOwner(uint64_t owner) {
  try {
    TQ::YEvent::Raise(kRemoveOwner, TQ::YVariant(owner));
  } catch (const TQ::YError&) {
  }
  return 0;
}
