#include "platform/vds_volume_state.h"

#include <strings.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/machine.h"
#include "platform/replace_file.h"

namespace platform {
namespace {

std::mutex g_mutex;

std::string StatePath() { return MachineRoot() + "/vds.dismounted"; }

std::vector<std::string> ReadState() {
  std::vector<std::string> guids;
  std::ifstream in(StatePath());
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) guids.push_back(line);
  return guids;
}

bool Same(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

bool VolumePermanentlyDismounted(const std::string& guid) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::vector<std::string> guids = ReadState();
  return std::any_of(guids.begin(), guids.end(),
                     [&](const std::string& held) { return Same(held, guid); });
}

void SetVolumePermanentlyDismounted(const std::string& guid, bool dismounted) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (MachineRootIsProvisional()) return;
  std::vector<std::string> guids = ReadState();
  const size_t before = guids.size();
  guids.erase(std::remove_if(guids.begin(), guids.end(),
                             [&](const std::string& held) { return Same(held, guid); }),
              guids.end());
  if (dismounted) guids.push_back(guid);
  if (!dismounted && guids.size() == before) return;
  std::string text;
  for (const std::string& held : guids) text += held + "\n";
  ReplaceFile(StatePath(), text);
}

}  // namespace platform
