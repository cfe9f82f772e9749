// Private macro contexts of the class layer. Each object is the single owner
// of its context (copies are refused) and releases it when destroyed.
//
// TQ::YCustomMacro expands strictly: any name left unknown throws.
// TQ::YMacroManager expands leniently and then hands the text to its parent
// manager, so the child's definitions win over the parent's.
#pragma once

#include <cstdint>

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"

namespace TQ {

class YCustomMacro : public YBase {
 public:
  // Throws TQ::YError (CRITICAL, the engine's code) when no context can be
  // made.
  YCustomMacro();
  YCustomMacro(const YCustomMacro&) = delete;
  YCustomMacro& operator=(const YCustomMacro&) = delete;
  ~YCustomMacro() override;

  // Adds or replaces a definition. Throws (CRITICAL, code): 30 when the
  // context is full, 14 when memory runs out.
  void AddCustomMacro(const YString& name, const YString& value);
  // Throws (SUP_EXC, code): 64 for a name nothing defines, 96 for a name
  // too long or an expansion that does not fit.
  YString ExpandMacros(const YString& text) const;

 private:
  uint64_t m_context;
};

class YMacroManager : public YBase {
 public:
  enum : uint32_t { EXPAND_BUFFER_SIZE = 4096 };

  // The parent is not owned and must outlive the manager. Throws
  // TQ::YError (SUP_EXC, the engine's code) when no context can be made.
  explicit YMacroManager(const YMacroManager* parent = nullptr);
  YMacroManager(const YMacroManager&) = delete;
  YMacroManager& operator=(const YMacroManager&) = delete;
  ~YMacroManager() override;

  // Adds or replaces a definition; failures are ignored.
  virtual void DefineMacro(const YString& name, const YString& value);
  // Unknown names and expansions that do not fit stay as written. A text of
  // 4096 bytes or more throws (CRITICAL, 36).
  virtual YString ExpandString(const YString& text) const;

  const YMacroManager* GetParent() const { return m_parent; }

 private:
  const YMacroManager* m_parent;
  uint64_t m_context;
};

}  // namespace TQ
