// Leading and trailing blanks off a registry text: spaces, then tabs,
// repeated until nothing changes, at each end.
#pragma once

#include <string>

#include "sup++/text/y_string.h"

TQ::YString TrimBlanks(std::string text);
