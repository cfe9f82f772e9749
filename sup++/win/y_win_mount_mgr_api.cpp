/*
 * Talks to the Windows mount point manager to list, create and delete the links that tie drive
 * letters and volume GUID paths to devices. Names for a query or a creation are first turned into
 * kernel form, then packed as UTF-16 behind a fixed header. Overloads without a handle open the
 * manager, lend the handle to the overload that takes one, and close it on return or throw.
 * DeleteAllVolumeMountPaths and SetVolumeGuid do their listing, deleting and creating over one
 * such handle, while AssignDriveLetter opens one for the listing and another for the creation.
 */
#include "sup++/win/y_win_mount_mgr_api.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/little_endian.h"
#include "platform/mount_point_manager.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_guid_util.h"
#include "sup++/win/win_ioctl.h"
#include "sup++/win/y_win_global.h"
#include "sup++/win/y_win_handle.h"
#include "sup/core/status.h"
#include "sup/winext/win_ext_file.h"

namespace TQ {
namespace {

const char kFile[] = "sup++\\win\\YWinMountMgrApi";
const char kPrefix[] = "YWinMountMgrApi:";
// Size of the first answer buffer; a query whose answer is larger is repeated with a bigger one.
constexpr uint32_t kOutputSize = 10000;
constexpr uint32_t kInputSize = 1000;
// One mount point record: link, unique id and device at 0, 8 and 16, each a 32-bit offset, a
// 16-bit length in bytes and 2 unused bytes.
constexpr uint32_t kPointSize = 24;
constexpr uint32_t kMaxCriterionUnits = (kInputSize - kPointSize) / 2;  // 488
constexpr uint32_t kOpenDevice = 15;  // read and write, shared, existing only
constexpr uint32_t kNoFreeLetter = 178;

[[noreturn]] void Raise(uint32_t code, uint32_t line, const char* function) {
  YRaise(CRITICAL, code, YERROR_KIND_STATUS, line, kFile, function);
}

bool ContainsNoCase(const std::string& text, const char* part) {
  const size_t n = std::strlen(part);
  // Adding n to i, instead of subtracting it from the size, keeps the unsigned arithmetic from
  // wrapping when the text is shorter than the part.
  for (size_t i = 0; i + n <= text.size(); ++i)
    if (strncasecmp(text.c_str() + i, part, n) == 0) return true;
  return false;
}

std::u16string Wide(const YString& text) {
  // The conversion can yield a null pointer, from which no std::u16string may be built.
  const char16_t* wide = text;
  return wide ? std::u16string(wide) : std::u16string();
}

YString NarrowBytes(const uint8_t* at, uint32_t bytes) {
  std::u16string wide(bytes / 2, u'\0');
  // An odd last byte is dropped. With fewer than 2 bytes nothing is copied, so the null data
  // pointer an empty vector may have is not used.
  if (bytes >= 2) std::memcpy(&wide[0], at, bytes / 2 * 2);
  return YString(wide.c_str());
}

// The unique id's text: short ids and those beginning with a backslash
// are UTF-16 already; "DMIO:ID:" ids carry a GUID; others (MBR) are read
// as a GUID of their first 16 bytes, zero beyond the id.
YString UniqueIdText(const uint8_t* id, uint32_t length) {
  // Ids under 6 bytes leave by the first test, so id[0] is read only when it exists.
  if (length < 6 || (length >= 1 && id[0] == 0x5C)) return NarrowBytes(id, length);
  uint8_t bytes[16] = {};
  GUID guid;
  if (length >= 8 && std::memcmp(id, "DMIO:ID:", 8) == 0) {
    // A complete id has 8 + 16 = 24 bytes; a shorter one leaves the end of the GUID zero.
    std::memcpy(bytes, id + 8, std::min<uint32_t>(16, length - 8));
    std::memcpy(&guid, bytes, 16);
    return YString("DMIO:ID:") + YWinUtil::GuidToString(guid);
  }
  std::memcpy(bytes, id, std::min<uint32_t>(16, length));
  std::memcpy(&guid, bytes, 16);
  return YWinUtil::GuidToString(guid);
}

// A zero-filled tracked buffer.
YHeapPtr<unsigned char> Zeroed(uint32_t size, const char* description) {
  YHeapPtr<unsigned char> buffer(size, description);
  std::memset(buffer.GetVoidPtr(), 0, size);
  return buffer;
}

unsigned char* Bytes(YHeapPtr<unsigned char>& buffer) {
  return static_cast<unsigned char*>(buffer.GetVoidPtr());
}

// Puts one criterion of a MOUNTMGR_MOUNT_POINT at offset 24 (the field at
// fieldAt: 0 link, 16 device).
void PutCriterion(YHeapPtr<unsigned char>& record, const std::u16string& name, uint32_t fieldAt) {
  // The caller checks the name against kMaxCriterionUnits beforehand, as the copy here has no
  // limit of its own. The offset counts from the start of the record and the length leaves out any
  // NUL: "\DosDevices\C:" has 14 units and is stored with length 28. The other two criteria stay
  // zero and so do not narrow the selection.
  unsigned char* at = Bytes(record);
  platform::Put32(at + fieldAt, kPointSize);
  platform::Put16(at + fieldAt + 4, static_cast<uint16_t>(2 * name.size()));
  std::memcpy(at + kPointSize, name.data(), 2 * name.size());
}

}  // namespace

HANDLE YWinMountMgrApi::OpenMountMgr() const {
  HANDLE handle = nullptr;
  const uint32_t status = SvcExtOpenFile("\\\\.\\MountPointManager", kOpenDevice, &handle);
  if (status != SVC_OK) Raise(status, __LINE__, "TQ::YWinMountMgrApi::OpenMountMgr");
  return handle;
}

YString YWinMountMgrApi::GetKernelDevicePath(const YString& path) const {
  const std::string& text = path;
  // Cutting the prefix turns "\\?\GLOBALROOT\Device\HarddiskVolume3" into
  // "\Device\HarddiskVolume3".
  const size_t root = text.find("\\\\?\\GLOBALROOT");
  if (root != std::string::npos)
    return YString(std::string(text).erase(root, std::strlen("\\\\?\\GLOBALROOT")).c_str());
  // A volume GUID name is first looked up as a device name. The result passes through this method
  // again, so it loses a GLOBALROOT prefix or is rejected if its form is unknown.
  if (ContainsNoCase(text, "Volume{"))
    return GetKernelDevicePath(SvcGetGlobal()->GetVdsApi().GetVolumeDeviceName(path));
  if (ContainsNoCase(text, "device\\harddiskvolume")) return path;
  ClassTrace(CRITICAL, kPrefix, "Invalid device path selected " + text);
  Raise(SVC_BAD_ARGUMENT, __LINE__, "TQ::YWinMountMgrApi::GetKernelDevicePath");
}

YString YWinMountMgrApi::GetKernelMountPath(const YString& path) const {
  std::string text = path;
  const size_t guid = text.find("\\\\?\\Volume");
  if (guid != std::string::npos) {
    // The position is searched again below because RemovePathSep's result replaces the text. The
    // 10 is the length of "\\?\Volume", so only the start changes and the GUID stays.
    text = YUtil::RemovePathSep(path, "\\");
    return YString(text.replace(text.find("\\\\?\\Volume"), 10, "\\??\\Volume").c_str());
  }
  if (text.find("\\??\\Volume") != std::string::npos) return YUtil::RemovePathSep(path, "\\");
  // Only the drive letter is kept, in the case given: "E:\" and "E:\data" both become
  // "\DosDevices\E:".
  if (text.size() >= 2 && text[1] == ':')
    return YString(std::string("\\DosDevices\\") + text[0] + ":");
  ClassTrace(CRITICAL, kPrefix, "Invalid volume path selected " + text);
  Raise(SVC_BAD_ARGUMENT, __LINE__, "TQ::YWinMountMgrApi::GetKernelMountPath");
}

// Appends to out without clearing it. An empty name leaves the input all zero, which selects every
// point; otherwise the link or the device field narrows the query. forDeletion changes only the
// trace.
void YWinMountMgrApi::QueryMountPathsInternal(HANDLE handle, const YString& name,
                                              bool bySymbolicLink, std::vector<_tagMOUNT_INFO>& out,
                                              bool forDeletion) const {
  const char* function = "TQ::YWinMountMgrApi::QueryMountPathsInternal";
  YHeapPtr<unsigned char> output = Zeroed(kOutputSize, "Sup++: Vds mount point mounts buffer");
  YHeapPtr<unsigned char> input = Zeroed(kInputSize, "Sup++: Vds mount point query input buffer");
  if (name.empty()) {
    ClassTrace(WMM, kPrefix, "Detecting volume mount paths for all volume devices ");
  } else if (bySymbolicLink) {
    const std::u16string link = Wide(GetKernelMountPath(name));
    // The limit fills the input exactly: 24 + 2 * 488 = 1000 bytes.
    if (link.size() > kMaxCriterionUnits) Raise(SVC_BAD_ARGUMENT, __LINE__, function);
    PutCriterion(input, link, 0);
    ClassTrace(WMM, kPrefix,
               "Detecting volume mount paths for symbolic link " +
                   std::string(YString(link.c_str())) + ": " + std::to_string(2 * link.size()));
  } else {
    YString device;
    try {
      device = GetKernelDevicePath(name);
    } catch (const YError&) {
      // Not a device form: the name may be one of the volume's links.
      std::vector<_tagMOUNT_INFO> points;
      // This opens a manager handle of its own and takes the symbolic link branch, which has no
      // fallback, so the nesting ends there. A name that is no link form either throws from that
      // call.
      SvcGetGlobal()->GetWinMountMgrApi().QueryMountPaths_SymbolicLink(name, points);
      // A link that leads nowhere must not become a query of every point.
      if (points.empty() || points[0].deviceName.empty())
        Raise(SVC_BAD_ARGUMENT, __LINE__, function);
      device = points[0].deviceName;
    }
    const std::u16string wide = Wide(device);
    if (wide.empty() || wide.size() > kMaxCriterionUnits)
      Raise(SVC_BAD_ARGUMENT, __LINE__, function);
    PutCriterion(input, wide, 16);
    if (forDeletion) ClassTrace(WMM, kPrefix, "Deleting all mount points for volume " + device);
    ClassTrace(WMM, kPrefix,
               "Detecting volume mount paths for volume device " + device + ": " +
                   std::to_string(2 * wide.size()).c_str());
  }

  // The answer begins with its size, the field the retry below reads to learn how much room is
  // needed.
  platform::Put32(Bytes(output), kOutputSize);
  // The outer try traces a failure of either request, the first or the repeated one, before
  // passing it on.
  try {
    try {
      YWinUtil::Ioctl(handle, platform::IOCTL_MOUNTMGR_QUERY_POINTS, Bytes(input), kInputSize,
                      Bytes(output), output.Size());
    } catch (const YError& error) {
      if (error.GetOriginalCcode() != ERROR_MORE_DATA) throw;
      // The minimum of 8 keeps the size and count fields inside the buffer. There is one retry: if
      // the list has grown again by then, the second ERROR_MORE_DATA is thrown.
      const uint32_t needed = std::max<uint32_t>(platform::Get32(Bytes(output)), 8);
      output.Resize(needed, false);
      std::memset(Bytes(output), 0, needed);
      platform::Put32(Bytes(output), needed);
      YWinUtil::Ioctl(handle, platform::IOCTL_MOUNTMGR_QUERY_POINTS, Bytes(input), kInputSize,
                      Bytes(output), output.Size());
    }
  } catch (const YError& error) {
    ClassTrace(CRITICAL, kPrefix, "Failed to query for points ", error);
    throw;
  }

  const unsigned char* answer = Bytes(output);
  const uint32_t answerSize = output.Size();
  // The answer holds its size at 0, the number of points at 4 and the records from 8 on; names lie
  // elsewhere in the buffer at offsets counted from its start.
  const uint32_t count = platform::Get32(answer + 4);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = 8 + static_cast<size_t>(kPointSize) * i;
    // The count comes from the answer, so each record is checked against the buffer: record 2
    // starts at 8 + 24 * 2 = 56 and needs 80 bytes.
    if (at + kPointSize > answerSize) break;
    // A name outside the answer is read as empty rather than past it.
    auto field = [&](size_t offsetAt, std::vector<uint8_t>* bytes) {
      const uint32_t offset = platform::Get32(answer + at + offsetAt);
      const uint16_t length = platform::Get16(answer + at + offsetAt + 4);
      bytes->clear();
      // Comparing the length with the room left avoids a sum that could wrap at 32 bits, and the
      // first test keeps that subtraction from going below zero.
      if (offset <= answerSize && length <= answerSize - offset)
        bytes->assign(answer + offset, answer + offset + length);
    };
    std::vector<uint8_t> link, id, device;
    field(0, &link);
    field(8, &id);
    field(16, &device);
    _tagMOUNT_INFO info;
    info.deviceName = NarrowBytes(device.data(), static_cast<uint32_t>(device.size()));
    info.symbolicName = NarrowBytes(link.data(), static_cast<uint32_t>(link.size()));
    info.identifier = UniqueIdText(id.data(), static_cast<uint32_t>(id.size()));
    ClassTrace(WMM, kPrefix,
               "Found device name: " + info.deviceName + " symbolic name: " + info.symbolicName +
                   " identifier: " + info.identifier);
    out.push_back(info);
  }
}

void YWinMountMgrApi::QueryMountPaths_All(std::vector<_tagMOUNT_INFO>& out) const {
  YWinUtil::YWinHandle handle(OpenMountMgr());
  QueryMountPathsInternal(handle, YString(), false, out);
}

void YWinMountMgrApi::QueryMountPaths_DeviceName(const YString& volume,
                                                 std::vector<_tagMOUNT_INFO>& out) const {
  YWinUtil::YWinHandle handle(OpenMountMgr());
  QueryMountPathsInternal(handle, volume, false, out);
}

void YWinMountMgrApi::QueryMountPaths_SymbolicLink(const YString& link,
                                                   std::vector<_tagMOUNT_INFO>& out) const {
  YWinUtil::YWinHandle handle(OpenMountMgr());
  QueryMountPathsInternal(handle, link, true, out);
}

void YWinMountMgrApi::AddVolumeMountPath(HANDLE handle, const YString& volume,
                                         const YString& mountPath) const {
  const YString device = GetKernelDevicePath(volume);
  const YString link = GetKernelMountPath(mountPath);
  ClassTrace(WMM, kPrefix, "Creating point " + link + " to volume " + device);
  const std::u16string wideLink = Wide(link), wideDevice = Wide(device);
  const uint32_t l = static_cast<uint32_t>(2 * wideLink.size());
  const uint32_t d = static_cast<uint32_t>(2 * wideDevice.size());
  // The 12 is the 8-byte header plus two NUL units. Staying within 65535 in total means that no
  // 16-bit offset or length below is cut short.
  if (l + d + 12 > 0xFFFF)
    Raise(SVC_BAD_ARGUMENT, __LINE__, "TQ::YWinMountMgrApi::AddVolumeMountPath");
  YHeapPtr<unsigned char> buffer = Zeroed(8 + (l + 2) + (d + 2), "Sup++: Mount creation input");
  unsigned char* record = Bytes(buffer);
  // Four 16-bit fields give offset and length of the link, then of the device, with lengths
  // excluding the NULs. For "\DosDevices\E:" (28 bytes) and "\Device\HarddiskVolume3" (46 bytes)
  // the link lies at 8, the device at 38, and the buffer has 86 bytes.
  platform::Put16(record, 8);
  platform::Put16(record + 2, static_cast<uint16_t>(l));
  platform::Put16(record + 4, static_cast<uint16_t>(l + 10));
  platform::Put16(record + 6, static_cast<uint16_t>(d));
  std::memcpy(record + 8, wideLink.data(), l);
  std::memcpy(record + l + 10, wideDevice.data(), d);
  YWinUtil::IoctlIn(handle, platform::IOCTL_MOUNTMGR_CREATE_POINT, record, buffer.Size());
}

void YWinMountMgrApi::AddVolumeMountPath(const YString& volume, const YString& mountPath) const {
  YWinUtil::YWinHandle handle(OpenMountMgr());
  AddVolumeMountPath(handle, volume, mountPath);
}

void YWinMountMgrApi::DeleteVolumeMountPath(HANDLE handle, const YString& volume,
                                            const YString& link) const {
  // The device appears only in trace texts and does not narrow the deletion, yet a volume that
  // cannot be resolved throws here before anything is deleted.
  const YString device = GetKernelDevicePath(volume);
  // The link is sent as given, so it must already have the kernel form that a query returns.
  const std::u16string wide = Wide(link);
  // The link is the only criterion set, so an empty one would select every point.
  if (wide.empty() || wide.size() > kMaxCriterionUnits)
    Raise(SVC_BAD_ARGUMENT, __LINE__, "TQ::YWinMountMgrApi::DeleteVolumeMountPath");
  YHeapPtr<unsigned char> output = Zeroed(kOutputSize, "Sup++: Vds mount point mounts buffer");
  YHeapPtr<unsigned char> input = Zeroed(kInputSize, "Sup++: Vds mount point delete input buffer");
  PutCriterion(input, wide, 0);
  ClassTrace(WMM, kPrefix,
             "Deleting mount path " + link + ": " + std::to_string(2 * wide.size()).c_str() + " " +
                 " on volume " + device);
  try {
    YWinUtil::Ioctl(handle, platform::IOCTL_MOUNTMGR_DELETE_POINTS, Bytes(input), kInputSize,
                    Bytes(output), kOutputSize);
  } catch (const YError& error) {
    ClassTrace(CRITICAL, kPrefix,
               "Failed to delete point " + link + " on volume device " + device + " ", error);
    throw;
  }
}

void YWinMountMgrApi::DeleteVolumeMountPath(const YString& volume, const YString& link) const {
  YWinUtil::YWinHandle handle(OpenMountMgr());
  DeleteVolumeMountPath(handle, volume, link);
}

void YWinMountMgrApi::DeleteAllVolumeMountPaths(HANDLE handle, const YString& volume) const {
  // An empty volume would select, and so delete, every point.
  if (volume.empty())
    Raise(SVC_BAD_ARGUMENT, __LINE__, "TQ::YWinMountMgrApi::DeleteAllVolumeMountPaths");
  std::vector<_tagMOUNT_INFO> points;
  // The list is complete before the first deletion, so removing points does not disturb the loop.
  QueryMountPathsInternal(handle, volume, false, points, true);
  // A failure does not stop the loop. If the first of three points fails, the other two are still
  // tried, and the last error caught is thrown at the end.
  bool failed = false;
  YError last;
  for (const _tagMOUNT_INFO& point : points) {
    try {
      DeleteVolumeMountPath(handle, point.deviceName, point.symbolicName);
    } catch (const YError& error) {
      last = error;
      failed = true;
    }
  }
  if (failed) throw last;
}

void YWinMountMgrApi::DeleteAllVolumeMountPaths(const YString& volume) const {
  YWinUtil::YWinHandle handle(OpenMountMgr());
  DeleteAllVolumeMountPaths(handle, volume);
}

void YWinMountMgrApi::SetVolumeGuid(const YString& volume, const YString& guidPath) const {
  if (volume.empty()) Raise(SVC_BAD_ARGUMENT, __LINE__, "TQ::YWinMountMgrApi::SetVolumeGuid");
  YWinUtil::YWinHandle handle(OpenMountMgr());
  // All links of the volume go, drive letters included. A deletion that fails throws here, before
  // the new link is created.
  DeleteAllVolumeMountPaths(handle, volume);
  AddVolumeMountPath(handle, volume, guidPath);
}

YString YWinMountMgrApi::AssignDriveLetter(const YString& volume) const {
  std::vector<_tagMOUNT_INFO> points;
  QueryMountPaths_All(points);
  // Only drive letter links matter for the choice; volume GUID links are left out.
  std::vector<std::string> links;
  for (const _tagMOUNT_INFO& point : points)
    if (ContainsNoCase(point.symbolicName, "DosDevices")) links.push_back(point.symbolicName);
  char letter = 0;
  // Searches downwards, so the highest free letter wins and A and B are not considered: with Z and
  // Y taken the result is "X:\". In "\DosDevices\X:" the prefix takes 12 characters, which puts
  // the letter at index 12.
  for (char candidate = 'Z'; candidate >= 'C' && !letter; --candidate) {
    bool used = false;
    for (const std::string& link : links)
      used = used || (link.size() >= 13 && link[12] == candidate);
    if (!used) letter = candidate;
  }
  if (!letter) Raise(kNoFreeLetter, __LINE__, "TQ::YWinMountMgrApi::AssignDriveLetter");
  const YString drive(std::string(1, letter) + ":\\");
  // GetKernelMountPath turns the drive root into its "\DosDevices\" form on the way.
  AddVolumeMountPath(volume, drive);
  return drive;
}

void YWinMountMgrApi::ConvertStringIdentifierToBinary(const YString& id,
                                                      std::vector<unsigned char>& out) {
  // The reverse of UniqueIdText for "DMIO:ID:" ids. The prefix is accepted in either case but
  // written in upper case.
  if (id.size() < 8 || strncasecmp(id.c_str(), "DMIO:ID:", 8) != 0) {
    ClassTrace(CRITICAL, "CRITICAL",
               "Unsupported string passed to ConvertStringIdentifierToBinary" + id);
    YRaise(CRITICAL, SVC_NOT_SUPPORTED, YERROR_KIND_STATUS, __LINE__, kFile,
           "TQ::YWinMountMgrApi::ConvertStringIdentifierToBinary");
  }
  const YString rest(id.substr(8));
  ClassTrace(WMM, "WMM", "Extracting binary guid from string " + rest);
  // Parsed before anything is appended, so a malformed GUID leaves out unchanged.
  const GUID guid = YWinUtil::GuidFromString(rest);
  ClassTrace(WMM, "WMM",
             "Extracted binary guid from string " + id + " " + YWinUtil::GuidToString(guid));
  const char prefix[] = "DMIO:ID:";
  // Stops at 8 to leave out the array's NUL; with the GUID, 24 bytes are appended to what out
  // already holds.
  out.insert(out.end(), prefix, prefix + 8);
  uint8_t bytes[16];
  // The first three fields are stored low byte first, so a Data1 of 0x00112233 becomes 33 22 11
  // 00; Data4 is a byte array and keeps its order.
  platform::Put32(bytes, guid.Data1);
  platform::Put16(bytes + 4, guid.Data2);
  platform::Put16(bytes + 6, guid.Data3);
  std::memcpy(bytes + 8, guid.Data4, 8);
  out.insert(out.end(), bytes, bytes + 16);
}

}  // namespace TQ
