// The path filter's rules, queries, merging and trace lines, and the
// operations of its nodes.
#include "sup++/filter/y_path_filter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sup++/filter/test/filter_machine.h"
#include "sup++/util/path_util.h"
#include "sup/test/support/trace_capture.h"
#include "support/thrown.h"

namespace {

using TQ::YFileDescriptor;
using TQ::YFileSelection;
using TQ::YNullable;
using TQ::YPathFilter;
using TQ::YPathFilterNode;
using TQ::YString;

// NONE stands for a null tag and TAG_TRUE for a tag holding true; a null tag is not the same as a
// tag holding false.
enum Tag { NONE, TAG_TRUE };

// One YPathFilter::Add call and the result it should give. Rows are applied in table order, which
// matters because a rule can be refused on account of one added before it.
struct RuleRow {
  const char* dir;
  const char* spec;
  bool recursive;
  bool exclude;
  // False where the filter should refuse the rule as redundant.
  bool added;
  Tag tag;
};

// Each call makes a new descriptor, so two rows with the same texts are equal by value but share
// no object. The report flag stays false.
std::shared_ptr<YFileDescriptor> Descriptor(const char* dir, const char* spec, bool recursive) {
  return std::make_shared<YFileDescriptor>(dir, spec, recursive, false);
}

// The query form of an absolute path: the volume's GUID path first.
YPathFilter::Components Components(const char* path) {
  // The first component names the volume. It is replaced by the volume's GUID path without its
  // trailing separator, and the folder and file names after it stay as split.
  YPathFilter::Components components = TQ::YUtil::SplitAbsolutePath(path);
  components.front() =
      TQ::YUtil::RemovePathSep(TQ::YVolume(components.front()).GetGuidPath(), "\\");
  return components;
}

// Uses EXPECT rather than ASSERT, so a row with the wrong result is reported under its own trace
// and the later rows are still added.
void AddRules(YPathFilter& filter, const std::vector<RuleRow>& rules) {
  for (const RuleRow& r : rules) {
    SCOPED_TRACE(std::string(r.dir) + r.spec);
    const YNullable<bool> tag = r.tag == NONE ? YNullable<bool>() : YNullable<bool>(true);
    EXPECT_EQ(filter.Add(Descriptor(r.dir, r.spec, r.recursive), r.exclude, tag), r.added);
  }
}

// Turns a missing answer into "none", so that null and found descriptors can be compared with one
// table column.
std::string Text(const std::shared_ptr<YFileDescriptor>& d) {
  return d ? std::string(d->GetPath()) + d->GetFileSpec() : std::string("none");
}

// Adds nothing to the machine fixture; it gives the tests their suite name.
class PathFilter : public FilterMachine {};

// Every case gets a fresh filter, adds its rules in order and then runs its queries against the
// result. SELECT and DESELECT ask through both the component form and the plain text form, and the
// two must agree.
TEST_F(PathFilter, RuleScenariosAnswerAsTheRulesSay) {
  // THIRD_PASS looks for an exclude as DESELECT does but ignores tagged ones. For
  // C:\Data\Sub\x.tmp in the last case, DESELECT answers with the tagged *.tmp on Sub, while
  // THIRD_PASS goes on to the untagged x* on Data. For a.tmp only the tagged rule matches, so the
  // third pass finds none.
  enum Kind { SELECT, DESELECT, THIRD_PASS };
  struct Query {
    Kind kind;
    const char* path;
    const char* expected;  // path + fileSpec of the answer, or "none"
    bool excluded;         // SELECT only
  };
  struct Case {
    const char* name;
    std::vector<RuleRow> rules;
    std::vector<Query> queries;
  };
  // The query rows keep only the c_str() pointer of this text, so it must be a named object
  // declared before the table and living as long as it.
  const std::string mounted = MountedGuidPath() + "x\\f";
  // Two cases show how nodes steer a lookup. With only a non-recursive "*" on C:\Data\, the file
  // C:\Data\Sub\y is still answered by that rule, because Sub has no node of its own. With a rule
  // S* on C:\Data\Sub\, the folder path C:\Data\Sub matches through its own name "Sub", while
  // C:\Data\Sub\a does not, since "a" does not fit S*.
  const Case cases[] = {
      {"exclude below include",
       {{"C:\\Data\\", "*", true, false, true, NONE},
        {"C:\\Data\\Temp\\", "*", true, true, true, NONE}},
       {{SELECT, "C:\\Data\\a.doc", "C:\\Data\\*", false},
        {SELECT, "C:\\Data\\Temp\\b.doc", "none", true},
        // Tree lookups count case: no Temp node for TEMP.
        {SELECT, "C:\\Data\\TEMP\\b.doc", "C:\\Data\\*", false}}},
      {"exclude by pattern wins over the folder's include",
       {{"C:\\Data\\", "*", true, false, true, NONE},
        {"C:\\Data\\", "*.tmp", true, true, true, NONE}},
       {{DESELECT, "C:\\Data\\Sub\\b.tmp", "C:\\Data\\*.tmp", false},
        {SELECT, "C:\\Data\\Sub\\b.tmp", "none", true},
        {SELECT, "C:\\Data\\Sub\\b.txt", "C:\\Data\\*", false}}},
      {"include below recursive exclude is redundant",
       {{"C:\\Data\\", "*", true, true, true, NONE},
        {"C:\\Data\\Keep\\", "*", true, false, false, NONE}},
       {{SELECT, "C:\\Data\\Keep\\x", "none", true}}},
      {"include, exclude, include",
       {{"C:\\Data\\", "*", true, false, true, NONE},
        {"C:\\Data\\Temp\\", "*", true, true, true, NONE},
        {"C:\\Data\\Temp\\Keep\\", "*", true, false, false, NONE}},
       {{SELECT, "C:\\Data\\Temp\\Keep\\x", "none", true},
        {DESELECT, "C:\\Data\\Temp\\Keep\\x", "C:\\Data\\Temp\\*", false}}},
      {"non-recursive include matches the path's names",
       {{"C:\\Data\\", "*", false, false, true, NONE}},
       {{SELECT, "C:\\Data\\x", "C:\\Data\\*", false},
        {SELECT, "C:\\Data\\Sub\\y", "C:\\Data\\*", false}}},
      {"a folder with its own node tests its own name",
       {{"C:\\Data\\Sub\\", "S*", false, true, true, NONE}},
       {{DESELECT, "C:\\Data\\Sub", "C:\\Data\\Sub\\S*", false},
        {DESELECT, "C:\\Data\\Sub\\a", "none", false}}},
      {"a volume without a node",
       {{"C:\\Data\\", "*", true, false, true, NONE}},
       {{SELECT, mounted.c_str(), "none", false}, {DESELECT, mounted.c_str(), "none", false}}},
      {"third pass passes over a tagged exclude",
       {{"C:\\Data\\", "x*", true, true, true, NONE},
        {"C:\\Data\\Sub\\", "*.tmp", true, true, true, TAG_TRUE}},
       {{DESELECT, "C:\\Data\\Sub\\x.tmp", "C:\\Data\\Sub\\*.tmp", false},
        {THIRD_PASS, "C:\\Data\\Sub\\x.tmp", "C:\\Data\\x*", false},
        {THIRD_PASS, "C:\\Data\\Sub\\a.tmp", "none", false},
        // A tagged exclude decides without setting the flag.
        {SELECT, "C:\\Data\\Sub\\a.tmp", "none", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    YPathFilter filter;
    AddRules(filter, c.rules);
    for (const Query& q : c.queries) {
      SCOPED_TRACE(q.path);
      // Starts as the opposite of the expected value, so a query that leaves the flag unwritten
      // fails the check.
      bool excluded = !q.excluded;
      switch (q.kind) {
        case SELECT:
          EXPECT_EQ(Text(filter.GetPathSelection(Components(q.path), &excluded)), q.expected);
          EXPECT_EQ(excluded, q.excluded);
          EXPECT_EQ(Text(filter.GetPathSelection(q.path)), q.expected);
          break;
        case DESELECT:
          EXPECT_EQ(Text(filter.GetPathDeSelection(Components(q.path))), q.expected);
          EXPECT_EQ(Text(filter.GetPathDeSelection(q.path)), q.expected);
          break;
        case THIRD_PASS:
          EXPECT_EQ(Text(filter.GetPathDeSelectionThirdPass(Components(q.path))), q.expected);
          break;
      }
    }
  }
}

// Lists the rules kept per volume, each as "+" or "-" followed by path and pattern. An include may
// stand before an exclude here, so the list does not follow the order of
// YFileSelection::operator<.
std::vector<std::string> Rules(const YPathFilter& filter) {
  std::vector<std::string> texts;
  for (const auto& volume : filter.GetVolumeSelectionsCopy())
    for (const YFileSelection& rule : volume.second)
      texts.push_back((rule.IsExclude() ? "-" : "+") + Text(rule.GetDescriptor()));
  return texts;
}

// Collects node names in visiting order, parents before their children. A visit of the whole
// filter also reports the volume nodes, so the first name belongs to a volume.
std::vector<std::string> NodeNames(const YPathFilter& filter) {
  std::vector<std::string> names;
  filter.Visit([&names](const YPathFilterNode& node) { names.push_back(node.GetName()); });
  return names;
}

// The last rule excludes everything under C:\Data\, so no rule on a deeper folder can take effect
// any more. Sub and Temp disappear together with their rules, while *.txt stays because it sits on
// Data itself.
TEST_F(PathFilter, RecursiveExcludeStarPrunesTheNodesBelowAndTheirRules) {
  YPathFilter filter;
  AddRules(filter, {{"C:\\Data\\Sub\\", "*.doc", false, false, true, NONE},
                    {"C:\\Data\\Temp\\", "*", true, false, true, NONE},
                    {"C:\\Data\\", "*.txt", false, false, true, NONE},
                    {"C:\\Data\\", "*", true, true, true, NONE}});
  EXPECT_EQ(Rules(filter), (std::vector<std::string>{"+C:\\Data\\*.txt", "-C:\\Data\\*"}));
  std::vector<std::string> names = NodeNames(filter);
  // Must stop the test on a mismatch, since names[1] is read next. The two nodes are the volume
  // and Data.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "Data");  // Sub and Temp are gone
  // Before the last rule was added, the *.doc include on Sub covered this file; with that node
  // pruned, the exclude on Data decides.
  EXPECT_FALSE(filter.IsPathSelected("C:\\Data\\Sub\\a.doc"));
}

// A repeated non-recursive rule is accepted again and listed twice, while a repeated recursive
// rule is refused as already covered.
TEST_F(PathFilter, RepeatedRulesAndCopies) {
  YPathFilter filter;
  AddRules(filter, {{"C:\\Data\\", "*.a", false, false, true, NONE},
                    {"C:\\Data\\", "*.a", false, false, true, NONE},
                    {"C:\\Data\\", "*.b", true, false, true, NONE},
                    {"C:\\Data\\", "*.b", true, false, false, NONE}});
  EXPECT_EQ(Rules(filter),
            (std::vector<std::string>{"+C:\\Data\\*.a", "+C:\\Data\\*.a", "+C:\\Data\\*.b"}));
  // The volume's list counts three rules, but the Data node holds equal rules once: *.a and *.b
  // make two.
  size_t held = 0;
  filter.Visit([&held](const YPathFilterNode& node) {
    if (node.GetName() == "Data") held = node.GetSelections().size();
  });
  EXPECT_EQ(held, 2u);

  YPathFilter target;
  // The target starts with a rule of its own, so the comparison after the assignment shows that
  // the old content is replaced and not merged.
  AddRules(target, {{"C:\\Mnt\\x\\", "*", true, true, true, NONE}});
  target = filter;
  EXPECT_EQ(Rules(target), Rules(filter));
  YPathFilter copy(filter);
  EXPECT_EQ(Rules(copy), Rules(filter));
  EXPECT_EQ(NodeNames(copy).size(), NodeNames(filter).size());
  // Reset drops the volume nodes along with the rules, so a later visit calls the function for
  // nothing.
  copy.Reset();
  EXPECT_TRUE(Rules(copy).empty());
  EXPECT_TRUE(NodeNames(copy).empty());
}

// A merge does not hand over the source's tag: the factory is asked with a null tag although the
// source rule was added with true, and its answer becomes the tag of the target's node.
TEST_F(PathFilter, TagFactoryTagsNodesAndMergesDropGivenTags) {
  YPathFilter source;
  AddRules(source, {{"C:\\Data\\", "*", false, false, true, TAG_TRUE}});
  YPathFilter target;
  std::vector<std::string> asked;
  target.SetTagFactory([&asked](const YPathFilterNode* node, const YNullable<bool>& given) {
    asked.push_back(std::string(node->GetName()) + (given.IsNull() ? ":null" : ":set"));
    // Differs from the source's true, so a tag carried over from the source would show up in the
    // check below.
    return YNullable<bool>(false);
  });
  target.MergeFrom(source);
  // Exactly one call: the factory is asked for the node that receives the rule, not for the volume
  // node above it.
  EXPECT_EQ(asked, (std::vector<std::string>{"Data:null"}));
  target.Visit([](const YPathFilterNode& node) {
    if (node.GetName() == "Data") EXPECT_FALSE(node.GetTag()());
  });
}

TEST_F(PathFilter, VisitOfAVolumeReachesOnlyItsNodes) {
  YPathFilter filter;
  AddRules(filter, {{"C:\\Data\\Sub\\", "*", false, false, true, NONE}});
  std::vector<std::string> names;
  // Visiting one volume leaves out the volume node itself, unlike the visit of the whole filter,
  // and still reports parents first.
  filter.Visit(TQ::YVolume("C:\\"),
               [&names](const YPathFilterNode& n) { names.push_back(n.GetName()); });
  EXPECT_EQ(names, (std::vector<std::string>{"Data", "Sub"}));
  names.clear();
  // No rule was added for this volume, so the visit calls nothing and does not fail.
  filter.Visit(TQ::YVolume("C:\\Mnt\\x\\"),
               [&names](const YPathFilterNode& n) { names.push_back(n.GetName()); });
  EXPECT_TRUE(names.empty());
  // An empty std::function throws only when it is called, so this check needs a filter that has at
  // least one node.
  EXPECT_THROW(filter.Visit(YPathFilter::NodeFunction()), std::bad_function_call);
}

// Works on bare nodes without a filter. Paths are plain component lists, so "vol" can stand where
// a filter would put a volume's GUID path.
TEST_F(PathFilter, NodeOperations) {
  YPathFilterNode root(nullptr, "");
  // The component list passed to Add decides where a rule lands; the descriptor's own path plays
  // no part in that. The same descriptors can therefore be placed under Ex and In further down.
  const YFileSelection tmp(Descriptor("C:\\Data\\", "*.tmp", false), false);
  const YFileSelection recursiveTmp(Descriptor("C:\\Data\\", "*.tmp", true), false);
  const YFileSelection excludeAll(Descriptor("C:\\Data\\", "*", false), true);
  // Add creates the missing nodes along the path and returns the one that holds the rule.
  YPathFilterNode* data = root.Add({"vol", "Data"}, tmp);
  ASSERT_NE(data, nullptr);
  // A second rule for the same path joins the existing node, so the pointer stays the same.
  EXPECT_EQ(root.Add({"vol", "Data"}, excludeAll), data);
  EXPECT_EQ(data->GetPathComponents(), (YPathFilterNode::Components{"vol", "Data"}));
  EXPECT_EQ(data->GetParent()->GetParent(), nullptr);  // the volume node has no parent link

  struct Lookup {
    const char* name;
    // False leaves only the recursive rules in play; true also tries the non-recursive ones.
    bool allRules;
    const char* single;  // first rule matched: "+spec", "-spec" or "none"
    const char* exclude;
  };
  auto Show = [](const YFileSelection* rule) {
    return rule ? std::string(rule->IsExclude() ? "-" : "+") + rule->GetDescriptor()->GetFileSpec()
                : std::string("none");
  };
  // Data holds the include *.tmp and the exclude "*", both non-recursive. With all rules allowed,
  // a.tmp fits both and the exclude answers; A.TMP gives the same result because patterns ignore
  // case.
  const Lookup lookups[] = {
      {"a.tmp", false, "none", "none"},  // non-recursive rules need the exact level
      {"a.tmp", true, "-*", "-*"},       // both match: the exclude comes first
      {"A.TMP", true, "-*", "-*"},
  };
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(l.name);
    EXPECT_EQ(Show(data->GetFileSelection(l.name, l.allRules)), l.single);
    EXPECT_EQ(Show(data->GetFileDeSelection(l.name, l.allRules)), l.exclude);
  }
  YPathFilterNode* sub = root.Add({"vol", "Data", "Sub"}, recursiveTmp);
  ASSERT_NE(sub, nullptr);
  // The rule on Sub is recursive, so it answers even when non-recursive rules are left out.
  EXPECT_EQ(Show(sub->GetFileSelection("a.tmp", false)), "+*.tmp");
  // For a range, a rule matches if one of the names fits it. *.tmp on Sub fails on "x" and
  // succeeds on "a.tmp"; "*" on Data fits "x" already.
  const YPathFilterNode::Components names{"x", "a.tmp", "b"};
  EXPECT_EQ(Show(sub->GetFileSelection(names.begin(), names.end(), true)), "+*.tmp");
  EXPECT_EQ(Show(data->GetFileSelection(names.begin(), names.end(), true)), "-*");

  // Redundancy: a recursive exclude swallows includes, a recursive include
  // does not swallow excludes.
  const YFileSelection excludeDoc(Descriptor("C:\\Data\\", "*.doc", true), true);
  const YFileSelection includeDoc(Descriptor("C:\\Data\\", "*.doc", true), false);
  ASSERT_NE(root.Add({"vol", "Ex"}, excludeDoc), nullptr);
  // The exclude of *.doc on Ex reaches every folder below it, so the include could never win and
  // Add returns null.
  EXPECT_EQ(root.Add({"vol", "Ex", "Below"}, includeDoc), nullptr);
  ASSERT_NE(root.Add({"vol", "In"}, includeDoc), nullptr);
  EXPECT_NE(root.Add({"vol", "In", "Below"}, excludeDoc), nullptr);
  // Without components there is no node to hold the rule, so Add refuses it.
  EXPECT_EQ(root.Add({}, includeDoc), nullptr);

  // Find returns the deepest node that exists on the path and sets this to the first component
  // without a node, or to the end when the whole path was found. It points into the list passed
  // in, so that list must outlive it.
  YPathFilterNode::Position rest;
  const YPathFilterNode::Components missing{"vol", "Nothing", "More"};
  const YPathFilterNode* found = root.Find(missing, rest);
  EXPECT_EQ(found->GetName(), "vol");
  // Has to hold before rest is dereferenced, as the end position may not be read.
  ASSERT_NE(rest, missing.end());
  EXPECT_EQ(*rest, "Nothing");
  const YPathFilterNode::Components all{"vol", "Data", "Sub"};
  EXPECT_EQ(root.Find(all, rest), sub);
  EXPECT_EQ(rest, all.end());
  const YPathFilterNode::Components none;
  // An empty path is already complete at the starting node, so Find returns that node itself.
  EXPECT_EQ(root.Find(none, rest), &root);
  EXPECT_EQ(rest, none.end());

  std::vector<std::string> visited;
  // A node's visit covers what lies below it and leaves out the node itself.
  data->Visit([&visited](const YPathFilterNode& n) { visited.push_back(n.GetName()); });
  EXPECT_EQ(visited, (std::vector<std::string>{"Sub"}));
  // Only the nodes below are removed; both rules held by Data itself remain.
  data->RemoveChildren();
  EXPECT_TRUE(data->GetChildren().empty());
  EXPECT_EQ(data->GetSelections().size(), 2u);
}

TEST_F(PathFilter, BadInputIsRefusedOrReported) {
  YPathFilter filter;
  AddRules(filter, {{"C:\\Data\\", "*", true, false, true, NONE}});
  {
    TraceCapture trace;
    // A rule on a volume that does not exist is refused with a trace line and a false result, not
    // with an exception.
    EXPECT_FALSE(filter.Add(Descriptor("Q:\\x\\", "*", false), false, {}));
    EXPECT_TRUE(trace.Contains("Refusing to add descriptor on non-existant volume: Q:\\x\\ (*)"));
  }
  // Taken before the queries to show that asking about an unknown volume leaves the rules as they
  // were.
  const std::vector<std::string> before = Rules(filter);
  // The volume model answers for a missing drive without an error (its
  // key is the drive's long form), so the query finds no volume node.
  EXPECT_EQ(filter.GetPathSelection("Q:\\x\\a"), nullptr);
  EXPECT_EQ(filter.GetPathDeSelection("Q:\\x\\a"), nullptr);
  EXPECT_EQ(Rules(filter), before);
  {
    TraceCapture trace({PATH_FILTER});
    EXPECT_EQ(filter.GetPathSelection(""), nullptr);
    EXPECT_TRUE(trace.Contains("No components for path selection "));
  }
  EXPECT_EQ(filter.GetPathDeSelection(""), nullptr);
  EXPECT_EQ(filter.GetPathSelection(TQ::YVolume("C:\\"), ""), nullptr);
  // Text that is not an absolute path throws with code 205, whereas the empty text above is
  // answered with null.
  EXPECT_EQ(Thrown([&] { filter.GetPathSelection("abc"); }).GetCcode(), 205u);
  EXPECT_TRUE(filter.IsPathSelected(TQ::YVolume("C:\\"), "C:\\Data\\a"));
}

TEST_F(PathFilter, TraceLinesNameTheRulesAndTheQueries) {
  const std::string guid = DriveGuidPath('C');
  // Has to exist before the rules are added, because the normalizing and "Add" lines are written
  // during Add.
  TraceCapture trace({PATH_FILTER});
  YPathFilter filter;
  AddRules(filter, {{"C:\\Data\\", "*", true, false, true, NONE},
                    {"C:\\Data\\Sub\\", "*.tmp", true, true, true, TAG_TRUE}});
  // Sub's tagged *.tmp is passed over and Data holds only an include, so the search ends without
  // an exclude. Only the trace lines matter here, so the results of both queries are dropped.
  filter.GetPathDeSelectionThirdPass(Components("C:\\Data\\Sub\\x.tmp"));
  filter.GetPathSelection("C:\\Data\\a");
  // The "Add" lines are cut around the volume GUID, which is known only at run time; the check
  // after the loop joins one of them again. Each piece is looked up on its own, so their order is
  // not tested.
  const char* expected[] = {
      "Attempting to normalize C:\\Data\\",
      "Mount path C:\\ does match path C:\\Data\\",
      "Normalized path is ",
      "Add UNTAGGED selection: C:\\Data\\ (*), recur: true, isReport: false, isExclude: false, "
      "volumeGuid: ",
      ", tag.isNull: true",
      "Add TAGGED selection: C:\\Data\\Sub\\ (*.tmp), recur: true, isReport: false, isExclude: "
      "true, volumeGuid: ",
      ", tag.isNull: false; tag.value: true",
      "GetPathDeSelectionThirdPass: component: Sub",
      "GetPathDeSelectionThirdPass: Unconsidered: TAGGED dirty path selection exclude: "
      "C:\\Data\\Sub\\ (*.tmp), recur: true, isReport: false",
      "GetPathDeSelectionThirdPass: Did not find exclude for this object",
      "GetPathSelection: found UNTAGGED selection: include: C:\\Data\\ (*), recur: true",
      "GetPathSelection result: inclusion=Include rule Recursive descriptor: C:\\Data\\ (*)",
  };
  for (const char* line : expected) EXPECT_TRUE(trace.Contains(line)) << line;
  EXPECT_TRUE(trace.Contains("volumeGuid: " + guid + ", tag.isNull: true"));
}

// Three writers add 40 rules each to b and query it, while a fourth thread keeps merging b into a.
// No rule may be lost on either side.
TEST_F(PathFilter, MergingWhileOthersAddAndQueryKeepsEveryRule) {
  YPathFilter a, b;
  constexpr int kRounds = 40;
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&b, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Thread and round make each pattern unique, for example t1_7, so no two adds are equal.
        // Even rounds add excludes, odd ones includes.
        const std::string spec = "t" + std::to_string(t) + "_" + std::to_string(i);
        b.Add(Descriptor("C:\\Data\\Sub\\", spec.c_str(), false), i % 2 == 0, {});
        b.GetPathSelection("C:\\Data\\Sub\\" + spec);
      }
    });
  }
  std::thread merger([&a, &b] {
    for (int i = 0; i < kRounds; ++i) a.MergeFrom(b);
  });
  for (std::thread& w : writers) w.join();
  merger.join();
  // The merger may finish before the writers do, so one more merge after all joins brings over the
  // rules added since its last round.
  a.MergeFrom(b);
  const auto inB = b.GetVolumeSelectionsCopy();
  const auto inA = a.GetVolumeSelectionsCopy();
  // Guards the begin() dereference below and shows that all the rules went to one volume.
  ASSERT_EQ(inB.size(), 1u);
  size_t count = 0;
  for (const YFileSelection& rule : inB.begin()->second) {
    ++count;
    bool found = false;
    // Looks for an equal rule by value and does not compare counts, since a received the same
    // rules over many merges.
    for (const YFileSelection& held : inA.begin()->second) found = found || held == rule;
    EXPECT_TRUE(found) << Text(rule.GetDescriptor());
  }
  // 3 writers times 40 rounds gives 120 rules in b.
  EXPECT_EQ(count, 3u * kRounds);
}

}  // namespace
