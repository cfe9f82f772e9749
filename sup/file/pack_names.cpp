/*
 * Judges a stored name by its text alone, component by component, without touching the disk:
 * "a\..\b" fails at its second component, "a..b" passes.
 */
#include "sup/file/pack_names.h"

#include <cstring>

namespace sup {

bool PackNameIsConfined(const char* name) {
  if (!name || !*name || *name == '\\' || *name == '/' || strchr(name, ':')) return false;
  for (const char* component = name; *component;) {
    const size_t length = strcspn(component, "\\/");
    if (length == 2 && component[0] == '.' && component[1] == '.') return false;
    component += length;
    if (*component) ++component;
  }
  return true;
}

}  // namespace sup
