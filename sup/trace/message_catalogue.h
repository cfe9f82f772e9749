// Message catalogues: one file per message group ("%s%s.msg" from the brand
// prefix and the catalogue name) in the resource directory, holding the texts
// of up to 32 languages. The static texts of the current language are kept
// in memory, already macro-expanded; loadable texts stay in the file.
//
// Loading, unloading and reloading happen at start-up, at shutdown and on a
// language change; they are not guarded against concurrent lookups.
#pragma once

#include "sup/core/sup_types.h"
#include "sup/trace/message_text.h"

// One loaded group ("Sup: Text Control").
struct _tagSYSMSG {
  uint64_t file;           // the open catalogue, 0 after SvcCloseMessageFile
  uint32_t language;       // index of the language entry in use
  uint32_t loadableCount;  // from the header
  uint32_t staticCount;    // from the header
  uint32_t loadableTable;  // file offset of the language's loadable offset table
  uint32_t loadableBase;   // file offset of the language's loadable text area
  uint32_t references;
  uint32_t* offsets;   // staticCount entries into texts, 0 for none
  char* texts;         // the expanded static texts
  uint32_t textsSize;  // bytes of texts
  uint64_t fileSize;   // bytes of the catalogue file
  // Storage replaced by reloads, kept so that handed-out texts stay valid
  // until the group is unloaded.
  void* retired;
};

// Loads the group's catalogue, or adds a reference when it is loaded.
// 0; 36 for a group outside 1-255 or a null name; 29 when the file cannot
// be opened; file-layer codes for a short or inconsistent file; memory
// codes.
SVCAPI uint32_t SvcLoadMessage(uint32_t group, const char* name);
// Drops a reference; the catalogue is unloaded at zero. Groups outside
// 1-255 and groups not loaded are ignored. 0.
SVCAPI uint32_t SvcUnloadMessage(uint32_t group);
// Closes the group's file and keeps its texts: loadable ids and other
// languages are no longer readable, a language change leaves the group as it
// is. 0.
SVCAPI uint32_t SvcCloseMessageFile(uint32_t group);
// Reloads every loaded catalogue in the current language (SvcGetLanguage).
// A group that fails keeps its previous texts. 0.
SVCAPI uint32_t SvcReloadAllMessages();
// Sets PATHRESOURCE to the directory, then loads group 40 "xxxsup" and
// group 41 "xxxerr" (references only when loaded). The second load's status.
SVCAPI uint32_t SvcSetResourceDirPath(const char* directory);

// The loaded group's control block, or null.
SVCAPI _tagSYSMSG* PrvGetMessageControl(uint32_t group);

// Basic Services hook of the catalogues: each deliverable loads and unloads
// its own groups; the shutdown frees any group still loaded. Return 0.
SVCAPI uint32_t PrvInitMessages();
SVCAPI uint32_t PrvDeinitMessages();
