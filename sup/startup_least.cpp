// The least forms of the Basic Services sub-steps whose services come
// later. Each returns 0.
#include "sup/startup_least.h"

#include <cstring>

#include "sup/global_data.h"
#include "sup/global_object_least.h"

uint32_t PrvInitShellCommands() { return 0; }
uint32_t PrvDeinitShellCommands() { return 0; }

// The process-global object "exists" from here on, so that the file layer
// may take entries in its way.
uint32_t SvcInitializeGlobal() {
  PrvGlobalObjectFacts facts = PrvGetGlobalObjectFacts();
  facts.exists = true;
  PrvSetGlobalObjectFacts(facts);
  return 0;
}
uint32_t SvcDeinitializeGlobal() {
  PrvGlobalObjectFacts facts = PrvGetGlobalObjectFacts();
  facts.exists = false;
  PrvSetGlobalObjectFacts(facts);
  return 0;
}

uint32_t PrvInitAttributeBuffers() { return 0; }
uint32_t PrvDeinitAttributeBuffers() { return 0; }
