// Descriptors split at volume mount points: a volume mounted in a folder
// is a volume of its own, which the descriptor of the folder above does not
// reach.
#include <cstring>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "platform/path_match.h"
#include "platform/utf16_text.h"
#include "sup++/filter/filter_trace.h"
#include "sup++/util/path_util.h"
#include "sup++/win/win_util.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

const char kClusterStorage[] = "C:\\ClusterStorage\\";

bool EqualNoCase(const TQ::YString& a, const TQ::YString& b) {
  return Utf8icmp(a.c_str(), b.c_str()) == 0;
}

TQ::YString Bare(const TQ::YString& path) { return TQ::YUtil::RemovePathSep(path, "\\"); }

}  // namespace

void YObject::CheckDescriptorForMountPoint(const Context& context, const Descriptor& descriptor,
                                           Descriptors& added, Descriptors& removed) {
  auto* job = context ? dynamic_cast<YJobContext*>(context->m_jobContext) : nullptr;
  if (!job) return;
  const std::map<TQ::YString, TQ::YString> mountPoints = job->GetMountPointMap();
  Trace(VAM_DETAILED,
        "Checking descriptor for mount points " + TQ::DescriptorTraceText(*descriptor));
  for (const auto& entry : mountPoints)
    Trace(VAM_DETAILED, "Mount point: " + entry.first + " : " + entry.second);

  const TQ::YString& path = descriptor->GetPath();
  const auto addVolume = [&](const TQ::YString& volume) {
    auto created = std::make_shared<TQ::YFileDescriptor>(TQ::YUtil::AppendPathSep(volume, "\\"),
                                                         descriptor->GetFileSpec(),
                                                         descriptor->IsRecursive(), false);
    Trace(VAM, "New descriptor created for reparse path " + TQ::DescriptorTraceText(*created));
    added.push_back(created);
  };

  bool handled = false;
  for (const auto& entry : mountPoints) {
    const TQ::YString& mount = entry.first;
    const TQ::YString& volume = entry.second;
    if (std::strncmp(mount.c_str(), kClusterStorage, sizeof kClusterStorage - 1) == 0) continue;
    if (EqualNoCase(Bare(path), Bare(mount))) {
      // A drive root is its volume under the letter: the descriptor already
      // takes that volume, and its GUID twin would take every file again.
      if (TQ::YWinUtil::IsPathVolume(mount)) continue;
      Trace(VAM_DETAILED, "Not ignoring descriptor at mount point " + path + " : " + mount);
      addVolume(volume);
      continue;
    }
    if (!handled && !TQ::YWinUtil::IsPathVolume(mount) && path.StartsWith(mount, false)) {
      Trace(VAM_DETAILED, "Descriptor: " + path + " starts with mount point " + mount);
      TQ::YString moved(path);
      moved.Replace(mount.c_str(), volume.c_str(), 0, 1, false);
      auto onVolume = std::make_shared<TQ::YFileDescriptor>(TQ::YUtil::AppendPathSep(moved, "\\"),
                                                            descriptor->GetFileSpec(),
                                                            descriptor->IsRecursive(), false);
      Trace(VAM, "New descriptor created for mount point in descriptor path " +
                     TQ::DescriptorTraceText(*onVolume));
      added.push_back(onVolume);
      Trace(VAM, "Removing descriptor " + TQ::DescriptorTraceText(*descriptor));
      removed.push_back(descriptor);
      const TQ::YString folder = Bare(mount);
      auto itself = std::make_shared<TQ::YFileDescriptor>(
          TQ::YUtil::AppendPathSep(TQ::YUtil::RemoveFileFromPath(folder, "\\"), "\\"),
          TQ::YUtil::GetFileFromPath(folder, "\\"), false, false);
      Trace(VAM, "Adding descriptor for mount point itself: " + TQ::DescriptorTraceText(*itself));
      added.push_back(itself);
      handled = true;
      continue;
    }
    if (descriptor->IsRecursive()) {
      if (TQ::YUtil::IsPathWithinPath(mount, path)) {
        Trace(VAM_DETAILED, "Mount point is within path " + path + " : " + mount);
        addVolume(volume);
      } else {
        Trace(VAM_DETAILED, "Mount point is not within path " + path + " : " + mount);
      }
      continue;
    }
    Trace(VAM_DETAILED, "Descriptor is non recursive " + path + " : " + mount);
    const TQ::YString folder = Bare(mount);
    const TQ::YString last = TQ::YUtil::GetFileFromPath(folder, "\\");
    const TQ::YString parent = Bare(TQ::YUtil::RemoveFileFromPath(folder, "\\"));
    if (platform::PathMatchSpecW(platform::Utf8ToUtf16Text(last).c_str(),
                                 platform::Utf8ToUtf16Text(descriptor->GetFileSpec()).c_str()) &&
        EqualNoCase(Bare(path), parent))
      addVolume(volume);
  }
}
