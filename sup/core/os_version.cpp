/*
 * Packs the recorded version into one comparable number; masking minor to 8 bits keeps it out of
 * the major part.
 */
#include "sup/core/os_version.h"

#include "sup/core/global_data.h"

uint32_t SvcGetOSVersion() {
  const _tagSYSGLB* glb = SvcGetGlobalDataEx();
  return (glb->osMajor << 8) | (glb->osMinor & 0xFF);
}
