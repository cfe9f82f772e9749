/*
 * Joins template, type and operation into the function name a resource error carries.
 */
#include "sup++/core/y_resource.h"

namespace TQ {

std::string YResourceFunctionName(const char* templateName, const char* typeName,
                                  const char* operation) {
  return std::string(templateName) + "<" + typeName + ">::" + operation;
}

}  // namespace TQ
