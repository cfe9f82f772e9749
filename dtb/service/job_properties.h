// Properties of job objects (class 265 and the job classes below it): the
// job settings record, 0x10208, reads with a default when it is missing
// and its derived word computed on every read; 0x40010208 is a view of it
// that is never stored: read as a copy, written as a merge into 0x10208.
#pragma once

#include <cstdint>

enum : uint32_t {
  DTB_PROP_JOB_SETTINGS = 0x10208,
  DTB_PROP_JOB_SETTINGS_VIEW = 0x40010208,
  DTB_JOB_SETTINGS_SIZE = 31,
};

// The derived word of a settings word.
uint32_t PrvJobDerivedWord(uint32_t settings);
uint32_t PrvJobGetProperty(void* block);
// A merge of fewer than 31 bytes is refused with 36.
uint32_t PrvJobPutProperty(void* block);
