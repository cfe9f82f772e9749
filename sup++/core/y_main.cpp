/*
 * Looks options up by scanning the stored argument vector; both public lookups go through Find, so
 * they agree on which argument matches.
 */
#include "sup++/core/y_main.h"

#include "sup/text/utf8_string.h"

namespace TQ {

YMain::YMain(int32_t argc, char** argv) : YBase("YMain", true), m_argc(argc), m_argv(argv) {}

YMain::~YMain() {}

int32_t YMain::Find(const YString& option) const {
  for (int32_t i = 0; i < m_argc && m_argv && m_argv[i]; ++i)
    if (Utf8icmp(m_argv[i], option.c_str()) == 0) return i;
  return -1;
}

YString YMain::GetCommandlineOptionString(const YString& option) const {
  const int32_t i = Find(option);
  // With two arguments and the option at index 1, no value follows.
  if (i < 0 || i + 1 >= m_argc || !m_argv[i + 1]) return YString();
  return YString(m_argv[i + 1]);
}

bool YMain::CheckCommandlineOption(const YString& option) const { return Find(option) >= 0; }

}  // namespace TQ
