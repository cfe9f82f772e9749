/*
 * Turns one target folder into the install run's path-map entries and expands the kernel's macros.
 * Initialize reads the media root from entry 2, builds every value, records the target and then
 * writes the entries. The rule manager's path checks compare against the recorded target, so
 * Initialize has to run before any rule checks a path.
 */
#include "ins/install_path_manager_base.h"

#include <initializer_list>

#include "sup++/util/path_util.h"
#include "sup/core/global_data.h"

namespace YINS {

namespace {

// S(x): x with a backslash after it (a lone backslash for an empty x).
TQ::YString S(const TQ::YString& text) { return TQ::YUtil::AppendPathSep(text, "\\"); }

// Each component gets its own separator, the last one too: {"C:\app", "win"} gives "C:\app\win\".
TQ::YString Join(std::initializer_list<TQ::YString> components) {
  TQ::YString path;
  for (const TQ::YString& component : components) path += S(component);
  return path;
}

}  // namespace

YInstallPathManagerBase::YInstallPathManagerBase(YInstaller* installer)
    : TQ::YBase("YInstallPathManager", true), m_installer(installer) {}

YInstallPathManagerBase::~YInstallPathManagerBase() {}

void YInstallPathManagerBase::Initialize(const TQ::YString& path) {
  const TQ::YString media = TQ::YUtil::GetPathMap(2);
  const TQ::YString os = SvcGetGlobalDataEx()->platformName;
  const TQ::YString proc = SvcGetGlobalDataEx()->processorArch;
  const struct {
    uint32_t index;
    TQ::YString value;
  } entries[] = {
      {39, Join({media, "win", "x86"})},
      {40, Join({media, "win", "x86_64"})},
      {42, Join({path, "win"})},
      {43, Join({path, "win", "x86"})},
      {41, Join({path, "win", "x86_64"})},
      {44, S(path) + "lin"},
      {46, Join({path, "lin", "x86"})},
      {45, Join({path, "lin", "x86_64"})},
      {47, S(path) + "mac"},
      {49, Join({path, "mac", "x86"})},
      {48, Join({path, "mac", "x86_64"})},
      {50, Join({media, os, "x86"})},
      {51, Join({media, os, "x86_64"})},
      {53, Join({path, os, "x86"})},
      {52, Join({path, os, "x86_64"})},
      {54, Join({path, os, proc})},
      {55, Join({path, "config"})},
      {60, Join({path, "temp"})},
      {58, Join({path, "database"})},
      {59, Join({path, "log"})},
      {56, Join({path, "resource"})},
      {57, S(path)},
  };
  // Recorded before the entries are written, so if SetPathMap throws, the new target stands beside
  // a partly replaced map.
  m_target = path;
  for (const auto& entry : entries) TQ::YUtil::SetPathMap(entry.index, entry.value);
}

TQ::YString YInstallPathManagerBase::ExpandMacros(const TQ::YString& text) const {
  // Held for the whole expansion; code that changes m_macros must take m_lock too.
  TQ::YMutex::YLock lock = m_lock.Lock();
  return m_macros.ExpandMacros(text);
}

}  // namespace YINS
