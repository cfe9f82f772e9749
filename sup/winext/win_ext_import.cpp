/*
 * Walks a table in row order, so that an entry-point row belongs to the nearest library row above
 * it; reordering rows changes which library is asked. Import fills modules and targets, unimport
 * walks the same rows to undo that.
 */
#include "sup/winext/win_ext_import.h"

#include "platform/module_library.h"
#include "sup/text/unicode.h"

uint32_t SvcExtImportTable(_tagSYSEXTIMPORT* table, uint32_t count) {
  if (!table) return 0;
  HANDLE current = SvcExtModuleNone();
  for (uint32_t i = 0; i < count; ++i) {
    _tagSYSEXTIMPORT& row = table[i];
    if (row.library) {
      char name[1024];
      Utf16ToUtf8(name, row.library, sizeof name);
      try {
        row.module = platform::LoadLibrary(name);
      } catch (...) {
        row.module = nullptr;
      }
      // Null after a failed load, so the entry points of this group are skipped until the next
      // library row.
      current = row.module;
    } else if (row.entryPoint && row.target && current && current != SvcExtModuleNone()) {
      *row.target = platform::GetProcAddress(current, row.entryPoint);
    }
  }
  return 0;
}

uint32_t SvcExtUnimportTable(_tagSYSEXTIMPORT* table, uint32_t count) {
  if (!table) return 0;
  bool loaded = false;
  for (uint32_t i = 0; i < count; ++i) {
    _tagSYSEXTIMPORT& row = table[i];
    if (row.library) {
      // Once released, a row holds the marker again, so a second call frees nothing twice.
      loaded = row.module && row.module != SvcExtModuleNone();
      if (loaded) platform::FreeLibrary(row.module);
      row.module = SvcExtModuleNone();
    } else if (loaded && row.target) {
      // The library has gone: its addresses must not be called.
      *row.target = nullptr;
    }
  }
  return 0;
}
