/*
 * Asks a peer over its connection for one flag and offers the answer as a bool or as a small XML
 * document. Each call sends a new request, as no result is kept.
 */
#include "sup++/service/y_node_info.h"

#include <tinyxml.h>

#include "sup++/core/y_raise.h"
#include "sup/core/status.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/session_request.h"
#include "sup/service/service_registry.h"
#include "sup/service/support_commands.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YNodeInfo";
const char kFunction[] = "TQ::YNodeInfo::IsInDrMode";

}  // namespace

YNodeInfo::YNodeInfo(const YConnection& connection)
    : YBase("YNodeInfo", true), m_connection(connection) {}

YNodeInfo::YNodeInfo(const YNodeInfo& other)
    : YBase("YNodeInfo", true), m_connection(other.m_connection) {}

YNodeInfo& YNodeInfo::operator=(const YNodeInfo& other) {
  m_connection = other.m_connection;
  return *this;
}

YNodeInfo::~YNodeInfo() {}

bool YNodeInfo::IsInDrMode() {
  _tagSYSCMD_HDR* packet = nullptr;
  uint32_t status =
      SvcAllocateCommand(m_connection, SVC_SERVICE_ID_SUP, SVC_SUP_COMMAND_DR_MODE, 48, &packet);
  if (status != SVC_OK) YRaise(CRITICAL, status, 0, __LINE__, kSource, kFunction);
  status = SvcSubmitRequest(m_connection, &packet);
  // The flag is read after the status and length checks, so a reply too short to hold it counts as
  // false.
  const bool drMode = status == SVC_OK && packet->commandLength >= SVC_SUP_DR_MODE_LENGTH &&
                      reinterpret_cast<_tagSVC_SYS_GET_DR_MODE_STATUS*>(packet)->drMode != 0;
  // Released before the throw below, so both outcomes free the command; the flag was taken out
  // beforehand because packet must not be used afterwards.
  SvcReleaseCommand(m_connection);
  if (status == SVC_NOT_INITIALISED) return false;
  if (status != SVC_OK) YRaise(CRITICAL, status, 0, __LINE__, kSource, kFunction);
  return drMode;
}

YString YNodeInfo::GetAllAttributesXML() {
  TiXmlDocument document;
  // LinkEndChild hands the node to the document, which deletes it, so there is no delete here.
  document.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
  TiXmlElement* element = new TiXmlElement("IsInDrMode");
  element->LinkEndChild(new TiXmlText(IsInDrMode() ? "true" : "false"));
  document.LinkEndChild(element);
  TiXmlPrinter printer;
  printer.SetIndent("\t");
  document.Accept(&printer);
  // CStr points into the printer's own buffer, so the text goes into a YString before the printer
  // is destroyed.
  return YString(printer.CStr());
}

}  // namespace TQ
