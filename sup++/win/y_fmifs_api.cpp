/*
 * Binds the format function of fmifs.dll at construction and forwards calls through the base's
 * null check, so a missing export surfaces when FormatEx is called, not when the object is built.
 */
#include "sup++/win/y_fmifs_api.h"

namespace TQ {

namespace {
const char kSource[] = "sup++\\win\\yfmifsapi";
}  // namespace

YFmIfsApi::YFmIfsApi() : YLibrary("fmifs.dll"), m_formatEx(nullptr) {
  Resolve(m_formatEx, "FormatEx");
}

int32_t YFmIfsApi::FormatEx(char16_t* drive, uint32_t mediaType, char16_t* fileSystem,
                            char16_t* label, int32_t quick, uint32_t clusterSize,
                            FormatCallback callback) {
  return Call(m_formatEx, kSource, "TQ::YFmIfsApi::FormatEx", drive, mediaType, fileSystem, label,
              quick, clusterSize, callback);
}

}  // namespace TQ
