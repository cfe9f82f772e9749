// Trace forms of file descriptors, selection rules and path filters: the
// texts the path filter's own trace lines use, and the operators that
// write the objects into a trace log. The operators only read the objects
// (a filter through its locked Visit) and return the log they were given.
#pragma once

#include <list>
#include <map>

#include "sup++/filter/y_file_descriptor.h"
#include "sup++/filter/y_file_selection.h"
#include "sup++/filter/y_path_filter.h"
#include "sup++/filter/y_path_filter_node.h"
#include "sup++/text/y_string.h"
#include "sup++/trace/y_log_base.h"
#include "sup++/win/y_volume.h"

namespace TQ {

// "Recursive descriptor: C:\Data\ (*)" or "Non-recursive descriptor: ...".
YString DescriptorTraceText(const YFileDescriptor& descriptor);
// "Exclude rule " or "Include rule ", then the descriptor's text.
YString SelectionTraceText(const YFileSelection& selection);

YLogBase& operator<<(YLogBase& log, const YFileDescriptor& descriptor);
// The rule's text and the end of the line.
YLogBase& operator<<(YLogBase& log, const YFileSelection& selection);
// A heading line, then every rule of every volume in map order.
YLogBase& operator<<(YLogBase& log, const std::map<YVolume, std::list<YFileSelection>>& selections);
// The name and tag lines, then one line per rule.
YLogBase& operator<<(YLogBase& log, const YPathFilterNode& node);
// A heading line, then "Node: " and the node for every node.
YLogBase& operator<<(YLogBase& log, const YPathFilter& filter);

}  // namespace TQ
