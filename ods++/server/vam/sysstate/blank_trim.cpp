/*
 * Trims its own copy of a text, first the front and then the back, with one loop for each end.
 */
#include "ods++/server/vam/sysstate/blank_trim.h"

#include <utility>

TQ::YString TrimBlanks(std::string text) {
  size_t length;
  do {
    length = text.size();
    // For a text of spaces alone the search gives npos, and erasing that many characters empties
    // the string.
    text.erase(0, text.find_first_not_of(' '));
    text.erase(0, text.find_first_not_of('\t'));
  } while (text.size() != length);
  do {
    length = text.size();
    while (!text.empty() && text.back() == ' ') text.pop_back();
    while (!text.empty() && text.back() == '\t') text.pop_back();
  } while (text.size() != length);
  return TQ::YString(std::move(text));
}
