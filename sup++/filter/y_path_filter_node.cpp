/*
 * Implements the tree that stores rules by directory and matches names against them. Add builds
 * the path of nodes and refuses rules already covered on the way; Find follows the same names
 * without creating anything. The matching methods look at one node only, leaving the walk up the
 * parents to the caller. Names select nodes exactly, while rule patterns are applied through
 * Matches.
 */
#include "sup++/filter/y_path_filter_node.h"

#include "sup/text/runtime_string.h"

namespace TQ {

namespace {

// SvcCheckMatch reports a match as 0. The rule's fileSpec is the pattern and name the text, so the
// two can't be swapped.
bool Matches(const YFileSelection& rule, const YString& name) {
  return SvcCheckMatch(MATCH_NO_CASE, rule.GetDescriptor()->GetFileSpec().c_str(), name.c_str()) ==
         0;
}

bool Applies(const YFileSelection& rule, bool allRules) {
  return allRules || rule.GetDescriptor()->IsRecursive();
}

}  // namespace

YPathFilterNode::YPathFilterNode(YPathFilterNode* parent, const YString& name)
    : YBase("YPathFilterNode", true), m_parent(parent), m_name(name) {}

YPathFilterNode* YPathFilterNode::Add(const Components& components,
                                      const YFileSelection& selection) {
  if (components.empty()) return nullptr;
  YPathFilterNode* node = this;
  bool first = true;  // nodes of the first level have no parent link
  for (const YString& component : components) {
    auto child = node->m_children.find(component);
    if (child != node->m_children.end()) {
      node = child->second.get();
      // Checked at each existing node, so a recursive include *.txt on the volume refuses a later
      // include a.txt in docs, yet an exclude a.txt still goes in. Nodes just created have no
      // rules to check.
      if (node->IsSelectionRedundant(selection)) return nullptr;
    } else {
      auto made = std::make_unique<YPathFilterNode>(first ? nullptr : node, component);
      // The map owns nodes through unique_ptr, so their addresses, and the parent links to them,
      // survive a rehash.
      node = node->m_children.emplace(component, std::move(made)).first->second.get();
    }
    first = false;
  }
  node->m_selections.insert(selection);
  return node;
}

// With nodes for V and docs, the components V, docs, new, a.txt return docs with rest at new. If
// even V is unknown, the result is this node and rest is the beginning.
const YPathFilterNode* YPathFilterNode::Find(const Components& components, Position& rest) const {
  const YPathFilterNode* node = this;
  rest = components.begin();
  for (; rest != components.end(); ++rest) {
    auto child = node->m_children.find(*rest);
    if (child == node->m_children.end()) break;
    node = child->second.get();
  }
  return node;
}

YPathFilterNode* YPathFilterNode::Find(const Components& components, Position& rest) {
  // The cast to const picks the other overload; without it this function would call itself
  // forever.
  return const_cast<YPathFilterNode*>(
      static_cast<const YPathFilterNode*>(this)->Find(components, rest));
}

bool YPathFilterNode::IsSelectionRedundant(const YFileSelection& candidate) const {
  for (const YFileSelection& rule : m_selections) {
    if (!rule.GetDescriptor()->IsRecursive()) continue;
    if (!Matches(rule, candidate.GetDescriptor()->GetFileSpec())) continue;
    // An exclude covers whatever it matches; an include covers only includes, because an exclude
    // beneath it still changes the outcome.
    if (rule.IsExclude() || !candidate.IsExclude()) return true;
  }
  return false;
}

const YFileSelection* YPathFilterNode::GetFileSelection(const YString& name, bool allRules) const {
  for (const YFileSelection& rule : m_selections)
    if (Applies(rule, allRules) && Matches(rule, name)) return &rule;
  return nullptr;
}

// Searches separately because GetFileSelection could stop at an include that comes earlier in the
// set and matches the same name.
const YFileSelection* YPathFilterNode::GetFileDeSelection(const YString& name,
                                                          bool allRules) const {
  for (const YFileSelection& rule : m_selections)
    if (rule.IsExclude() && Applies(rule, allRules) && Matches(rule, name)) return &rule;
  return nullptr;
}

const YFileSelection* YPathFilterNode::GetFileSelection(Position first, Position last,
                                                        bool allRules) const {
  const YFileSelection* include = nullptr;
  for (; first != last; ++first) {
    const YFileSelection* rule = GetFileSelection(*first, allRules);
    if (rule == nullptr) continue;
    // Overrules an include found for an earlier component: with include docs and exclude *.tmp,
    // the components docs, x.tmp yield the exclude.
    if (rule->IsExclude()) return rule;
    if (include == nullptr) include = rule;
  }
  return include;
}

const YFileSelection* YPathFilterNode::GetFileDeSelection(Position first, Position last,
                                                          bool allRules) const {
  for (; first != last; ++first)
    if (const YFileSelection* rule = GetFileDeSelection(*first, allRules)) return rule;
  return nullptr;
}

// Destroys the whole subtree, so pointers to nodes or rules below become invalid.
void YPathFilterNode::RemoveChildren() { m_children.clear(); }

// Siblings come in hash map order. The function must not add or remove nodes, as the maps are
// being iterated.
void YPathFilterNode::Visit(const std::function<void(const YPathFilterNode&)>& fn) const {
  for (const auto& child : m_children) {
    fn(*child.second);
    child.second->Visit(fn);
  }
}

YPathFilterNode::Components YPathFilterNode::GetPathComponents() const {
  Components names;
  // Ends at the volume node, whose parent is null, so the root's name is not included.
  for (const YPathFilterNode* node = this; node != nullptr; node = node->m_parent)
    names.push_front(node->m_name);
  return names;
}

}  // namespace TQ
