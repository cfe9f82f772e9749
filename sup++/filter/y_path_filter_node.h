// One path component of a path filter's tree and the rules whose directory
// it is. The first level below the root holds one node per volume (its
// GUID path without the trailing "\"); nodes of that level have no parent
// link, so walking up ends at the volume node. Child names compare byte for
// byte (case counts); rule patterns match names without case.
//
// Not locked: the owning filter's mutex is held by every caller.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "sup++/core/y_base.h"
#include "sup++/core/y_nullable.h"
#include "sup++/filter/y_file_selection.h"
#include "sup++/text/y_string.h"

namespace TQ {

class YPathFilterNode : public YBase {
 public:
  typedef std::list<YString> Components;
  typedef Components::const_iterator Position;

  struct NameHash {
    size_t operator()(const YString& name) const { return std::hash<std::string>()(name); }
  };
  typedef std::unordered_map<YString, std::unique_ptr<YPathFilterNode>, NameHash> Children;

  // No children, no rules, a null tag.
  YPathFilterNode(YPathFilterNode* parent, const YString& name);
  YPathFilterNode(const YPathFilterNode&) = delete;
  YPathFilterNode& operator=(const YPathFilterNode&) = delete;
  ~YPathFilterNode() override {}

  // Walks down creating missing children and inserts the rule at the last
  // node, which it returns. Null when a node that was already there on the
  // way (or the last one) makes the rule redundant, or for no components;
  // children made before a refusal stay.
  YPathFilterNode* Add(const Components& components, const YFileSelection& selection);
  // The deepest node reached along the components; rest is the first
  // component without a node, the list's end when all were found.
  const YPathFilterNode* Find(const Components& components, Position& rest) const;
  YPathFilterNode* Find(const Components& components, Position& rest);

  // A recursive rule here whose patterns take the candidate's fileSpec as a
  // name, and that rule excludes or the candidate includes.
  bool IsSelectionRedundant(const YFileSelection& candidate) const;

  // The first rule, in rule order, whose patterns match name; only
  // recursive rules unless allRules. Null when none.
  const YFileSelection* GetFileSelection(const YString& name, bool allRules) const;
  // The same among exclude rules.
  const YFileSelection* GetFileDeSelection(const YString& name, bool allRules) const;
  // Per component in order, the first rule that matches it: an exclude
  // rule is the answer at once, else the first include rule met.
  const YFileSelection* GetFileSelection(Position first, Position last, bool allRules) const;
  // The first exclude rule matched by the first component that matches one.
  const YFileSelection* GetFileDeSelection(Position first, Position last, bool allRules) const;

  // Deletes every node below this one; the own rules and tag stay.
  void RemoveChildren();
  // fn with every node below this one, depth first, parents first. An
  // empty fn throws std::bad_function_call when it is first called.
  void Visit(const std::function<void(const YPathFilterNode&)>& fn) const;
  // The names from the volume node down to this one.
  Components GetPathComponents() const;

  const YString& GetName() const { return m_name; }
  const YPathFilterNode* GetParent() const { return m_parent; }
  const std::set<YFileSelection>& GetSelections() const { return m_selections; }
  const YNullable<bool>& GetTag() const { return m_tag; }
  void SetTag(const YNullable<bool>& tag) { m_tag = tag; }
  const Children& GetChildren() const { return m_children; }

 private:
  Children m_children;
  YPathFilterNode* m_parent;
  YString m_name;
  std::set<YFileSelection> m_selections;
  YNullable<bool> m_tag;
};

}  // namespace TQ
