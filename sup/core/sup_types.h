// Small records shared by every part of the function layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

// A 16-byte object id: word 0 the class, words 1-2 random, word 3 a counter.
struct _tagGuid {
  uint32_t word[4];
};
static_assert(sizeof(_tagGuid) == 16, "object id is 16 bytes");

// A 64-bit value of the function layer: low word first.
struct _tagQword {
  uint32_t low;
  uint32_t high;
};
static_assert(sizeof(_tagQword) == 8, "qword is 8 bytes");

// The function layer's typed value (event, thread and formatter arguments).
// Codes below 100 hold the value in the value area; codes from 100 hold a
// pointer. On this 64-bit build the pointer fills the first 8 value bytes.
struct _tagVariant {
  uint32_t type;
  uint32_t reserved;
  union {
    uint32_t u32;
    int32_t i32;
    uint8_t u8;
    uint16_t u16;
    struct {
      uint32_t low;
      uint32_t high;
    } u64;
    float f32;
    double f64;
    void* ptr;
    uint8_t bytes[16];
  } value;
};
static_assert(sizeof(_tagVariant) == 24, "variant record is 24 bytes");
static_assert(offsetof(_tagVariant, value) == 8, "variant value area at offset 8");
static_assert(offsetof(_tagVariant, type) == 0, "variant type code at offset 0");
static_assert(offsetof(_tagVariant, reserved) == 4, "variant reserved word at offset 4");
static_assert(offsetof(_tagVariant, value.u64.low) == 8, "64-bit value: low word at offset 8");
static_assert(offsetof(_tagVariant, value.u64.high) == 12, "64-bit value: high word at offset 12");
static_assert(offsetof(_tagVariant, value.ptr) == 8 && sizeof(void*) == 8,
              "pointer codes: an 8-byte pointer at offset 8");

// Variant type codes used across the runtime.
enum : uint32_t {
  VARIANT_U32 = 1,
  VARIANT_I32 = 2,
  VARIANT_U8 = 3,
  VARIANT_U16 = 4,
  VARIANT_ULONG = 5,
  VARIANT_U64 = 6,
  VARIANT_GUID = 12,
  VARIANT_QWORD = 14,
  VARIANT_BOOL = 16,
  VARIANT_FLOAT = 17,
  VARIANT_DOUBLE = 18,
  VARIANT_PTR_U32 = 100,
  VARIANT_PTR_I32 = 101,
  VARIANT_PTR_U8 = 102,
  VARIANT_PTR_U16 = 103,
  VARIANT_PTR_ULONG = 104,
  VARIANT_PTR_U64 = 105,
  VARIANT_PTR_GUID = 106,
  VARIANT_PTR_OBJECT = 107,
  VARIANT_SBCS = 108,
  VARIANT_MBCS = 109,
  VARIANT_UTF8 = 110,
  VARIANT_UTF16 = 111,
  VARIANT_UTF32 = 112,
  VARIANT_PTR_VARIANT = 114,
  VARIANT_PTR_DOUBLE = 117,
  VARIANT_PTR_FLOAT = 118,
  VARIANT_PTR_RESULT = 119,
};

// Exported C functions of the support library.
#define SVCAPI extern "C" __attribute__((visibility("default")))

// The reparse data of a link as FSCTL_GET_REPARSE_POINT returns it: the
// header, the name offsets and lengths (bytes into PathBuffer), the flags
// of a symbolic link and the start of its path buffer.
struct _tagREPARSE_DATA_BUFFER {
  uint32_t ReparseTag;
  uint16_t ReparseDataLength;
  uint16_t Reserved;
  uint16_t SubstituteNameOffset;
  uint16_t SubstituteNameLength;
  uint16_t PrintNameOffset;
  uint16_t PrintNameLength;
  uint32_t Flags;
  char16_t PathBuffer[1];
};
static_assert(sizeof(_tagREPARSE_DATA_BUFFER) == 24, "reparse data record is 24 bytes");
static_assert(offsetof(_tagREPARSE_DATA_BUFFER, Flags) == 16, "symbolic link flags at 16");
static_assert(offsetof(_tagREPARSE_DATA_BUFFER, PathBuffer) == 20, "link path buffer at 20");

// One selection point of a catalog job: flags (0x4000000 selection, 0
// de-selection) and the object id.
struct _tagDTBOBJ_SEL {
  uint32_t flags;
  _tagGuid id;
};
static_assert(sizeof(_tagDTBOBJ_SEL) == 20, "selection point is 20 bytes");
static_assert(offsetof(_tagDTBOBJ_SEL, id) == 4, "selection point id at 4");
