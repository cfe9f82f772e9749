// Unmounting the hives of the loaded-hive list. Nothing fills the list
// until loading hives through the object is built.
#include "sup++/win/y_registry.h"
#include "sup/winext/win_ext_registry_text.h"

namespace TQ {

void YRegistry::UnloadHiveInternal(HKEY root, const YString& name) {
  std::u16string wide;
  if (winext::ToWide(name.c_str(), &wide)) platform::RegUnLoadKey(root, wide.c_str());
}

}  // namespace TQ
