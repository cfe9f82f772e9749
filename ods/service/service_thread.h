// The service thread of an object: runs the class driver's whole-object
// read or write while command threads exchange buffers with it.
#pragma once

#include <cstdint>

#include "ods/service/class_driver.h"

uint32_t PrvStartServiceThread(_tagODSOBJECT* object);
// Wakes the thread for the open object's read or write; 3161 while busy.
uint32_t PrvStartServiceWork(_tagODSOBJECT* object);
// Asks the thread to end and waits until it has.
void PrvEndServiceThread(_tagODSOBJECT* object);
