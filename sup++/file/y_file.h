// The class layer's file object over one FILE handle: a current offset for
// sequential reads and writes, a general-purpose buffer, and every failure
// of the file API thrown as TQ::YError. Paths are used as given (path-map
// index 0); mode bits are those of SvcOpenFile.
//
// The current-offset forms call the offset forms through the virtual
// table, so a class that replaces the offset forms (a remote file) changes
// both. A failing call leaves the handle and the offset as they were.
#pragma once

#include <cstdint>

#include "sup++/core/y_base.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/text/y_string.h"

namespace TQ {

class YFileBase : public YBase {
 public:
  YFileBase();
  YFileBase(const YFileBase& other);
  YFileBase& operator=(const YFileBase& other);
  // Frees the buffer; does not close the file.
  ~YFileBase() override;

  // SvcCloseFile when open, then closed; a failure (level 400) keeps the
  // handle.
  virtual void Close();
  // Closes, then opens with the mode (offset 0). Failure: level 24 with the
  // path attached. With mode bit 0x20 a first failure deletes the path,
  // creates its directories and tries once more.
  virtual void Open(const YString& path, uint32_t mode);
  virtual void OpenForRead(const YString& path);   // mode 5
  virtual void OpenForWrite(const YString& path);  // mode 2
  virtual void Create(const YString& path);        // mode 2147
  // Exact reads and writes (a short read is 18); a null buffer reads into
  // the general buffer, made at least length bytes first.
  virtual void Read(uint32_t length, void* buffer);
  virtual void Read(const uint64_t& offset, uint32_t length, void* buffer) const;
  virtual void Write(uint32_t length, const void* buffer);
  virtual void Write(const uint64_t& offset, uint32_t length, const void* buffer) const;
  // Reads and writes that report the count done. A null read buffer grows
  // the general buffer by length and reads into its start.
  virtual uint32_t ReadEx(uint32_t length, void* buffer);
  virtual uint32_t ReadEx(const uint64_t& offset, uint32_t length, void* buffer) const;
  virtual uint32_t WriteEx(uint32_t length, const void* buffer);
  virtual uint32_t WriteEx(const uint64_t& offset, uint32_t length, const void* buffer) const;
  virtual void SetLength(const uint64_t& length);
  virtual uint64_t GetLength() const;
  // The current offset; 36 while closed.
  virtual uint64_t GetOffset() const;
  virtual operator uint64_t() const;
  // Reads the range from source and writes it here at the same offset,
  // through the general buffer.
  virtual void Copy(const YFileBase& source, const uint64_t& offset, uint32_t length);
  virtual const YHeapPtr<unsigned char>& GetBuffer() const;

  bool IsOpen() const { return m_handle != 0; }
  void Flush();

  static bool DoesFileExist(const YString& path);
  static void CopyFileW(const YString& source, const YString& target);
  static void DeleteFileW(const YString& path);
  // The whole file (opened with mode 2063) into data.
  static void GetContents(const YString& path, YHeapPtr<unsigned char>& data);
  // Creates the file (mode 2159) with the text's bytes and its NUL / with
  // the given bytes.
  static void PutContents(const YString& path, const YString& text);
  static void PutContents(const YString& path, uint32_t length, const void* data);

 protected:
  uint64_t m_handle = 0;
  uint64_t m_offset = 0;
  mutable YHeapPtr<unsigned char> m_buffer;
};

class YFile : public YFileBase {
 public:
  YFile() = default;
  // Opens at once; a failing open throws out of the constructor.
  YFile(const YString& path, uint32_t mode);
  YFile(const YFile& other) = default;
  YFile& operator=(const YFile& other) = default;
  // Closes (a failure is traced, not thrown).
  ~YFile() override;
};

}  // namespace TQ
