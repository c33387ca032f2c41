#include "crypto/NyEncryption.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "core/BufferUtils.h"
#include "core/CLRClasses.h"
#include "crypto/NyCryptoUtils.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Types.h"
#include "rtl/Memory.h"
#include "rtl/SysUtils.h"

// Fixed for ever: stored values are recognised by these bytes.
const Byte EncryptedValueMarker[16] = {0xBC, 0x71, 0x3C, 0x37, 0xD3, 0x66, 0xF8, 0x02,
                                       0x80, 0x6A, 0x30, 0x02, 0x01, 0xD8, 0x6D, 0xDF};

namespace {

constinit THxRandomSlot encryptionRandom;

}  // namespace

IHxRandomRef EncryptionRandom() {
  return encryptionRandom.Get();
}

void NyEncryptionInit() {
  encryptionRandom.Make();
}

void NyEncryptionFinal() {
  encryptionRandom.Release();
}

namespace {

// Makes EncryptionRandom when the library is loaded and frees it when it is unloaded. A failure
// must not end the process: the generator then stays empty (encrypting with a header raises)
// and NyEncryptionInit may be called again.
struct TNyEncryptionModule {
  TNyEncryptionModule() {
    try {
      NyEncryptionInit();
    } catch (...) {
      // Left empty: encrypting with a header then raises, and a later init may succeed.
    }
  }
  ~TNyEncryptionModule() { NyEncryptionFinal(); }
} theModule;

constexpr Integer kPrefix = 24;      // marker and IV seed
constexpr Integer kInnerHeader = 8;  // filler and length
constexpr Integer kMaxCount = std::numeric_limits<Integer>::max();

const TSymmetricAlgorithmClass* CipherClass(TNyEncryptionAlgorithm a) {
  switch (a) {
    case eaTripleDES:
      return TCipher_3DES::StaticClass();
    case eaBlowfish:
      return TCipher_Blowfish::StaticClass();
    case eaAES128:
    case eaAES192:
    case eaAES256:
      return TCipher_Rijndael::StaticClass();
    case eaCast128:
      return TCipher_Cast128::StaticClass();
    case eaRC4:
      return TCipher_RC4::StaticClass();
  }
  throw EArgumentOutOfRangeException("Invalid encryption algorithm");
}

void WipeString(AnsiString& s) {
  if (!s.empty()) WipeBuffer(s.data(), s.size());
}

// The value of a hexadecimal digit of either case; -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A count the cipher and the digests can take (they count in 32-bit signed integers).
Integer CheckedCount(UInt64 n) {
  if (n > UInt64(kMaxCount)) throw Exception(SInvalidEncDataSize);
  return Integer(n);
}

[[noreturn]] void RaiseDataType(Word dataType) {
  throw Exception(Format(SDataTypeCantBeEncrypted, {IntToStr(dataType)}));
}

// --- texts ---

UInt32 AnsiLength(const Byte* p) {
  return UInt32(std::strlen(reinterpret_cast<const char*>(p)));
}

// Record buffers are unaligned; BufferUtils reads units through memcpy.
const WideChar* Units(const Byte* p) {
  return reinterpret_cast<const WideChar*>(p);
}

UInt32 HexToBytes(const Byte* text, Byte* dest, UInt32 count) {
  return UInt32(HexToBinAnsi(reinterpret_cast<const char*>(text), dest, Integer(count)));
}

UInt32 WideHexToBytes(const Byte* text, Byte* dest, UInt32 count) {
  return UInt32(HexToBinWide(Units(text), dest, Integer(count)));
}

// --- BLOB content as one byte sequence over its pieces ---

struct TPieceView {
  PPieceHeader Piece;  // its Used is written back when the content is cut
  Byte* Data;
  Int64 Start;  // content offset of the piece's first byte
  Int64 Used() const { return Piece->Used; }
};

class TBlobContent {
 public:
  explicit TBlobContent(TBlob* blob) {
    Int64 at = 0;
    for (PPieceHeader p = blob->FirstPiece(); p; p = p->Next) {
      pieces_.push_back({p, TBlob::PieceData(p), at});
      at += p->Used;
    }
    size_ = at;
  }

  Int64 Size() const { return size_; }

  // Copies n content bytes from pos to dst (or from src to pos); the range lies in the content.
  void Gather(Int64 pos, Integer n, Byte* dst) const { Move(pos, n, dst, true); }
  void Scatter(Int64 pos, Integer n, const Byte* src) const {
    Move(pos, n, const_cast<Byte*>(src), false);
  }

  // Decrypts count content bytes from pos in place, continuing the cipher's chain: whole blocks
  // within a piece directly, a block split over pieces (or the final partial block) through
  // scratch. Each decrypted byte of [ptBegin, ptEnd) is fed to digest when there is one.
  void Decrypt(TSymmetricAlgorithm& cipher, Integer B, Int64 pos, Int64 count, Byte* scratch,
               THashAlgorithm* digest, Int64 ptBegin, Int64 ptEnd) const {
    size_t i = PieceAt(pos);
    while (count > 0) {
      while (i < pieces_.size() && pos >= pieces_[i].Start + pieces_[i].Used()) ++i;
      const TPieceView& pv = pieces_[i];
      Int64 in = pos - pv.Start;
      Int64 avail = pv.Used() - in;
      Int64 whole = std::min(avail, count) / B * B;
      if (whole > 0) {
        cipher.DecryptBuffer(pv.Data + in, Integer(whole));
        Feed(digest, pv.Data + in, pos, whole, ptBegin, ptEnd);
        pos += whole;
        count -= whole;
      } else if (count < B && avail >= count) {
        cipher.DecryptBuffer(pv.Data + in, Integer(count));
        Feed(digest, pv.Data + in, pos, count, ptBegin, ptEnd);
        count = 0;
      } else {
        Integer n = Integer(std::min<Int64>(B, count));
        Gather(pos, n, scratch);
        cipher.DecryptBuffer(scratch, n);
        Scatter(pos, n, scratch);
        Feed(digest, scratch, pos, n, ptBegin, ptEnd);
        pos += n;
        count -= n;
      }
    }
  }

  // Cuts the content to [begin, begin + n): each piece keeps the part of that range it holds,
  // moved to its start; the others are left empty.
  void Cut(Int64 begin, Int64 n) const {
    const Int64 end = begin + n;
    for (const TPieceView& pv : pieces_) {
      Int64 a = std::max(begin, pv.Start), b = std::min(end, pv.Start + pv.Used());
      if (b <= a) {
        pv.Piece->Used = 0;
        continue;
      }
      if (a > pv.Start) std::memmove(pv.Data, pv.Data + (a - pv.Start), size_t(b - a));
      pv.Piece->Used = Integer(b - a);
    }
  }

  static void Feed(THashAlgorithm* digest, const Byte* p, Int64 pos, Int64 n, Int64 ptBegin,
                   Int64 ptEnd) {
    if (!digest) return;
    Int64 a = std::max(pos, ptBegin), b = std::min(pos + n, ptEnd);
    if (b > a) digest->TransformBlock(p + (a - pos), 0, Integer(b - a));
  }

 private:
  size_t PieceAt(Int64 pos) const {
    size_t i = 0;
    while (i < pieces_.size() && pos >= pieces_[i].Start + pieces_[i].Used()) ++i;
    return i;
  }

  void Move(Int64 pos, Integer n, Byte* buf, bool toBuf) const {
    size_t i = PieceAt(pos);
    while (n > 0) {
      const TPieceView& pv = pieces_[i];
      Int64 in = pos - pv.Start;
      Integer k = Integer(std::min<Int64>(n, pv.Used() - in));
      if (k > 0) {
        if (toBuf)
          std::memcpy(buf, pv.Data + in, size_t(k));
        else
          std::memcpy(pv.Data + in, buf, size_t(k));
        buf += k;
        pos += k;
        n -= k;
      }
      ++i;
    }
  }

  std::vector<TPieceView> pieces_;
  Int64 size_ = 0;
};

}  // namespace

// --- TNyEncryptor ---

NY_CLASS_IMPL(EInvalidEncData, Exception)
NY_CLASS_IMPL(EInvalidHash, Exception)
NY_CLASS_IMPL(TNyEncryptor, TObject)

TNyEncryptor::TNyEncryptor() {
  for (size_t i = 0; i < std::size(NyHashAlgorithms); ++i)
    hashes_[i] = HashClassOf(NyHashAlgorithms[i])->CreateHash();
}

TNyEncryptor::~TNyEncryptor() {
  WipeBuffer(scratch_, sizeof scratch_);
  WipeString(password_);
  WipeBytes(keyMaterial_);
  WipeBytes(explicitKey_);
  // The cipher and the digests wipe their own state.
}

void TNyEncryptor::SetEncryptionAlgorithm(TNyEncryptionAlgorithm Value) {
  if (Value == encryptionAlgorithm_) return;
  encryptionAlgorithm_ = Value;
  cipher_.reset();
}

void TNyEncryptor::SetPassword(std::string_view Value) {
  if (Value == password_) return;
  WipeString(password_);
  password_.assign(Value);
  WipeBytes(explicitKey_);
  explicitKey_.clear();
  DeriveKey();
  cipher_.reset();
  PrepareCipher();
}

void TNyEncryptor::SetKey(const TBytes& Key, Integer Offset, Integer Count) {
  NY_ASSERT(Offset >= 0 && Count >= 0 && size_t(Offset) + size_t(Count) <= Key.size(),
            "NyEncryption");
  WipeBytes(explicitKey_);
  explicitKey_.assign(Key.begin() + Offset, Key.begin() + Offset + Count);
  WipeString(password_);
  password_.clear();
  cipher_.reset();
  PrepareCipher();
}

void TNyEncryptor::DecodePassword(std::string_view EncryptedPassword) {
  TBytes bytes;
  bytes.reserve(EncryptedPassword.size() / 2);
  for (size_t i = 0; i + 1 < EncryptedPassword.size(); i += 2) {
    const int high = HexDigit(EncryptedPassword[i]), low = HexDigit(EncryptedPassword[i + 1]);
    if (high < 0 || low < 0) break;
    bytes.push_back(Byte(high << 4 | low));
  }
  AnsiString text;
  try {
    text = DecodePasswordBytes(bytes);
    WipeBytes(bytes);
    SetPassword(text);
  } catch (...) {
    WipeBytes(bytes);
    WipeString(text);
    throw;
  }
  WipeString(text);
}

AnsiString TNyEncryptor::DecodePasswordBytes(const TBytes& Bytes) {
  WideString units(Bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = WideChar(Byte(~Bytes[2 * i]) | Byte(~Bytes[2 * i + 1]) << 8);
  AnsiString text = WideToUtf8Str(units);
  WipeBuffer(units.data(), units.size() * sizeof(WideChar));
  return text;
}

TBytes TNyEncryptor::PasswordBytes() const {
  return Encoding::Unicode()->GetBytes(std::string_view(password_));
}

void TNyEncryptor::DeriveKey() {
  if (password_.empty()) return;
  TBytes p = PasswordBytes();
  TBytes material;
  material.reserve(132);
  try {
    for (auto& h : hashes_) {
      h->Initialize();
      h->TransformFinalBlock(p.data(), 0, CheckedCount(p.size()));
      material.insert(material.end(), h->Hash().begin(), h->Hash().end());
      // The object must not keep the password's digest until its next use.
      h->Initialize();
      h->TransformFinalBlock(nullptr, 0, 0);
      h->Initialize();
    }
  } catch (...) {
    WipeBytes(p);
    WipeBytes(material);
    throw;
  }
  WipeBytes(p);
  WipeBytes(keyMaterial_);
  keyMaterial_ = std::move(material);
}

Integer TNyEncryptor::BlockLength() const {
  switch (encryptionAlgorithm_) {
    case eaAES128:
    case eaAES192:
    case eaAES256:
      return 16;
    case eaRC4:
      return 32;  // the cipher's processing unit in CBC mode
    default:
      return 8;
  }
}

Integer TNyEncryptor::CurrentHashLength() const {
  return dataHeader_ == ehTagAndHash ? currentHash_->GetHashSize() : 0;
}

void TNyEncryptor::PrepareCipher() {
  const int ordinal = NyHashOrdinal(hashAlgorithm_);
  currentHash_ = hashes_[ordinal >= 0 ? ordinal : NyHashOrdinal(haSHA1)].get();
  if (!cipher_) {
    cipher_ = CipherClass(encryptionAlgorithm_)->CreateCipher();
    cipher_->SetMode(cmCBC);
  }
  if (cipher_->Initialized() && encryptionAlgorithm_ != eaRC4) return;
  if (!explicitKey_.empty()) {
    cipher_->SetKey(explicitKey_);
    return;
  }
  if (password_.empty()) throw Exception(SInvalidKey);
  size_t k;
  switch (encryptionAlgorithm_) {
    case eaAES128:
      k = 16;
      break;
    case eaAES192:
      k = 24;
      break;
    case eaAES256:
      k = 32;
      break;
    default:
      k = size_t(std::min(cipher_->KeySizes().MaxSize / 8, 32));
  }
  TBytes key(keyMaterial_.begin(), keyMaterial_.begin() + Int64(std::min(k, keyMaterial_.size())));
  try {
    cipher_->SetKey(key);
  } catch (...) {
    WipeBytes(key);
    throw;
  }
  WipeBytes(key);
}

void TNyEncryptor::RandomBytes(void* Buffer, Integer Count) {
  if (Count <= 0) return;
  // Only a failing random source at start-up, or the module's end, leaves it empty.
  const IHxRandomRef random = EncryptionRandom();
  if (!random) throw EInvalidOperation("The random generator of the encryptor is not available");
  random->Random(Buffer, Count);
}

TBytes TNyEncryptor::Encrypt(const void* Data, UInt32& Length) {
  PrepareCipher();
  NY_ASSERT(Data || Length == 0, "NyEncryption");
  const UInt64 L = Length;
  if (dataHeader_ == ehNone) {
    if (L == 0) return {};
    Integer n = CheckedCount(L);
    TBytes out(static_cast<const Byte*>(Data), static_cast<const Byte*>(Data) + n);
    try {
      cipher_->ClearRegisters();
      cipher_->EncryptBuffer(out.data(), n);
    } catch (...) {
      WipeBytes(out);
      throw;
    }
    return out;
  }

  const Integer B = BlockLength();
  const Integer H = CurrentHashLength();
  const UInt64 D = UInt64(B) * ((L + kInnerHeader + H) / B + 1);
  const Integer total = CheckedCount(kPrefix + D);
  const Integer P = Integer(D - (L + kInnerHeader + H));
  TBytes out(size_t(total), 0);
  Byte* o = out.data();
  try {
    std::memcpy(o, EncryptedValueMarker, 16);
    RandomBytes(o + 16, 8);
    // The IV is the seed followed by zero bytes up to the block length.
    Byte iv[32] = {};
    std::memcpy(iv, o + 16, 8);
    cipher_->SetIVRange(iv, 0, B);
    PutUInt32LE(EncryptedValueFiller, o, 24);
    PutUInt32LE(UInt32(L), o, 28);
    if (L > 0) std::memcpy(o + 32, Data, size_t(L));
    RandomBytes(o + 32 + L, P);
    if (H > 0) {
      currentHash_->Initialize();
      currentHash_->TransformFinalBlock(Data, 0, Integer(L));
      std::memcpy(o + kPrefix + D - H, currentHash_->Hash().data(), size_t(H));
      currentHash_->Initialize();
    }
    cipher_->EncryptBuffer(o + kPrefix, Integer(D - H));
  } catch (...) {
    WipeBytes(out);  // it may hold plaintext
    throw;
  }
  Length = UInt32(total);
  return out;
}

Variant TNyEncryptor::EncryptValue(const void* Data, Word DataType, UInt32& Length) {
  TBytes enc = Encrypt(Data, Length);
  const size_t N = enc.size();
  switch (DataType) {
    case dtString: {
      AnsiString s(2 * N, '\0');
      BinToHexAnsi(enc.data(), s.data(), Integer(N));
      Length = UInt32(2 * N);
      return Variant(s);
    }
    case dtWideString: {
      WideString w(2 * N, u'\0');
      BinToHexWide(enc.data(), w.data(), Integer(N));
      Length = UInt32(2 * N);
      return Variant(w);
    }
    case dtBytes:
      Length = UInt32(N);
      return VarArrayFromBytes(enc.data(), N);
    case dtMemo: {
      TBytes hex(2 * N);
      BinToHexAnsi(enc.data(), reinterpret_cast<char*>(hex.data()), Integer(N));
      Length = UInt32(2 * N);
      return VarArrayFromBytes(hex.data(), hex.size());
    }
    case dtWideMemo: {
      if (4 * UInt64(N) > std::numeric_limits<UInt32>::max()) throw Exception(SInvalidEncDataSize);
      TBytes hex(4 * N);
      BinToHexWide(enc.data(), reinterpret_cast<WideChar*>(hex.data()), Integer(N));
      Length = UInt32(4 * N);
      return VarArrayFromBytes(hex.data(), hex.size());
    }
    default:
      RaiseDataType(DataType);
  }
}

void TNyEncryptor::DigestAccepted(const Byte* Stored, Integer H, UInt32& Length,
                                  TNyDecryptedDataType& DecryptedDataType, UInt32 L) {
  const TBytes& computed = currentHash_->Hash();
  bool equal =
      Integer(computed.size()) == H && ConstantTimeCompare(computed.data(), Stored, H) == 0;
  currentHash_->Initialize();
  if (equal || invalidHashAction_ == ihIgnoreError) {
    Length = L;
    return;
  }
  if (invalidHashAction_ == ihFail) throw EInvalidHash(SInvalidHash);
  Length = 0;
  DecryptedDataType = ddtError;
}

void TNyEncryptor::DecryptValue(void* Data, Word DataType, UInt32& Length,
                                TNyDecryptedDataType& DecryptedDataType) {
  PrepareCipher();
  NY_ASSERT(Data, "NyEncryption");
  auto* p = static_cast<Byte*>(Data);
  if (dataHeader_ != ehNone) {
    DecryptHeaderValue(p, DataType, Length, DecryptedDataType);
    return;
  }

  DecryptedDataType = ddtDecrypted;
  cipher_->ClearRegisters();
  switch (DataType) {
    case dtBlob:
      DecryptBlob(static_cast<TBlob*>(Data), Length, DecryptedDataType);
      return;
    case dtString:
      Length = HexToBytes(p, p, AnsiLength(p) / 2);
      break;
    case dtWideString:
      Length = WideHexToBytes(p, p, UInt32(WideStrLen(Units(p))) / 2);
      break;
    case dtMemo:
      Length = HexToBytes(p, p, Length / 2);
      break;
    case dtWideMemo:
      Length = WideHexToBytes(p, p, Length / 2);
      break;
    default:
      break;
  }
  cipher_->DecryptBuffer(p, CheckedCount(Length));
}

void TNyEncryptor::DecryptHeaderValue(Byte* p, Word DataType, UInt32& Length,
                                      TNyDecryptedDataType& DecryptedDataType) {
  DecryptedDataType = ddtNonEncrypted;
  switch (DataType) {
    case dtString:
    case dtMemo:
      if (DataType == dtString) Length = AnsiLength(p);
      if (Length < 32 || HexToBytes(p, scratch_, 16) != 16 ||
          std::memcmp(scratch_, EncryptedValueMarker, 16) != 0)
        return;
      Length = HexToBytes(p, p, Length / 2);
      break;
    case dtWideString:
    case dtWideMemo:
      if (DataType == dtWideString) Length = UInt32(WideStrLen(Units(p)));
      if (Length < 32 || WideHexToBytes(p, scratch_, 16) != 16 ||
          std::memcmp(scratch_, EncryptedValueMarker, 16) != 0)
        return;
      Length = WideHexToBytes(p, p, Length / 2);
      break;
    case dtBytes:
      if (Length < 16 || std::memcmp(p, EncryptedValueMarker, 16) != 0) return;
      break;
    case dtBlob:
      DecryptBlob(reinterpret_cast<TBlob*>(p), Length, DecryptedDataType);
      return;
    default:
      RaiseDataType(DataType);
  }

  const Integer B = BlockLength();
  const Integer H = CurrentHashLength();
  Int64 S = Length;
  if (S < H + 32) throw Exception(SInvalidEncDataSize);
  CheckedCount(UInt64(S));
  S -= kPrefix;
  Byte iv[32] = {};
  std::memcpy(iv, p + 16, 8);
  cipher_->SetIVRange(iv, 0, B);
  if (DataType == dtBytes) {
    // A fixed-length column pads the value with zero bytes.
    const Int64 stored = S;
    while (S > B && p[kPrefix + S - 1] == 0) --S;
    if (S % B != 0) S += B - S % B;
    // Rounding up must stay inside the value, and the digest must still fit.
    if (S > stored || S < H + kInnerHeader) throw Exception(SInvalidEncDataSize);
  }
  if (S % B != 0) throw Exception(SInvalidEncDataSize);
  if (H > 0) currentHash_->Initialize();
  S -= H;

  const Integer first = Integer(std::min<Int64>(B, S));
  std::memcpy(scratch_, p + kPrefix, size_t(first));
  cipher_->DecryptBuffer(scratch_, first);
  const UInt32 L = GetUInt32LE(scratch_, 4);
  if (S - kInnerHeader < Int64(L)) {
    WipeBuffer(scratch_, sizeof scratch_);
    throw EInvalidEncData(SEncryptedDataCorrupt);
  }
  std::memcpy(p, scratch_ + kInnerHeader, size_t(first - kInnerHeader));
  WipeBuffer(scratch_, sizeof scratch_);
  const UInt32 moved = UInt32(first - kInnerHeader);
  if (moved < L) {
    cipher_->DecryptBuffer(p + kPrefix + B, Integer(S - B));
    std::memmove(p + moved, p + kPrefix + B, L - moved);
  }

  DecryptedDataType = ddtDecrypted;
  if (H == 0) {
    Length = L;
    return;
  }
  currentHash_->TransformFinalBlock(p, 0, Integer(L));
  DigestAccepted(p + kPrefix + S, H, Length, DecryptedDataType, L);
}

void TNyEncryptor::DecryptBlob(TBlob* Blob, UInt32& Length,
                               TNyDecryptedDataType& DecryptedDataType) {
  TBlobContent content(Blob);
  const Integer B = BlockLength();
  const Int64 size = content.Size();

  if (dataHeader_ == ehNone) {
    const Integer n = CheckedCount(UInt64(size));
    if (n > 0) content.Decrypt(*cipher_, B, 0, n, scratch_, nullptr, 0, 0);
    WipeBuffer(scratch_, sizeof scratch_);
    Length = UInt32(n);
    DecryptedDataType = ddtDecrypted;
    return;
  }

  // Recognition reads the marker across pieces, so a short first piece is no obstacle.
  Length = UInt32(std::min<Int64>(size, std::numeric_limits<UInt32>::max()));
  if (size < 16) return;
  content.Gather(0, 16, scratch_);
  if (std::memcmp(scratch_, EncryptedValueMarker, 16) != 0) return;

  const Integer H = CurrentHashLength();
  Int64 S = size;
  if (S < H + 32) throw Exception(SInvalidEncDataSize);
  CheckedCount(UInt64(S));
  S -= kPrefix;
  Byte iv[32] = {};
  content.Gather(16, 8, iv);
  cipher_->SetIVRange(iv, 0, B);
  if (S % B != 0) throw Exception(SInvalidEncDataSize);
  THashAlgorithm* digest = nullptr;
  if (H > 0) {
    currentHash_->Initialize();
    digest = currentHash_;
  }
  S -= H;

  // The first block tells the plaintext length.
  const Integer first = Integer(std::min<Int64>(B, S));
  content.Gather(kPrefix, first, scratch_);
  cipher_->DecryptBuffer(scratch_, first);
  const UInt32 L = GetUInt32LE(scratch_, 4);
  if (S - kInnerHeader < Int64(L)) {
    WipeBuffer(scratch_, sizeof scratch_);
    throw EInvalidEncData(SEncryptedDataCorrupt);
  }
  const Int64 ptBegin = kPrefix + kInnerHeader, ptEnd = ptBegin + L;
  content.Scatter(kPrefix, first, scratch_);
  TBlobContent::Feed(digest, scratch_, kPrefix, first, ptBegin, ptEnd);
  // Blocks past the plaintext hold only padding: no need to decrypt them.
  const Int64 needed = std::min<Int64>(S, (ptEnd - kPrefix + B - 1) / B * B);
  if (needed > first)
    content.Decrypt(*cipher_, B, kPrefix + first, needed - first, scratch_, digest, ptBegin, ptEnd);
  WipeBuffer(scratch_, sizeof scratch_);

  Byte stored[64];
  if (H > 0) content.Gather(kPrefix + S, H, stored);
  content.Cut(ptBegin, L);
  DecryptedDataType = ddtDecrypted;
  if (H == 0) {
    Length = L;
    return;
  }
  digest->TransformFinalBlock(nullptr, 0, 0);
  DigestAccepted(stored, H, Length, DecryptedDataType, L);
}

// --- TNyEncryptorUtils ---

TBytesEncryptionMethod TNyEncryptorUtils::EncryptMethod(TNyEncryptor* Encryptor) {
  if (!Encryptor) return {};
  return [Encryptor](const void* Data, UInt32& Length) { return Encryptor->Encrypt(Data, Length); };
}

TEncryptionMethod TNyEncryptorUtils::EncryptValueMethod(TNyEncryptor* Encryptor) {
  if (!Encryptor) return {};
  return [Encryptor](const void* Data, Word DataType, UInt32& Length) {
    return Encryptor->EncryptValue(Data, DataType, Length);
  };
}

TDecryptionMethod TNyEncryptorUtils::DecryptValueMethod(TNyEncryptor* Encryptor) {
  if (!Encryptor) return {};
  return [Encryptor](void* Data, Word DataType, UInt32& Length,
                     TNyDecryptedDataType& DecryptedDataType) {
    Encryptor->DecryptValue(Data, DataType, Length, DecryptedDataType);
  };
}
