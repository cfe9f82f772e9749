#include "ods++/server/vam/dr/y_dr_object.h"

#include <tinyxml.h>

#include <set>

#include "dr/drm/y_driver_info.h"
#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/dr/server_info_wait.h"
#include "ods++/server/vam/dr/y_dr_object_context.h"
#include "ods++/server/vam/file/y_file_backup_manager.h"
#include "ods++/server/vam/file/y_file_restore_manager.h"
#include "ods++/server/vam/vss/vss_com.h"
#include "sup++/core/y_error.h"
#include "sup++/file/y_file.h"
#include "sup++/file/y_file_enum.h"
#include "sup++/util/path_util.h"
#include "sup++/win/win_util.h"
#include "sup++/win/winpe_tool.h"
#include "sup++/win/y_file_util.h"
#include "sup/core/status.h"

namespace {

const char kSource[] = "ods++\\server\\vam\\dr\\YDrObject";
const char kSep[] = "\\";
const char kServerInfoFile[] = "ServerInfo\\serverinfo.xml";
constexpr uint32_t kReportsPendingOperations = 2;
// Open option of TQ::YBackupFile: no hard-link list.
constexpr uint32_t kNoHardLinks = 0x20;
constexpr uint32_t kFileKind = 4;
constexpr uint32_t kForever = 0xFFFFFFFF;

// Every context of this object is one CreateObjectContext made.
YDrObjectContext& DrContext(const YObjectBase::Context& context) {
  auto* dr = dynamic_cast<YDrObjectContext*>(context.get());
  if (!dr)
    TQ::YRaise(CRITICAL, SVC_BAD_ARGUMENT, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YDrObject::DrContext");
  return *dr;
}

// The server-info element of the restored object XML in the file form:
// declaration, one tab as indent, line feeds.
TQ::YString ServerInfoText(YDrObjectContext& dr) {
  const TiXmlElement* root = dr.m_objectXml.RootElement();
  const TiXmlElement* info = root ? root->FirstChildElement("serverInfo") : nullptr;
  if (!info)
    TQ::YRaiseInfo(CRITICAL, SVC_NOT_FOUND, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YDrObject::RestoreClose_Successful", "No serverInfo element in object XML",
                   VamDriver());
  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
  document.InsertEndChild(*info);
  TiXmlPrinter printer;
  printer.SetIndent("\t");
  printer.SetLineBreak("\n");
  document.Accept(&printer);
  return TQ::YString(printer.CStr());
}

}  // namespace

YObjectBase::Context YDrObject::CreateObjectContext(YJobContextBase* job) {
  return std::make_shared<YDrObjectContext>(GetObjectPtr(job), job);
}

void YDrObject::BackupInitialize(const Context& context) {
  YDrObjectContext& dr = DrContext(context);
  dr.m_serverInfoManager.LoadFromSystem(dr.m_serverInfo);
  // Devices installed from one package offer its files once each: the
  // file is backed up once.
  std::set<TQ::YString> added;
  YDriverInfo::ApplyToDriverClasses([this, &context, &added](const TQ::YString& path) {
    if (added.insert(path).second)
      AddFileToBackup(context, path);
    else
      Trace(VAM, "Duplicate descriptor happily ignored: " + path);
  });
  // Last, so that the driver files get the mount-point check.
  YObject::BackupInitialize(context);
}

void YDrObject::PopulateObjectXml(const Context& context) {
  YObject::PopulateObjectXml(context);
  YDrObjectContext& dr = DrContext(context);
  // Without a root element the generic step wrote nothing either.
  if (TiXmlElement* root = dr.m_objectXml.RootElement())
    dr.m_serverInfoManager.SaveToXmlNode(dr.m_serverInfo, root);
}

void YDrObject::BackupFile(const Context& context, const Descriptor& descriptor,
                           const TQ::YString& path, const uint64_t& size, uint32_t attributes,
                           bool) {
  Trace(VAM, "Submitting file to queue " + path);
  context->m_fileManager.Cast<YFileBackupManager>()->SubmitFile(
      descriptor, path, size, attributes, false, kFileKind, false, kNoHardLinks);
}

void YDrObject::RestoreOpen(const Context& context, const TQ::YString& objectName,
                            const TQ::YString& objectXml) {
  Trace(DR_TRACE, "Opening dr object");
  if (!VssIsWinpeMode())
    TQ::YRaiseInfo(CRITICAL, SVC_NOT_SUPPORTED, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YDrObject::RestoreOpen", "Can't restore DR in non-pe mode", VamDriver());
  YObject::RestoreOpen(context, objectName, objectXml);
  const TQ::YString boot = TQ::YWinUtil::GetBootVolume();
  YFileRestoreManager* restore = context->m_fileManager.Cast<YFileRestoreManager>();
  restore->AddPathRedirect(boot);
  // The close loads every driver there into the kernel: only the
  // recovery environment's own may be there.
  restore->RefuseBelow(TQ::YUtil::AppendPathSep(boot, kSep) + "Drivers");
  DrContext(context).m_restoreOpened = true;
  Trace(DR_TRACE, "Redirecting all paths to " + boot);
}

void YDrObject::RestoreClose_Successful(const Context& context, uint32_t& status) {
  YDrObjectContext& dr = DrContext(context);
  status |= kReportsPendingOperations;
  YObject::RestoreClose_Successful(context, status);
  // The generic close runs this close again once the restore thread has
  // ended, before it deinitialises the context: the steps below run there,
  // and once.
  if (!dr.m_restoreOpened) return;
  dr.m_restoreOpened = false;
  const TQ::YString boot = TQ::YWinUtil::GetBootVolume();
  const TQ::YString path = TQ::YUtil::AppendPathSep(boot, kSep) + kServerInfoFile;
  Trace(DR_TRACE, "Saving server info to " + path);
  const TQ::YString text = ServerInfoText(dr);
  // Subscribed before the drivers load, so a shutdown meanwhile counts.
  YServerInfoWait wait(context->m_closeConnection);
  TQ::YFileUtil::CreatePath(path, 0, false);
  TQ::YFileBase::PutContents(path, text);
  LoadDrivers(boot);
  wait.WaitWhileExists(path, *context);
}

void YDrObject::LoadDrivers(const TQ::YString& boot) {
  TQ::YFileEnum drivers(TQ::YUtil::AppendPathSep(boot, kSep) + "Drivers\\*.inf", true, false);
  while (drivers.Enum()) {
    const TQ::YString inf = drivers.GetPath();
    Trace(DR_TRACE, "Loading driver " + inf);
    try {
      // The path is one argument as it stands: no macro or variable in it
      // is expanded.
      TQ::RunWinpeTool("drvload.exe", {inf}, kForever);
      Trace(DR_TRACE, "Successfully loaded driver " + inf);
    } catch (const TQ::YError& error) {
      Trace(DR_TRACE, "Failed to load driver " + inf + " " + error.GetSummary());
    }
  }
}
