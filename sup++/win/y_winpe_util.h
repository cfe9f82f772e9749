// WinPE support of the process-global object: the WinPE mode flag, the
// restore map that turns paths of the machine being restored into the
// places where its re-created volumes are mounted in WinPE, the restored
// SYSTEM hive and boot drive, and the WinPE tools (network, firewall, page
// file, drivers, console, restart).
//
// Locking: the restore map is guarded by the object's mutex, held only
// while a lookup copies it. The mode flag, the hive path and the boot drive
// are not guarded: one restore step writes them before later ones read.
// Errors are TQ::YError: the tools' run failures (ExecuteShellCommand), and
// (CRITICAL, 36) from the getters before their setters.
#pragma once

#include <map>

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"

namespace TQ {

class YWinpeUtil : public YBase {
 public:
  YWinpeUtil();
  ~YWinpeUtil() override;

  YWinpeUtil(const YWinpeUtil&) = delete;
  YWinpeUtil& operator=(const YWinpeUtil&) = delete;

  // Off at construction; once on, never off again.
  bool IsWinpeMode() const { return m_winpeMode; }
  void SetWinpeMode() { m_winpeMode = true; }

  // WinPE start-up: with setUpNetwork "wpeutil InitializeNetwork", a wait
  // while a "wpeutil.exe" runs, with setUpNetwork "wpeutil DisableFirewall";
  // then the mode goes on. With "-drDebug" on the command line every drive
  // letter (or the system drive, without "drDebugPath") maps to the volume
  // of the debug path. A failing tool leaves the mode off.
  void InitializePE(bool setUpNetwork);
  // map[source] = mount path + "\" + the source's folder below its volume;
  // an existing key's value is replaced. Keys compare with case.
  void AddWinpeRestoreMap(const YString& source, const YString& mountPath);
  // The path by which a file of the restored machine is reached in WinPE;
  // unchanged outside WinPE mode, for a volume GUID path, and when no key
  // matches (one CRITICAL line). A key matches only where its text ends at a
  // path component's end.
  YString MapWinpeRestorePath(const YString& path) const;

  void SetRestoredSystemHive(const YString& path) { m_restoredSystemHive = path; }
  YString GetRestoredSystemHive() const;
  // Remembers the drive, moves the trace file to the drive's trace file
  // name and creates the page file there (EnablePagefile); their errors pass
  // out, the drive stays remembered.
  void SetRestoredBootDrive(const YString& drive);
  YString GetRestoredBootDrive() const;

  // With "-drPageFile" on the command line: wpeutil CreatePageFile of 512 MB
  // at path; else nothing.
  static void EnablePagefile(const YString& path);
  // drvload of the driver package, waiting at most 60 s.
  static void LoadDriver(const YString& infFile);
  // A command prompt, not waited for; every error is swallowed.
  static void CreateConsoleBox();
  static void Reboot();

 private:
  YString m_restoredBootDrive;
  YString m_restoredSystemHive;
  bool m_winpeMode = false;
  std::map<YString, YString> m_restoreMap;
  mutable YMutex m_lock;
};

}  // namespace TQ
