// Loading, reloading and unloading message catalogues. The texts of the
// current language are rebuilt into one block with their macros expanded;
// every offset read from the file is checked against the file before it is
// used, so a damaged catalogue is refused or loses single texts, and never
// causes a read outside what was read from it.
#include "sup/trace/message_catalogue.h"

#include <cstring>

#include "sup/config/macro_context.h"
#include "sup/config/path_map.h"
#include "sup/core/brand.h"
#include "sup/core/global_data.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/file/file_api.h"
#include "sup/text/formatter.h"
#include "sup/trace/language.h"
#include "sup/trace/message_file.h"
#include "sup/trace/trace.h"

namespace {

constexpr uint32_t kShortRead = 18;
constexpr uint32_t kOpenReadOnly = 13;  // an existing file, read only
constexpr uint32_t kExpansionRoom = 32767;

// Storage that a reload replaced, freed at unload: lookups may still hold
// pointers into it.
struct Retired {
  Retired* next;
  uint32_t* offsets;
  char* texts;
};

bool ValidGroup(uint32_t group) { return group >= 1 && group <= 255; }

_tagSYSMSG*& Slot(uint32_t group) { return SvcGetGlobalDataEx()->messageControl[group]; }

// A region of the file that the header names must lie inside the file.
bool InFile(const _tagSYSMSG* block, uint64_t offset, uint64_t size) {
  return offset <= block->fileSize && size <= block->fileSize - offset;
}

uint32_t ChooseCurrentLanguage(const _tagMSGHDR& header) {
  char current[8] = {};
  SvcGetLanguage(sizeof current, current);
  for (char* p = current; *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  for (uint32_t i = 0; i < MSG_FILE_LANGUAGES; ++i) {
    const _tagMSGLANG& entry = header.language[i];
    if (!entry.present) continue;
    uint32_t k = 0;
    for (; k < sizeof entry.code; ++k) {
      char c = entry.code[k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != current[k]) break;
      if (!c) return i;
    }
    if (k == sizeof entry.code && !current[k]) return i;
  }
  return 0;
}

void Release(void* pointer) {
  if (pointer) SvcReleaseMemory(pointer);
}

void FreeRetired(_tagSYSMSG* block) {
  for (Retired* r = static_cast<Retired*>(block->retired); r;) {
    Retired* next = r->next;
    Release(r->offsets);
    Release(r->texts);
    Release(r);
    r = next;
  }
  block->retired = nullptr;
}

// The texts of one language, rebuilt: each existing text copied after the
// previous one and expanded in place. A text whose offset lies outside the
// area, that is not terminated inside it, or that no longer fits the work
// area is left out (its entry 0).
struct Rebuilt {
  uint32_t* offsets = nullptr;
  char* texts = nullptr;
  uint32_t size = 0;
  uint32_t dropped = 0;
};

uint32_t Rebuild(const uint32_t* table, uint32_t count, const char* area, uint32_t areaSize,
                 Rebuilt* out) {
  uint32_t status = SvcAllocateMemory(count ? count * 4 : 4, 0, "Sup: Text Offset Table",
                                      reinterpret_cast<void**>(&out->offsets));
  if (status != SVC_OK) return status;
  const uint32_t workSize = areaSize + kExpansionRoom;
  char* work = nullptr;
  status = SvcAllocateMemory(workSize, 0, "Sup: Text Work Area", reinterpret_cast<void**>(&work));
  if (status != SVC_OK) return status;

  uint32_t position = 1;  // position 0 stays an empty text: no rebuilt offset is 0
  for (uint32_t i = 0; i < count; ++i) {
    out->offsets[i] = 0;
    uint32_t offset = table[i];
    if (offset == 0) continue;
    const void* end = offset < areaSize ? memchr(area + offset, 0, areaSize - offset) : nullptr;
    uint32_t length =
        end ? static_cast<uint32_t>(static_cast<const char*>(end) - (area + offset)) : 0;
    if (!end || length + 1 > workSize - position) {
      ++out->dropped;
      continue;
    }
    char* text = work + position;
    memcpy(text, area + offset, length + 1);
    SvcExpandString(workSize - position, text);  // an unexpandable text stays as written
    out->offsets[i] = position;
    position += static_cast<uint32_t>(strlen(text)) + 1;
  }

  status = SvcAllocateMemory(position, SVC_MEMORY_NO_ZERO, "Sup: Text Storage",
                             reinterpret_cast<void**>(&out->texts));
  if (status == SVC_OK) {
    memcpy(out->texts, work, position);
    out->size = position;
  }
  Release(work);
  return status;
}

// Reads the texts of the current language into the block; on any failure
// the block keeps its previous texts.
uint32_t ReadTexts(_tagSYSMSG* block) {
  if (!block->file) return SVC_OK;
  _tagMSGHDR header;
  uint32_t status = SvcReadFile(block->file, 0, sizeof header, &header);
  if (status != SVC_OK) return status;

  const uint32_t index = ChooseCurrentLanguage(header);
  const _tagMSGLANG& language = header.language[index];
  const uint64_t tableBytes = uint64_t(header.staticCount) * 4;
  if (!InFile(block, language.staticTable, tableBytes) ||
      !InFile(block, language.staticArea, language.staticSize) ||
      uint64_t(language.staticSize) + kExpansionRoom > 0xFFFFFFFFu)
    return kShortRead;

  uint32_t* table = nullptr;
  char* area = nullptr;
  Rebuilt rebuilt;
  status = SvcAllocateMemory(tableBytes ? static_cast<uint32_t>(tableBytes) : 4, 0,
                             "Sup: Text Read Table", reinterpret_cast<void**>(&table));
  if (status == SVC_OK)
    status = SvcAllocateMemory(language.staticSize ? language.staticSize : 1, 0,
                               "Sup: Text Read Area", reinterpret_cast<void**>(&area));
  if (status == SVC_OK && tableBytes)
    status =
        SvcReadFile(block->file, language.staticTable, static_cast<uint32_t>(tableBytes), table);
  if (status == SVC_OK && language.staticSize)
    status = SvcReadFile(block->file, language.staticArea, language.staticSize, area);
  if (status == SVC_OK)
    status = Rebuild(table, header.staticCount, area, language.staticSize, &rebuilt);
  Release(table);
  Release(area);
  if (status != SVC_OK) {
    Release(rebuilt.offsets);
    Release(rebuilt.texts);
    return status;
  }
  if (rebuilt.dropped)
    Msg(INIT, "Sup: %lu texts of a message catalogue lie outside its text area or do not fit",
        rebuilt.dropped);

  if (block->texts) {
    Retired* retired = nullptr;
    status = SvcAllocateMemory(sizeof(Retired), 0, "Sup: Retired Text Storage",
                               reinterpret_cast<void**>(&retired));
    if (status != SVC_OK) {
      Release(rebuilt.offsets);
      Release(rebuilt.texts);
      return status;
    }
    *retired = Retired{static_cast<Retired*>(block->retired), block->offsets, block->texts};
    block->retired = retired;
  }
  block->texts = rebuilt.texts;
  block->textsSize = rebuilt.size;
  block->offsets = rebuilt.offsets;
  block->language = index;
  block->loadableCount = header.loadableCount;
  block->staticCount = header.staticCount;
  block->loadableTable = language.loadableTable;
  block->loadableBase = language.loadableArea;
  return SVC_OK;
}

void FreeBlock(_tagSYSMSG* block) {
  if (block->file) SvcCloseFile(block->file);
  Release(block->offsets);
  Release(block->texts);
  FreeRetired(block);
  Release(block);
}

}  // namespace

uint32_t SvcLoadMessage(uint32_t group, const char* name) {
  if (!ValidGroup(group) || !name) return SVC_BAD_ARGUMENT;
  _tagSYSMSG*& slot = Slot(group);
  if (slot) {
    ++slot->references;
    return SVC_OK;
  }

  char shortName[7] = {};
  strncpy(shortName, name, 6);
  char fileName[768];
  Txtsnprintf(fileName, sizeof fileName, "%s%s.msg", SvcGetOEMDataEx()->filePrefix, shortName);
  SvcExpandString(sizeof fileName, fileName);

  uint64_t file = 0;
  if (SvcOpenFile(PATHRESOURCE, fileName, kOpenReadOnly, &file) != SVC_OK) {
    Msg(INIT, "Sup: Message catalogue %s cannot be opened", fileName);
    return SVC_CATALOGUE_NOT_OPEN;
  }
  _tagSYSMSG* block = nullptr;
  uint32_t status = SvcAllocateMemory(sizeof(_tagSYSMSG), 0, "Sup: Text Control",
                                      reinterpret_cast<void**>(&block));
  if (status != SVC_OK) {
    SvcCloseFile(file);
    return status;
  }
  block->file = file;
  status = SvcGetFileLength(file, &block->fileSize);
  if (status == SVC_OK) status = ReadTexts(block);
  if (status != SVC_OK) {
    Msg(INIT, "Sup: Message catalogue %s refused (%lu)", fileName, status);
    FreeBlock(block);
    return status;
  }
  block->references = 1;
  slot = block;
  return SVC_OK;
}

uint32_t SvcUnloadMessage(uint32_t group) {
  if (!ValidGroup(group)) return SVC_OK;
  _tagSYSMSG*& slot = Slot(group);
  if (!slot || --slot->references > 0) return SVC_OK;
  _tagSYSMSG* block = slot;
  slot = nullptr;
  FreeBlock(block);
  return SVC_OK;
}

uint32_t SvcCloseMessageFile(uint32_t group) {
  if (!ValidGroup(group)) return SVC_OK;
  _tagSYSMSG* block = Slot(group);
  if (block && block->file) {
    SvcCloseFile(block->file);
    block->file = 0;
  }
  return SVC_OK;
}

uint32_t SvcReloadAllMessages() {
  for (uint32_t group = 1; group <= 255; ++group)
    if (_tagSYSMSG* block = Slot(group)) ReadTexts(block);
  return SVC_OK;
}

uint32_t SvcSetResourceDirPath(const char* directory) {
  SvcSetPathMap(PATHRESOURCE, directory);
  SvcLoadMessage(40, "xxxsup");
  return SvcLoadMessage(41, "xxxerr");
}

_tagSYSMSG* PrvGetMessageControl(uint32_t group) {
  return ValidGroup(group) ? Slot(group) : nullptr;
}

uint32_t PrvInitMessages() { return SVC_OK; }
// Catalogues still loaded when Basic Services stop are freed here: their
// blocks would otherwise be freed by the memory shutdown behind the table's
// back, and a later start-up in the same process would read them.
uint32_t PrvDeinitMessages() {
  for (uint32_t group = 1; group <= 255; ++group) {
    _tagSYSMSG*& slot = Slot(group);
    if (!slot) continue;
    _tagSYSMSG* block = slot;
    slot = nullptr;
    FreeBlock(block);
  }
  return SVC_OK;
}
