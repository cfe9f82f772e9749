// The include and exclude rules of a job, and the answers for a path:
// whether the rules select it, which rule includes it, which excludes it.
// Two structures are kept in step: a tree of path components whose nodes
// hold the rules of their directory, and per volume the rules in the order
// they were added. Rules can carry a tag (a node's tag is set by every rule
// added to it); the third-pass query passes over exclude rules of tagged
// nodes.
//
// Queries take component lists: the volume's GUID path without its
// trailing "\", then the names below the volume root.
//
// Locking: one recursive mutex guards everything; any thread may call any
// operation, and Visit's function runs under it. MergeFrom takes the other
// filter's lock before this one's: two filters merged into each other at
// the same time from two threads can deadlock.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>

#include "sup++/core/y_base.h"
#include "sup++/core/y_nullable.h"
#include "sup++/filter/y_file_descriptor.h"
#include "sup++/filter/y_file_selection.h"
#include "sup++/filter/y_path_filter_node.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/win/y_volume.h"

namespace TQ {

class YPathFilter : public YBase {
 public:
  typedef std::map<YVolume, std::list<YFileSelection>> VolumeSelections;
  typedef std::function<YNullable<bool>(const YPathFilterNode*, const YNullable<bool>&)> TagFactory;
  typedef std::function<void(const YPathFilterNode&)> NodeFunction;
  typedef YPathFilterNode::Components Components;

  YPathFilter();
  // CopyFrom(other); the copy's tag factory is unset.
  YPathFilter(const YPathFilter& other);
  // CopyFrom(other); the own tag factory stays.
  YPathFilter& operator=(const YPathFilter& other);
  ~YPathFilter() override {}

  // Adds one rule: false, with a CRITICAL line, when the descriptor's
  // volume is not initialized, and false for a redundant rule. An exclude
  // "*" recursive rule removes the nodes below its own, and their rules
  // from the volume selections.
  bool Add(const YFileSelection& selection, const YNullable<bool>& tag);
  bool Add(const std::shared_ptr<YFileDescriptor>& descriptor, bool exclude,
           const YNullable<bool>& tag);
  // Each with a null tag, under one lock; true when one was added.
  bool Add(const std::list<std::shared_ptr<YFileDescriptor>>& descriptors, bool exclude);
  // A non-recursive descriptor of the path's directory and last component.
  bool Add(const YString& path, bool exclude);

  // Every rule of other, volume by volume in adding order, with a null
  // tag through this filter's tag factory.
  void MergeFrom(const YPathFilter& other);
  // Reset, then MergeFrom.
  void CopyFrom(const YPathFilter& other);
  // No nodes, no volume selections; the tag factory stays.
  void Reset();
  VolumeSelections GetVolumeSelectionsCopy() const;
  void SetTagFactory(const TagFactory& factory);

  // fn with every node, depth first, parents first.
  void Visit(const NodeFunction& fn) const;
  // fn with every node below the volume's node; none without one.
  void Visit(const YVolume& volume, const NodeFunction& fn) const;

  // The descriptor of the include rule that selects the components (that
  // of the node nearest the volume root), empty when an exclude rule
  // matches at any node or no rule does. *excluded becomes true when an
  // untagged exclude rule decided.
  std::shared_ptr<YFileDescriptor> GetPathSelection(const Components& components,
                                                    bool* excluded) const;
  // For an absolute path: the first component becomes the GUID path of the
  // volume that holds it (or of the given volume). An empty path gives an
  // empty pointer; a path without a volume throws 205, a missing volume
  // the volume model's error.
  std::shared_ptr<YFileDescriptor> GetPathSelection(const YString& path) const;
  std::shared_ptr<YFileDescriptor> GetPathSelection(const YVolume& volume,
                                                    const YString& path) const;
  bool IsPathSelected(const YString& path) const;
  bool IsPathSelected(const YVolume& volume, const YString& path) const;

  // The exclude rule that applies to the components, empty when none.
  std::shared_ptr<YFileDescriptor> GetPathDeSelection(const Components& components) const;
  std::shared_ptr<YFileDescriptor> GetPathDeSelection(const YString& path) const;
  std::shared_ptr<YFileDescriptor> GetPathDeSelection(const YVolume& volume,
                                                      const YString& path) const;
  // As GetPathDeSelection, passing over exclude rules of tagged nodes.
  std::shared_ptr<YFileDescriptor> GetPathDeSelectionThirdPass(const Components& components) const;

 private:
  std::shared_ptr<YFileDescriptor> DeSelection(const Components& components, bool thirdPass) const;
  // The path's components with the first replaced by the volume's GUID
  // path; empty for an empty path.
  static Components VolumeComponents(const YVolume* volume, const YString& path);

  mutable YMutex m_mutex;
  YPathFilterNode m_root;
  VolumeSelections m_volumeSelections;
  TagFactory m_tagFactory;
  bool m_tagFactoryUnset;
};

}  // namespace TQ
