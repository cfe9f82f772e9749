// Macro contexts and custom keys, and the expansion of $name$ macros in
// texts. A context is a MACRO handle (0x10013) holding 256 key entries; the
// global context lives for the whole process and is searched after a private
// one. Names compare without ASCII case; texts are UTF-8.
//
// Key entries are guarded by one process-wide reader/writer lock, so an
// expansion never reads an entry that a setter is replacing. No call here
// holds it when it returns.
#pragma once

#include "sup/core/sup_types.h"

enum : uint32_t {
  SVC_MACRO_KEYS = 256,
  SVC_NO_FREE_KEY = 30,
};

// One custom key. name null: a free entry. Name and value are tracked copies
// ("Sup: Key Name", "Sup: Key Value").
struct _tagSYSKEY {
  char* name;
  char* value;
  uint64_t owner;  // the setter's handle; keys of one owner go together
};

// The context's data block: with 64-bit pointers 6144 bytes.
struct _tagSYSMACRO {
  _tagSYSKEY key[SVC_MACRO_KEYS];
};

// Allocates a context with no keys, ready for use; *handle is 0 on failure.
// Handle-table codes (3, 6, 14) are returned unchanged; 36 for null handle.
SVCAPI uint32_t SvcAllocateMacroContext(const char* description, uint64_t* handle);
// Frees every key of the context, releases its handle and clears *handle.
// 0 at once for a null pointer or a zero handle; waits until no pin is
// held (SvcSetResourceNotReady) and returns its code on failure, the handle
// then left as it was.
SVCAPI uint32_t SvcReleaseMacroContext(uint64_t* handle);

// Sets the key name of the context to a copy of value; a null value removes
// the key. Status: 0; 64 removing a key that does not exist; 30 when all 256
// entries are in use; 14 when a copy cannot be made (an existing key is then
// removed); 36 for a null name; pin codes (4, 5, 8) of the context.
SVCAPI uint32_t SvcSetCustomKeyEx(uint64_t context, uint64_t owner, const char* name,
                                  const char* value);
// The same on the global context; 3 before the global context exists.
SVCAPI uint32_t SvcSetCustomKey(uint64_t owner, const char* name, const char* value);
// Removes every key of owner; owner 0xFFFFFFFFFFFFFFFF (-1) or 0 removes
// every key. 0, or the context's pin code.
SVCAPI uint32_t SvcRemoveAllCustomKeysEx(uint64_t context, uint64_t owner);
// The same on the global context; 3 before the global context exists.
SVCAPI uint32_t SvcRemoveAllCustomKeys(uint64_t owner);

// Expands the macros of the NUL-terminated buffer in place, never writing
// more than size bytes (with the NUL). A name is sought in the context
// (when not 0), the global context, the built-in names, then the
// environment; a value is expanded itself before it is inserted, to a
// bounded depth. "$$" gives "$"; a "$" before a digit is text. Status (the
// last failure, 0 when all were expanded): 64 a name nothing defines, 96 a
// name of 63 bytes or more, a custom value of 1024 bytes or more, an
// expansion that would not fit, or nesting too deep (a definition that
// refers to itself, or more than 4096 look-ups); each failed macro stays as
// written. 36 for a null buffer or size 0; pin codes of the context.
SVCAPI uint32_t SvcExpandStringEx(uint64_t context, uint32_t size, char* buffer);
SVCAPI uint32_t SvcExpandString(uint32_t size, char* buffer);

// Copies the value of the key name of a pinned context / of the global
// context into out. 0; 64 when there is no such key (or no global context);
// 96 when the value and its NUL do not fit size.
SVCAPI uint32_t PrvGetCustomKey(const _tagSYSMACRO* keys, const char* name, uint32_t size,
                                char* out);
SVCAPI uint32_t PrvGetGlobalCustomKey(const char* name, uint32_t size, char* out);

// Basic Services sub-step: the global context "Sup: Global macro context",
// pinned for the life of the process, then path-map entries 0-31 stored
// again so that their macros are published. The undo unpins and releases
// it, then every other context still allocated.
SVCAPI uint32_t PrvInitMacros();
SVCAPI uint32_t PrvDeinitMacros();
