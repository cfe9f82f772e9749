// The driver entry, _ModuleLoad and _ModuleUnload of a class-based module.
// A module defines its driver pointer and writes, at namespace scope:
//
//   MyDriver* g_driver = nullptr;
//   KT_CLASS_MODULE_EXPORTS(g_driver)
#pragma once

#include <cstdint>
#include <new>

#include "sup++/core/y_error.h"
#include "sup++/service/y_driver.h"
#include "sup/core/status.h"
#include "sup/service/module_record.h"

namespace TQ {

// Makes the driver, hands it the entry and registers its descriptor. A
// failing construction gives its status (out of memory 14, any other
// exception 36), a failing registration the loader's; either way no
// driver is left in the slot.
template <typename Driver>
uint32_t LoadClassModule(Driver*& driver, SYSMOD_DRIVER_ENTRY entry) noexcept {
  try {
    driver = new Driver();
  } catch (const YErrorBase& error) {
    return error.GetCcode();
  } catch (const std::bad_alloc&) {
    return SVC_OUT_OF_MEMORY;
  } catch (...) {
    return SVC_BAD_ARGUMENT;
  }
  driver->SetIoHandler(entry);
  const uint32_t status = driver->ModuleLoad();
  if (status != SVC_OK) {
    driver->SetIoHandler(nullptr);
    delete driver;
    driver = nullptr;
  }
  return status;
}

// Deregisters the descriptor and deletes the driver; 0, also when there is
// none.
template <typename Driver>
uint32_t UnloadClassModule(Driver*& driver) noexcept {
  if (!driver) return SVC_OK;
  driver->SetIoHandler(nullptr);
  driver->ModuleUnload();
  delete driver;
  driver = nullptr;
  return SVC_OK;
}

}  // namespace TQ

// The entry hands every opcode to the driver (TQ::YDriverBase::DriverEntry);
// the exports make and register it, and deregister and delete it.
#define KT_CLASS_MODULE_EXPORTS(driver)                                                    \
  namespace {                                                                              \
  uint32_t ClassModuleEntry(_tagSYSINS* record, uint32_t opcode, _tagVariant* arguments) { \
    return TQ::YDriverBase::DriverEntry(driver, record, opcode, arguments);                \
  }                                                                                        \
  }                                                                                        \
  extern "C" __attribute__((visibility("default"))) uint32_t _ModuleLoad() {               \
    return TQ::LoadClassModule(driver, ClassModuleEntry);                                  \
  }                                                                                        \
  extern "C" __attribute__((visibility("default"))) uint32_t _ModuleUnload() {             \
    return TQ::UnloadClassModule(driver);                                                  \
  }
