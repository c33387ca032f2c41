/*
 * Reads and writes text lines over a stream, copies records of a value's place in a stream, and
 * supplies a compressor that yields nothing. ReadLine gathers chunks in the instance's buffer
 * until a line end, the limit or the end of the data, then moves the stream to just behind what it
 * consumed, so the stream must allow its position to be set.
 */
#include "security/foundation/HxUtils_Streams.h"

#include <algorithm>
#include <cstdint>

#include "security/foundation/HxErrors.h"

NY_CLASS_IMPL(THxStreamInfo, TObject)
NY_CLASS_IMPL(TStreamUtils, TObject)
NY_CLASS_IMPL(THxZCompression, TObject)

void THxStreamInfo::Assign(const THxStreamInfo* source) {
  if (!source) throw EHxError(seInvalidInputArgs);
  // Only the pointer is copied, so both objects then refer to the same stream.
  Init(source->Stream, source->Position, source->Count);
}

// ---------------------------------------------------------------------------------------------
// TStreamUtils

bool TStreamUtils::ReadLine(TStream* stream, AnsiString& line, Integer maxLength,
                            const Encoding* encoding) {
  NY_ASSERT(stream != nullptr, "HxUtils");
  constexpr Int64 kChunk = 16384;
  Int64 remaining = maxLength < 0 ? INT32_MAX : maxLength;
  Int64 position = stream->GetPosition();
  const Int64 size = stream->GetSize();
  size_t kept = 0;  // bytes of the line so far, at the start of buffer_
  bool ended = false;
  bool crAtChunkEnd = false;
  while (!ended && position < size && remaining > 0) {
    // The buffer grows but never shrinks; the part of the line already gathered stays, and the
    // next chunk lands behind it.
    if (buffer_.size() < kept + kChunk) buffer_.resize(kept + kChunk);
    Int64 got = stream->Read(buffer_.data() + kept, std::min(remaining, kChunk));
    if (got < 1) break;
    const size_t stop = kept + static_cast<size_t>(got);
    Int64 consumed = got;
    for (size_t i = kept; i < stop; ++i) {
      Byte b = buffer_[i];
      if (b != '\n' && b != '\r') continue;
      size_t next = i + 1;
      if (b == '\r') {
        if (next < stop) {
          if (buffer_[next] == '\n') ++next;
        } else {
          crAtChunkEnd = true;
        }
      }
      // Computed before kept changes, while kept still marks where this chunk began. For
      // "ab\r\ncd" read in one chunk, i is 2 and next is 4: 4 bytes are consumed and 2 are kept.
      consumed = static_cast<Int64>(next - kept);
      kept = i;
      ended = true;
      break;
    }
    if (!ended) kept = stop;
    position += consumed;
    remaining -= consumed;
  }
  // The last read may have run past the line end, so the stream goes back to the counted position,
  // in that example by 2 bytes.
  stream->SetPosition(position);
  // A CR that ended the bytes read may be the first half of a CRLF; the LF belongs to this
  // line, or the next call would report an empty line that is not there.
  if (crAtChunkEnd && position < size) {
    Byte b = 0;
    if (stream->Read(&b, 1) == 1 && b == '\n') ++position;
    stream->SetPosition(position);
  }
  if (kept == 0) {
    line.clear();
    return false;
  }
  const Encoding* enc = encoding ? encoding : Encoding::Default();
  // Decoded only once the line is gathered, so a character whose bytes fall into two chunks stays
  // whole.
  line = enc->GetString(buffer_, 0, static_cast<Int32>(kept));
  return true;
}

void TStreamUtils::WriteLine(TStream* stream, std::string_view text) {
  NY_ASSERT(stream != nullptr, "HxUtils");
  stream->WriteBuffer(text.data(), static_cast<Int64>(text.size()));
  const Byte lf = '\n';
  stream->WriteBuffer(&lf, 1);
}

// ---------------------------------------------------------------------------------------------
// THxZCompression

bool THxZCompression::Compress(const TBytes& source, Integer sourceOffset, Integer sourceCount,
                               TBytes& dest, Integer destOffset, Integer& destCount, bool flush) {
  (void)source;
  (void)sourceOffset;
  (void)sourceCount;
  (void)dest;
  (void)destOffset;
  destCount = 0;
  return flush;
}

bool THxZCompression::Decompress(const TBytes& source, Integer& sourceOffset, Integer& sourceCount,
                                 TBytes& dest, Integer destOffset, Integer& destCount) {
  (void)source;
  (void)sourceOffset;
  (void)sourceCount;
  (void)dest;
  (void)destOffset;
  destCount = 0;
  return true;
}

TBytes THxZCompression::CompressBuffer(const TBytes& data) {
  (void)data;
  throw Exception(SOperationNotImplemented);
}

TBytes THxZCompression::DecompressBuffer(const TBytes& data) {
  (void)data;
  throw Exception(SOperationNotImplemented);
}
