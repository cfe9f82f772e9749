// YINS::YInstallPathManagerBase: the folders of an install run in the path
// map (and so as global macros), computed from the run's target folder and
// the installation media (the running installer's application root), and
// the install kernel's private macro set through which every expansion of
// the kernel goes.
//
// Initialize passes on the path map's errors unchanged (entries set before
// a failure stay). ExpandMacros throws the macro set's errors (SUP_EXC, 64
// for a name nothing defines). Initialize takes no lock: the installer calls
// it only while no installation thread runs; ExpandMacros is safe from the
// caller's and the installation thread.
#pragma once

#include <cstdint>

#include "sup++/config/y_macro_manager.h"
#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"

namespace YINS {

class YInstaller;

class YInstallPathManagerBase : public TQ::YBase {
 public:
  explicit YInstallPathManagerBase(YInstaller* installer);
  ~YInstallPathManagerBase() override;
  YInstallPathManagerBase(const YInstallPathManagerBase&) = delete;
  YInstallPathManagerBase& operator=(const YInstallPathManagerBase&) = delete;

  // Registers path-map entries 39-60 for the target folder path; a later
  // call replaces them all. The entries stay after the manager is gone.
  virtual void Initialize(const TQ::YString& path);
  // The private set's macros, then the global ones, the product macros and
  // the environment.
  virtual TQ::YString ExpandMacros(const TQ::YString& text) const;
  // The installed product's root folder, version and build; throws when
  // it is not installed.
  virtual void GetInstalledProductInformation(TQ::YString& path, TQ::YString& version,
                                              uint32_t& build) const = 0;
  virtual void PutInstalledProductInformation(const TQ::YString& version, uint32_t build) const = 0;
  // Unexpanded.
  virtual TQ::YString GetDefaultProductPath() const = 0;

  // The target folder of the last Initialize, as given: the one place the
  // rules of a run may change.
  const TQ::YString& GetTargetPath() const { return m_target; }

 protected:
  YInstaller* m_installer;
  TQ::YCustomMacro m_macros;
  mutable TQ::YMutex m_lock;

 private:
  TQ::YString m_target;
};

}  // namespace YINS
