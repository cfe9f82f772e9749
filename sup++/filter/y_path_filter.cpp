/*
 * Keeps include and exclude rules in a component tree and in per-volume lists, and answers which
 * rule decides for a path. Each added rule goes through the main Add, which rewrites its path to
 * start with the volume's GUID path, puts it in the tree and then appends it to the list. Queries
 * bring their path to the same form, find the deepest existing node and walk up through its
 * parents. Selection lets an exclude at any level win, while DeSelection looks at exclude rules
 * alone. The lists exist so that rules can be copied or merged in adding order, which the tree
 * doesn't record.
 */
#include "sup++/filter/y_path_filter.h"

#include <iterator>

#include "sup++/filter/filter_trace.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"

namespace TQ {

namespace {

const char kPrefix[] = "YPathFilter: ";

bool TraceOn() { return ClassTraceOn(PATH_FILTER); }

void Trace(const YString& text) { ClassTrace(PATH_FILTER, kPrefix, text); }

const char* Flag(bool value) { return value ? "true" : "false"; }

// Path, fileSpec and flags of a rule, as the query lines give them.
YString RuleFields(const YFileSelection& rule) {
  const YFileDescriptor& d = *rule.GetDescriptor();
  YString text(d.GetPath());
  text += " (";
  text += d.GetFileSpec();
  text += "), recur: ";
  text += Flag(d.IsRecursive());
  text += ", isReport: ";
  text += Flag(d.IsReport());
  return text;
}

void TraceComponents(const char* query, const YPathFilterNode::Components& components) {
  // Checked before the loop so that no strings are built while tracing is off.
  if (!TraceOn()) return;
  for (const YString& component : components) Trace(YString(query) + ": component: " + component);
}

// Tree children are found by exact name, so the trailing separator must go or the volume's node
// would not be found.
YString VolumeNodeName(const YVolume& volume) {
  return YUtil::RemovePathSep(volume.GetGuidPath(), "\\");
}

// The volume's GUID path joined with the rest of the descriptor's path
// after the mount path it was named through.
YString NormalizedPath(const YFileDescriptor& d, YVolume& volume) {
  const YString& path = d.GetPath();
  const YString guid = volume.GetGuidPath();
  YString normalized;
  bool matched = false;
  for (uint32_t i = 0; i < volume.GetMountPathCount(); ++i) {
    const YString mount = volume.GetMountPath(i).first;
    if (path.StartsWith(mount, true)) {
      if (TraceOn()) Trace("Mount path " + mount + " does match path " + path);
      normalized = YUtil::AppendPaths(guid, path.substr(mount.size()), "\\");
      matched = true;
    } else if (TraceOn()) {
      Trace("Mount path " + mount + " does not match path " + path);
    }
  }
  if (!matched) {
    // Without a match the descriptor's own mount path is cut off by length alone. The minimum
    // keeps the start inside the path: for a 2-character path and a 3-character mount path, skip
    // is 2 and nothing is left to append.
    const size_t skip = std::min(d.GetMountPath().size(), path.size());
    normalized = YUtil::AppendPaths(guid, path.substr(skip), "\\");
  }
  return normalized;
}

}  // namespace

YPathFilter::YPathFilter()
    : YBase("YPathFilter", true), m_root(nullptr, YString()), m_tagFactoryUnset(true) {}

// Delegating first gives the copy an empty tree and no tag factory, so the rules are added with
// their null tags unchanged.
YPathFilter::YPathFilter(const YPathFilter& other) : YPathFilter() { CopyFrom(other); }

YPathFilter& YPathFilter::operator=(const YPathFilter& other) {
  CopyFrom(other);
  return *this;
}

// Works in a fixed order: check the volume, normalize the path, insert into the tree, prune, tag
// the node, append to the list. The first two use only the descriptor and run before the lock. The
// tree comes before the list because it decides whether the rule is redundant, and a refused rule
// must not reach the list.
bool YPathFilter::Add(const YFileSelection& selection, const YNullable<bool>& tag) {
  const YFileDescriptor& d = *selection.GetDescriptor();
  YVolume volume = d.GetVolume();
  if (!volume.IsInitialized()) {
    ClassTrace(CRITICAL, kPrefix,
               "Refusing to add descriptor on non-existant volume: " + d.GetPath() + " (" +
                   d.GetFileSpec() + ")");
    return false;
  }
  if (TraceOn()) Trace("Attempting to normalize " + d.GetPath());
  const YString normalized = NormalizedPath(d, volume);
  if (TraceOn()) Trace("Normalized path is " + normalized);
  const Components components = YUtil::SplitAbsolutePath(normalized);

  YMutex::YLock lock = m_mutex.Lock();
  // Null means a recursive rule on the way already covers this one; the volume list and the tags
  // then stay as they were.
  YPathFilterNode* node = m_root.Add(components, selection);
  if (node == nullptr) return false;
  if (TraceOn()) {
    YString text(tag.IsNull() ? "Add UNTAGGED selection: " : "Add TAGGED selection: ");
    text += d.GetPath() + " (" + d.GetFileSpec() + "), recur: " + Flag(d.IsRecursive()) +
            ", isReport: " + Flag(d.IsReport()) + ", isExclude: " + Flag(selection.IsExclude()) +
            ", volumeGuid: " + d.GetVolumeGuid();
    text += tag.IsNull() ? YString(", tag.isNull: true")
                         : ", tag.isNull: false; tag.value: " + YString(Flag(tag()));
    Trace(text);
  }
  std::list<YFileSelection>& list = m_volumeSelections[volume];
  if (selection.IsExclude() && d.IsRecursive() && d.GetFileSpec() == "*") {
    // Everything below is excluded now: the rules there can never decide.
    node->Visit([&list](const YPathFilterNode& below) {
      for (const YFileSelection& rule : below.GetSelections()) {
        for (auto it = list.begin(); it != list.end(); ++it) {
          if (*it == rule) {
            list.erase(it);
            // The erase invalidated the iterator, so the inner loop has to end here.
            break;
          }
        }
      }
    });
    node->RemoveChildren();
  }
  // The flag avoids calling a std::function that was never set, which would throw. The factory
  // runs under the lock and sees the node with the new rule inserted and any pruning done; its
  // result replaces the tag left by earlier rules.
  node->SetTag(m_tagFactoryUnset ? tag : m_tagFactory(node, tag));
  list.push_back(selection);
  return true;
}

bool YPathFilter::Add(const std::shared_ptr<YFileDescriptor>& descriptor, bool exclude,
                      const YNullable<bool>& tag) {
  return Add(YFileSelection(descriptor, exclude), tag);
}

bool YPathFilter::Add(const std::list<std::shared_ptr<YFileDescriptor>>& descriptors,
                      bool exclude) {
  // Held over the whole batch, so other threads see none or all of its accepted rules; each inner
  // Add locks again recursively.
  YMutex::YLock lock = m_mutex.Lock();
  bool added = false;
  for (const auto& descriptor : descriptors)
    if (Add(descriptor, exclude, YNullable<bool>())) added = true;
  return added;
}

bool YPathFilter::Add(const YString& path, bool exclude) {
  return Add(std::make_shared<YFileDescriptor>(path, false), exclude, YNullable<bool>());
}

void YPathFilter::MergeFrom(const YPathFilter& other) {
  // The other filter's lock comes first; this one is taken per rule.
  YMutex::YLock mine = m_mutex.Lock();
  // Letting go of this mutex is what allows the other filter's lock to come first. Each Add then
  // takes it only for its own rule, so other threads may use this filter while it is partly
  // merged.
  mine.Rewind();
  {
    YMutex::YLock theirs = other.m_mutex.Lock();
    // A copy: merging a filter into itself must not walk the lists it grows.
    const VolumeSelections selections = other.m_volumeSelections;
    for (const auto& volume : selections)
      for (const YFileSelection& selection : volume.second) Add(selection, YNullable<bool>());
  }
  mine.FastForward();
}

void YPathFilter::CopyFrom(const YPathFilter& other) {
  // Without this test, Reset would empty the filter before its rules could be copied.
  if (&other == this) return;
  Reset();
  MergeFrom(other);
}

void YPathFilter::Reset() {
  YMutex::YLock lock = m_mutex.Lock();
  // Clearing the children is enough: the root holds no rules of its own, because Add refuses an
  // empty component list.
  m_root.RemoveChildren();
  m_volumeSelections.clear();
}

YPathFilter::VolumeSelections YPathFilter::GetVolumeSelectionsCopy() const {
  YMutex::YLock lock = m_mutex.Lock();
  return m_volumeSelections;
}

// Affects only rules added from now on; tags already set on nodes are not recomputed.
void YPathFilter::SetTagFactory(const TagFactory& factory) {
  YMutex::YLock lock = m_mutex.Lock();
  m_tagFactory = factory;
  m_tagFactoryUnset = false;
}

void YPathFilter::Visit(const NodeFunction& fn) const {
  YMutex::YLock lock = m_mutex.Lock();
  m_root.Visit(fn);
}

void YPathFilter::Visit(const YVolume& volume, const NodeFunction& fn) const {
  const YString name = VolumeNodeName(volume);
  YMutex::YLock lock = m_mutex.Lock();
  auto node = m_root.GetChildren().find(name);
  if (node != m_root.GetChildren().end()) node->second->Visit(fn);
}

std::shared_ptr<YFileDescriptor> YPathFilter::GetPathSelection(const Components& components,
                                                               bool* excluded) const {
  if (excluded != nullptr) *excluded = false;
  YMutex::YLock lock = m_mutex.Lock();
  TraceComponents("GetPathSelection", components);
  YPathFilterNode::Position rest;
  const YPathFilterNode* deepest = m_root.Find(components, rest);
  const YFileSelection* include = nullptr;
  // Volume nodes have no parent, so the walk ends on null. The test against the root covers a
  // volume without a node, where Find returns the root itself.
  for (const YPathFilterNode* node = deepest; node != nullptr && node != &m_root;
       node = node->GetParent()) {
    // All components are tested, including those above the node, so a pattern can match a folder
    // name anywhere in the path. Non-recursive rules take part only at the deepest node.
    const YFileSelection* rule =
        node->GetFileSelection(components.begin(), components.end(), node == deepest);
    if (rule == nullptr) continue;
    const bool untagged = node->GetTag().IsNull();
    if (rule->IsExclude()) {
      // A tagged exclude also ends the query with null but leaves the flag false, which lets the
      // caller tell the two apart.
      if (untagged && excluded != nullptr) *excluded = true;
      if (TraceOn())
        Trace(YString(untagged ? "GetPathSelection: found UNTAGGED selection: exclude: "
                               : "GetPathSelection: found TAGGED selection: dirty path: ") +
              RuleFields(*rule));
      return nullptr;
    }
    if (TraceOn())
      Trace(YString(untagged ? "GetPathSelection: found UNTAGGED selection: include: "
                             : "GetPathSelection: found TAGGED selection: dirty path include: ") +
            RuleFields(*rule));
    // Overwritten on each include met on the way up, so the one nearest the volume root remains.
    include = rule;
  }
  if (include == nullptr) {
    if (TraceOn()) Trace("GetPathSelection result: not found");
    return nullptr;
  }
  if (TraceOn()) Trace("GetPathSelection result: inclusion=" + SelectionTraceText(*include));
  // The rule pointer refers into a node's set and holds only under the lock; the shared pointer
  // keeps the descriptor alive after it.
  return include->GetDescriptor();
}

// Turns a path into the form used as tree keys. For D:\docs\a.txt the drive component gives way to
// the volume's GUID path, while docs and a.txt stay. When a volume is passed in, the path's own
// first component is dropped without being looked at.
YPathFilter::Components YPathFilter::VolumeComponents(const YVolume* volume, const YString& path) {
  if (path.empty()) return Components();
  Components components = YUtil::SplitAbsolutePath(path);
  if (components.empty()) return components;
  components.front() =
      volume != nullptr ? VolumeNodeName(*volume) : VolumeNodeName(YVolume(components.front()));
  return components;
}

std::shared_ptr<YFileDescriptor> YPathFilter::GetPathSelection(const YString& path) const {
  const Components components = VolumeComponents(nullptr, path);
  if (components.empty()) {
    if (TraceOn()) Trace("No components for path selection " + path);
    return nullptr;
  }
  return GetPathSelection(components, nullptr);
}

std::shared_ptr<YFileDescriptor> YPathFilter::GetPathSelection(const YVolume& volume,
                                                               const YString& path) const {
  const Components components = VolumeComponents(&volume, path);
  if (components.empty()) return nullptr;
  return GetPathSelection(components, nullptr);
}

bool YPathFilter::IsPathSelected(const YString& path) const {
  return GetPathSelection(path) != nullptr;
}

bool YPathFilter::IsPathSelected(const YVolume& volume, const YString& path) const {
  return GetPathSelection(volume, path) != nullptr;
}

std::shared_ptr<YFileDescriptor> YPathFilter::GetPathDeSelection(
    const Components& components) const {
  return DeSelection(components, false);
}

std::shared_ptr<YFileDescriptor> YPathFilter::GetPathDeSelection(const YString& path) const {
  const Components components = VolumeComponents(nullptr, path);
  if (components.empty()) return nullptr;
  return DeSelection(components, false);
}

std::shared_ptr<YFileDescriptor> YPathFilter::GetPathDeSelection(const YVolume& volume,
                                                                 const YString& path) const {
  const Components components = VolumeComponents(&volume, path);
  if (components.empty()) return nullptr;
  return DeSelection(components, false);
}

std::shared_ptr<YFileDescriptor> YPathFilter::GetPathDeSelectionThirdPass(
    const Components& components) const {
  return DeSelection(components, true);
}

// Returns the exclude nearest the path, since the walk starts at the deepest node and stops at the
// first hit. Includes play no part, so a result here doesn't depend on whether the path was ever
// selected.
std::shared_ptr<YFileDescriptor> YPathFilter::DeSelection(const Components& components,
                                                          bool thirdPass) const {
  const YString query(thirdPass ? "GetPathDeSelectionThirdPass" : "GetPathDeSelection");
  YMutex::YLock lock = m_mutex.Lock();
  TraceComponents(query.c_str(), components);
  // Has to precede the std::prev below, which has no element to step back to in an empty list.
  if (components.empty()) return nullptr;
  YPathFilterNode::Position rest;
  const YPathFilterNode* deepest = m_root.Find(components, rest);
  // Every component has a node: the folder's own name is what is tested.
  const YPathFilterNode::Position first = rest == components.end() ? std::prev(rest) : rest;
  for (const YPathFilterNode* node = deepest; node != nullptr && node != &m_root;
       node = node->GetParent()) {
    // Unlike the selection query, this tests only the components from the first one without a
    // node. With nodes down to D:\docs, the path D:\docs\new\a.txt has new and a.txt tested at
    // docs and again at the volume node.
    const YFileSelection* rule = node->GetFileDeSelection(first, components.end(), node == deepest);
    if (rule == nullptr) continue;
    const bool untagged = node->GetTag().IsNull();
    if (!thirdPass) {
      if (TraceOn())
        Trace(YString(untagged ? "GetPathDeSelection: Found UNTAGGED selection exclude: "
                               : "GetPathDeSelection: Found TAGGED selection exclude [could be "
                                 "dirty path?]: ") +
              RuleFields(*rule));
      return rule->GetDescriptor();
    }
    // The tag belongs to the node, so a tagged node is passed over as a whole and the walk goes on
    // to its parent, where an untagged exclude can still decide.
    if (untagged) {
      if (TraceOn())
        Trace("GetPathDeSelectionThirdPass: Found UNTAGGED selection exclude: " +
              RuleFields(*rule));
      return rule->GetDescriptor();
    }
    if (TraceOn())
      Trace("GetPathDeSelectionThirdPass: Unconsidered: TAGGED dirty path selection exclude: " +
            RuleFields(*rule));
  }
  if (TraceOn()) Trace(query + ": Did not find exclude for this object");
  return nullptr;
}

}  // namespace TQ
