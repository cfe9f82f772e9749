/*
 * Converts between text and values for the logging and configuration code: booleans, doubles,
 * class names and path separators. Text that does not parse is turned into an SVC_NOT_A_NUMBER
 * error by one shared raising function, while the other helpers return new strings and leave their
 * input unchanged.
 */
#include "sup++/util/number_string.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "sup++/core/y_raise.h"
#include "sup/core/status.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace YUtil {

namespace {

const char kSource[] = "sup++\\YUtil";

void RemoveAll(std::string& text, const char* part) {
  const size_t length = std::char_traits<char>::length(part);
  // The search resumes where the part was cut out, so adjacent repeats are found as well.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
    text.erase(at, length);
  }
}

}  // namespace

void PrvRaiseNotANumber(uint32_t line, const char* function, const char* text) {
  if (text) YRaiseInfo(SUP_EXC, SVC_NOT_A_NUMBER, 0, line, kSource, function, text);
  YRaise(SUP_EXC, SVC_NOT_A_NUMBER, 0, line, kSource, function);
}

template <>
bool StringToNumber<bool>(const YString& text, bool hexadecimal) {
  if (Utf8incmp(text.c_str(), "true", 4) == 0) return true;
  if (Utf8incmp(text.c_str(), "false", 5) == 0) return false;
  // Other text must read as a number: "1" gives true and "0" false, while "2" or empty text fails
  // and raises.
  std::istringstream in(text);
  bool value = false;
  in >> value;
  if (in.fail()) PrvRaiseNotANumber(__LINE__, "TQ::YUtil::StringToNumber", text.c_str());
  return value;
}

YString DoubleToString(double value, uint32_t decimals) {
  std::ostringstream out;
  // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 gives "0.3". Surplus decimals
  // are then cut, not rounded, so 2.999 with two decimals gives "2.99".
  out << std::setprecision(15) << value;
  if (!out) PrvRaiseNotANumber(__LINE__, "TQ::YUtil::DoubleToString", nullptr);
  std::string text = out.str();
  size_t point = text.find('.');
  if (point != std::string::npos && text.size() - point - 1 > decimals) {
    text.resize(point + 1 + decimals);
  }
  return YString(std::move(text));
}

YString GetClassNameFromTypeInfo(const std::type_info& type) {
  // The run-time name is the compiler's mangled form; the prefix wants the
  // name as written in the source.
  int status = 0;
  // The demangler allocates with malloc, so the result is released with free. If it fails, the raw
  // name is used.
  std::unique_ptr<char, void (*)(void*)> readable(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && readable ? readable.get() : type.name();
  // "TQ::YLogBase" ends up as "YLogBase:", ready for use as a log prefix.
  RemoveAll(name, "class ");
  RemoveAll(name, "TQ::");
  size_t blank = name.find(' ');
  if (blank != std::string::npos) name.resize(blank);
  name += ':';
  return YString(std::move(name));
}

YString ConvertToOsPathSep(const YString& path) {
  std::string copy(path);
  for (char& c : copy) {
    if (c == '/') c = '\\';
  }
  return YString(std::move(copy));
}

// Only the separator's first character counts; a null separator matches nothing.
bool IsPathSep(char c, const char* separator) { return separator && c == separator[0]; }

}  // namespace YUtil
}  // namespace TQ
