/*
 * Keeps the one global record of the process and hands out its address.
 */
#include "sup/global_data.h"

static _tagSYSGLB g_global;

_tagSYSGLB* SvcGetGlobalDataEx() { return &g_global; }

_tagSYSGLB* SvcGetGlobalData(_tagSYSGLB** out) {
  if (out) *out = &g_global;
  return &g_global;
}
