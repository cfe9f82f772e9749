// Loading volumes names the boot volume from the registry's system
// partition, which a fresh test machine lacks: these name a drive's volume.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_path.h"
#include "sup++/win/y_registry.h"

// Names a device as the system partition. Throws TQ::YError.
inline void SetSystemPartitionDevice(const std::string& device) {
  TQ::YRegistry setup;
  setup.Create(HKEY_LOCAL_MACHINE, "SYSTEM\\Setup", 0, platform::KEY_ALL_ACCESS);
  setup.SetValueString("SystemPartition", device.c_str());
}

// Names the volume of a drive letter; false when the letter has no volume.
// Throws TQ::YError.
inline bool SetSystemPartition(char letter) {
  uint32_t number = 0;
  if (!platform::VolumeNumber(letter, &number)) return false;
  SetSystemPartitionDevice("\\Device\\HarddiskVolume" + std::to_string(number));
  return true;
}
