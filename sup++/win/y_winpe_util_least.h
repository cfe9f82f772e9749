// Least form of the WinPE utility held by the process-global object: not in
// WinPE mode, no restore map, so every path maps to itself.
#pragma once

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"

namespace TQ {

class YWinpeUtil : public YBase {
 public:
  YWinpeUtil() : YBase("YWinpeUtil", true) {}
  ~YWinpeUtil() override {}

  YWinpeUtil(const YWinpeUtil&) = delete;
  YWinpeUtil& operator=(const YWinpeUtil&) = delete;

  bool IsWinpeMode() const { return false; }
  YString MapWinpeRestorePath(const YString& path) const { return path; }
};

}  // namespace TQ
