// Least form of a volume until the disk and volume classes exist: a volume
// made from a path keeps the path as its volume GUID path (a trailing
// backslash added). Copies, ordering and destruction are what the snapshot
// registry of the process-global object needs.
#pragma once

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"

namespace TQ {

class YVolume : public YBase {
 public:
  // Not initialised.
  YVolume() : YBase("YVolume", true) {}
  explicit YVolume(const YString& path);
  YVolume(const YVolume& other) : YBase(other), m_guidPath(other.m_guidPath) {}
  YVolume& operator=(const YVolume& other) {
    m_guidPath = other.m_guidPath;
    return *this;
  }
  ~YVolume() override {}

  bool IsInitialized() const { return !m_guidPath.empty(); }
  // The "\\?\Volume{...}\" form. Throws TQ::YError (CRITICAL, 36) when the
  // volume is not initialised.
  YString GetGuidPath() const;
  operator YString() const { return GetGuidPath(); }

  bool operator<(const YVolume& other) const;
  bool operator==(const YVolume& other) const;

 private:
  YString m_guidPath;
};

}  // namespace TQ
