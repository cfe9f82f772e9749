// Start-up steps whose work comes with later families: the service's own
// context and global view (6), the well-known objects (7), the registration
// of driver instances (8) and the connection manager handler (12). Each
// does nothing and succeeds, as does its undo.
#pragma once

#include <cstdint>

uint32_t PrvInitViews(uint64_t profile);
uint32_t PrvDeinitViews();
uint32_t PrvSetupObjects(void* unused);
uint32_t PrvRegInitialize();
uint32_t PrvRegDeinitialize();
uint32_t PrvInitConnectionManager(uint64_t profile);
uint32_t PrvDeinitConnectionManager();
