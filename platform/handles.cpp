/*
 * Keeps the live handle objects and the registered devices in one registry under one mutex. A
 * handle is the address of its object and is valid for as long as that address is in the live set.
 * The lock covers lookups and changes but is released before a device's control, read or write
 * function runs, so such a function may itself open or close handles. The object is therefore used
 * without the lock, which relies on each handle staying with one thread at a time.
 */
#include "platform/handles.h"

#include <strings.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_set>

#include "platform/host_error.h"

namespace platform {
namespace {

const char kDevicePrefix[] = "\\\\.\\";

// Orders device names without case, so names that differ only in case are one key and registering
// the second replaces the first.
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

struct RegisteredDevice {
  DeviceHandler controls;
  DeviceReader reader;
  DeviceWriter writer;
};

struct Registry {
  std::mutex mutex;
  std::unordered_set<HandleObject*> live;
  std::map<std::string, RegisteredDevice, NoCase> devices;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // outlives static destructors
  return *registry;
}

class Device : public HandleObject {
 public:
  Device(DeviceHandler handler, DeviceReader reader, DeviceWriter writer)
      : HandleObject(HandleKind::Device),
        handler_(std::move(handler)),
        reader_(std::move(reader)),
        writer_(std::move(writer)) {}
  bool Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
               uint32_t* returned) override {
    // Without a handler the base class answers, which sets the last error and returns false.
    if (handler_) return handler_(code, in, inSize, out, outSize, returned);
    return HandleObject::Control(code, in, inSize, out, outSize, returned);
  }
  uint32_t Read(void* data, uint32_t size, uint32_t* done) {
    *done = 0;
    if (!reader_) return ERROR_INVALID_FUNCTION;
    uint32_t error = reader_(position, data, size, done);
    // The position moves by what was really read, and not at all on an error: a read of 512 bytes
    // at 1024 that yields 100 leaves it at 1124.
    if (error == ERROR_SUCCESS) position += *done;
    return error;
  }
  uint32_t Write(const void* data, uint32_t size, uint32_t* done) {
    *done = 0;
    // A missing writer also stands for a handle opened without write access, since OpenDevice
    // passes none in that case.
    if (!writer_) return ERROR_ACCESS_DENIED;
    uint32_t error = writer_(position, data, size, done);
    if (error == ERROR_SUCCESS) position += *done;
    return error;
  }
  uint64_t position = 0;

 private:
  DeviceHandler handler_;
  DeviceReader reader_;
  DeviceWriter writer_;
};

// The live object of a handle, or null.
HandleObject* Live(HANDLE handle) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  HandleObject* object = static_cast<HandleObject*>(handle);
  // The address is only looked up, not followed, so a value that was never a handle can be asked
  // about.
  return r.live.count(object) ? object : nullptr;
}

}  // namespace

bool HandleObject::Control(uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t*) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return false;
}

HANDLE AddHandle(HandleObject* object) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.live.insert(object);
  return object;
}

HandleObject* FindHandle(HANDLE handle, HandleKind kind) {
  HandleObject* object = Live(handle);
  return object && object->kind() == kind ? object : nullptr;
}

bool CloseHandle(HANDLE handle) {
  HandleObject* object = static_cast<HandleObject*>(handle);
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Erasing under the lock decides who owns the deletion: of two closes of one handle, the
    // second finds nothing and fails.
    if (!r.live.erase(object)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
  }
  // Deleted after the lock is released, because the destructor may drop handlers whose own cleanup
  // calls back here, and the mutex cannot be taken twice by one thread.
  delete object;
  return true;
}

bool DeviceIoControl(HANDLE handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                     uint32_t outSize, uint32_t* returned) {
  // The object always gets a place for the length, even when the caller passed none, and a count
  // it left behind on failure does not reach the caller.
  uint32_t count = 0;
  HandleObject* object = Live(handle);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  const bool done = object && object->Control(code, in, inSize, out, outSize, &count);
  if (returned) *returned = done ? count : 0;
  return done;
}

size_t OpenHandleCount() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.live.size();
}

void RegisterDevice(const std::string& name, DeviceHandler handler, DeviceReader reader,
                    DeviceWriter writer) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.devices[name] = RegisteredDevice{std::move(handler), std::move(reader), std::move(writer)};
}

void UnregisterDevice(const std::string& name) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.devices.erase(name);
}

bool IsDevicePath(const std::string& path) {
  // The prefix is four characters without its NUL, and at least one more must follow, so the bare
  // prefix is not a device path.
  return path.size() > sizeof kDevicePrefix - 1 &&
         path.compare(0, sizeof kDevicePrefix - 1, kDevicePrefix) == 0;
}

uint32_t OpenDevice(const std::string& path, HANDLE* handle, bool write) {
  *handle = nullptr;
  if (!IsDevicePath(path)) return ERROR_INVALID_NAME;
  RegisteredDevice device;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto found = r.devices.find(path.substr(sizeof kDevicePrefix - 1));
    if (found == r.devices.end()) return ERROR_FILE_NOT_FOUND;
    // A copy, so that replacing or unregistering the device later does not touch the handle made
    // from it.
    device = found->second;
  }
  *handle = AddDeviceHandle(std::move(device.controls), std::move(device.reader),
                            write ? std::move(device.writer) : nullptr);
  return ERROR_SUCCESS;
}

HANDLE AddDeviceHandle(DeviceHandler controls, DeviceReader reader, DeviceWriter writer) {
  return AddHandle(new Device(std::move(controls), std::move(reader), std::move(writer)));
}

uint32_t ReadDevice(HANDLE handle, void* data, uint32_t size, uint32_t* done) {
  *done = 0;
  // The cast depends on the kind alone: an object of kind Device must be a Device.
  Device* device = static_cast<Device*>(FindHandle(handle, HandleKind::Device));
  return device ? device->Read(data, size, done) : ERROR_INVALID_HANDLE;
}

uint32_t WriteDevice(HANDLE handle, const void* data, uint32_t size, uint32_t* done) {
  *done = 0;
  Device* device = static_cast<Device*>(FindHandle(handle, HandleKind::Device));
  return device ? device->Write(data, size, done) : ERROR_INVALID_HANDLE;
}

uint32_t SeekDevice(HANDLE handle, uint64_t offset, uint64_t* position) {
  Device* device = static_cast<Device*>(FindHandle(handle, HandleKind::Device));
  if (!device) return ERROR_INVALID_HANDLE;
  // Offsets above the signed 64-bit maximum are refused, but the device's own size is not checked:
  // a position past the end is accepted here, and the reader reports the end.
  if (offset > uint64_t(INT64_MAX)) return ERROR_INVALID_PARAMETER;
  device->position = offset;
  if (position) *position = offset;
  return ERROR_SUCCESS;
}

}  // namespace platform
