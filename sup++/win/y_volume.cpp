/*
 * Keeps the facts of one volume in a YVolumeCtx that YVolume objects hold through a shared
 * pointer. Copies share that context, so a plex or mount path added through one shows in the
 * others. The context comes from the volume manager when a path is given, or is made fresh from
 * given facts and filled by the Add methods. Readers such as GetLabel need only a context, while
 * others, such as GetGuidPath, also need m_initialized; both kinds raise when their condition is
 * not met.
 */
#include "sup++/win/y_volume.h"

#include <string>

#include "sup++/core/y_raise.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_vol_util.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/status.h"
#include "sup/core/system_info.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace {

const char kFile[] = "sup++\\win\\YVolume";

// Accepts "C:\" but not "C:" or a GUID path, so a mount path has to keep its separator to count as
// a drive letter.
bool IsDriveRoot(const YString& path) { return path.size() == 3 && path[1][0] == ':'; }

}  // namespace

YVolumeCtx::YVolumeCtx() : YBase("YVolumeCtx", true), m_info(), m_created(SvcGetTime()) {
  m_info.clusterSize = m_info.driveType = m_info.serial = m_info.volumeType = 0;
  m_info.bootVolume = m_info.systemVolume = m_info.compressed = m_info.onSnapshot =
      m_info.readOnly = false;
}

YVolume::YVolume() : YBase("YVolume", true), m_initialized(false) {}

YVolume::YVolume(const YString& path) : YBase("YVolume", true), m_initialized(false) {
  Initialize(path);
}

YVolume::YVolume(const YVolumeCtx::_tagVOL_INFO& info)
    : YBase("YVolume", true), m_initialized(false) {
  Initialize(info);
}

YVolume::YVolume(const YVolume& other) : YBase(other), m_initialized(false) { CopyData(other); }

YVolume& YVolume::operator=(const YVolume& other) {
  if (this != &other) CopyData(other);
  return *this;
}

void YVolume::InitializeVariables() {
  m_ctx.reset();
  m_initialized = false;
}

void YVolume::CopyData(const YVolume& other) {
  m_ctx = other.m_ctx;
  m_initialized = other.m_initialized;
}

void YVolume::Initialize(const YString& path) {
  InitializeVariables();
  m_ctx = SvcGetGlobal()->GetVolumeManager().GetVolumeContext(path);
  // Set last: if the lookup throws, the object stays without a context and uninitialized.
  m_initialized = true;
}

// The new context takes just the given facts. No plexes or mount paths come with them, so
// GetVolumeSize gives 0 until AddPlex is called.
void YVolume::Initialize(const YVolumeCtx::_tagVOL_INFO& info) {
  InitializeVariables();
  m_ctx = std::make_shared<YVolumeCtx>();
  m_ctx->m_info = info;
  m_initialized = true;
}

// Leaves m_initialized false although a context exists: GetLabel and AddPlex work, while
// GetGuidPath, GetDriveTypeW and AddKernelPath raise.
void YVolume::Initialize() {
  InitializeVariables();
  m_ctx = std::make_shared<YVolumeCtx>();
}

// Gives a const method a writable context, since constness stops at the shared pointer. The
// function argument is the caller's name, so the error names the method that was asked.
YVolumeCtx& YVolume::Context(const char* function) const {
  if (!m_ctx) YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kFile, function);
  return *m_ctx;
}

uint32_t YVolume::GetSerial() const { return Context("TQ::YVolume::GetSerial").m_info.serial; }
uint32_t YVolume::GetClusterSize() const {
  return Context("TQ::YVolume::GetClusterSize").m_info.clusterSize;
}
bool YVolume::IsCompressed() const {
  return Context("TQ::YVolume::IsCompressed").m_info.compressed;
}
bool YVolume::IsSystem() const { return Context("TQ::YVolume::IsSystem").m_info.systemVolume; }
bool YVolume::IsBoot() const { return Context("TQ::YVolume::IsBoot").m_info.bootVolume; }
bool YVolume::IsReadOnly() const { return Context("TQ::YVolume::IsReadOnly").m_info.readOnly; }
uint32_t YVolume::GetVolumeType() const {
  return Context("TQ::YVolume::GetVolumeType").m_info.volumeType;
}

YString YVolume::GetVolumeTypeString() const {
  // The utilities' table lacks only the parity volume.
  const uint32_t type = GetVolumeType();
  return type == 14 ? YString("Striped with parity") : YVolUtil::GetVolumeTypeDescription(type);
}

YString YVolume::GetLabel() const { return Context("TQ::YVolume::GetLabel").m_info.label; }
YString YVolume::GetFsType() const { return Context("TQ::YVolume::GetFsType").m_info.fsType; }

YString YVolume::GetGuidPath() const {
  if (!m_initialized || !m_ctx)
    YRaise(SUP_EXC, SVC_BAD_ARGUMENT, 0, __LINE__, kFile, "TQ::YVolume::GetGuidPath");
  return m_ctx->m_info.guid;
}

YVolume::operator YString() const {
  if (!m_initialized || !m_ctx)
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kFile,
           "TQ::YVolume::operator class TQ::YString");
  return m_ctx->m_info.guid;
}

uint32_t YVolume::GetDriveTypeW() const {
  if (!m_initialized || !m_ctx)
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kFile, "TQ::YVolume::GetDriveTypeW");
  return m_ctx->m_info.driveType;
}

YVolumeCtx::_tagVOL_INFO YVolume::GetVolumeInfo() const {
  return Context("TQ::YVolume::GetVolumeInfo").m_info;
}

uint32_t YVolume::GetPlexCount() const {
  return static_cast<uint32_t>(Context("TQ::YVolume::GetPlexCount").m_plexes.size());
}
uint32_t YVolume::GetKernelPathCount() const {
  return static_cast<uint32_t>(Context("TQ::YVolume::GetKernelPathCount").m_kernelPaths.size());
}
uint32_t YVolume::GetMountPathCount() const {
  return static_cast<uint32_t>(Context("TQ::YVolume::GetMountPathCount").m_mountPaths.size());
}

// Valid indexes run from 0 to GetPlexCount() - 1: with two plexes, 0 and 1 work and 2 raises.
// GetKernelPath and GetMountPath keep the same rule for their lists.
YVolumePlex YVolume::GetPlex(uint32_t index) const {
  const YVolumeCtx& ctx = Context("TQ::YVolume::GetPlex");
  if (index >= ctx.m_plexes.size())
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kFile, "TQ::YVolume::GetPlex");
  return ctx.m_plexes[index];
}

YVolumeCtx::_tagKERNEL_PATH YVolume::GetKernelPath(uint32_t index) const {
  const YVolumeCtx& ctx = Context("TQ::YVolume::GetKernelPath");
  if (index >= ctx.m_kernelPaths.size())
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kFile, "TQ::YVolume::GetKernelPath");
  return ctx.m_kernelPaths[index];
}

std::pair<YString, YString> YVolume::GetMountPath(uint32_t index) const {
  const YVolumeCtx& ctx = Context("TQ::YVolume::GetMountPath");
  if (index >= ctx.m_mountPaths.size())
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kFile, "TQ::YVolume::GetMountPath");
  return ctx.m_mountPaths[index];
}

bool YVolume::HasDriveLetterPath() const {
  for (const auto& path : Context("TQ::YVolume::HasDriveLetterPath").m_mountPaths)
    if (IsDriveRoot(path.first)) return true;
  return false;
}

// The first drive root in the list wins. None raises SVC_NOT_FOUND, which is why
// GetPrimaryMountPath asks HasDriveLetterPath first.
YString YVolume::GetDriveLetterPath() const {
  for (const auto& path : Context("TQ::YVolume::GetDriveLetterPath").m_mountPaths)
    if (IsDriveRoot(path.first)) return path.first;
  YRaise(CRITICAL, SVC_NOT_FOUND, 0, __LINE__, kFile, "TQ::YVolume::GetDriveLetterPath");
}

YString YVolume::GetPrimaryMountPath() const {
  return HasDriveLetterPath() ? GetDriveLetterPath() : GetGuidPath();
}

// Adds up the extents of plex 0 alone. In a mirrored volume each plex is a full copy, so two
// plexes of 100 GB make 100 and not 200. No plex gives 0.
uint64_t YVolume::GetVolumeSize() const {
  if (GetPlexCount() == 0) return 0;
  const YVolumePlex plex = GetPlex(0);
  uint64_t size = 0;
  for (uint32_t i = 0; i < plex.GetExtentCount(); ++i) size += plex.GetExtent(i).size;
  return size;
}

uint64_t YVolume::GetVolumeFreeSpace() const {
  try {
    uint32_t mebibytes = 0;
    const YString guid = m_ctx ? m_ctx->m_info.guid : YString();
    const uint32_t status = SvcGetDiskFreeSpace(0, guid.c_str(), &mebibytes);
    if (status != SVC_OK)
      YRaise(SUP_EXC, status, 0, __LINE__, kFile, "TQ::YVolume::GetVolumeFreeSpace");
    // The cast comes before the product because 4096 MiB is already 4,294,967,296 bytes, one more
    // than 32 bits can hold.
    return static_cast<uint64_t>(mebibytes) * 1048576u;
  } catch (const YError& error) {
    ClassTrace(CRITICAL, "YVolume:", "Exception in GetVolumeFreeSpace: " + GetGuidPath() + " ",
               error);
    // All bits set means that the query failed; a caller has to test for it before using the
    // result as a size.
    return 0xFFFFFFFFFFFFFFFFull;
  }
}

// Compares the volume part of path with each mount path stripped of its separator, so a path below
// a mounted volume counts as well. The GUID path is tried last.
bool YVolume::DoesMountPathExist(const YString& path) const {
  const YString volume = YWinUtil::GetVolumeFromPath(path);
  for (const auto& mount : Context("TQ::YVolume::DoesMountPathExist").m_mountPaths)
    if (Utf8cmp(volume.c_str(), YUtil::RemovePathSep(mount.first, "\\").c_str()) == 0) return true;
  return Utf8cmp(volume.c_str(), YUtil::RemovePathSep(GetGuidPath(), "\\").c_str()) == 0;
}

bool YVolume::operator==(const YVolume& other) const {
  const YString mine = Context("TQ::YVolume::operator==").m_info.guid;
  const YString theirs = other.GetGuidPath();
  // The sizes have to match first, since the comparison covers only the length of mine and would
  // take a longer name with the same beginning for equal.
  return mine.size() == theirs.size() &&
         Utf8incmp(mine.c_str(), theirs.c_str(), static_cast<uint32_t>(mine.size())) == 0;
}

// The greater GUID path counts as the lesser volume, so a sorted list runs downward.
bool YVolume::operator<(const YVolume& other) const {
  return Utf8cmp(GetGuidPath().c_str(), other.GetGuidPath().c_str()) > 0;
}

// The first plex added becomes plex 0, the one GetVolumeSize measures.
void YVolume::AddPlex(const YVolumePlex& plex) {
  Context("TQ::YVolume::AddPlex").m_plexes.push_back(plex);
}

void YVolume::AddKernelPath(const YVolumeCtx::_tagKERNEL_PATH& path) {
  if (!m_initialized || !m_ctx)
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kFile, "TQ::YVolume::AddKernelPath");
  m_ctx->m_kernelPaths.push_back(path);
}

// Order counts: YVolUtil::GetPathForUniqueVolumeName uses the first path in the list, and
// GetDriveLetterPath the first drive root.
void YVolume::AddMountPath(const std::pair<YString, YString>& path) {
  Context("TQ::YVolume::AddMountPath").m_mountPaths.push_back(path);
}

}  // namespace TQ
