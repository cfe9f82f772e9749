// fmifs.dll: the file-system format function.
// A missing entry point makes its member throw TQ::YError (SUP_EXC, 105).
#pragma once

#include <cstdint>

#include "sup++/win/y_library.h"

namespace TQ {

// The progress callback of FormatEx: command, sub-action, information.
typedef uint8_t (*FormatCallback)(uint32_t command, uint32_t subAction, void* info);

class YFmIfsApi : public YLibrary {
 public:
  // Loads "fmifs.dll" and resolves its entry points; throws as YLibrary.
  YFmIfsApi();

  int32_t FormatEx(char16_t* drive, uint32_t mediaType, char16_t* fileSystem, char16_t* label,
                   int32_t quick, uint32_t clusterSize, FormatCallback callback);

 private:
  typedef int32_t (*FormatExFn)(char16_t*, uint32_t, char16_t*, char16_t*, int32_t, uint32_t,
                                FormatCallback);
  FormatExFn m_formatEx;
};

}  // namespace TQ
