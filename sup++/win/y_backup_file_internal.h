// What the backup and restore sides of TQ::YBackupFile share.
#pragma once

#include <cstdint>
#include <string>

#include "sup++/core/y_error.h"
#include "sup++/win/class_trace.h"

namespace TQ {
namespace backup_file {

constexpr char kSource[] = "sup++\\win\\YBackupFile";
constexpr char kPrefix[] = "YBackupFile: ";
constexpr char kSep[] = "\\";
constexpr uint32_t kEncrypted = 0x4000;

inline void Trace(const std::string& text) { ClassTrace(BKP_FILE, kPrefix, text); }
inline void Trace(const std::string& text, const YError& error) {
  ClassTrace(BKP_FILE, kPrefix, text, error);
}

}  // namespace backup_file
}  // namespace TQ
