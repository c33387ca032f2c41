// Stream input of the lexer: blocks of at most 65536 bytes, decoded to UTF-8, kept while the
// current reading needs them.

#include <algorithm>
#include <cstring>

#include "core/CLRClasses.h"
#include "core/NyParser.h"

namespace {

constexpr Int64 kBlockBytes = 65536;
constexpr Int64 kMaxLimit = 2147483647;
// The bytes of one cut character that a block hands on to the next.
constexpr Int64 kMaxCarriedBytes = 3;

}  // namespace

TParser::TParser(TStream* Stream, Int64 Size, const Encoding* TextEncoding) {
  InitStream(Stream, Size, TextEncoding);
  InitParser();
}

TParser::TParser(TStream* Stream, const Encoding* TextEncoding) {
  InitStream(Stream, -1, TextEncoding);
  InitParser();
}

void TParser::InitStream(TStream* stream, Int64 size, const Encoding* textEncoding) {
  NY_ASSERT(stream != nullptr, "NyParser");
  this->Stream = stream;
  this->TextEncoding = textEncoding ? textEncoding : Encoding::Default();
  if (size < 0) size = std::max<Int64>(0, stream->GetSize() - stream->GetPosition());
  StreamSize = size;
  StreamRemaining = size;
  CarriedBytes = 0;
  CharCount = BytesToChars(size);
  SetLimitFromCharCount();
  Block.clear();
  BlockStart = 1;
  BlockSize = 0;
}

void TParser::SetLimitFromCharCount() {
  Limit = std::min(CharCount - Discarded, kMaxLimit);
}

Int64 TParser::BytesToChars(Int64 ByteCount) const {
  return TextEncoding == Encoding::Unicode() ? ByteCount / 2 : ByteCount;
}

namespace {

// How many of the last bytes of a UTF-16 block belong to a character the next block completes:
// the first half of a unit, and a high surrogate whose low one is still to come.
Int64 SplitUtf16Tail(const Byte* bytes, Int64 count, bool bigEndian) {
  Int64 keep = count % 2;
  const Int64 whole = count - keep;
  if (whole >= 2) {
    const Byte first = bytes[whole - 2], second = bytes[whole - 1];
    const UInt32 unit = bigEndian ? UInt32(first) << 8 | second : UInt32(second) << 8 | first;
    if (unit >= 0xD800 && unit <= 0xDBFF) keep += 2;
  }
  return keep;
}

}  // namespace

bool TParser::ReadNextBlock() {
  if (!Stream) return false;
  if (BlockSize > 0) {
    BlockStart += BlockSize;
    StoredBlocks.push_back(std::move(Block));
    Block.clear();
    BlockSize = 0;
  }
  const Int64 n = std::min(StreamRemaining, kBlockBytes);
  if (n <= 0) return false;

  // Read the whole block unless the stream ends first: a short read means the stream held
  // fewer bytes than announced, and the text ends with what arrived.
  const bool utf8 = Is<UTF8Encoding>(TextEncoding);
  // Decoded blocks start with the bytes of a character that the previous block cut.
  const Int64 carried = utf8 ? 0 : CarriedBytes;
  Byte* dest;
  if (utf8) {
    Block.resize(static_cast<size_t>(n));
    dest = reinterpret_cast<Byte*>(Block.data());
  } else {
    if (ReadBuffer.size() < static_cast<size_t>(kBlockBytes + kMaxCarriedBytes))
      ReadBuffer.resize(static_cast<size_t>(kBlockBytes + kMaxCarriedBytes));
    dest = ReadBuffer.data() + carried;
  }
  Int64 got = 0;
  while (got < n) {
    const Int64 r = Stream->Read(dest + got, n - got);
    if (r <= 0) break;
    got += std::min(r, n - got);
  }
  StreamRemaining -= got;

  Int64 decoded = got;
  if (utf8) {
    Block.resize(static_cast<size_t>(got));
  } else {
    // A UTF-16 character cut by the block's end is decoded with the next block, not as two
    // broken halves.
    const Int64 total = carried + got;
    Int64 keep = 0;
    if (got == n && StreamRemaining > 0 && Is<UnicodeEncoding>(TextEncoding))
      keep = SplitUtf16Tail(ReadBuffer.data(), total, Is<BigEndianUnicodeEncoding>(TextEncoding));
    decoded = total - keep;
    Block = decoded > 0 ? TextEncoding->GetString(ReadBuffer, 0, static_cast<Int32>(decoded))
                        : AnsiString();
    if (keep > 0)
      std::memmove(ReadBuffer.data(), ReadBuffer.data() + decoded, static_cast<size_t>(keep));
    CarriedBytes = keep;
  }
  BlockSize = static_cast<Int64>(Block.size());

  if (got < n) {
    // Everything there is has arrived.
    StreamRemaining = 0;
    CharCount = Discarded + BlockStart - 1 + BlockSize;
  } else {
    // A conversion may give more or fewer characters than the bytes were counted for.
    CharCount += BlockSize - BytesToChars(decoded);
  }
  SetLimitFromCharCount();
  return decoded > 0;
}

AnsiChar TParser::GetStoredChar(Int64 P) {
  Int64 first = 1;
  for (const AnsiString& stored : StoredBlocks) {
    const Int64 len = static_cast<Int64>(stored.size());
    if (P >= first && P < first + len) return stored[static_cast<size_t>(P - first)];
    first += len;
  }
  throw Exception("Parser cannot get the stored char");
}

void TParser::DiscardStoredBlocks() {
  Int64 d = 0;
  while (!StoredBlocks.empty()) {
    const Int64 len = static_cast<Int64>(StoredBlocks.front().size());
    // The block covers positions d + 1 to d + len.
    if (d + len >= LexemStart) break;
    d += len;
    StoredBlocks.pop_front();
  }
  if (d == 0) return;
  LexemLineStart -= d;
  LineStart -= d;
  LexemStart -= d;
  Position -= d;
  BlockStart -= d;
  Discarded += d;
  SetLimitFromCharCount();
}
