// Enumerating the 10,000 values of one key with TQ::YRegistry::EnumValue
// (name, type and data of each) against libhivex walking the same hive
// file's values.
#include <hivex.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "paired.h"
#include "platform/machine.h"
#include "platform/privileges.h"
#include "platform/registry.h"
#include "sup++/win/y_registry.h"

namespace {

const int kValues = 10000;

// Fills one key through the registry API, then saves it as a hive file, so both sides read the
// same values.
struct Machine {
  Machine() {
    // mkdtemp overwrites the X characters in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/kt_bench_registry_XXXXXX";
    root = mkdtemp(pattern);
    // Stands for drive C: of the machine, so C:\bench.hiv is found at root/C/bench.hiv.
    std::filesystem::create_directories(root + "/C");
    setenv("KT_MACHINE", root.c_str(), 1);
    platform::ReloadMachine();
    TQ::YRegistry key;
    key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bench", 0, platform::KEY_ALL_ACCESS);
    for (int i = 0; i < kValues; ++i)
      key.SetValueDWORD(TQ::YString(("Value" + std::to_string(i)).c_str()),
                        static_cast<uint32_t>(i));
    // RegSaveKey needs the backup privilege enabled, as on Windows.
    platform::AdjustPrivilege("SeBackupPrivilege", true);
    hive = root + "/C/bench.hiv";
    key.Close();
    HKEY handle = nullptr;
    platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bench", 0, platform::KEY_READ, &handle);
    platform::RegSaveKey(handle, u"C:\\bench.hiv", nullptr);
    platform::RegCloseKey(handle);
  }
  ~Machine() { std::filesystem::remove_all(root); }
  std::string root, hive;
};

void BM_EnumerateValues(benchmark::State& state) {
  // Static because the library may call this function several times; the key is filled once and
  // the folder removed at exit.
  static Machine machine;
  TQ::YRegistry key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bench");
  hive_h* h = hivex_open(machine.hive.c_str(), 0);
  // A saved hive has the saved key as its root, so the values hang directly on this node.
  hive_node_h root = hivex_root(h);
  Paired(
      state, 1,
      [&](int) {
        // The enumeration position lives in key; without the reset, later passes would start at
        // the end.
        key.ResetEnum();
        int n = 0;
        while (key.EnumValue()) ++n;
        benchmark::DoNotOptimize(n);
      },
      [&](int) {
        hive_value_h* values = hivex_node_values(h, root);
        int n = 0;
        // The array ends with a zero handle.
        for (size_t i = 0; values[i]; ++i) {
          char* name = hivex_value_key(h, values[i]);
          hive_type type;
          size_t length;
          // Name and data are malloc'd copies, freed for each value.
          char* data = hivex_value_value(h, values[i], &type, &length);
          free(name);
          free(data);
          ++n;
        }
        free(values);
        benchmark::DoNotOptimize(n);
      });
  hivex_close(h);
}
BENCHMARK(BM_EnumerateValues)->Unit(benchmark::kMillisecond);

}  // namespace
