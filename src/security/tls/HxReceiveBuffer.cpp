/*
 * Queues bytes between one writer and one reader in a deque of equal heap blocks: Write fills the
 * last block, Read drains the first and frees it once it is used up. readPos_ counts within the
 * first block and writePos_ within the last, and the deque is never empty, so both have a block to
 * refer to. dataLock_ guards the deque, both positions and closed_, while hookLock_ guards just
 * the notification handler. WaitForData sleeps on dataEvent_, which Write and Close set after
 * changing the state it tests.
 */
#include "security/tls/HxReceiveBuffer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "security/foundation/HxErrors.h"

NY_CLASS_IMPL(TReceiveBuffer, TObject)

namespace {
using TLockGuard = std::lock_guard<TCriticalSection>;
}  // namespace

TReceiveBuffer::TReceiveBuffer(Integer BlockSize) : blockSize_(BlockSize) {
  if (BlockSize < 1) throw EHxError(seInvalidInputArgs);
  blocks_.push_back(std::make_unique<Byte[]>(size_t(blockSize_)));
}

TReceiveBuffer::~TReceiveBuffer() = default;

// The caller must hold dataLock_. With blocks of 10, three blocks, writePos_ 4 and readPos_ 7 the
// result is 2 * 10 + 4 - 7 = 17: 3 bytes left in the first block, 10 in the middle one and 4 in
// the last.
Integer TReceiveBuffer::LengthLocked() const {
  return Integer(blocks_.size() - 1) * blockSize_ + writePos_ - readPos_;
}

void TReceiveBuffer::Write(const void* Buffer, Integer Offset, Integer Count) {
  if (Count < 1) return;
  if (!Buffer || Offset < 0) throw EHxError(seInvalidInputArgs);
  const Byte* src = static_cast<const Byte*>(Buffer) + Offset;
  while (Count > 0) {
    Byte* block;
    Integer pos;
    {
      TLockGuard guard(dataLock_);
      // A full last block is kept until more data arrives, so writePos_ may equal blockSize_
      // between calls. The new block is appended under the lock because the reader tests the
      // deque's size.
      if (writePos_ == blockSize_) {
        blocks_.push_back(std::make_unique<Byte[]>(size_t(blockSize_)));
        writePos_ = 0;
      }
      block = blocks_.back().get();
      pos = writePos_;
    }
    // The reader never touches bytes at or after the published write position.
    const Integer n = std::min(Count, blockSize_ - pos);
    std::memcpy(block + pos, src, size_t(n));
    src += n;
    Count -= n;
    TLockGuard guard(dataLock_);
    writePos_ += n;
    dataEvent_.SetEvent();
  }
  // The handler runs after dataLock_ is released, so it may read from this buffer. hookLock_ stays
  // held during the call, which makes a SetOnDataReceived on another thread wait until the handler
  // returns.
  TLockGuard guard(hookLock_);
  if (onDataReceived_) onDataReceived_(this);
}

// The run ends at the block's edge even if more blocks follow, so callers loop. The returned
// pointer stays valid outside the lock because the reader alone frees blocks, and growing the
// deque does not move the arrays it points to.
Integer TReceiveBuffer::ReadableRun(const Byte*& Block, Integer& Pos) {
  TLockGuard guard(dataLock_);
  Pos = readPos_;
  Block = blocks_.front().get();
  return blocks_.size() == 1 ? writePos_ - readPos_ : blockSize_ - readPos_;
}

Integer TReceiveBuffer::Read(void* Buffer, Integer Offset, Integer Count) {
  if (Count < 1) return 0;
  if (Offset < 0) throw EHxError(seInvalidInputArgs);
  Byte* dest = Buffer ? static_cast<Byte*>(Buffer) + Offset : nullptr;
  Integer done = 0;
  while (done < Count) {
    const Byte* block;
    Integer pos;
    const Integer available = ReadableRun(block, pos);
    if (available <= 0) break;
    const Integer n = std::min(available, Count - done);
    if (dest) std::memcpy(dest + done, block + pos, size_t(n));
    done += n;
    TLockGuard guard(dataLock_);
    readPos_ += n;
    if (readPos_ == blockSize_) {
      if (blocks_.size() == 1) {
        // The writer finds the block full and would add one: both may start over instead.
        if (writePos_ == blockSize_) readPos_ = writePos_ = 0;
        break;
      }
      blocks_.pop_front();
      readPos_ = 0;
    }
  }
  return done;
}

Int64 TReceiveBuffer::ReadToStream(TStream& Stream) {
  Int64 total = 0;
  for (;;) {
    const Byte* block;
    Integer pos;
    const Integer available = ReadableRun(block, pos);
    if (available <= 0) break;
    // Straight from the block, so that nothing is lost when the stream fails.
    Integer written = 0;
    while (written < available) {
      const Int64 n = Stream.Write(block + pos + written, available - written);
      if (n <= 0) throw EStreamError(SWriteError);
      written += Integer(n);
    }
    // A null target advances the read position without copying. The bytes are dropped only after
    // the stream has taken the whole run, and available never reaches past the first block.
    Read(nullptr, 0, available);
    total += available;
  }
  return total;
}

bool TReceiveBuffer::WaitForData(Integer Count, Integer Timeout, Integer& Status) {
  Status = seConnectionTimeout;
  if (Timeout == 0) {
    TLockGuard guard(dataLock_);
    if (LengthLocked() < Count) return false;
    Status = 0;
    return true;
  }
  const UInt64 start = GetTickCount64();
  for (;;) {
    UInt32 wait = INFINITE;
    {
      TLockGuard guard(dataLock_);
      if (LengthLocked() >= Count) {
        Status = 0;
        return true;
      }
      if (closed_) {
        Status = seSocketClosed;
        return false;
      }
      // The remaining time is worked out again on each pass, so writes that bring too few bytes do
      // not extend the wait: with a Timeout of 500 and 200 elapsed, the next sleep lasts at most
      // 300.
      if (Timeout > 0) {
        const UInt64 elapsed = GetTickCount64() - start;
        if (elapsed > UInt64(Timeout)) return false;
        wait = UInt32(UInt64(Timeout) - elapsed);
      }
      // Writers set the event under the same lock, so no signal falls between.
      dataEvent_.ResetEvent();
    }
    if (dataEvent_.WaitFor(wait) != wrSignaled) {
      // The time ran out; a last look decides between data, closed and a time-out.
      TLockGuard guard(dataLock_);
      if (LengthLocked() >= Count) {
        Status = 0;
        return true;
      }
      if (closed_) Status = seSocketClosed;
      return false;
    }
  }
}

Integer TReceiveBuffer::GetDataLength() const {
  TLockGuard guard(dataLock_);
  return LengthLocked();
}

Byte TReceiveBuffer::PeekByte(Integer Index) const {
  TLockGuard guard(dataLock_);
  if (Index < 0 || Index >= LengthLocked()) throw EHxError(seNotEnoughData);
  // Full blocks lie between the two positions, so division finds the byte: with blocks of 10,
  // readPos_ 7 and Index 5, at is 12, which is block 1, position 2.
  const Integer at = readPos_ + Index;
  return blocks_[size_t(at / blockSize_)][size_t(at % blockSize_)];
}

// Searches one contiguous run per block and holds dataLock_ throughout, so the reader cannot free
// a block under memchr. A negative Start counts as 0.
Integer TReceiveBuffer::IndexOfByte(Byte Value, Integer Start) const {
  TLockGuard guard(dataLock_);
  const Integer length = LengthLocked();
  for (Integer i = std::max<Integer>(Start, 0); i < length;) {
    const Integer at = readPos_ + i;
    const Byte* block = blocks_[size_t(at / blockSize_)].get();
    const Integer pos = at % blockSize_;
    const Integer n = std::min(length - i, blockSize_ - pos);
    if (const void* hit = std::memchr(block + pos, Value, size_t(n)))
      return i + Integer(static_cast<const Byte*>(hit) - (block + pos));
    i += n;
  }
  return -1;
}

// Buffered bytes stay readable. WaitForData returns on closed_ before it reaches ResetEvent, so
// the event stays set from here on.
void TReceiveBuffer::Close() {
  TLockGuard guard(dataLock_);
  closed_ = true;
  dataEvent_.SetEvent();
}

bool TReceiveBuffer::GetClosed() const {
  TLockGuard guard(dataLock_);
  return closed_;
}

void TReceiveBuffer::SetOnDataReceived(TNotifyEvent Value) {
  TLockGuard guard(hookLock_);
  onDataReceived_ = std::move(Value);
}

TNotifyEvent TReceiveBuffer::GetOnDataReceived() const {
  TLockGuard guard(hookLock_);
  return onDataReceived_;
}

Integer TReceiveBuffer::GetBlockCount() const {
  TLockGuard guard(dataLock_);
  return Integer(blocks_.size());
}

Integer TReceiveBuffer::GetReadPosition() const {
  TLockGuard guard(dataLock_);
  return readPos_;
}

Integer TReceiveBuffer::GetWritePosition() const {
  TLockGuard guard(dataLock_);
  return writePos_;
}
