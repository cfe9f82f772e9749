#include "ods++/server/vam/object/win/y_os_filter_object_base.h"

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/config/y_profile.h"
#include "sup++/core/y_error.h"
#include "sup++/filter/y_file_descriptor.h"
#include "sup++/util/path_util.h"
#include "sup++/util/util_wrappers.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/object/win/y_os_filter_object_base.cpp";
const char kRecursiveSuffix[] = " /s";
constexpr size_t kRecursiveSuffixLength = sizeof kRecursiveSuffix - 1;
// The configuration folder of the path map.
constexpr uint32_t kConfigurationPathIndex = 6;

TQ::YString Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return TQ::YString();
  const size_t last = text.find_last_not_of(" \t");
  return TQ::YString(text.substr(first, last - first + 1));
}

}  // namespace

YOsFilterObjectBase::YOsFilterObjectBase(const std::shared_ptr<YObject>& parent,
                                         const std::shared_ptr<YObjectInfo>& info)
    : YObject(parent, info) {}

YOsFilterObjectBase::~YOsFilterObjectBase() {}

void YOsFilterObjectBase::PopulateObject(_tagDTBOBJECT&) {
  TQ::YRaise(VAM_EXC, 105, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
             "YOsFilterObjectBase::PopulateObject", VamDriver());
}

void YOsFilterObjectBase::BackupInitialize(const Context& context) {
  {
    TQ::YProfile system;
    AddProfileFilterLines(context, system);
  }
  {
    TQ::YProfile filterFile(TQ::YUtil::GetPathName(kConfigurationPathIndex, "ktfilter.ini"));
    AddProfileFilterLines(context, filterFile);
  }
  YObjectBase::BackupInitialize(context);
}

void YOsFilterObjectBase::AddProfileFilterLines(const Context& context, TQ::YProfile& profile) {
  uint32_t line = 0;
  profile.BeginKeyEnum(GetProfileSectionName(), "filter", &line);
  while (profile.EnumKey(&line, false)) {
    // A line without "=" is a filter line as a whole.
    const TQ::YString& value = profile.GetValue();
    const TQ::YString text = Trimmed(value.empty() ? profile.GetKey() : value);
    if (text.empty()) continue;
    Trace(VAM_OSFLT, "Adding ini exclude " + text);
    AddFilterLine(context, text);
  }
}

void YOsFilterObjectBase::AddFilterLine(const Context& context, const TQ::YString& line) {
  const FilterRule rule = SplitFilterRule(TQ::YUtil::ExpandMacros(line));
  auto descriptor = std::make_shared<TQ::YFileDescriptor>();
  descriptor->Initialize(rule.folder, rule.fileSpec, rule.recursive, false);
  context->m_filesToBackup.push_back(descriptor);
}

void YOsFilterObjectBase::AddExclude(const Context& context, const TQ::YString& folder,
                                     const TQ::YString& fileSpec, bool recursive) {
  AddFileToExclude(context, folder, fileSpec, recursive);
}

YOsFilterObjectBase::FilterRule YOsFilterObjectBase::SplitFilterRule(const TQ::YString& text) {
  std::string rest = text;
  bool recursive = false;
  if (rest.size() >= kRecursiveSuffixLength &&
      rest.compare(rest.size() - kRecursiveSuffixLength, kRecursiveSuffixLength,
                   kRecursiveSuffix) == 0) {
    recursive = true;
    rest.resize(rest.size() - kRecursiveSuffixLength);
  }
  const size_t separator = rest.rfind('\\');
  if (separator == std::string::npos)
    return {TQ::YString(), TQ::YString(std::move(rest)), recursive};
  return {TQ::YString(rest.substr(0, separator)), TQ::YString(rest.substr(separator + 1)),
          recursive};
}
