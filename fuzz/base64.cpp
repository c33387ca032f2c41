// Base64: every way of decoding a text (whole, a range, buffers fed in chunks as a caller feeds
// them, a stream that crosses its chunk edge) must give the bytes of a reading of the lenient
// rules written here; encoding any bytes, whole or as a stream, must decode back to them.
//
// Input: an options byte (bits 0-5: the chunk length for buffer feeding; bit 6: the streams too,
// which are slow with their large buffers; bit 7 as well: the streams cross their chunk edge),
// then the text.

#include <algorithm>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "crypto/NyBase64.h"
#include "rtl/Streams.h"

namespace {

constexpr size_t kStreamChunk = 65535;

int Value(Byte c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Characters outside the alphabet are skipped, "=" ends the text (an open group of two or
// three characters gives its one or two bytes), an open group at the very end is dropped.
TBytes Reference(std::string_view text) {
  TBytes out;
  UInt32 acc = 0;
  int chars = 0;
  for (char ch : text) {
    const Byte c = static_cast<Byte>(ch);
    if (c == '=') {
      if (chars >= 2) out.push_back(Byte(acc >> (chars * 6 - 8)));
      if (chars == 3) out.push_back(Byte(acc >> 2));
      return out;
    }
    const int v = Value(c);
    if (v < 0) continue;
    acc = (acc << 6) | UInt32(v);
    if (++chars == 4) {
      out.push_back(Byte(acc >> 16));
      out.push_back(Byte(acc >> 8));
      out.push_back(Byte(acc));
      acc = 0;
      chars = 0;
    }
  }
  return out;
}

TBytes BytesOf(std::string_view s) {
  return TBytes(reinterpret_cast<const Byte*>(s.data()),
                reinterpret_cast<const Byte*>(s.data()) + s.size());
}

std::string TextOf(const TBytes& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

std::unique_ptr<TMemoryStream> StreamOf(const TBytes& bytes) {
  auto s = std::make_unique<TMemoryStream>();
  if (!bytes.empty()) s->WriteBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
  s->SetPosition(0);
  return s;
}

TBytes Contents(TMemoryStream& s) {
  TBytes b(static_cast<size_t>(s.GetSize()));
  s.SetPosition(0);
  if (!b.empty()) s.ReadBuffer(b.data(), static_cast<Int64>(b.size()));
  return b;
}

// A caller that feeds chunks: the bytes of an open group are presented again with the next.
TBytes DecodeInChunks(const TBytes& text, size_t chunk) {
  TBytes out;
  size_t start = 0;
  bool finished = false;
  while (start < text.size() && !finished) {
    const size_t count = std::min(chunk, text.size() - start);
    TBytes piece(count * 3 / 4 + 1, 0xEE);
    Integer written = 0, remaining = 0;
    TBase64::DecodeBuffer(text.data(), static_cast<Integer>(start), static_cast<Integer>(count),
                          piece.data(), 0, written, remaining, finished);
    FUZZ_CHECK(written >= 0 && static_cast<size_t>(written) <= count * 3 / 4);
    FUZZ_CHECK(remaining >= 0 && static_cast<size_t>(remaining) <= count);
    FUZZ_CHECK(piece[count * 3 / 4] == 0xEE, "DecodeBuffer wrote past its room");
    out.insert(out.end(), piece.begin(), piece.begin() + written);
    if (finished) break;
    const size_t consumed = count - static_cast<size_t>(remaining);
    if (start + count >= text.size()) break;  // the open group at the end is dropped
    if (consumed == 0) {
      // No complete group in this chunk: present it again with more.
      if (chunk >= text.size()) break;
      chunk *= 2;
      continue;
    }
    start += consumed;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const Byte options = in.Byte();
  const std::string_view text = in.Rest();
  const TBytes textBytes = BytesOf(text);
  const TBytes want = Reference(text);

  fuzz::Guarded([&] {
    const TBytes whole = TBase64::Decode(textBytes);
    fuzz::Same("Decode", TextOf(whole), TextOf(want));

    // A range from the middle decodes as that part of the text.
    const size_t from = text.size() / 3, count = text.size() - from - text.size() / 5;
    const TBytes range =
        TBase64::DecodeRange(textBytes, static_cast<Integer>(from), static_cast<Integer>(count));
    fuzz::Same("DecodeRange", TextOf(range), TextOf(Reference(text.substr(from, count))));

    const size_t chunk = 1 + (options & 0x3F);
    fuzz::Same("DecodeBuffer in chunks", TextOf(DecodeInChunks(textBytes, chunk)), TextOf(want));

    // Encoding: the decoded bytes and the raw input encode and decode back.
    for (const TBytes* bytes : {&want, &textBytes}) {
      const TBytes encoded = TBase64::Encode(*bytes);
      FUZZ_CHECK(encoded.size() == 4 * ((bytes->size() + 2) / 3));
      fuzz::Same("Encode then Decode", TextOf(TBase64::Decode(encoded)), TextOf(*bytes));
    }
    if (!fuzz::Input::Bit(options, 6)) return;
    // The streams, optionally with characters in front that put the text across the streams'
    // chunk edge (skipped ones for decoding).
    const bool acrossEdge = fuzz::Input::Bit(options, 7);
    TBytes streamText = textBytes;
    if (acrossEdge)
      streamText.insert(streamText.begin(), kStreamChunk - (options & 0x3F) % (text.size() + 1),
                        '!');
    auto source = StreamOf(streamText);
    TMemoryStream dest;
    TBase64::DecodeStream(source.get(), &dest);
    fuzz::Same("DecodeStream", TextOf(Contents(dest)), TextOf(want));
    TBytes raw = textBytes;
    if (acrossEdge) raw.insert(raw.begin(), kStreamChunk - 1, 'x');
    auto plain = StreamOf(raw);
    TMemoryStream encoded;
    TBase64::EncodeStream(plain.get(), &encoded);
    fuzz::Same("EncodeStream", TextOf(Contents(encoded)), TextOf(TBase64::Encode(raw)));
  });
  return 0;
}
