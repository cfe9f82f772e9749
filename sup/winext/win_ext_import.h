// Optional entry points resolved at run time, so that the library loads on
// systems that lack some of them. A table is an ordered array of rows: a
// library row opens a group, and the entry-point rows after it are
// resolved in that library. A function that needs a pointer that stayed
// null gives 105 (not available on this system).
//
// A table is resolved once, before other threads use its pointers, and
// released once; no lock.
#pragma once

#include "sup/core/sup_types.h"

struct _tagSYSEXTIMPORT {
  const char16_t* library;  // set on a library row
  const char* entryPoint;   // set on an entry-point row
  void** target;            // where an entry-point row stores the address
  HANDLE module;            // of a library row: SvcExtModuleNone() until loaded
};

// The "not loaded" marker of a row's module field.
inline HANDLE SvcExtModuleNone() { return reinterpret_cast<HANDLE>(uintptr_t{0xFFFFFFFF}); }

// Loads each library row (its module field becomes the library, or null
// when it cannot be loaded) and stores each entry point of a loaded
// library through its target (null when missing; untouched after a library
// that failed). Nothing is traced. 0 always.
SVCAPI uint32_t SvcExtImportTable(_tagSYSEXTIMPORT* table, uint32_t count);
// Frees every library the table loaded, marks the rows not loaded again and
// clears the targets of their entry points. 0 always.
SVCAPI uint32_t SvcExtUnimportTable(_tagSYSEXTIMPORT* table, uint32_t count);
