#pragma once
// Streams of the platform layer: the abstract byte stream, a stream over a POSIX file descriptor,
// the file stream that opens (and owns) such a descriptor, and the memory streams.
//
// Positions, sizes and counts are 64-bit. Descendants (buffered file streams, connection streams)
// override the virtual Read, Write, Seek and SetSize; GetSize and the position accessors go
// through Seek, so a descendant that positions through a buffer of its own is measured correctly.

#include <string_view>

#include "rtl/Ownership.h"
#include "rtl/System.h"

enum TSeekOrigin : Byte { soBeginning, soCurrent, soEnd };

// File open modes: one access mode, optionally or-ed with one share flag, or fmCreate.
inline constexpr Word fmCreate = 0xFF00;  // create or truncate, open for reading and writing
inline constexpr Word fmOpenRead = 0x0000;
inline constexpr Word fmOpenWrite = 0x0001;
inline constexpr Word fmOpenReadWrite = 0x0002;
// Share flags are accepted for compatibility and are advisory only: POSIX has no mandatory
// sharing, so they neither lock the file nor make an open fail.
inline constexpr Word fmShareCompat = 0x0000;
inline constexpr Word fmShareExclusive = 0x0010;
inline constexpr Word fmShareDenyWrite = 0x0020;
inline constexpr Word fmShareDenyRead = 0x0030;
inline constexpr Word fmShareDenyNone = 0x0040;

inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SWriteError = "Stream write error";
inline constexpr const char* SSeekError = "Stream seek error";
inline constexpr const char* SSetSizeError = "Stream size error";
// "%s" is the file name, then the operating system's text of the error.
inline constexpr const char* SFCreateError = "Cannot create file \"%s\". %s";
inline constexpr const char* SFOpenError = "Cannot open file \"%s\". %s";

// The abstract byte stream.
class TStream : public TObject {
  NY_CLASS(TStream, TObject)
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Moves up to count bytes; returns the number moved (0 at the end, or for count <= 0).
  virtual Int64 Read(void* buffer, Int64 count) = 0;
  virtual Int64 Write(const void* buffer, Int64 count) = 0;
  // Returns the new position.
  virtual Int64 Seek(Int64 offset, TSeekOrigin origin) = 0;

  // Measured through Seek (end position), restoring the position afterwards.
  virtual Int64 GetSize();
  // Does nothing here; streams that can change their size override it.
  virtual void SetSize(Int64 newSize);

  Int64 GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(Int64 pos) { Seek(pos, soBeginning); }

  // Read or write exactly count bytes (repeating short transfers); raise EReadError
  // "Stream read error" / EWriteError "Stream write error" when the stream gives fewer.
  void ReadBuffer(void* buffer, Int64 count);
  void WriteBuffer(const void* buffer, Int64 count);

  // Copies count bytes from source's current position; count <= 0 copies the whole source from
  // position 0. Returns the number of bytes copied; a short source raises EReadError.
  Int64 CopyFrom(TStream& source, Int64 count);
};

// A stream over an open POSIX file descriptor, which it does not own (TFileStream does).
// Reads and writes repeat over EINTR and partial transfers. An OS failure before any byte moved
// raises EReadError / EWriteError ("Stream read error. <OS text>"); after some bytes moved the
// partial count is returned and the failure surfaces on the next call. Seek and SetSize
// failures raise EStreamError with SSeekError / SSetSizeError and the OS text.
class THandleStream : public TStream {
  NY_CLASS(THandleStream, TStream)
 public:
  explicit THandleStream(int handle) : handle_(handle) {}

  int Handle() const { return handle_; }

  Int64 Read(void* buffer, Int64 count) override;
  Int64 Write(const void* buffer, Int64 count) override;
  Int64 Seek(Int64 offset, TSeekOrigin origin) override;
  // Truncates or extends (with zeros) the file, then positions the stream at newSize through
  // the virtual Seek.
  void SetSize(Int64 newSize) override;

 protected:
  int handle_;
};

// A file opened by name; closes its descriptor when destroyed. mode is fmCreate (create or
// truncate, read-write) or fmOpenRead / fmOpenWrite / fmOpenReadWrite, or-ed with an advisory
// share flag. rights are the permission bits of a created file; 0 means 0666 (the umask
// applies). The descriptor is opened close-on-exec. Failures raise EFCreateError / EFOpenError
// with SFCreateError / SFOpenError.
class TFileStream : public THandleStream {
  NY_CLASS(TFileStream, THandleStream)
 public:
  TFileStream(std::string_view fileName, Word mode, UInt32 rights = 0);
  const AnsiString& FileName() const { return fileName_; }

 private:
  AnsiString fileName_;
  TFileDescriptor file_;  // the descriptor handle_ names, closed with the stream
};

// A stream over a block of memory that a descendant supplies. Reading at or past
// the size returns 0; the position may be set anywhere, also past the end or below 0.
class TCustomMemoryStream : public TStream {
  NY_CLASS(TCustomMemoryStream, TStream)
 public:
  Int64 Read(void* buffer, Int64 count) override;
  Int64 Seek(Int64 offset, TSeekOrigin origin) override;
  Int64 GetSize() override { return size_; }

  // The bytes of the stream (nullptr while empty); valid until the next size change.
  void* Memory() const { return memory_; }

  void SaveToStream(TStream& stream);
  // Creates (or truncates) the file.
  void SaveToFile(std::string_view fileName);

 protected:
  Byte* memory_ = nullptr;
  Int64 size_ = 0;
  Int64 position_ = 0;
};

// A growable memory stream that owns its block. Capacity at least doubles when a write or a
// size change needs more room. Writing past the end (after a seek there) fills the gap with
// zeros; growing with SetSize zero-fills the new bytes.
class TMemoryStream : public TCustomMemoryStream {
  NY_CLASS(TMemoryStream, TCustomMemoryStream)
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override;

  Int64 Write(const void* buffer, Int64 count) override;
  // A negative size raises EStreamError. Shrinking keeps the capacity and moves a position
  // beyond the new end to the end.
  void SetSize(Int64 newSize) override;

  Int64 GetCapacity() const { return capacity_; }
  // Never below the current size.
  void SetCapacity(Int64 newCapacity);

  // Frees the block: size, capacity and position 0.
  void Clear();

  // Replaces the content with the whole of stream (read from its position 0). The own position
  // is kept, moved to the end when the new content is shorter.
  void LoadFromStream(TStream& stream);
  void LoadFromFile(std::string_view fileName);

 private:
  void Reserve(Int64 needed);

  Int64 capacity_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The platform's sequential-stream interface

using HRESULT = Int32;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;  // a success that did less than asked

// Reading and writing a byte count in sequence. The count done goes to *done unless done is
// null. Failures are exceptions of the implementing object.
class ISequentialStream {
 public:
  virtual HRESULT Read(void* buffer, UInt32 count, UInt32* done) = 0;
  virtual HRESULT Write(const void* buffer, UInt32 count, UInt32* done) = 0;

 protected:
  ~ISequentialStream() = default;
};
