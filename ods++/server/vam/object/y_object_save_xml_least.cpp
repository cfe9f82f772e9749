// The header manager that stores the document with the object's header
// data comes with the backup data road; until then the context keeps it.
#include "ods++/server/vam/object/win/y_object.h"

void YObjectBase::SaveObjectXml(const Context& context) {}
