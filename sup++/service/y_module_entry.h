// The _ModuleLoad and _ModuleUnload of a class-based module, for the
// module's own extern "C" exports to call:
//
//   uint32_t Entry(_tagSYSINS* r, uint32_t op, _tagVariant* a) {
//     return TQ::YDriverBase::DriverEntry(g_driver, r, op, a);
//   }
//   extern "C" uint32_t _ModuleLoad() { return TQ::LoadClassModule(g_driver, Entry); }
//   extern "C" uint32_t _ModuleUnload() { return TQ::UnloadClassModule(g_driver); }
#pragma once

#include <cstdint>
#include <new>

#include "sup++/core/y_error.h"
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
