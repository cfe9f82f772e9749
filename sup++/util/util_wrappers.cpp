/*
 * Gives the function layer's buffer-and-status calls plain return values. The two instance
 * searches throw on failure, while the memory size falls back to 0 and the date and scrambling
 * functions ignore any status. Text functions return a new string and leave their argument alone.
 */
#include "sup++/util/util_wrappers.h"

#include "sup++/core/y_error.h"
#include "sup++/util/number_string.h"
#include "sup/codec/scrambler.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/object_id.h"
#include "sup/core/status.h"
#include "sup/service/instance.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/thread.h"

namespace TQ {
namespace YUtil {

namespace {

const char kSource[] = "sup++\\YUtil";
constexpr uint32_t kAny = 0xFFFFFFFFu;
constexpr uint32_t kScrambleSize = 128;

}  // namespace

uint32_t GetMemorySize(void* block) {
  uint32_t size = 0;
  if (SvcGetMemorySize(block, &size) != SVC_OK) return 0;
  return size;
}

YString GetDateTimeString(uint64_t time) {
  // Starts empty, so the result is an empty text if the call writes nothing.
  char text[512] = "";
  SvcGetDateTimeString(time, sizeof text, text);
  return YString(text);
}

YString Encrypt2(const YString& text) {
  char out[kScrambleSize];
  SvcEncrypt2(out, text.c_str(), sizeof out);
  return YString(out);
}

YString Decrypt2(const YString& text) {
  char out[kScrambleSize];
  SvcDecrypt2(out, text.c_str(), sizeof out);
  return YString(out);
}

YString ExpandMacros(const YString& text) {
  YString copy(text);
  copy.ExpandMacros(0);
  return copy;
}

YString Upperify(const YString& text) {
  std::string copy = text;
  // For an empty string this points at the terminator, so the in-place conversion simply finds
  // nothing to change.
  Utf8upr(&copy[0]);
  return YString(std::move(copy));
}

YString Lowerify(const YString& text) {
  std::string copy = text;
  Utf8lwr(&copy[0]);
  return YString(std::move(copy));
}

uint64_t FindInstanceByDriver(const YString& name) {
  uint64_t handle = 0;
  // Only the module name is given as a criterion; the others are passed as null, kAny or 0.
  const uint32_t status = SvcFindInstanceEx(nullptr, name.c_str(), nullptr, nullptr, nullptr, kAny,
                                            kAny, kAny, nullptr, 0, &handle);
  if (status != SVC_OK)
    YRaise(SUP_EXC, status, 0, __LINE__, kSource, "TQ::YUtil::FindInstanceByDriver");
  return handle;
}

uint64_t FindInstance(const _tagGuid& guid) {
  uint64_t handle = 0;
  // The handle is both input and output: it starts at 0, each call moves it to the next instance,
  // and a status other than SVC_OK ends the search.
  while (SvcGetNextResource(HANDLE_TYPE_INSTANCE, &handle) == SVC_OK) {
    _tagSYSINS* record = nullptr;
    // An instance can go away between being listed and being opened; it is skipped, and the handle
    // still marks where to go on.
    if (SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &record) != SVC_OK) continue;
    // The result is kept in a flag so that the record is put back exactly once, whether or not it
    // matches.
    const bool match = SvcCompareGuid(&record->guid, &guid) == 0;
    SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &record);
    if (match) return handle;
  }
  YRaise(SUP_EXC, SVC_NOT_FOUND, 0, __LINE__, kSource, "TQ::YUtil::FindInstance");
}

YString GetResourceDescription(uint64_t handle) {
  // The upper 32 bits of a handle hold its type, so no lookup is needed and a handle that is no
  // longer valid can still be described.
  const char* type = SvcGetResourceTypeName(static_cast<uint32_t>(handle >> 32));
  return YString(type) + " " + NumberToString<uint64_t>(handle, true);
}

bool GlobalCheckCommandlineOption(const YString& option) {
  const char* line = SvcGetGlobalDataEx()->commandLine;
  if (!line[0]) return false;
  return Utf8istr(line, option.c_str()) != nullptr;
}

}  // namespace YUtil
}  // namespace TQ
