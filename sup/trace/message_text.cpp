// Message lookups by id: static texts from memory, loadable texts and
// other languages from the open catalogue file. Every offset read from the
// file is bounded by the file or by the caller's buffer.
#include "sup/trace/message_text.h"

#include <cstring>

#include "sup/config/macro_context.h"
#include "sup/core/status.h"
#include "sup/file/file_api.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/language.h"
#include "sup/trace/message_catalogue.h"
#include "sup/trace/message_file.h"

namespace {

const char kBadGroup[] = "*BADGRP*";
const char kNotStatic[] = "*NOTSTC*";
const char kMaxId[] = "*MAXMID*";
const char kBadId[] = "*BADMID*";
const char kNotDynamic[] = "*NOTDYN*";

_tagSYSMSG* Loaded(uint32_t id) { return PrvGetMessageControl(id >> 16); }

// Reads the text at offset into buffer (at most size - 1 bytes, no further
// than limit), terminates it and expands its macros. A failed read leaves
// the buffer empty.
void ReadText(uint64_t file, uint64_t offset, uint64_t limit, uint32_t size, char* buffer) {
  uint32_t length = size - 1;
  if (offset >= limit) return;
  if (limit - offset < length) length = static_cast<uint32_t>(limit - offset);
  if (SvcReadFileEx(file, offset, &length, buffer) != SVC_OK) {
    buffer[0] = 0;
    return;
  }
  buffer[length] = 0;
  SvcExpandString(size, buffer);
}

// The u32 entry of an offset table in the file; false when it cannot be
// read.
bool ReadEntry(uint64_t file, uint64_t table, uint32_t index, uint32_t* entry) {
  return SvcReadFile(file, table + uint64_t(index) * 4, sizeof *entry, entry) == SVC_OK;
}

bool CodeIsLanguage(const char code[4], uint32_t languageId) {
  char text[5] = {};
  memcpy(text, code, 4);
  uint32_t id = 0;
  return SvcGetLanguageIdFromName(text, &id) == SVC_OK && id == languageId;
}

}  // namespace

const char* SvcGetMessagePtr(uint32_t id) {
  if (id == 0) return "";
  _tagSYSMSG* block = Loaded(id);
  if (!block) return kBadGroup;
  const uint32_t index = id & 0xFFFF;
  if (index & MSG_FILE_LOADABLE_BIT) return kNotStatic;
  if (index >= block->staticCount) return kMaxId;
  const uint32_t offset = block->offsets[index];
  if (offset == 0 || offset >= block->textsSize) return kBadId;
  return block->texts + offset;
}

uint32_t SvcGetLoadableMessage(uint32_t id, uint32_t size, char* buffer) {
  if (!buffer || size == 0) return SVC_OK;
  buffer[0] = 0;
  _tagSYSMSG* block = Loaded(id);
  const char* text = nullptr;
  const uint32_t index = id & MSG_FILE_INDEX_MASK;
  if (!block)
    text = kBadGroup;
  else if (!block->file)
    text = kNotDynamic;
  else if (index >= block->loadableCount)
    text = kMaxId;
  else if (!(id & MSG_FILE_LOADABLE_BIT))
    text = SvcGetMessagePtr(id);
  if (text) {
    Utf8ncpy(buffer, text, size);
    return SVC_OK;
  }
  uint32_t offset = 0;
  if (!ReadEntry(block->file, block->loadableTable, index, &offset)) return SVC_OK;
  if (offset == 0) {
    Utf8ncpy(buffer, kBadId, size);
    return SVC_OK;
  }
  ReadText(block->file, uint64_t(block->loadableBase) + offset, block->fileSize, size, buffer);
  return SVC_OK;
}

uint32_t SvcGetLanguageMessage(uint32_t languageId, uint32_t id, uint32_t size, char* buffer) {
  if (!buffer || size == 0) return SVC_OK;
  buffer[0] = 0;
  _tagSYSMSG* block = Loaded(id);
  if (!block || !block->file) {
    Utf8ncpy(buffer, kBadGroup, size);
    return SVC_OK;
  }
  _tagMSGHDR header;
  if (SvcReadFile(block->file, 0, sizeof header, &header) != SVC_OK) return SVC_OK;
  uint32_t chosen = 0;
  for (uint32_t i = 0; i < MSG_FILE_LANGUAGES; ++i) {
    if (header.language[i].present && CodeIsLanguage(header.language[i].code, languageId)) {
      chosen = i;
      break;
    }
  }
  if (chosen == block->language) {
    Utf8ncpy(buffer, SvcGetMessagePtr(id), size);
    return SVC_OK;
  }

  const _tagMSGLANG& language = header.language[chosen];
  const uint32_t index = id & 0xFFFF;
  const char* marker = nullptr;
  if (index & MSG_FILE_LOADABLE_BIT)
    marker = kNotStatic;
  else if (index >= header.staticCount)
    marker = kMaxId;
  if (marker) {
    Utf8ncpy(buffer, marker, size);
    return SVC_OK;
  }
  uint32_t offset = 0;
  if (!ReadEntry(block->file, language.staticTable, index, &offset)) return SVC_OK;
  if (offset == 0 || offset >= language.staticSize) {
    Utf8ncpy(buffer, kBadId, size);
    return SVC_OK;
  }
  // Static texts lie inside the static area.
  const uint64_t end = uint64_t(language.staticArea) + language.staticSize;
  ReadText(block->file, uint64_t(language.staticArea) + offset,
           end < block->fileSize ? end : block->fileSize, size, buffer);
  return SVC_OK;
}
