// The value encryptor under a fixed password, every algorithm, header form and digest: decrypting
// arbitrary bytes as each data type must stay within the value and leave values it does not
// recognise untouched; a value it encrypted decrypts back, and with a digest a changed byte is
// either caught or harmless (the value still comes back exactly).
//
// Input: options byte 1 (bits 0-2: algorithm; bits 3-4: header form; bits 5-6: digest; bit 7:
// encrypt first, then decrypt), options byte 2 (bits 0-2: data type; bits 3-4: what a digest
// mismatch does; bits 5-7: BLOB piece sizes), the position of a byte to change (two bytes),
// then the value.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "crypto/NyEncryption.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Types.h"
#include "rtl/Variants.h"

namespace {

// Reproducible IV seeds and padding: each input starts the counter afresh.
class TFuzzEncryptor : public TNyEncryptor {
 public:
  Byte Next = 0;

 protected:
  void RandomBytes(void* Buffer, Integer Count) override {
    for (Integer i = 0; i < Count; ++i) static_cast<Byte*>(Buffer)[i] = Next++;
  }
};

// One encryptor per algorithm, keyed once: deriving the key costs four digests.
TFuzzEncryptor& EncryptorFor(TNyEncryptionAlgorithm algorithm) {
  static std::array<std::unique_ptr<TFuzzEncryptor>, 7> encryptors;
  std::unique_ptr<TFuzzEncryptor>& e = encryptors[algorithm];
  if (!e) {
    e = std::make_unique<TFuzzEncryptor>();
    e->SetEncryptionAlgorithm(algorithm);
    e->SetPassword("fuzz password");
  }
  return *e;
}

const Word DataTypes[] = {dtBytes, dtString, dtWideString, dtMemo, dtWideMemo, dtBlob};

struct TBlobFree {
  void operator()(TBlob* b) const { b->Release(); }
};
using TBlobRef = std::unique_ptr<TBlob, TBlobFree>;

// A BLOB holding the bytes in pieces of a size the input picks.
TBlobRef MakeBlob(const TBytes& content, int pieceChoice) {
  static const int sizes[] = {0, 1, 3, 7, 16, 17, 40, 1000};
  const size_t piece = static_cast<size_t>(sizes[pieceChoice & 7]);
  TBlobRef blob(new TBlob(false));
  for (size_t at = 0; at < content.size();) {
    const size_t n = piece == 0 ? content.size() - at : std::min(piece, content.size() - at);
    PPieceHeader p = nullptr;
    TBlob::AllocPiece(p, static_cast<Int32>(std::max<size_t>(n, 1)));
    std::memcpy(TBlob::PieceData(p), content.data() + at, n);
    p->Used = static_cast<Int32>(n);
    blob->AppendPiece(p);
    at += n;
  }
  return blob;
}

// The buffer a data type's value lives in, with the terminator a text form needs, and the
// length the caller passes.
struct TBuffer {
  TBytes bytes;
  UInt32 length = 0;
};

TBuffer BufferFor(Word dataType, const TBytes& value) {
  TBuffer b;
  b.bytes = value;
  switch (dataType) {
    case dtString:
      b.bytes.push_back(0);
      b.length = 0;  // taken from the text
      break;
    case dtWideString:
      if (b.bytes.size() % 2) b.bytes.pop_back();
      b.bytes.push_back(0);
      b.bytes.push_back(0);
      break;
    case dtWideMemo:
      if (b.bytes.size() % 2) b.bytes.pop_back();
      b.length = static_cast<UInt32>(b.bytes.size() / 2);
      break;
    default:
      b.length = static_cast<UInt32>(b.bytes.size());
  }
  if (b.bytes.empty()) b.bytes.push_back(0);  // a value's address even when it is empty
  return b;
}

// Decrypts a value of the data type; answers the plaintext (nothing when it raised).
bool Decrypt(TNyEncryptor& e, Word dataType, const TBytes& value, int pieces, TBytes& plain,
             TNyDecryptedDataType& result) {
  return fuzz::Guarded([&] {
    if (dataType == dtBlob) {
      TBlobRef blob = MakeBlob(value, pieces);
      UInt32 length = 0;
      e.DecryptValue(blob.get(), dtBlob, length, result);
      plain = blob->GetAsBytes();
      if (result == ddtDecrypted) FUZZ_CHECK(plain.size() == length, "BLOB length");
      if (result == ddtNonEncrypted) FUZZ_CHECK(plain == value, "unrecognised BLOB changed");
      return;
    }
    TBuffer b = BufferFor(dataType, value);
    const TBytes before = b.bytes;
    UInt32 length = b.length;
    e.DecryptValue(b.bytes.data(), dataType, length, result);
    FUZZ_CHECK(b.bytes.size() == before.size());
    if (result == ddtNonEncrypted) {
      FUZZ_CHECK(b.bytes == before, "an unrecognised value was changed");
      plain = value;
      return;
    }
    FUZZ_CHECK(length <= before.size(), "plaintext longer than its buffer");
    plain.assign(b.bytes.begin(), b.bytes.begin() + length);
  });
}

// The value as EncryptValue writes it for the data type, in the bytes DecryptValue reads.
TBytes Encrypted(TNyEncryptor& e, Word dataType, const TBytes& plain) {
  UInt32 length = static_cast<UInt32>(plain.size());
  static const Byte none = 0;
  const void* data = plain.empty() ? &none : plain.data();
  const Word writeAs = dataType == dtBlob ? dtBytes : dataType;
  const Variant v = e.EncryptValue(data, writeAs, length);
  if (writeAs == dtString) {
    const AnsiString s = VarToStr(v);
    return TBytes(s.begin(), s.end());
  }
  if (writeAs == dtWideString) {
    const WideString w = VarToWideStr(v);
    TBytes b(w.size() * 2);
    if (!b.empty()) std::memcpy(b.data(), w.data(), b.size());
    return b;
  }
  const void* raw = nullptr;
  size_t size = 0;
  FUZZ_CHECK(VarRawData(v, raw, size));
  return TBytes(static_cast<const Byte*>(raw), static_cast<const Byte*>(raw) + size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const Byte options1 = in.Byte();
  const Byte options2 = in.Byte();
  const size_t flipAt = size_t(in.Byte()) << 8 | in.Byte();
  const std::string_view rest = in.TakeRest();
  const TBytes value(rest.begin(), rest.end());

  const auto algorithm = static_cast<TNyEncryptionAlgorithm>((options1 & 7) % 7);
  const auto header = static_cast<TNyEncDataHeader>(((options1 >> 3) & 3) % 3);
  const auto hash = static_cast<TNyHashAlgorithm>((options1 >> 5) & 3);
  const bool roundTrip = fuzz::Input::Bit(options1, 7);
  const Word dataType = DataTypes[(options2 & 7) % 6];
  const auto onMismatch = static_cast<TNyInvalidHashAction>(((options2 >> 3) & 3) % 3);
  const int pieces = options2 >> 5;

  TFuzzEncryptor& e = EncryptorFor(algorithm);
  e.Next = 0;
  e.SetDataHeader(header);
  e.SetHashAlgorithm(hash);
  e.SetInvalidHashAction(onMismatch);

  if (!roundTrip) {
    TBytes plain;
    TNyDecryptedDataType result = ddtNonEncrypted;
    Decrypt(e, dataType, value, pieces, plain, result);
    return 0;
  }

  const TBytes& plain = value;
  TBytes cipher;
  if (!fuzz::Guarded([&] { cipher = Encrypted(e, dataType, plain); })) return 0;
  TBytes back;
  TNyDecryptedDataType result = ddtNonEncrypted;
  FUZZ_CHECK(Decrypt(e, dataType, cipher, pieces, back, result), "own value refused");
  FUZZ_CHECK(result == ddtDecrypted, "own value not recognised");
  FUZZ_CHECK(back == plain, "own value decrypts to other bytes");

  // One changed byte: caught, or the exact value all the same.
  if (cipher.empty() || header != ehTagAndHash || onMismatch != ihFail) return 0;
  TBytes changed = cipher;
  const size_t at = flipAt % changed.size();
  changed[at] ^= static_cast<Byte>(1 + (flipAt >> 8) % 255);
  if (dataType == dtString || dataType == dtWideString) {
    // Texts end at the first zero: a changed character stays a character.
    if (changed[at] == 0) changed[at] = '#';
  }
  TBytes got;
  result = ddtNonEncrypted;
  if (Decrypt(e, dataType, changed, pieces, got, result) && result == ddtDecrypted)
    FUZZ_CHECK(got == plain, "a changed value passed its digest with other bytes");
  return 0;
}
