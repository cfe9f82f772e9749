// One checker of Exchange's consistency-check library for one check: the
// library loaded when the check starts, and the checker released with the
// library's Delete however the check ends.
#pragma once

#include <memory>

#include "platform/chksgfiles.h"

class YCheckSGFilesLibrary;

class YCheckSGFiles {
 public:
  // The library, then a new checker. TQ::YError (CRITICAL, the loader's Win32
  // error, kind Win32) when the library cannot be loaded.
  YCheckSGFiles();
  // The checker goes back through the library's Delete.
  ~YCheckSGFiles();
  YCheckSGFiles(const YCheckSGFiles&) = delete;
  YCheckSGFiles& operator=(const YCheckSGFiles&) = delete;

  platform::CCheckSGFiles* operator->() const { return m_checker; }

 private:
  std::unique_ptr<YCheckSGFilesLibrary> m_library;
  platform::CCheckSGFiles* m_checker;
};
