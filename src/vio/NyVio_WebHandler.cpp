/*
 * Buffers a web connection in both directions over primitives that a descendant supplies. Writes
 * pass through Write, which in buffered mode gathers them in WriteBuffer and hands full blocks to
 * WriteAll; outside that mode they go directly to InternalWrite. Reads take the unread bytes
 * between ReadPos and ReadCount first, and a read of the connection refills ReadBuffer once those
 * are used up or a line is still incomplete. The read methods keep ReadPos <= ReadCount <=
 * ReadBuffer.size(). StartBuffering must precede gathered writes, and FlushBuffer or the last
 * release sends the remainder.
 */
#include "vio/NyVio_WebHandler.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "vio/NyVio.h"
#include "vio/NyVio_Consts.h"

NY_CLASS_IMPL(TNyWebHandler, TObject)

TNyWebHandler::TNyWebHandler()
    : TCountedObject("NyVio"), EncodeBuffer(ReadBufferStep), ReadBuffer(ReadBufferStep) {}

void TNyWebHandler::LastRelease() noexcept {
  // Closing a buffered writer sends what it still holds.
  if (WriteCount <= 0) return;
  try {
    // GetConnected and FlushBuffer may both raise. This method is noexcept, so an exception that
    // got out of it would end the program.
    if (GetConnected()) FlushBuffer();
  } catch (...) {
    // The last holder lets go; a broken connection cannot stop that.
  }
}

void TNyWebHandler::StartBuffering() {
  // The buffer is allocated on first use and kept afterwards. A second call while bytes are
  // waiting leaves them and WriteCount as they are.
  if (WriteBuffer.empty()) WriteBuffer.resize(WriteBufferSize);
  Buffering = true;
}

void TNyWebHandler::FlushBuffer() {
  Buffering = false;
  if (WriteCount <= 0) return;
  const Integer count = WriteCount;
  // The count is cleared before sending: if WriteAll raises, the block counts as gone, and a later
  // flush or LastRelease does not send part of it twice.
  WriteCount = 0;
  WriteAll(WriteBuffer.data(), 0, count);
}

void TNyWebHandler::WriteAll(const void* buffer, Integer offset, Integer count) {
  // A negative result also counts as incomplete and is reported as 0 bytes written.
  const Integer written = InternalWrite(buffer, offset, count);
  if (written < count)
    throw SocketException(Format(SBufferedWriteIncomplete, {std::max(written, 0), count}));
}

Integer TNyWebHandler::Write(const void* buffer, Integer offset, Integer count) {
  if (!Buffering) return InternalWrite(buffer, offset, count);
  if (count <= 0) return count;
  // With nothing waiting, a block of 16384 bytes or more skips the copy. When bytes are waiting
  // they must go first, so the code below fills the buffer before sending.
  if (WriteCount == 0 && count >= WriteBufferSize) {
    WriteAll(buffer, offset, count);
    return count;
  }
  const Byte* source = static_cast<const Byte*>(buffer) + offset;
  // With 16000 bytes waiting and count 1000, 384 are taken, the full buffer goes out and the other
  // 616 start the next block. With count 15000 the rest is 14616, above the threshold of 14336,
  // and is sent directly. A rest below the threshold fits the emptied buffer.
  const Integer taken = std::min(count, WriteBufferSize - WriteCount);
  std::memcpy(WriteBuffer.data() + WriteCount, source, static_cast<size_t>(taken));
  WriteCount += taken;
  if (WriteCount == WriteBufferSize) {
    WriteCount = 0;
    WriteAll(WriteBuffer.data(), 0, WriteBufferSize);
    const Integer rest = count - taken;
    if (rest >= WriteThroughThreshold) {
      WriteAll(buffer, offset + taken, rest);
    } else if (rest > 0) {
      std::memcpy(WriteBuffer.data(), source + taken, static_cast<size_t>(rest));
      WriteCount = rest;
    }
  }
  return count;
}

void TNyWebHandler::WriteLine(const AnsiString& text, const Encoding* encoding) {
  if (!encoding) encoding = Encoding::Default();
  const AnsiString line = text + "\r\n";
  const size_t needed =
      std::max(4 * text.size() + 2,
               static_cast<size_t>(encoding->GetMaxByteCount(static_cast<Int32>(line.size()))));
  if (EncodeBuffer.size() < needed) EncodeBuffer.resize(needed);
  // The source index is 1 because string positions count from 1 here, while the target index
  // counts from 0.
  const Int32 n = encoding->GetBytes(line, 1, static_cast<Int32>(line.size()), EncodeBuffer, 0);
  Write(EncodeBuffer.data(), 0, n);
}

void TNyWebHandler::InitReadBuffer() {
  ReadBuffer.assign(ReadBufferStep, 0);
  ReadBuffer.shrink_to_fit();
  ReadPos = 0;
  ReadCount = 0;
}

// Moves the unread bytes to the front once at least 32768 consumed bytes lie before them. Moving
// on each small read would copy the same tail repeatedly.
void TNyWebHandler::CompactReadBuffer() {
  if (ReadPos == ReadCount) {
    ReadPos = 0;
    ReadCount = 0;
  } else if (ReadPos >= ReadBufferStep) {
    std::memmove(ReadBuffer.data(), ReadBuffer.data() + ReadPos,
                 static_cast<size_t>(ReadCount - ReadPos));
    ReadCount -= ReadPos;
    ReadPos = 0;
  }
}

Integer TNyWebHandler::ReadFromBuffer(Byte* dest, Integer count) {
  const Integer n = std::min(count, ReadCount - ReadPos);
  if (n <= 0) return 0;
  if (dest) std::memcpy(dest, ReadBuffer.data() + ReadPos, static_cast<size_t>(n));
  ReadPos += n;
  CompactReadBuffer();
  return n;
}

Integer TNyWebHandler::FillReadBuffer(Integer count, Integer timeout) {
  if (ReadCount - ReadPos < count && (timeout < 0 || WaitForData(timeout))) {
    // Example: with 32000 bytes in a buffer of 32768 and count 1000, 33000 does not fit, so it
    // grows to 65536. The sum is taken in 64 bits so that a large count cannot overflow. One read
    // follows, so the answer may still be below count.
    if (static_cast<Int64>(ReadCount) + count > static_cast<Int64>(ReadBuffer.size()))
      ReadBuffer.resize(ReadBuffer.size() + ReadBufferStep);
    const Integer free = static_cast<Integer>(ReadBuffer.size()) - ReadCount;
    const Integer n = InternalReadNoWait(ReadBuffer.data(), ReadCount, free);
    if (n > 0) ReadCount += std::min(n, free);
  }
  return ReadCount - ReadPos;
}

Integer TNyWebHandler::ReadNoWait(void* buffer, Integer offset, Integer count) {
  if (count <= 0) return 0;
  Byte* dest = buffer ? static_cast<Byte*>(buffer) + offset : nullptr;
  // Buffered bytes are all this read gives: reading the connection for the rest could block.
  if (ReadPos < ReadCount) return ReadFromBuffer(dest, count);

  // Small reads and discards fill the whole buffer to spare later calls; larger ones go straight
  // to the caller. The buffer is empty here, so overwriting it from the start loses nothing.
  if (!dest || count < ReadDirectThreshold) {
    const Integer size = static_cast<Integer>(ReadBuffer.size());
    const Integer n = InternalReadNoWait(ReadBuffer.data(), 0, size);
    if (n <= 0) return 0;
    ReadPos = 0;
    ReadCount = std::min(n, size);
    return ReadFromBuffer(dest, count);
  }
  const Integer n = InternalReadNoWait(buffer, offset, count);
  return n > 0 ? std::min(n, count) : 0;
}

Integer TNyWebHandler::ReadToStream(TStream* stream, Integer count) {
  NY_ASSERT(stream != nullptr, "NyVio");
  if (count <= 0) return 0;
  if (ReadPos == ReadCount) {
    const Integer size = static_cast<Integer>(ReadBuffer.size());
    const Integer n = InternalReadNoWait(ReadBuffer.data(), 0, size);
    if (n <= 0) return 0;
    ReadPos = 0;
    ReadCount = std::min(n, size);
  }
  // As ReadNoWait: what is buffered, or one read of the connection.
  const Integer n = std::min(count, ReadCount - ReadPos);
  // The stream is written before ReadPos moves, so the bytes stay unread if the stream raises.
  stream->WriteBuffer(ReadBuffer.data() + ReadPos, n);
  ReadPos += n;
  CompactReadBuffer();
  return n;
}

void TNyWebHandler::ReadLineEncoded(AnsiString& text, const Encoding* encoding,
                                    THxCancellationToken* token) {
  text.clear();
  if (!GetConnected()) return;

  // The scan goes on where it stopped, so that a CR at the end of one read and the LF at the
  // start of the next still end the line.
  Integer scanPos = ReadPos;
  // -1 equals no byte value, so an LF at the very start of the unread data does not end a line.
  Integer previous = -1;
  Integer lineFeed = -1;
  const auto scan = [&] {
    for (; scanPos < ReadCount; ++scanPos) {
      const Byte b = ReadBuffer[static_cast<size_t>(scanPos)];
      if (b == 10 && previous == 13) {
        lineFeed = scanPos;
        return;
      }
      previous = b;
    }
  };
  scan();
  while (lineFeed < 0) {
    // ReadCount includes consumed bytes still lying before ReadPos. The check comes before growth,
    // which bounds the buffer.
    if (ReadCount >= MaxLineBufferSize) throw Exception(SReadStringTooLarge);
    if (ReadCount >= static_cast<Integer>(ReadBuffer.size()))
      ReadBuffer.resize(ReadBuffer.size() + ReadBufferStep);
    const Integer free = static_cast<Integer>(ReadBuffer.size()) - ReadCount;
    const Integer n = InternalReadNoWait(ReadBuffer.data(), ReadCount, free);
    if (n > 0)
      ReadCount += std::min(n, free);
    else
      RaiseLastError();
    // ReadPos has not moved yet, so a cancelled call leaves the partial line buffered for the next
    // one.
    if (token) token->ThrowIfCancellationRequested();
    scan();
  }

  if (!encoding) encoding = Encoding::Default();
  // The line without its CR LF.
  text = encoding->GetString(ReadBuffer, ReadPos, lineFeed - 1 - ReadPos);
  ReadPos = lineFeed + 1;
  CompactReadBuffer();
}

bool TNyWebHandler::WaitForData(Integer /*timeout*/) {
  return ReadCount > ReadPos;
}

Integer TNyWebHandler::InternalWrite(const void* /*buffer*/, Integer /*offset*/,
                                     Integer /*count*/) {
  AbstractError();
}

bool TNyWebHandler::GetConnected() {
  AbstractError();
}

void TNyWebHandler::RaiseLastError() {
  AbstractError();
}

Integer TNyWebHandler::InternalReadNoWait(void* /*buffer*/, Integer /*offset*/, Integer /*count*/) {
  AbstractError();
}
