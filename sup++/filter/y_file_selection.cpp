/*
 * Copies, compares and orders selection rules, leaving everything about paths and patterns to the
 * shared descriptor.
 */
#include "sup++/filter/y_file_selection.h"

namespace TQ {

YFileSelection::YFileSelection(const std::shared_ptr<YFileDescriptor>& descriptor, bool exclude)
    : YBase("YFileSelection", true), m_descriptor(descriptor), m_isExclude(exclude) {}

YFileSelection::YFileSelection(const YFileSelection& other)
    : YBase(other), m_descriptor(other.m_descriptor), m_isExclude(other.m_isExclude) {}

YFileSelection& YFileSelection::operator=(const YFileSelection& other) {
  m_descriptor = other.m_descriptor;
  m_isExclude = other.m_isExclude;
  return *this;
}

bool YFileSelection::operator==(const YFileSelection& other) const {
  // Compares descriptor contents, not pointers, so both rules need a non-null descriptor once
  // their kinds agree.
  return m_isExclude == other.m_isExclude && *m_descriptor == *other.m_descriptor;
}

bool YFileSelection::operator<(const YFileSelection& other) const {
  // When the kinds differ, the exclude is the smaller one.
  if (m_isExclude != other.m_isExclude) return m_isExclude;
  return *m_descriptor < *other.m_descriptor;
}

}  // namespace TQ
