/*
 * Wraps the SvcPack2 calls in an object that owns one pack handle and turns a status other than
 * SVC_OK into an exception. AddFile, Extract and Finalize pass m_handle on as it is, so Open has
 * to come first. Close takes part in Open and in destruction, and drops its own status.
 */
#include "sup++/file/y_pack.h"

#include "sup++/core/y_raise.h"
#include "sup/core/status.h"
#include "sup/file/pack_file.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

void Check(uint32_t status, uint32_t line, const char* function) {
  if (status != SVC_OK) YRaise(CRITICAL, status, 0, line, __FILE__, function);
}

}  // namespace

YPack::YPack() : YBase("YPack", true) {}

YPack::YPack(const YString& path, bool create, uint32_t keyLength, const unsigned char* key)
    : YBase("YPack", true) {
  Open(path, create, keyLength, key);
}

YPack::~YPack() { Close(); }

void YPack::Open(const YString& path, bool create, uint32_t keyLength, const unsigned char* key) {
  // The open call below writes straight into m_handle, so an earlier handle must be closed before
  // it is overwritten.
  Close();
  Check(SvcPack2Open(0, path.c_str(), create ? 1 : 0, keyLength, key, &m_handle), __LINE__,
        "TQ::YPack::Open");
}

void YPack::AddFile(const YString& name, bool compress) { AddFile(name, name, compress); }

void YPack::AddFile(const YString& name, const YString& storedName, bool compress) {
  Check(SvcPack2AddFileEx(m_handle, 0, name.c_str(), storedName.c_str(), compress ? 1 : 0),
        __LINE__, "TQ::YPack::AddFile");
}

void YPack::Extract(const YString& directory) {
  Check(SvcPack2Extract(m_handle, 0, directory.c_str()), __LINE__, "TQ::YPack::Extract");
}

void YPack::Finalize() { Check(SvcPack2Finalize(m_handle), __LINE__, "TQ::YPack::Finalize"); }

void YPack::Close() {
  if (m_handle == 0) return;
  SvcPack2Close(m_handle);
  // Zero makes a second Close do nothing, such as the destructor's after an explicit one.
  m_handle = 0;
}

}  // namespace TQ
