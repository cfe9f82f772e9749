// Handles of the stand-in layer: every object a handle names carries its
// kind, so that one close and one device control serve files, devices and
// the kinds that come later. Live handles are counted, so a test can see
// that nothing was left open.
//
// Devices: a test (or a later stand-in) registers a device name; opening
// "\\.\name" then gives a handle whose controls go to its handler.
//
// Every function is safe from any thread; one handle is used by one thread
// at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/types.h"

namespace platform {

enum class HandleKind : uint32_t {
  File = 1,
  Device = 2,
  EventSource = 3,
  NameSearch = 4,
  LinkNameSearch = 5
};

class HandleObject {
 public:
  explicit HandleObject(HandleKind kind) : kind_(kind) {}
  virtual ~HandleObject() = default;
  HandleKind kind() const { return kind_; }
  // One device control, as DeviceIoControl: true with *returned the
  // output's length, or false with the thread's last error set (or left,
  // as a driver may). Kinds without controls answer ERROR_INVALID_FUNCTION.
  virtual bool Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                       uint32_t* returned);

 private:
  HandleKind kind_;
};

// Makes a live handle of object (owned from now on).
HANDLE AddHandle(HandleObject* object);
// The object of a live handle of that kind, or null (not a handle, closed,
// or another kind). The pointer is valid until the handle is closed.
HandleObject* FindHandle(HANDLE handle, HandleKind kind);
// Closes a handle of any kind. False with ERROR_INVALID_HANDLE when it is
// not a live handle.
bool CloseHandle(HANDLE handle);
// Sends a control to the handle's object. True on success; false with the
// thread's last error as the object left it (ERROR_INVALID_HANDLE for a
// handle that is not live, ERROR_INVALID_FUNCTION for a control the object
// does not serve). *returned (when given) is the output's length, 0 on
// failure.
bool DeviceIoControl(HANDLE handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                     uint32_t outSize, uint32_t* returned);
// Handles open now, of every kind.
size_t OpenHandleCount();

// A device's controls, as HandleObject::Control.
typedef std::function<bool(uint32_t code, const void* in, uint32_t inSize, void* out,
                           uint32_t outSize, uint32_t* returned)>
    DeviceHandler;
// The raw bytes of a device (a disk, a partition, a volume): size bytes at
// offset into data, *done the count read (0 at the end and past it).
// ERROR_SUCCESS or the Windows error.
typedef std::function<uint32_t(uint64_t offset, void* data, uint32_t size, uint32_t* done)>
    DeviceReader;
// The same for writes: size bytes of data at offset, *done the count
// written.
typedef std::function<uint32_t(uint64_t offset, const void* data, uint32_t size, uint32_t* done)>
    DeviceWriter;
// Registers (or replaces) the device "\\.\name"; names compare without
// case. Handles already open keep the handler they were opened with. A
// device without a reader refuses reads (ERROR_INVALID_FUNCTION); one
// without a writer, or opened without write access, refuses writes
// (ERROR_ACCESS_DENIED).
void RegisterDevice(const std::string& name, DeviceHandler handler, DeviceReader reader = nullptr,
                    DeviceWriter writer = nullptr);
void UnregisterDevice(const std::string& name);
// Opens a registered device by its "\\.\name" path, with its writer when
// write. ERROR_FILE_NOT_FOUND when no device has that name.
uint32_t OpenDevice(const std::string& path, HANDLE* handle, bool write = false);
// True when path has the device form "\\.\name".
bool IsDevicePath(const std::string& path);
// A live device handle over controls, reader and writer (any may be null).
HANDLE AddDeviceHandle(DeviceHandler controls, DeviceReader reader, DeviceWriter writer = nullptr);
// Reads at a device handle's position and moves it on, as ReadFile;
// ERROR_INVALID_HANDLE when the handle is not a live device.
uint32_t ReadDevice(HANDLE handle, void* data, uint32_t size, uint32_t* done);
// Writes at a device handle's position and moves it on, as WriteFile;
// ERROR_INVALID_HANDLE when the handle is not a live device.
uint32_t WriteDevice(HANDLE handle, const void* data, uint32_t size, uint32_t* done);
// Moves a device handle's position to offset from the start.
uint32_t SeekDevice(HANDLE handle, uint64_t offset, uint64_t* position);

}  // namespace platform
