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

#include "ods++/server/vam/header/piece/y_vam_header.h"
#include "sup++/core/y_error.h"
#include "sup++/file/path_confinement.h"
#include "sup/core/memory.h"

namespace {

const bool g_memory = PrvInitMemoryList() == 0;

std::string Identity(const std::string& volume) {
  if (volume == "C:" || volume == "Volume{cccc}") return "c";
  if (volume == "D:" || volume == "Volume{dddd}") return "d";
  if (volume == "Z:") return TQ::YPathConfinement::kHostRoot;
  return "";
}

// Bits 2 and 3 of flags stamp the Windows signature and the header's own
// length, so that the walks past the words are reached more often.
void StampWords(YVamHeader& header, uint8_t flags) {
  if (header.Size() < sizeof(_tagVAM_FILE_METADATA_BASE)) return;
  auto* base = header.Cast<_tagVAM_FILE_METADATA_BASE>();
  if (flags & 4) base->signature = VAM_FILE_METADATA_SIGNATURE_WINDOWS;
  if (flags & 8) base->headerLength = header.Size();
}

void Check(bool ok) {
  if (!ok) abort();
}

// A path the confinement passed: on D: (in any spelling the identities
// know) below its folder r, with no "." or ".." component and no "/".
void CheckBelowTarget(const std::string& path) {
  Check(path.find('/') == std::string::npos);
  std::vector<std::string> components;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('\\', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) components.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  size_t volume = 0;  // the components that spell the volume
  if (path.compare(0, 4, "\\\\?\\") == 0) volume = 1;
  Check(components.size() > volume + 1);
  std::string drive = components[volume];
  for (char& c : drive) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  Check(drive == "d:" || drive == "volume{dddd}");
  Check(components[volume + 1] == "r" || components[volume + 1] == "R");
  for (const std::string& component : components) Check(component != "." && component != "..");
}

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
    if (!confinement.Check(path)) CheckBelowTarget(path);
    if (windows)
      for (const std::pair<TQ::YString, TQ::YString>& entry : header.GetPathEntries())
        if (!confinement.Check(entry.first)) CheckBelowTarget(entry.first);
  } catch (const TQ::YError&) {
  }
  return 0;
}
