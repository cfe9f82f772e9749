// Feeds arbitrary texts to the connect-string parser. Host names never
// reach a resolver (a stand-in network refuses them all). A text that
// parses must print, and the printed text must parse back to the same
// descriptor; the one form that cannot (a GUID without the text before it)
// is skipped.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/net.h"
#include "sup/core/memory.h"
#include "sup/core/object_id.h"
#include "sup/net/connect_text.h"

namespace {

class NoNames : public platform::NetworkWrapper {
 public:
  NoNames() : NetworkWrapper(platform::PosixNetwork()) { platform::SetNet(this); }
  uint32_t Resolve(const char*, uint8_t*) override { return platform::NET_HOST_NOT_FOUND; }
};

const bool g_started = [] {
  PrvInitMemoryList();
  static NoNames net;
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
  _tagSYSCONNECT first;
  if (SvcGetConnectFromString(text.c_str(), &first) != 0) return 0;
  char printed[1024];
  if (SvcGetStringFromConnect(&first, sizeof printed, printed) != 0) abort();
  if (first.targetText[0] == 0 && !SvcIsNullGuid(&first.targetGuid)) return 0;
  _tagSYSCONNECT second;
  if (SvcGetConnectFromString(printed, &second) != 0) abort();
  if (memcmp(&first, &second, sizeof first) != 0) abort();
  return 0;
}
