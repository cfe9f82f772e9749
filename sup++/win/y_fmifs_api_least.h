// Least form of the format library wrapper held by the process-global
// object: "fmifs.dll" has no stand-in, so "FormatEx" stays unresolved.
#pragma once

#include "sup++/win/y_library_least.h"

namespace TQ {

class YFmIfsApi : public YLibrary {
 public:
  YFmIfsApi() : YLibrary("YFmIfsApi"), m_formatEx(nullptr) {}
  ~YFmIfsApi() override {}

  // The address of "FormatEx", or null.
  void* GetFormatEx() const { return m_formatEx; }

 private:
  void* m_formatEx;
};

}  // namespace TQ
