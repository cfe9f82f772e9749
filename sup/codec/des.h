// The DES block cipher (FIPS 46-3) in electronic-codebook use: one 8-byte
// block at a time, no chaining. Byte 0 of a block or key holds its most
// significant 8 bits. Key parity is not checked and weak keys are not
// refused; the eighth bit of each key byte is ignored. Every function is
// reentrant: key schedules live on the caller's stack.
#pragma once

#include "sup/core/sup_types.h"

// Build the key schedule afresh and en- or decrypt one block. The input is
// read completely before the output is written (they may be the same).
SVCAPI void SvcEncryptDes(const uint8_t* key, const uint8_t* input, uint8_t* output);
SVCAPI void SvcDecryptDes(const uint8_t* key, const uint8_t* input, uint8_t* output);

// Pads length bytes of source with 1 to 8 pad bytes up to the next multiple
// of 8 strictly above length, encrypts every block with key and hands the
// result over in *buffer (a tracked block "Sup: Encrypted DES buffer" the
// caller releases with SvcReleaseMemory) and its size in *paddedLength.
// 36 for a null pointer or a length whose padding passes 32 bits; 14 out of
// memory. On failure the out arguments are not set.
SVCAPI uint32_t SvcEncryptDesEx(const uint8_t* key, uint32_t length, const void* source,
                                uint8_t pad, uint32_t* paddedLength, void** buffer);

// The schedule behind both: 16 rounds of two words, each word holding four
// 6-bit subkey pieces (pieces 0, 2, 4, 6 of a round in the first word,
// 1, 3, 5, 7 in the second, highest byte first). decrypt != 0 stores the
// rounds in reverse order.
SVCAPI void PrvDesKeySchedule(const uint8_t* key, uint32_t decrypt, uint32_t* schedule);
// One block through the 16 rounds of schedule; input and output may be the
// same.
SVCAPI void PrvDesTransform(const uint32_t* schedule, const uint8_t* input, uint8_t* output);
