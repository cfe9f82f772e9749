// Message catalogue files made by tests, and a running library whose
// resource directory they are written to.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine.h"
#include "sup/core/startup.h"
#include "sup/core/startup_steps.h"
#include "sup/osd/osd_startup.h"
#include "sup/trace/message_file.h"

// The bytes of a catalogue: per language a static and a loadable table and
// area, laid out as the build tool does. Tests change the header or the
// bytes afterwards to damage the file.
struct CatalogueFile {
  struct Language {
    std::string code;
    std::map<uint32_t, std::string> texts;  // index, bit 0x8000 = loadable
  };
  std::vector<Language> languages;
  uint32_t staticCount = 0;  // 0: one more than the highest static index
  uint32_t loadableCount = 0;

  static void Put32(std::vector<char>& bytes, size_t at, uint32_t value) {
    std::memcpy(&bytes[at], &value, 4);
  }

  std::vector<char> Build() const {
    uint32_t statics = 0, loadables = 0;
    for (const Language& language : languages)
      for (const auto& text : language.texts) {
        uint32_t& count = (text.first & MSG_FILE_LOADABLE_BIT) ? loadables : statics;
        const uint32_t index = text.first & MSG_FILE_INDEX_MASK;
        if (index + 1 > count) count = index + 1;
      }
    if (staticCount) statics = staticCount;
    if (loadableCount) loadables = loadableCount;
    _tagMSGHDR header = {};
    header.staticCount = statics;
    header.loadableCount = loadables;
    std::vector<char> bytes(sizeof header, 0);
    for (size_t i = 0; i < languages.size(); ++i) {
      _tagMSGLANG& entry = header.language[i];
      entry.present = 1;
      std::strncpy(entry.code, languages[i].code.c_str(), sizeof entry.code);
      entry.staticTable = static_cast<uint32_t>(bytes.size());
      entry.loadableTable = entry.staticTable + statics * 4;
      bytes.resize(entry.loadableTable + loadables * 4, 0);
      for (bool loadable : {false, true}) {
        const uint32_t area = static_cast<uint32_t>(bytes.size());
        bytes.push_back(0);
        for (const auto& [index, text] : languages[i].texts) {
          if (((index & MSG_FILE_LOADABLE_BIT) != 0) != loadable) continue;
          const uint32_t slot = index & MSG_FILE_INDEX_MASK;
          if (slot >= (loadable ? loadables : statics)) continue;
          Put32(bytes, (loadable ? entry.loadableTable : entry.staticTable) + slot * 4,
                static_cast<uint32_t>(bytes.size()) - area);
          bytes.insert(bytes.end(), text.begin(), text.end());
          bytes.push_back(0);
        }
        const uint32_t size = static_cast<uint32_t>(bytes.size()) - area;
        if (loadable) {
          entry.loadableArea = area;
          entry.loadableSize = size;
        } else {
          entry.staticArea = area;
          entry.staticSize = size;
        }
      }
    }
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
  }

  static _tagMSGHDR* Header(std::vector<char>& bytes) {
    return reinterpret_cast<_tagMSGHDR*>(bytes.data());
  }
};

// The library's Basic Services on a temporary machine whose program lies in
// C:\App\win\x86_64, so that the resource directory is C:\App\resource.
class CatalogueLibrary {
 public:
  static void Start() {
    root_ = std::filesystem::temp_directory_path() / ("catalogue_" + std::to_string(getpid()));
    std::filesystem::create_directories(ResourceDir());
    setenv("KT_MACHINE", root_.c_str(), 1);
    platform::ReloadMachine();
    OsdSetStartupPause([](uint32_t) { std::this_thread::yield(); });
    std::string program = "C:\\App\\win\\x86_64\\ktwinsvc.exe";
    char* argv[] = {&program[0], nullptr};
    started_ = SvcInitialize(SVC_INIT_BASIC_SERVICES, 1, argv);
  }

  static void Stop() {
    SvcDeinitialize(SVC_INIT_BASIC_SERVICES);
    OsdSetStartupPause(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  static uint32_t Started() { return started_; }
  static std::filesystem::path ResourceDir() { return root_ / "C" / "App" / "resource"; }

  // Writes resource/<name>; "ktxxxtst.msg" is catalogue "xxxtst".
  static void Write(const std::string& name, const std::vector<char>& bytes) {
    std::ofstream out(ResourceDir() / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  static inline std::filesystem::path root_;
  static inline uint32_t started_ = 0;
};
