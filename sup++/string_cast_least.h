// Least form of the string cast manager and its process singleton until
// the process-global object exists: Cast alone, on an instance that lives
// for the whole process.
#pragma once

#include <memory>

#include "sup/sup_types.h"

namespace TQ {

class YString;

class YStringCastManager {
 public:
  // The text as a terminated UTF-16 copy in a tracked block of
  // 2 * byte length + 2 bytes, released with the last shared owner.
  // Throws TQ::YError (400): the allocator's status, or 12019 for UTF-8
  // that cannot become UTF-16. Takes no lock.
  std::shared_ptr<char16_t> Cast(const YString& text) const;
};

}  // namespace TQ

// The process's string cast manager; never null in this form.
SVCAPI TQ::YStringCastManager* SvcGetStringCastManager();
