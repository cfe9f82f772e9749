// Rewrites a text file with one kind of line end.
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/file/file_api.h"
#include "sup/text/string_format_util.h"

namespace {

// Reads a whole file into memory, converts its line ends to one form, writes the text back over
// the same file and sets the file length to the new size. One status runs through the steps: after
// a failure the later ones are skipped, yet the buffers and the file are still released.
constexpr uint32_t kReadWriteExisting = 3;
constexpr char kCtrlZ = 0x1A;

// Converts src (length bytes) into dst, which holds 2 x length + 2 bytes.
uint32_t Convert(const char* src, uint32_t length, uint32_t type, char* dst) {
  uint32_t out = 0;
  // Ctrl-Z ends the text: it and the bytes after it are not copied, so the file gets shorter.
  for (uint32_t i = 0; i < length && src[i] != kCtrlZ; ++i) {
    const char c = src[i];
    if (c != '\r' && c != '\n') {
      dst[out++] = c;
      continue;
    }
    // CR LF is one line end, but LF CR counts as two.
    if (c == '\r' && i + 1 < length && src[i + 1] == '\n') ++i;
    if (type == SVC_LINE_END_CRLF || type == SVC_LINE_END_CR) dst[out++] = '\r';
    if (type == SVC_LINE_END_CRLF || type == SVC_LINE_END_LF) dst[out++] = '\n';
  }
  return out;
}

}  // namespace

uint32_t SvcConvertFileFormat(uint32_t index, const char* path, uint32_t type) {
  uint64_t file = 0;
  uint32_t status = SvcOpenFile(index, path, kReadWriteExisting, &file);
  if (status != SVC_OK) return status;
  uint64_t length64 = 0;
  char* src = nullptr;
  char* dst = nullptr;
  status = SvcGetFileLength(file, &length64);
  // Both buffers are sized in 32 bits.
  if (status == SVC_OK && length64 > (0xFFFFFFFFu - 2) / 2) status = SVC_OUT_OF_MEMORY;
  const uint32_t length = static_cast<uint32_t>(length64);
  if (status == SVC_OK)
    status = SvcAllocateMemory(length + 1, 0, "Sup: Conversion src buffer",
                               reinterpret_cast<void**>(&src));
  if (status == SVC_OK)
    status = SvcAllocateMemory(2 * length + 2, 0, "Sup: Conversion dst buffer",
                               reinterpret_cast<void**>(&dst));
  if (status == SVC_OK && length) status = SvcReadFile(file, 0, length, src);
  if (status == SVC_OK) {
    const uint32_t converted = Convert(src, length, type, dst);
    if (converted) status = SvcWriteFile(file, 0, converted, dst);
    // Needed because the result can be shorter than the old contents; an empty result skips the
    // write and truncates to zero.
    if (status == SVC_OK) status = SvcSetEndOfFile(file, converted);
  }
  if (src) SvcReleaseMemory(src);
  if (dst) SvcReleaseMemory(dst);
  // Closing happens on failure too, but an earlier error takes precedence over its status.
  const uint32_t closed = SvcCloseFile(file);
  return status != SVC_OK ? status : closed;
}
