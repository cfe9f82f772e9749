// The staged object data stream and volume agent modules linked into an
// agent tree's program folder, for tests that run ktwinsvc.
#pragma once

#include <filesystem>

inline void LinkVolumeAgentModules(const std::filesystem::path& bin) {
  for (const char* module : {"ktwinods.so", "ktwinv60.so", "ktwinv52.so", "ktwinv51.so"})
    std::filesystem::create_symlink(std::filesystem::path(KT_STAGE_DIR "/win/x86_64") / module,
                                    bin / module);
}
