// YINS::YInstallPathManager: the path manager the installer owns. It adds
// the macros that tell the script the machine's .NET Framework and Exchange
// Server versions and the program extension, gives the default product
// folder, and reads and writes the installed product's record: "RootPath"
// of the product key (the program folder, two levels below the product's
// root) and section "installControl" of the product's ktconfig.ini.
//
// Get and Put throw (INS_EXC, 16) when "RootPath" is empty or has no drive
// colon, or the configuration file is missing; Get also when
// "installedVersion" is absent. Registry and profile errors pass out.
#pragma once

#include "ins/install_path_manager_base.h"

namespace YINS {

class YInstallPathManager : public YInstallPathManagerBase {
 public:
  explicit YInstallPathManager(YInstaller* installer);
  ~YInstallPathManager() override;

  // Defines exch, dotnet, dotnet11 ... dotnet40 and binext, then the
  // base's entries.
  void Initialize(const TQ::YString& path) override;
  void GetInstalledProductInformation(TQ::YString& path, TQ::YString& version,
                                      uint32_t& build) const override;
  void PutInstalledProductInformation(const TQ::YString& version, uint32_t build) const override;
  // "defaultPath.win" of [install] in the install script, unexpanded;
  // "$programfiles$\$mfgDir$\$productDir$" without it.
  TQ::YString GetDefaultProductPath() const override;

  // "none", or the newest of "dotnet11" ... "dotnet40" among the frameworks
  // that match version (empty: any).
  TQ::YString GetDotNet(const TQ::YString& version) const;
  // "none", "exch2003", "exch2007" or "exch2010".
  TQ::YString GetExchangeMajorVersion() const;

 private:
  // The product's root folder and its configuration file, from "RootPath";
  // function names the caller in the error.
  void FindInstalledProduct(TQ::YString& root, TQ::YString& configFile, const char* function) const;
};

}  // namespace YINS
