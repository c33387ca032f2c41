#include "crypto/NyRNG.h"

#include <time.h>

#include <cstring>

#include "crypto/NyCryptoUtils.h"

namespace {

// Mixed into every seeding.
constexpr UInt32 kSeedConstant = 0x9E3779B9;

// The tap byte of the 128-bit register.
constexpr Byte kTap128 = 0xE1;

UInt32 TickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return UInt32(UInt64(ts.tv_sec) * 1000 + UInt64(ts.tv_nsec) / 1000000);
}

Byte ReverseBits(Byte b) {
  Byte r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1 << i)) r |= Byte(0x80 >> i);
  return r;
}

}  // namespace

IHxRandomRef THxRandomSlot::Get() const {
  std::lock_guard<std::mutex> guard(lock_);
  return ref_;
}

void THxRandomSlot::Make() {
  if (Get()) return;
  // Made outside the lock: seeding reads the operating system's random source.
  IHxRandomRef fresh = std::make_shared<THxRandomLFSR>();
  std::lock_guard<std::mutex> guard(lock_);
  if (!ref_) ref_ = std::move(fresh);
}

void THxRandomSlot::Release() {
  IHxRandomRef old;
  std::lock_guard<std::mutex> guard(lock_);
  old.swap(ref_);
}

namespace {

// Constant-initialised, so it is ready before any module start runs.
constinit THxRandomSlot sharedRandom;

}  // namespace

IHxRandomRef SharedRandom() {
  return sharedRandom.Get();
}

void NyRNGInit() {
  sharedRandom.Make();
}

void NyRNGFinal() {
  sharedRandom.Release();
}

namespace {

// Makes SharedRandom when the library is loaded and frees it when it is unloaded.
struct TNyRNGModule {
  TNyRNGModule() {
    // A failure here must not end the process; SharedRandom then stays empty and NyRNGInit may
    // be called again.
    try {
      NyRNGInit();
    } catch (...) {
      // Met again at the first use, which raises it.
    }
  }
  ~TNyRNGModule() { NyRNGFinal(); }
} theModule;

}  // namespace

// --- THxRandom ---

NY_CLASS_IMPL(THxRandom, TObject)
NY_CLASS_IMPL(THxRandomLFSR, THxRandom)

THxRandom::THxRandom() : THxRandom(true) {}

THxRandom::THxRandom(bool seedNow)
    : cipher_(std::make_unique<TCipher_Blowfish>()),
      seedConstant_(kSeedConstant),
      lock_(std::make_unique<std::recursive_mutex>()) {
  cipher_->SetMode(cmCBC);
  cipher_->GenerateKey();
  cipher_->GenerateIV();
  if (seedNow) {
    THxRandom::Reset();
    THxRandom::Seed(nullptr, 0, -1);
  }
}

THxRandom::~THxRandom() {
  WipeBuffer(&mixState_, sizeof mixState_);
}

void THxRandom::Reset() {
  seedSize_ = 32;
}

void THxRandom::Seed(const void* Data, Integer Offset, Integer Count) {
  std::lock_guard<std::recursive_mutex> guard(*lock_);
  if (Count > 0 && Data) {
    const Byte* p = static_cast<const Byte*>(Data) + Offset;
    UInt32 state = 0;
    for (Integer i = 0; i < Count; ++i) state += UInt32(p[i]) << (8 * (i % 4));
    mixState_ = state;
  } else if (Count < 0) {
    UInt32 os;
    GetOSRandomBytes(&os, sizeof os);
    mixState_ = os ^ (TickCount() + UInt32(drawCounter_) + 1);
  } else {
    mixState_ = seedConstant_;
  }
  cipher_->EncryptAndReset(&mixState_, sizeof mixState_);
}

void THxRandom::Random(void* Buffer, Integer Count) {
  if (Count < 1 || !Buffer) return;
  std::lock_guard<std::recursive_mutex> guard(*lock_);
  DoRandom(static_cast<Byte*>(Buffer), Count);
}

void THxRandom::DoRandom(Byte* Buffer, Integer Count) {
  std::memset(Buffer, 0, size_t(Count));
  mixState_ = MixBytes(mixState_, Buffer, Count);
  drawCounter_ = Integer(UInt32(drawCounter_) + UInt32(Count));  // wraps
  cipher_->EncryptAndReset(Buffer, Count);
}

void THxRandom::RandomRange(void* Buffer, Integer Offset, Integer Count) {
  if (!Buffer) return;
  Random(static_cast<Byte*>(Buffer) + Offset, Count);
}

void THxRandom::Seed(const TBytes& Data) {
  Seed(Data.data(), 0, Integer(Data.size()));
}

void THxRandom::Random(void* Buffer, Integer Offset, Integer Count) {
  RandomRange(Buffer, Offset, Count);
}

// --- THxRandomLFSR ---

THxRandomLFSR::THxRandomLFSR() : THxRandom(false) {
  Reset();
  Seed(nullptr, 0, -1);
}

THxRandomLFSR::~THxRandomLFSR() {
  Seed(nullptr, 0, 0);
  WipeBuffer(area_, sizeof area_);
  WipeBuffer(&regPosition_, sizeof regPosition_);
}

void THxRandomLFSR::Reset() {
  if (seedSize_ == 128) return;
  seedSize_ = 128;
  positionMask_ = 15;
  generator_ = &THxRandomLFSR::Generate16;
  // Entry j is the carry-less product of j with the tap byte's bit reversal.
  const UInt16 t = ReverseBits(kTap128);
  for (Integer j = 0; j < 256; ++j) {
    UInt16 v = 0;
    for (Integer bit = 7; bit >= 0; --bit) {
      v = UInt16(v << 1);
      if ((j >> bit) & 1) v ^= t;
    }
    feedback_[j] = v;
  }
  Seed(nullptr, 0, 0);
}

void THxRandomLFSR::Seed(const void* Data, Integer Offset, Integer Count) {
  std::lock_guard<std::recursive_mutex> guard(*lock_);
  regPosition_ = 0;
  if (Count > 0 && Data) {
    std::memset(area_, 0, sizeof area_);
    const Byte* p = static_cast<const Byte*>(Data) + Offset;
    for (Integer k = 0; k < Count; ++k) area_[k & 15] = Byte(area_[k & 15] + p[k]);
  } else if (Count < 0) {
    // Fresh bytes from the operating system, then the stir of the area by the clock.
    Byte fresh[sizeof area_];
    GetOSRandomBytes(fresh, sizeof fresh);
    for (size_t k = 0; k < sizeof area_; ++k) area_[k] ^= fresh[k];
    WipeBuffer(fresh, sizeof fresh);
    MixBytes(TickCount() + UInt32(drawCounter_) + 1, area_, sizeof area_);
  } else {
    std::memset(area_, 0, sizeof area_);
  }
  MixBytes(seedConstant_, area_, sizeof area_);
  cipher_->EncryptAndReset(area_, sizeof area_);
}

void THxRandomLFSR::DoRandom(Byte* Buffer, Integer Count) {
  (this->*generator_)(Buffer, Count);
  cipher_->EncryptAndReset(Buffer, Count);
  drawCounter_ = Integer(UInt32(drawCounter_) + UInt32(Count));  // wraps
}

void THxRandomLFSR::Generate16(Byte* Buffer, Integer Count) {
  UInt32 i = regPosition_;
  Byte* reg = area_;
  for (Integer k = Count - 1; k >= 0; --k) {
    const Byte c = reg[i];
    Buffer[k] = c;
    const UInt16 f = feedback_[c];
    reg[i] = Byte(f);
    i = (i - 1) & 15;
    reg[i] ^= Byte(f >> 8);
    i = (i + 2) & 15;
  }
  regPosition_ = i;
}
