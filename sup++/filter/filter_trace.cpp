/*
 * Turns file descriptors, selection rules, rule maps and path filters into trace lines. A rule's
 * text is its kind followed by the descriptor's text, and the operators for both pass these
 * strings on to the log. The map operator writes through the rule operator and the filter operator
 * through the node operator, while a node formats its rules itself to number them and show their
 * fields by name.
 */
#include "sup++/filter/filter_trace.h"

#include "sup++/util/number_string.h"

namespace TQ {

YString DescriptorTraceText(const YFileDescriptor& descriptor) {
  YString text(descriptor.IsRecursive() ? "Recursive" : "Non-recursive");
  text += " descriptor: ";
  text += descriptor.GetPath();
  text += " (";
  text += descriptor.GetFileSpec();
  text += ")";
  return text;
}

YString SelectionTraceText(const YFileSelection& selection) {
  YString text(selection.IsExclude() ? "Exclude rule " : "Include rule ");
  text += DescriptorTraceText(*selection.GetDescriptor());
  return text;
}

YLogBase& operator<<(YLogBase& log, const YFileDescriptor& descriptor) {
  // No line end is written here, unlike in the rule operator, so the caller may continue the line
  // and has to end it.
  return log << DescriptorTraceText(descriptor);
}

YLogBase& operator<<(YLogBase& log, const YFileSelection& selection) {
  return log << SelectionTraceText(selection) << YLogTypes::ENDL;
}

YLogBase& operator<<(YLogBase& log,
                     const std::map<YVolume, std::list<YFileSelection>>& selections) {
  log << "Logging all VolumeSelections: " << YLogTypes::ENDL;
  for (const auto& volume : selections)
    for (const YFileSelection& selection : volume.second) log << selection << YLogTypes::ENDL;
  return log;
}

YLogBase& operator<<(YLogBase& log, const YPathFilterNode& node) {
  log << "\tm_name = " << node.GetName() << YLogTypes::ENDL;
  // The tag has three states, so IsNull is asked before tag() reads the value.
  const YNullable<bool>& tag = node.GetTag();
  if (tag.IsNull())
    log << "\tm_tag = 'Null'" << YLogTypes::ENDL;
  else
    log << "\tm_tag = '" << (tag() ? "True" : "False") << "'" << YLogTypes::ENDL;
  uint32_t number = 0;
  for (const YFileSelection& selection : node.GetSelections()) {
    const YFileDescriptor& descriptor = *selection.GetDescriptor();
    log << "\tselection " << number++ << ": m_path = '" << descriptor.GetPath()
        << "', m_filespec = '" << descriptor.GetFileSpec() << "' ("
        << (selection.IsExclude() ? "exclude" : "include") << ", "
        << (descriptor.IsRecursive() ? "recursive" : "non-recursive") << ")" << YLogTypes::ENDL;
  }
  return log;
}

YLogBase& operator<<(YLogBase& log, const YPathFilter& filter) {
  log << "Logging all YPathFilter nodes: " << YLogTypes::ENDL;
  // The log is written from inside Visit, so the filter stays locked meanwhile.
  filter.Visit([&log](const YPathFilterNode& node) {
    log << "Node: " << YLogTypes::ENDL;
    log << node;
  });
  return log;
}

}  // namespace TQ
