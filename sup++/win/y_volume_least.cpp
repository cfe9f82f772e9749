/*
 * Keeps a volume as its path text alone, closed with one backslash so that a path given with or
 * without it compares the same; an empty path stays empty and so leaves the volume not
 * initialised.
 */
#include "sup++/win/y_volume_least.h"

#include "sup++/core/y_raise.h"
#include "sup/core/status.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace TQ {

YVolume::YVolume(const YString& path) : YBase("YVolume", true), m_guidPath(path) {
  if (!m_guidPath.empty() && m_guidPath.c_str()[m_guidPath.size() - 1] != '\\') m_guidPath += "\\";
}

YString YVolume::GetGuidPath() const {
  if (!IsInitialized())
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, "sup++\\YVolume", "TQ::YVolume::GetGuidPath");
  return m_guidPath;
}

bool YVolume::operator<(const YVolume& other) const {
  return Utf8icmp(m_guidPath.c_str(), other.m_guidPath.c_str()) < 0;
}

bool YVolume::operator==(const YVolume& other) const {
  return Utf8icmp(m_guidPath.c_str(), other.m_guidPath.c_str()) == 0;
}

}  // namespace TQ
