/*
 * Each object here allocates a macro engine context in its constructor, and definitions and
 * expansions go through that handle. Expansion happens in place, so the text is first copied to a
 * heap buffer whose size limits the result. YCustomMacro raises on each failed status, while
 * YMacroManager raises only when the allocation fails.
 */
#include "sup++/config/y_macro_manager.h"

#include "sup++/core/y_error.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup/config/macro_context.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {
const char kCustomSource[] = "sup++\\YCustomMacro";
const char kManagerSource[] = "sup++\\YMacroManager";
}  // namespace

YCustomMacro::YCustomMacro() : YBase("YCustomMacro", true), m_context(0) {
  uint32_t status = SvcAllocateMacroContext("Custom macro", &m_context);
  if (status != SVC_OK) {
    YRaise(CRITICAL, status, YERROR_KIND_STATUS, __LINE__, kCustomSource,
           "TQ::YCustomMacro::YCustomMacro");
  }
}

YCustomMacro::~YCustomMacro() { SvcReleaseMacroContext(&m_context); }

void YCustomMacro::AddCustomMacro(const YString& name, const YString& value) {
  uint32_t status = SvcSetCustomKeyEx(m_context, 0, name, value);
  if (status != SVC_OK) {
    YRaise(CRITICAL, status, YERROR_KIND_STATUS, __LINE__, kCustomSource,
           "TQ::YCustomMacro::AddCustomMacro");
  }
}

YString YCustomMacro::ExpandMacros(const YString& text) const {
  const uint32_t length = static_cast<uint32_t>(text.size());
  // The result overwrites the text, so the spare room decides how far it can grow: a text of 10
  // characters gets 1035 bytes, enough for 1034 characters and the terminator.
  YHeapPtr<char> buffer(length + 1025, "Sup++: Custom macro expansion buffer");
  buffer.Copy(0, text.c_str(), length + 1);
  char* data = static_cast<char*>(buffer.GetVoidPtr());
  uint32_t status = SvcExpandStringEx(m_context, buffer.Size(), data);
  if (status != SVC_OK) {
    YRaise(SUP_EXC, status, YERROR_KIND_STATUS, __LINE__, kCustomSource,
           "TQ::YCustomMacro::ExpandMacros");
  }
  return YString(data);
}

YMacroManager::YMacroManager(const YMacroManager* parent)
    : YBase("YMacroManager", true), m_parent(parent), m_context(0) {
  uint32_t status = SvcAllocateMacroContext("Macro manager", &m_context);
  if (status != SVC_OK) {
    YRaise(SUP_EXC, status, YERROR_KIND_STATUS, __LINE__, kManagerSource,
           "TQ::YMacroManager::YMacroManager");
  }
}

YMacroManager::~YMacroManager() { SvcReleaseMacroContext(&m_context); }

void YMacroManager::DefineMacro(const YString& name, const YString& value) {
  SvcSetCustomKeyEx(m_context, 0, name, value);
}

YString YMacroManager::ExpandString(const YString& text) const {
  YHeapPtr<char> buffer(EXPAND_BUFFER_SIZE, "Macro manager expand buffer");
  buffer.Copy(0, text.c_str(), static_cast<uint32_t>(text.size()) + 1);
  char* data = static_cast<char*>(buffer.GetVoidPtr());
  // The status is dropped on purpose of leniency: a name unknown here must survive in the text for
  // the parent to resolve.
  SvcExpandStringEx(m_context, EXPAND_BUFFER_SIZE, data);
  YString expanded(data);
  // The parent sees text already expanded here, so names that this manager's values bring in can
  // still be resolved further up the chain.
  return m_parent != nullptr ? m_parent->ExpandString(expanded) : expanded;
}

}  // namespace TQ
