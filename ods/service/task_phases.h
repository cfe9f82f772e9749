// Job phases broadcast to the class drivers of every class id.
#pragma once

#include <cstdint>

#include "ods/service/class_driver.h"

// Classes 0-4095 without the bit get the opcode; 0, 3 and 38 set the bit,
// any other result stops the walk and is returned.
uint32_t PrvBeginBroadcast(_tagODSTSK* task, uint32_t opcode, uint32_t bit);
// Classes 4095-0 with the bit get the opcode (result ignored); the bit is
// cleared.
void PrvEndBroadcast(_tagODSTSK* task, uint32_t opcode, uint32_t bit);
