#include "crypto/NySymmetricAlgorithm.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "crypto/NyCryptoUtils.h"
#include "rtl/Ownership.h"

namespace {

// dst ^= src over n bytes, eight at a time where it can.
inline void XorInto(Byte* dst, const Byte* src, Integer n) {
  Integer i = 0;
  for (; i + 8 <= n; i += 8) {
    UInt64 a, b;
    std::memcpy(&a, dst + i, 8);
    std::memcpy(&b, src + i, 8);
    a ^= b;
    std::memcpy(dst + i, &a, 8);
  }
  for (; i < n; ++i) dst[i] ^= src[i];
}

AnsiString FormatName(const char* format, const char* name) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, name);
  return buf;
}

}  // namespace

namespace {

// Kernels without getrandom still have the device.
void ReadURandom(Byte* p, size_t Count) {
  const TFileDescriptor fd(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd) RaiseLastOSError();
  while (Count > 0) {
    ssize_t n = read(fd.Get(), p, Count);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      RaiseLastOSError(n < 0 ? errno : EIO);
    }
    p += n;
    Count -= size_t(n);
  }
}

}  // namespace

void GetOSRandomBytes(void* Buffer, size_t Count) {
  auto* p = static_cast<Byte*>(Buffer);
  while (Count > 0) {
    ssize_t n = getrandom(p, Count, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS) return ReadURandom(p, Count);
      RaiseLastOSError();
    }
    p += n;
    Count -= size_t(n);
  }
}

// --- TSymmetricAlgorithmClass ---

std::unique_ptr<TSymmetricAlgorithm> TSymmetricAlgorithmClass::CreateCipher() const {
  std::unique_ptr<TObject> obj(Create());
  auto* cipher = dynamic_cast<TSymmetricAlgorithm*>(obj.get());
  if (!cipher) throw EInvalidCast("Invalid class typecast");
  obj.release();
  return std::unique_ptr<TSymmetricAlgorithm>(cipher);
}

std::shared_ptr<TSymmetricAlgorithm> TSymmetricAlgorithmClass::CreateSharedCipher() const {
  return std::shared_ptr<TSymmetricAlgorithm>(CreateCipher());
}

NY_CLASS_IMPL(TKeySizes, TObject)

const TSymmetricAlgorithm::MetaClass* TSymmetricAlgorithm::StaticClass() {
  static const TClassOf<TSymmetricAlgorithm, TSymmetricAlgorithmClass> cls("TSymmetricAlgorithm",
                                                                           TObject::StaticClass());
  return &cls;
}

// --- construction and destruction ---

TSymmetricAlgorithm::TSymmetricAlgorithm()
    : keySizes_(std::make_unique<TKeySizes>()), tag_(16, 0) {}

TSymmetricAlgorithm::~TSymmetricAlgorithm() {
  ClearState();
  WipeBytes(associatedData_);
  WipeBytes(expectedTag_);
}

void TSymmetricAlgorithm::InitSizes() {
  ClearState();
  GetSizes(blockSize_, keyScheduleSize_, *keySizes_);
  keySize_ = keySizes_->MaxSize / 8;
  blockWords_ = blockSize_ / 4;
  iv_.assign(size_t(blockSize_), 0);
  register_.assign(size_t(blockSize_), 0);
  scratch_.assign(size_t(blockSize_), 0);
  keySchedule_ = std::make_unique<UInt32[]>(size_t(keyScheduleSize_ + 3) / 4);
  tag_.assign(16, 0);
  mode_ = cmCBC;
  initialized_ = false;
}

// --- virtual operations ---

void TSymmetricAlgorithm::ResetState() {
  std::memcpy(scratch_.data(), register_.data(), register_.size());
  std::memcpy(register_.data(), iv_.data(), iv_.size());
}

void TSymmetricAlgorithm::GetSizes(Integer& BlockSize, Integer& KeyScheduleSize,
                                   TKeySizes& KeySizes) {
  BlockSize = 0;
  KeyScheduleSize = 0;
  KeySizes.MaxSize = 0;
  KeySizes.MinSize = 0;
  KeySizes.SkipSize = 0;
}

void TSymmetricAlgorithm::EncryptBlock(void* Buffer, Integer WordIndex, Integer Count) {
  (void)Buffer;
  (void)WordIndex;
  (void)Count;
}

void TSymmetricAlgorithm::DecryptBlock(void* Buffer, Integer WordIndex, Integer Count) {
  (void)Buffer;
  (void)WordIndex;
  (void)Count;
}

void TSymmetricAlgorithm::EncryptBlocksCBC(Byte* Buffer, Integer Count) {
  const Integer bs = blockSize_;
  const Byte* prev = register_.data();
  for (Integer i = 0; i < Count; ++i) {
    Byte* p = Buffer + Int64(i) * bs;
    XorInto(p, prev, bs);
    EncryptBlock(Buffer, i * blockWords_, bs);
    prev = p;
  }
  if (Count > 0) std::memcpy(register_.data(), prev, size_t(bs));
}

void TSymmetricAlgorithm::DecryptBlocksCBC(Byte* Buffer, Integer Count) {
  const Integer bs = blockSize_;
  Byte* scratch = scratch_.data();
  for (Integer i = 0; i < Count; ++i) {
    Byte* p = Buffer + Int64(i) * bs;
    std::memcpy(scratch, p, size_t(bs));
    DecryptBlock(Buffer, i * blockWords_, bs);
    XorInto(p, register_.data(), bs);
    std::memcpy(register_.data(), scratch, size_t(bs));
  }
}

void TSymmetricAlgorithm::EncryptBlocksECB(Byte* Buffer, Integer Count) {
  for (Integer i = 0; i < Count; ++i) EncryptBlock(Buffer, i * blockWords_, blockSize_);
}

void TSymmetricAlgorithm::DecryptBlocksECB(Byte* Buffer, Integer Count) {
  for (Integer i = 0; i < Count; ++i) DecryptBlock(Buffer, i * blockWords_, blockSize_);
}

void TSymmetricAlgorithm::CryptBlocksCTR(Byte* Buffer, Integer Count) {
  const Integer bs = blockSize_;
  Byte* scratch = scratch_.data();
  for (Integer i = 0; i < Count; ++i) {
    std::memcpy(scratch, iv_.data(), size_t(bs));
    EncryptBlock(scratch, 0, bs);
    XorInto(Buffer + Int64(i) * bs, scratch, bs);
    IncrementCounter();
  }
}

void TSymmetricAlgorithm::EncryptBlocksGCM(Byte* Buffer, Integer Count) {
  const Integer bs = blockSize_;
  Byte* scratch = scratch_.data();
  for (Integer i = 0; i < Count; ++i) {
    Byte* p = Buffer + Int64(i) * bs;
    IncrementCounter();
    std::memcpy(scratch, iv_.data(), size_t(bs));
    EncryptBlock(scratch, 0, bs);
    XorInto(p, scratch, bs);
    AuthUpdate(p, bs);
  }
}

void TSymmetricAlgorithm::DecryptBlocksGCM(Byte* Buffer, Integer Count) {
  const Integer bs = blockSize_;
  Byte* scratch = scratch_.data();
  for (Integer i = 0; i < Count; ++i) {
    Byte* p = Buffer + Int64(i) * bs;
    AuthUpdate(p, bs);
    IncrementCounter();
    std::memcpy(scratch, iv_.data(), size_t(bs));
    EncryptBlock(scratch, 0, bs);
    XorInto(p, scratch, bs);
  }
}

void TSymmetricAlgorithm::ExpandKey(const TBytes& Key, const TBytes* IV) {
  (void)Key;
  (void)IV;
}

Integer TSymmetricAlgorithm::GetBlockSize() const {
  return blockSize_;
}

void TSymmetricAlgorithm::GenerateIV() {
  TBytes iv(static_cast<size_t>(blockSize_));
  GetOSRandomBytes(iv.data(), iv.size());
  SetIV(iv);
  WipeBytes(iv);
}

void TSymmetricAlgorithm::GenerateKey() {
  TBytes key(size_t(std::max(keySize_, 0)));
  GetOSRandomBytes(key.data(), key.size());
  try {
    SetKey(key);
  } catch (...) {
    WipeBytes(key);
    throw;
  }
  WipeBytes(key);
}

void TSymmetricAlgorithm::SetIVRange(const void* Data, Integer Offset, Integer Count) {
  if (GetBlockSize() == 1 && Count == 0) return;
  if (Count <= 0 || Count > blockSize_) throw Exception(SInvalidIV);
  std::memcpy(iv_.data(), static_cast<const Byte*>(Data) + Offset, size_t(Count));
  std::memcpy(register_.data(), iv_.data(), iv_.size());
}

void TSymmetricAlgorithm::IncrementCounter() {
  for (Integer i = blockSize_ - 1; i >= 1; --i)
    if (++iv_[size_t(i)] != 0) break;
}

// --- keys and IVs ---

void TSymmetricAlgorithm::SetKey(const TBytes& Key) {
  keySize_ = Integer(Key.size());
  ExpandKey(Key, &iv_);
}

void TSymmetricAlgorithm::SetIV(const TBytes& IV) {
  if (!IV.empty()) SetIVRange(IV.data(), 0, Integer(IV.size()));
}

void TSymmetricAlgorithm::SetMode(TCipherMode Mode) {
  if (Mode == mode_) return;
  if (Mode == cmGCM) {
    if (blockSize_ == 0 || blockSize_ % 16 != 0) throw Exception(SGCMBlockSize);
    if (initialized_) AuthInit();
  }
  mode_ = Mode;
}

void TSymmetricAlgorithm::SetAssociatedData(const TBytes& Data) {
  WipeBytes(associatedData_);
  associatedData_ = Data;
}

void TSymmetricAlgorithm::SetAssociatedDataRange(const void* Data, Integer Offset, Integer Count) {
  WipeBytes(associatedData_);
  if (Count <= 0 || !Data) {
    associatedData_.clear();
    return;
  }
  const Byte* p = static_cast<const Byte*>(Data) + Offset;
  associatedData_.assign(p, p + Count);
}

void TSymmetricAlgorithm::SetExpectedTag(const void* Data, Integer Offset, Integer Count) {
  if (Count <= 0 || !Data) {
    expectedTag_.clear();
    return;
  }
  const Byte* p = static_cast<const Byte*>(Data) + Offset;
  expectedTag_.assign(p, p + Count);
}

void TSymmetricAlgorithm::GetTag(TBytes& Tag) const {
  if (mode_ != cmGCM) throw Exception(SGCMModeRequired);
  Tag = tag_;
}

void TSymmetricAlgorithm::IncrementNonceCounter() {
  // The counter lies in IV bytes 4 to 11, which a block shorter than 12 bytes does not have.
  if (blockSize_ < 12) throw Exception(SInvalidIV);
  for (Integer i = 11; i >= 4; --i)
    if (++iv_[size_t(i)] != 0) break;
}

void TSymmetricAlgorithm::ComputeTag(TBytes& Tag, const void* Data, Integer Offset, Integer Count) {
  if (Count < 0) Count = 0;
  AuthStart();
  IncrementCounter();
  const Byte* p = Count > 0 ? static_cast<const Byte*>(Data) + Offset : nullptr;
  for (Integer left = Count; left > 0;) {
    Integer n = std::min(left, blockSize_);
    AuthUpdate(p, n);
    p += n;
    left -= n;
  }
  AuthFinal(Count);
  Tag = tag_;
}

void TSymmetricAlgorithm::ClearState() {
  initialized_ = false;
  WipeBytes(iv_);
  WipeBytes(register_);
  WipeBytes(scratch_);
  if (keySchedule_) WipeBuffer(keySchedule_.get(), size_t(keyScheduleSize_ + 3) / 4 * 4);
  WipeBytes(tag_);
}

void TSymmetricAlgorithm::ClearRegisters() {
  WipeBytes(iv_);
  WipeBytes(register_);
  WipeBytes(tag_);
}

bool TSymmetricAlgorithm::IsValidKeySize(Integer Bits) const {
  const TKeySizes& k = *keySizes_;
  if (k.SkipSize == 0) return Bits == k.MinSize;
  return Bits >= k.MinSize && Bits <= k.MaxSize && (Bits - k.MinSize) % k.SkipSize == 0;
}

void TSymmetricAlgorithm::CheckKeySize(Integer Length) {
  initialized_ = false;
  ClearState();
  Int64 bits = Int64(Length) * 8;
  if (Length < 0 || bits > 0x7fffffff || !IsValidKeySize(Integer(bits))) {
    char buf[256];
    std::snprintf(buf, sizeof buf, SInvalidKeyLength, ClassName(), keySizes_->MinSize / 8,
                  keySizes_->MaxSize / 8);
    throw Exception(buf);
  }
}

void TSymmetricAlgorithm::InitIV(const TBytes* IV) {
  if (!IV) {
    EncryptBlock(iv_.data(), 0, blockSize_);
  } else if (IV != &iv_) {
    std::memcpy(iv_.data(), IV->data(), std::min(IV->size(), iv_.size()));
  }
  std::memcpy(register_.data(), iv_.data(), iv_.size());
  initialized_ = true;
  if (mode_ == cmGCM) AuthInit();
}

// --- buffers ---

void TSymmetricAlgorithm::CheckInitialized() const {
  if (!initialized_) throw Exception(FormatName(SCipherNotInitialized, ClassName()));
}

void TSymmetricAlgorithm::ChainTail(Byte* Tail, Integer r) {
  std::memcpy(scratch_.data(), register_.data(), size_t(blockSize_));
  EncryptBlock(scratch_.data(), 0, r);
  XorInto(Tail, scratch_.data(), r);
  XorInto(register_.data(), scratch_.data(), blockSize_);
}

void TSymmetricAlgorithm::EcbTail(Byte* Tail, Integer r) {
  if (GetBlockSize() != 1) return ChainTail(Tail, r);
  Byte* scratch = scratch_.data();
  std::memcpy(scratch, Tail, size_t(r));
  EncryptBlock(scratch, 0, r);
  std::memcpy(Tail, scratch, size_t(r));
}

TSymmetricAlgorithm::TBufferBlocks TSymmetricAlgorithm::SplitBuffer(void* Buffer,
                                                                    Integer& Count) const {
  CheckInitialized();
  if (Count < 0) Count = 0;
  auto* buf = static_cast<Byte*>(Buffer);
  const Integer full = Count / blockSize_;
  return {buf, blockSize_, full, Count % blockSize_, buf + Int64(full) * blockSize_};
}

void TSymmetricAlgorithm::Encrypt(const void* Source, void* Dest, Integer Count) {
  if (Count > 0 && Source != Dest) std::memmove(Dest, Source, size_t(Count));
  EncryptBuffer(Dest, Count);
}

void TSymmetricAlgorithm::Decrypt(const void* Source, void* Dest, Integer Count) {
  if (Count > 0 && Source != Dest) std::memmove(Dest, Source, size_t(Count));
  DecryptBuffer(Dest, Count);
}

void TSymmetricAlgorithm::EncryptRange(const void* Input, Integer InOffset, Integer Count,
                                       void* Output, Integer OutOffset) {
  Encrypt(static_cast<const Byte*>(Input) + InOffset, static_cast<Byte*>(Output) + OutOffset,
          Count);
}

void TSymmetricAlgorithm::DecryptRange(const void* Input, Integer InOffset, Integer Count,
                                       void* Output, Integer OutOffset) {
  Decrypt(static_cast<const Byte*>(Input) + InOffset, static_cast<Byte*>(Output) + OutOffset,
          Count);
}

void TSymmetricAlgorithm::EncryptBuffer(void* Buffer, Integer Count) {
  const auto [buf, bs, full, r, tail] = SplitBuffer(Buffer, Count);
  Byte* scratch = scratch_.data();
  switch (mode_) {
    case cmECB:
      if (full > 0) EncryptBlocksECB(buf, full);
      if (r > 0) EcbTail(tail, r);
      break;
    case cmCBC:
      if (full > 0) EncryptBlocksCBC(buf, full);
      if (r > 0) ChainTail(tail, r);
      break;
    case cmCTR:
      if (full > 0) CryptBlocksCTR(buf, full);
      if (r > 0) {
        std::memcpy(scratch, iv_.data(), size_t(bs));
        EncryptBlock(scratch, 0, r);
        XorInto(tail, scratch, r);
        IncrementCounter();
      }
      break;
    case cmGCM:
      AuthStart();
      if (full > 0) EncryptBlocksGCM(buf, full);
      if (r > 0) {
        IncrementCounter();
        std::memcpy(scratch, iv_.data(), size_t(bs));
        EncryptBlock(scratch, 0, r);
        XorInto(tail, scratch, r);
        AuthUpdate(tail, r);
      }
      AuthFinal(Count);
      break;
  }
}

void TSymmetricAlgorithm::DecryptBuffer(void* Buffer, Integer Count) {
  const auto [buf, bs, full, r, tail] = SplitBuffer(Buffer, Count);
  Byte* scratch = scratch_.data();
  switch (mode_) {
    case cmECB:
      if (full > 0) DecryptBlocksECB(buf, full);
      if (r > 0) EcbTail(tail, r);
      break;
    case cmCBC:
      if (full > 0) DecryptBlocksCBC(buf, full);
      if (r > 0) ChainTail(tail, r);
      break;
    case cmCTR:
      EncryptBuffer(Buffer, Count);
      break;
    case cmGCM: {
      AuthStart();
      if (full > 0) DecryptBlocksGCM(buf, full);
      if (r > 0) {
        AuthUpdate(tail, r);
        IncrementCounter();
        std::memcpy(scratch, iv_.data(), size_t(bs));
        EncryptBlock(scratch, 0, r);
        XorInto(tail, scratch, r);
      }
      AuthFinal(Count);
      bool good = expectedTag_.size() == 16 &&
                  ConstantTimeCompare(expectedTag_.data(), tag_.data(), 16) == 0;
      if (!good) {
        // Unverified plaintext must not reach the caller.
        WipeBuffer(buf, size_t(Count));
        throw Exception(SEncryptedDataCorrupt);
      }
      break;
    }
  }
}

void TSymmetricAlgorithm::EncryptAndReset(void* Buffer, Integer Count) {
  Encrypt(Buffer, Buffer, Count);
  ResetState();
}

// --- transforms ---

ICryptoTransformRef TSymmetricAlgorithm::AsTransform() {
  std::shared_ptr<TSymmetricAlgorithm> self = weak_from_this().lock();
  if (!self)
    throw EInvalidOperation(
        "A cipher object must be owned by a shared pointer to serve as a "
        "transform");
  return ICryptoTransformRef(self, static_cast<ICryptoTransform*>(this));
}

void TSymmetricAlgorithm::CreateEncryptor(ICryptoTransformRef& Transform) {
  Transform = AsTransform();
  transform_ = &TSymmetricAlgorithm::EncryptRange;
}

void TSymmetricAlgorithm::CreateDecryptor(ICryptoTransformRef& Transform) {
  Transform = AsTransform();
  transform_ = &TSymmetricAlgorithm::DecryptRange;
}

void TSymmetricAlgorithm::TransformBlock(void* Buffer, Integer Offset, Integer Count) {
  (this->*transform_)(Buffer, Offset, Count, Buffer, Offset);
}

Integer TSymmetricAlgorithm::TransformBlockTo(const void* Source, Integer SrcOffset, Integer Count,
                                              void* Dest, Integer DstOffset) {
  (this->*transform_)(Source, SrcOffset, Count, Dest, DstOffset);
  return Count;
}

void TSymmetricAlgorithm::TransformFinalBlock(void* Buffer, Integer Offset, Integer Count) {
  TransformBlock(Buffer, Offset, Count);
}
