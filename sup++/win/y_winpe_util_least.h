// Least form of the WinPE utility held by the process-global object: the
// mode flag, no restore map, so every path maps to itself.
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

  // Off at construction; once on, never off again. Not guarded: the mode is
  // set before the threads that read it start.
  bool IsWinpeMode() const { return m_winpeMode; }
  void SetWinpeMode() { m_winpeMode = true; }
  YString MapWinpeRestorePath(const YString& path) const { return path; }

 private:
  bool m_winpeMode = false;
};

}  // namespace TQ
