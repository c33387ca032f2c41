/*
 * Moves bytes between callers and either a POSIX descriptor or a memory block behind one stream
 * interface. The exact-count transfers and the copy loop rest on the virtual Read and Write, and
 * the default size measurement rests on Seek, so they work for descendants too. Descriptor streams
 * leave the position to the kernel, while memory streams keep position and size in fields and
 * check them on each transfer. Saving and loading a memory stream go through a temporary file
 * stream that lives only for the call. Errors are raised as exceptions, with the system's error
 * text where a code is known.
 */
#include "rtl/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

NY_CLASS_IMPL(TStream, TObject)
NY_CLASS_IMPL(THandleStream, TStream)
NY_CLASS_IMPL(TFileStream, THandleStream)
NY_CLASS_IMPL(TCustomMemoryStream, TStream)
NY_CLASS_IMPL(TMemoryStream, TCustomMemoryStream)

namespace {

AnsiString OSErrorText(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may not be buf.
  return strerror_r(code, buf, sizeof buf);
}

// "<base>. <OS text>"
AnsiString WithOSError(const char* base, int code) {
  return AnsiString(base) + ". " + OSErrorText(code);
}

// The file-error texts, with the file name and the OS text in place of the two "%s".
AnsiString FileErrorText(const char* fmt, std::string_view fileName, int code) {
  std::string_view f(fmt);
  // For SFOpenError the markers are at 18 and 23, so the middle piece is the 3 characters from 20:
  // the closing quote, the full stop and the space. The format must hold two markers.
  size_t first = f.find("%s");
  size_t second = f.find("%s", first + 2);
  AnsiString result(f.substr(0, first));
  result += fileName;
  result += f.substr(first + 2, second - first - 2);
  result += OSErrorText(code);
  result += f.substr(second + 2);
  return result;
}

// Largest single transfer handed to read()/write(); Linux moves at most about 2 GiB per call.
constexpr Int64 kMaxChunk = 0x40000000;
// Chunk of CopyFrom.
constexpr Int64 kCopyBufferSize = 0x10000;

}  // namespace

// ---- TStream ----

Int64 TStream::GetSize() {
  Int64 pos = Seek(0, soCurrent);
  Int64 size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(Int64) {}

// Bytes taken before a failure stay consumed: the position is not moved back. A count of 0 or less
// does nothing.
void TStream::ReadBuffer(void* buffer, Int64 count) {
  Byte* p = static_cast<Byte*>(buffer);
  Int64 done = 0;
  while (done < count) {
    Int64 n = Read(p + done, count - done);
    if (n <= 0) throw EReadError(SReadError);
    done += n;
  }
}

void TStream::WriteBuffer(const void* buffer, Int64 count) {
  const Byte* p = static_cast<const Byte*>(buffer);
  Int64 done = 0;
  while (done < count) {
    Int64 n = Write(p + done, count - done);
    if (n <= 0) throw EWriteError(SWriteError);
    done += n;
  }
}

Int64 TStream::CopyFrom(TStream& source, Int64 count) {
  if (count <= 0) {
    // Rewinding first makes the size just measured equal to what is left to read.
    source.SetPosition(0);
    count = source.GetSize();
  }
  if (count <= 0) return 0;
  std::unique_ptr<Byte[]> buf(new Byte[std::min(count, kCopyBufferSize)]);
  Int64 left = count;
  while (left > 0) {
    // A copy of 150000 bytes moves as 65536, 65536 and 18928. If a later chunk fails, the earlier
    // ones are already written.
    Int64 n = std::min(left, kCopyBufferSize);
    source.ReadBuffer(buf.get(), n);
    WriteBuffer(buf.get(), n);
    left -= n;
  }
  return count;
}

// ---- THandleStream ----

Int64 THandleStream::Read(void* buffer, Int64 count) {
  Byte* p = static_cast<Byte*>(buffer);
  Int64 done = 0;
  // On a pipe this keeps waiting until count bytes have come, the other end closes or an error
  // occurs; it does not return early with what is ready.
  while (done < count) {
    ssize_t n = ::read(handle_, p + done, static_cast<size_t>(std::min(count - done, kMaxChunk)));
    if (n > 0) {
      done += n;
    } else if (n == 0) {
      break;  // end of file
    } else if (errno != EINTR) {
      if (done > 0) break;
      throw EReadError(WithOSError(SReadError, errno));
    }
  }
  return done;
}

Int64 THandleStream::Write(const void* buffer, Int64 count) {
  const Byte* p = static_cast<const Byte*>(buffer);
  Int64 done = 0;
  while (done < count) {
    ssize_t n = ::write(handle_, p + done, static_cast<size_t>(std::min(count - done, kMaxChunk)));
    if (n > 0) {
      done += n;
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      if (done > 0) break;
      throw EWriteError(WithOSError(SWriteError, errno));
    }
  }
  return done;
}

Int64 THandleStream::Seek(Int64 offset, TSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(handle_, static_cast<off_t>(offset), whence);
  if (r < 0) throw EStreamError(WithOSError(SSeekError, errno));
  return r;
}

void THandleStream::SetSize(Int64 newSize) {
  int r;
  do {
    r = ::ftruncate(handle_, static_cast<off_t>(newSize));
  } while (r < 0 && errno == EINTR);
  if (r < 0) throw EStreamError(WithOSError(SSetSizeError, errno));
  // ftruncate leaves the file offset where it was, so the position has to be moved separately.
  Seek(newSize, soBeginning);
}

// ---- TFileStream ----

TFileStream::TFileStream(std::string_view fileName, Word mode, UInt32 rights)
    : THandleStream(-1), fileName_(fileName) {
  mode_t perms = rights != 0 ? static_cast<mode_t>(rights) : 0666;
  // All eight high bits must be set; the access and share bits are then ignored.
  if ((mode & fmCreate) == fmCreate) {
    int fd;
    do {
      // fileName_ supplies the terminated string open needs, which a string_view does not promise.
      fd = ::open(fileName_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, perms);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw EFCreateError(FileErrorText(SFCreateError, fileName_, errno));
    // file_ owns the descriptor; handle_ is the plain copy that the inherited methods use. It
    // stays -1 until the open succeeds.
    file_.Reset(fd);
    handle_ = fd;
    return;
  }
  int flags;
  // Share flags start at 0x10 and drop out here: fmOpenReadWrite with fmShareDenyNone is 0x42,
  // which gives 2. The leftover value 3 is rejected as EINVAL.
  switch (mode & 3) {
    case fmOpenRead:
      flags = O_RDONLY;
      break;
    case fmOpenWrite:
      flags = O_WRONLY;
      break;
    case fmOpenReadWrite:
      flags = O_RDWR;
      break;
    default:
      throw EFOpenError(FileErrorText(SFOpenError, fileName_, EINVAL));
  }
  int fd;
  do {
    fd = ::open(fileName_.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw EFOpenError(FileErrorText(SFOpenError, fileName_, errno));
  file_.Reset(fd);
  handle_ = fd;
}

// ---- TCustomMemoryStream ----

Int64 TCustomMemoryStream::Read(void* buffer, Int64 count) {
  if (count <= 0 || position_ < 0 || position_ >= size_) return 0;
  Int64 n = std::min(count, size_ - position_);
  std::memcpy(buffer, memory_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

Int64 TCustomMemoryStream::Seek(Int64 offset, TSeekOrigin origin) {
  Int64 base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : size_;
  Int64 target;
  // Only overflow is refused. With size 10, an offset of -3 from the end gives 7, and -20 gives
  // -10, at which Read returns 0.
  if (__builtin_add_overflow(base, offset, &target))
    throw EStreamError(WithOSError(SSeekError, EINVAL));
  position_ = target;
  return position_;
}

void TCustomMemoryStream::SaveToStream(TStream& stream) {
  // Writes from the first byte whatever the position is, and leaves the position alone.
  if (size_ > 0) stream.WriteBuffer(memory_, size_);
}

void TCustomMemoryStream::SaveToFile(std::string_view fileName) {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

// ---- TMemoryStream ----

TMemoryStream::~TMemoryStream() {
  std::free(memory_);
}

void TMemoryStream::SetCapacity(Int64 newCapacity) {
  // A request below the size, even a negative one, becomes the size, so content is never cut off.
  newCapacity = std::max(newCapacity, size_);
  if (newCapacity == capacity_) return;
  if (newCapacity == 0) {
    std::free(memory_);
    memory_ = nullptr;
    capacity_ = 0;
    return;
  }
  if (static_cast<UInt64>(newCapacity) > SIZE_MAX) throw EOutOfMemory("Out of memory");
  void* p = std::realloc(memory_, static_cast<size_t>(newCapacity));
  // A failed realloc leaves the old block intact, and the fields still describe it.
  if (!p) throw EOutOfMemory("Out of memory");
  memory_ = static_cast<Byte*>(p);
  capacity_ = newCapacity;
}

void TMemoryStream::Reserve(Int64 needed) {
  if (needed <= capacity_) return;
  // With capacity 100, a need of 130 gives 200 and a need of 500 gives 500. Halving the limit
  // first keeps the doubling from overflowing.
  Int64 grown = capacity_ > INT64_MAX / 2 ? INT64_MAX : capacity_ * 2;
  SetCapacity(std::max(needed, grown));
}

Int64 TMemoryStream::Write(const void* buffer, Int64 count) {
  if (count <= 0 || position_ < 0) return 0;
  if (count > INT64_MAX - position_) throw EOutOfMemory("Out of memory");
  Int64 end = position_ + count;
  if (end > size_) {
    // This may move the block, so memory_ is read only afterwards.
    Reserve(end);
    // The gap between the old end and a position set beyond it reads as zeros.
    if (position_ > size_) std::memset(memory_ + size_, 0, static_cast<size_t>(position_ - size_));
    size_ = end;
  }
  std::memcpy(memory_ + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

void TMemoryStream::SetSize(Int64 newSize) {
  if (newSize < 0) throw EStreamError(WithOSError(SSetSizeError, EINVAL));
  if (newSize > size_) {
    Reserve(newSize);
    // Also clears bytes left over from an earlier shrink, so old content does not reappear.
    std::memset(memory_ + size_, 0, static_cast<size_t>(newSize - size_));
  }
  size_ = newSize;
  if (position_ > size_) position_ = size_;
}

void TMemoryStream::Clear() {
  std::free(memory_);
  memory_ = nullptr;
  size_ = capacity_ = position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  if (&stream == this) return;  // already its own content
  stream.SetPosition(0);
  Int64 count = stream.GetSize();
  // The size changes before any byte arrives, so a failing read leaves the new size with the old
  // content already partly or wholly replaced.
  SetSize(count);
  if (count > 0) stream.ReadBuffer(memory_, count);
}

void TMemoryStream::LoadFromFile(std::string_view fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}
