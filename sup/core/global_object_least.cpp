/*
 * Keeps one copy of the facts per process, so a reference from the getter also sees later
 * replacements.
 */
#include "sup/core/global_object_least.h"

namespace {
PrvGlobalObjectFacts g_facts;
}  // namespace

void PrvSetGlobalObjectFacts(const PrvGlobalObjectFacts& facts) { g_facts = facts; }

const PrvGlobalObjectFacts& PrvGetGlobalObjectFacts() { return g_facts; }

std::string PrvPrependLongPathPrefix(const std::string& path) {
  if (path.size() <= 1 || path.compare(0, 2, "\\\\") == 0) return path;
  return "\\\\?\\" + path;
}
