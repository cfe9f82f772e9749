// What descriptors, rules, rule maps, nodes and filters write into a trace
// log.
#include "sup++/filter/filter_trace.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sup++/filter/test/filter_machine.h"
#include "sup++/util/path_util.h"

namespace {

using TQ::YFileDescriptor;
using TQ::YFileSelection;
using TQ::YLogBase;
using TQ::YPathFilter;
using TQ::YLogTypes::ENDL;

// The report flag is fixed at false, since no trace form shows it.
std::shared_ptr<YFileDescriptor> Descriptor(const char* dir, const char* spec, bool recursive) {
  return std::make_shared<YFileDescriptor>(dir, spec, recursive, false);
}

// The lines the log echoes while write runs.
std::vector<std::string> Logged(const std::function<void(YLogBase&)>& write) {
  YLogBase log;
  log.SetConsoleOutput(true);
  // Capture starts before write runs and ends before the split. getline drops the line ends, so a
  // final one adds no element, but an empty line in between would come back as an empty string and
  // break the comparison.
  testing::internal::CaptureStdout();
  write(log);
  std::istringstream out(testing::internal::GetCapturedStdout());
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

class FilterTrace : public FilterMachine {};

TEST_F(FilterTrace, ObjectsWriteTheirLines) {
  // The filter's top node is named by the volume's GUID path without its last backslash. That path
  // is asked from the machine, so the expected line is put together at run time.
  const std::string volume = TQ::YUtil::RemovePathSep(DriveGuidPath('C'), "\\");
  YPathFilter filter;
  ASSERT_TRUE(filter.Add(Descriptor("C:\\Data\\", "*", true), false, {}));
  YPathFilter tagged;
  ASSERT_TRUE(tagged.Add(Descriptor("C:\\Data\\", "*.tmp", false), true, true));
  // The include is added first and also expected first, although operator< on rules puts excludes
  // in front: the copied list shows the order of the Add calls.
  YPathFilter mixed;
  ASSERT_TRUE(mixed.Add(Descriptor("C:\\Data\\", "*", false), false, {}));
  ASSERT_TRUE(mixed.Add(Descriptor("C:\\Data\\", "*.tmp", true), true, {}));
  struct Case {
    const char* name;
    std::function<void(YLogBase&)> write;
    std::vector<std::string> lines;
  };
  // Node lines start with a tab in the operators, and the echo is expected to show it as four
  // spaces.
  const Case cases[] = {
      {"descriptor",
       [](YLogBase& log) { log << *Descriptor("C:\\Data\\", "*.doc", false) << ENDL; },
       {"Non-recursive descriptor: C:\\Data\\ (*.doc)"}},
      {"filter",
       [&](YLogBase& log) { log << filter; },
       {"Logging all YPathFilter nodes: ", "Node: ", "    m_name = " + volume, "    m_tag = 'Null'",
        "Node: ", "    m_name = Data", "    m_tag = 'Null'",
        "    selection 0: m_path = 'C:\\Data\\', m_filespec = '*' (include, recursive)"}},
      {"tagged node",
       [&](YLogBase& log) {
         // Visit also reaches the volume's node above Data, so the name picks the node that holds
         // the rule.
         tagged.Visit([&log](const TQ::YPathFilterNode& n) {
           if (n.GetName() == "Data") log << n;
         });
       },
       {"    m_name = Data", "    m_tag = 'True'",
        "    selection 0: m_path = 'C:\\Data\\', m_filespec = '*.tmp' (exclude, non-recursive)"}},
      {"empty filter",
       [](YLogBase& log) { log << YPathFilter(); },
       {"Logging all YPathFilter nodes: "}},
      {"volume selections",
       [&](YLogBase& log) { log << mixed.GetVolumeSelectionsCopy(); },
       {"Logging all VolumeSelections: ", "Include rule Non-recursive descriptor: C:\\Data\\ (*)",
        "Exclude rule Recursive descriptor: C:\\Data\\ (*.tmp)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Logged(c.write), c.lines);
  }
}

}  // namespace
