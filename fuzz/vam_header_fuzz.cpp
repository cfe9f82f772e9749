// Reads arbitrary bytes as a file metadata header that came with a restore
// and takes it the way the restore side does: the word checks, every
// reader, the path list, a rename chosen by the first byte, and the
// confinement of the paths that result. Whatever passes the confinement
// must lie below the rename's target, and a header rewritten by a rename
// must pass the word checks again.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/restore_fuzz_support.h"
#include "ods++/server/vam/header/piece/y_vam_header.h"
#include "sup++/core/y_error.h"
#include "sup++/file/path_confinement.h"
#include "sup/core/memory.h"

namespace {

using namespace restore_fuzz;

const bool g_memory = PrvInitMemoryList() == 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_memory || size < 1 || size > (1 << 16)) return 0;
  const uint8_t mode = (data[0] & 3) % 3;
  YVamHeader header;
  if (size > 1) header.CopyAndResize(data + 1, static_cast<uint32_t>(size - 1));
  StampWords(header, data[0]);
  TQ::YPathConfinement confinement(Identity);
  confinement.AddRoot(mode == 1 ? "D:\\r\\one" : "D:\\r");
  try {
    header.CheckWords();
    const uint32_t count = header.GetFilePathCount();
    header.GetFileSize();
    header.GetFileAttributesW();
    header.GetLastWriteTime();
    for (uint32_t n = 0; n < count && n < 8; ++n) header.GetFilePath(n);
    const bool windows =
        header.Cast<_tagVAM_FILE_METADATA_BASE>()->signature == VAM_FILE_METADATA_SIGNATURE_WINDOWS;
    if (windows) {
      header.GetCreateTime();
      header.GetReparseType();
      header.GetPathList();
      header.GetPathEntries();
    }
    bool moved = false;
    if (mode == 0) moved = header.RelocateFilePaths("C:\\data\\", "D:\\r", true);
    if (mode == 1) moved = header.RelocateFilePaths("C:\\data\\f", "D:\\r\\one", false);
    if (mode == 2) moved = header.RelocateFilePaths("", "D:\\r", true);
    // A header the rename rewrote still bears its words.
    if (moved && windows) {
      try {
        header.CheckWords();
      } catch (const TQ::YError&) {
        abort();
      }
    }
    const TQ::YString path = header.GetFilePath(0);
    if (!confinement.Check(path)) CheckConfined(path);
    if (windows)
      for (const std::pair<TQ::YString, TQ::YString>& entry : header.GetPathEntries())
        if (!confinement.Check(entry.first)) CheckConfined(entry.first);
  } catch (const TQ::YError&) {
  }
  return 0;
}
