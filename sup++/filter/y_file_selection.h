// A selection rule: a shared file descriptor and whether it includes or
// excludes. Copies share the descriptor. Not locked.
//
// Order: every exclude rule before every include rule, rules of one kind in
// descriptor order. A folder's rules are tried in this order, so an exclude
// *.tmp beside an include "*" on the same folder takes effect.
#pragma once

#include <memory>

#include "sup++/core/y_base.h"
#include "sup++/filter/y_file_descriptor.h"

namespace TQ {

class YFileSelection : public YBase {
 public:
  YFileSelection(const std::shared_ptr<YFileDescriptor>& descriptor, bool exclude);
  YFileSelection(const YFileSelection& other);
  YFileSelection& operator=(const YFileSelection& other);
  ~YFileSelection() override {}

  bool operator==(const YFileSelection& other) const;
  bool operator!=(const YFileSelection& other) const { return !(*this == other); }
  bool operator<(const YFileSelection& other) const;

  const std::shared_ptr<YFileDescriptor>& GetDescriptor() const { return m_descriptor; }
  bool IsExclude() const { return m_isExclude; }

 private:
  std::shared_ptr<YFileDescriptor> m_descriptor;
  bool m_isExclude;
};

}  // namespace TQ
