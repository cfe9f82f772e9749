// The base of the OS-filter object: a file object whose only selections
// are filter lines of configuration files, the lines after the key
// "filter" in the object's profile section, first of the system
// configuration file, then of "ktfilter.ini" in the configuration folder.
// They become the context's inclusion descriptors before each backup.
// The object is never listed in the catalog.
//
// A filter line: folder, "\", file pattern, optionally " /s"
// (recursive); $name$ macros are expanded first.
#pragma once

#include <memory>

#include "ods++/server/vam/object/win/y_object.h"

namespace TQ {
class YProfile;
}

class YOsFilterObjectBase : public YObject {
 public:
  // A line split into its rule.
  struct FilterRule {
    TQ::YString folder;
    TQ::YString fileSpec;
    bool recursive;
  };

  YOsFilterObjectBase(const std::shared_ptr<YObject>& parent,
                      const std::shared_ptr<YObjectInfo>& info);
  ~YOsFilterObjectBase() override;

  // Always TQ::YError (VAM_EXC, 105): the object has no catalog record.
  void PopulateObject(_tagDTBOBJECT& record) override;
  // The filter lines of both files, then the object base's step.
  void BackupInitialize(const Context& context) override;

  // The macros expanded, then AddFilterRule.
  void AddFilterLine(const Context& context, const TQ::YString& line);
  // Appends an exclusion to the context's files to exclude.
  void AddExclude(const Context& context, const TQ::YString& folder, const TQ::YString& fileSpec,
                  bool recursive);

  // " /s" (exactly) cut off as the recursive flag; the file pattern after
  // the last "\", the folder before it.
  static FilterRule SplitFilterRule(const TQ::YString& text);

 private:
  void AddProfileFilterLines(const Context& context, TQ::YProfile& profile);
};
