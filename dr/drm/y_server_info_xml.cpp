// The server-info document's root element and its text forms.
#include <memory>

#include "dr/drm/xml_values.h"
#include "dr/drm/y_server_info_manager.h"
#include "sup++/core/y_error.h"
#include "sup++/file/y_file.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_file_util.h"
#include "sup/core/status.h"

namespace TQ {
namespace DR {

using namespace XmlValues;

namespace {

const char kPrefix[] = "YServerInfoManager:";
const char kFile[] = "dr\\drm\\YServerInfoManager";
const uint32_t kSaveFailed = 19;
const uint32_t kLoadFailed = 18;
const uint32_t kNoRootElement = 175;

}  // namespace

// Builds the whole element before linking it, so an error in one of the managers frees it and
// leaves the parent unchanged.
void YServerInfoManager::SaveToXmlNode(const YServerInfoContext& model,
                                       TiXmlElement* parent) const {
  auto serverInfo = std::make_unique<TiXmlElement>("serverInfo");
  SetText(*serverInfo, "version", model.GetVersion());
  SetSigned(*serverInfo, "timeStamp", model.GetTimeStamp());
  SetText(*serverInfo, "systemRoot", model.GetSystemRoot());
  SetText(*serverInfo, "bootPath", model.GetBootPath());
  SetText(*serverInfo, "p2vStatus", model.GetP2VStatus());
  OutputVamObjectsToXml(model, serverInfo.get());
  m_diskManager.OutputToXml(model, serverInfo.get());
  m_volumeManager.OutputToXml(model, serverInfo.get());
  m_ldmManager.OutputToXml(model, serverInfo.get());
  // The parent owns the element from here and deletes it, hence the release; keeping it in the
  // unique_ptr as well would free it twice.
  parent->LinkEndChild(serverInfo.release());
}

void YServerInfoManager::OutputVamObjectsToXml(const YServerInfoContext& model,
                                               TiXmlElement* serverInfo) const {
  // Writes one vamObject element per entry, in model order; an empty list adds nothing.
  for (uint32_t i = 0; i < model.GetVamObjectCount(); ++i) {
    auto element = std::make_unique<TiXmlElement>("vamObject");
    SetText(*element, "name", model.GetVamObject(i));
    serverInfo->LinkEndChild(element.release());
  }
}

// Shared by the string and file forms, which differ only in indent and line break.
YString YServerInfoManager::PrintDocument(const YServerInfoContext& model, const char* indent,
                                          const char* lineBreak) const {
  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
  // The root is built beside the document: SaveToXmlNode links to an
  // element, and the document is none.
  TiXmlElement holder("holder");
  SaveToXmlNode(model, &holder);
  // Cloned because the holder deletes its own child when it goes out of scope, while the document
  // must own the node it prints.
  document.LinkEndChild(holder.FirstChildElement("serverInfo")->Clone());
  TiXmlPrinter printer;
  // Indent and line break have to be set before Accept, which produces the text.
  printer.SetIndent(indent);
  printer.SetLineBreak(lineBreak);
  document.Accept(&printer);
  return YString(printer.CStr());
}

YString YServerInfoManager::SaveAsXmlString(const YServerInfoContext& model) const {
  return PrintDocument(model, "\t", "\n");
}

void YServerInfoManager::SaveAsXmlFile(const YServerInfoContext& model, const YString& path) const {
  // Stands outside the try, so an error in creating the path passes on as it is and not as
  // kSaveFailed.
  YFileUtil::CreatePath(path, 0, false);
  // The file is written as Windows writes a text-mode file: CR LF breaks.
  const YString text = PrintDocument(model, "    ", "\r\n");
  try {
    YFileBase::PutContents(path, static_cast<uint32_t>(text.size()), text.c_str());
  } catch (const YError&) {
    ClassTrace(CRITICAL, kPrefix, "Failed to save xml doc " + path);
    // Replaces the file layer's error with one code that carries the path.
    YRaiseInfo(CRITICAL, kSaveFailed, YERROR_KIND_STATUS, __LINE__, kFile,
               "TQ::DR::YServerInfoManager::SaveAsXmlFile", path.c_str());
  }
}

// Fills the model in place, and both text loaders end here. An error from one of the managers
// leaves the model partly filled.
void YServerInfoManager::LoadFromXmlDoc(YServerInfoContext& model,
                                        const TiXmlDocument& document) const {
  // Takes the first element whatever its name; a declaration or comment before it is passed over.
  const TiXmlElement* root = document.FirstChildElement();
  if (!root) {
    ClassTrace(CRITICAL, kPrefix, "No root element found for asr info");
    YRaise(CRITICAL, kNoRootElement, YERROR_KIND_STATUS, __LINE__, kFile,
           "TQ::DR::YServerInfoManager::LoadFromXmlDoc");
  }
  model.SetSystemRoot(GetText(*root, "systemRoot"));
  model.SetBootPath(GetText(*root, "bootPath"));
  model.SetVersion(GetText(*root, "version"));
  model.SetTimeStamp(GetSigned64(*root, "timeStamp"));
  model.SetP2VStatus(GetText(*root, "p2vStatus"));
  m_diskManager.LoadFromXml(model, root);
  m_volumeManager.LoadFromXml(model, root);
  m_ldmManager.LoadFromXml(model, root);
  // Must come last, since it works on the disks and volumes that the managers have just loaded.
  model.RemoveRemovableDisksAndVolumes();
}

void YServerInfoManager::LoadFromXmlString(YServerInfoContext& model, const YString& text) const {
  TiXmlDocument document;
  // The encoding is fixed as UTF-8 here, whereas the file loader lets the parser detect it.
  document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  // Checked before the model is touched, so text that does not parse leaves the model as it was.
  if (document.Error()) {
    ClassTrace(CRITICAL, kPrefix, "Failed to load server info " + text);
    YRaise(CRITICAL, SVC_NOT_A_NUMBER, YERROR_KIND_STATUS, __LINE__, kFile,
           "TQ::DR::YServerInfoManager::LoadFromXmlString");
  }
  LoadFromXmlDoc(model, document);
}

void YServerInfoManager::LoadFromXmlFile(YServerInfoContext& model, const YString& path) const {
  // Read through the file layer (Windows paths); the parser then detects
  // the encoding as a file load does.
  TiXmlDocument document;
  // Stays false both when reading throws and when parsing fails, so the two cases share one error
  // below.
  bool loaded = false;
  try {
    YHeapPtr<unsigned char> data;
    YFileBase::GetContents(path, data);
    // The copy takes the block's exact size and adds the terminating null that Parse needs.
    const std::string text(static_cast<const char*>(data.GetBlock()), data.Size());
    document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    loaded = !document.Error();
  } catch (const YError&) {
  }
  if (!loaded) {
    ClassTrace(CRITICAL, kPrefix, "Failed to load server info " + path);
    YRaiseInfo(CRITICAL, kLoadFailed, YERROR_KIND_STATUS, __LINE__, kFile,
               "TQ::DR::YServerInfoManager::LoadFromXmlFile", path.c_str());
  }
  // Kept outside the try so that errors in the content, such as a missing root, keep their own
  // codes and do not become kLoadFailed.
  LoadFromXmlDoc(model, document);
}

}  // namespace DR
}  // namespace TQ
