#pragma once
// The random generator: the bytes written into encrypted values (IV seeds and padding) and the
// security library's random values. THxRandomLFSR runs a 128-bit byte-wise linear feedback shift
// register whose output passes through Blowfish in CBC mode, under a key and IV drawn from the
// operating system's random source when the generator is made; time-based reseeding also mixes
// in bytes from that source. Every Seed and Random call holds the generator's own lock, so one
// generator may serve any number of threads.
//
// SharedRandom() answers the process-wide generator, made when the module starts (NyRNGInit) and
// released when it ends (NyRNGFinal). References to a generator are std::shared_ptr.

#include <memory>
#include <mutex>

#include "crypto/NyCipher.h"
#include "rtl/System.h"

class IHxRandom {
 public:
  // Seed(Data, 0, length of Data).
  virtual void Seed(const TBytes& Data) = 0;
  // Count bytes at Buffer + Offset.
  virtual void Random(void* Buffer, Integer Offset, Integer Count) = 0;
  virtual void Random(void* Buffer, Integer Count) = 0;

 protected:
  ~IHxRandom() = default;
};

using IHxRandomRef = std::shared_ptr<IHxRandom>;

// The locked base. On its own it is a 32-bit mixing generator stirred by Blowfish; subclasses
// with a register replace Reset, Seed and Random.
class THxRandom : public TObject, public IHxRandom {
  NY_CLASS(THxRandom, TObject)
 public:
  // A ready generator, seeded from the operating system.
  THxRandom();
  THxRandom(const THxRandom&) = delete;
  THxRandom& operator=(const THxRandom&) = delete;
  ~THxRandom() override;

  // Sets the register length.
  virtual void Reset();
  // Count > 0 with data: from those bytes; Count < 0: from the operating system and the clock;
  // Count = 0 (or no data): back to the fixed starting state.
  virtual void Seed(const void* Data, Integer Offset, Integer Count);
  // Fills Count bytes; nothing for Count < 1 or a missing buffer.
  void Random(void* Buffer, Integer Count) override;
  void RandomRange(void* Buffer, Integer Offset, Integer Count);

  void Seed(const TBytes& Data) override;
  void Random(void* Buffer, Integer Offset, Integer Count) override;

  // The number of bytes produced so far.
  Integer DrawCounter() const { return drawCounter_; }
  Integer SeedSize() const { return seedSize_; }

 protected:
  // Makes the stirring cipher and the lock without seeding, for subclasses that seed themselves.
  explicit THxRandom(bool seedNow);
  // The generator proper, called under the lock.
  virtual void DoRandom(Byte* Buffer, Integer Count);

  UInt32 mixState_ = 0;
  std::unique_ptr<TCipher_Blowfish> cipher_;  // the stirring cipher, owned
  Integer drawCounter_ = 0;
  Integer seedSize_ = 0;
  UInt32 seedConstant_ = 0;
  std::unique_ptr<std::recursive_mutex> lock_;  // owned
};

class THxRandomLFSR : public THxRandom {
  NY_CLASS(THxRandomLFSR, THxRandom)
 public:
  // A ready generator: register of 128 bits, seeded from the operating system.
  THxRandomLFSR();
  // Overwrites the register with its fixed starting state, then wipes it.
  ~THxRandomLFSR() override;

  void Reset() override;
  void Seed(const void* Data, Integer Offset, Integer Count) override;
  using THxRandom::Seed;

 protected:
  void DoRandom(Byte* Buffer, Integer Count) override;
  // The byte generator of the 16-byte register.
  void Generate16(Byte* Buffer, Integer Count);

  UInt32 regPosition_ = 0;  // 0 to 15
  Integer positionMask_ = 0;
  UInt16 feedback_[256] = {};
  Byte area_[256] = {};  // the first 16 bytes form the register
  void (THxRandomLFSR::*generator_)(Byte* Buffer, Integer Count) = nullptr;
};

// The process-wide generator; empty before NyRNGInit and after NyRNGFinal. Safe from any thread,
// also while the module starts or ends: the caller gets a reference of its own, which keeps the
// generator alive for as long as the caller holds it.
IHxRandomRef SharedRandom();
// Makes the process-wide generator unless there is one.
void NyRNGInit();
// Drops the module's reference; the generator goes when its last holder lets it go.
void NyRNGFinal();

// A module's generator reference that any thread may read while the module start and end write
// it (SharedRandom, EncryptionRandom).
class THxRandomSlot {
 public:
  constexpr THxRandomSlot() noexcept = default;
  THxRandomSlot(const THxRandomSlot&) = delete;
  THxRandomSlot& operator=(const THxRandomSlot&) = delete;

  IHxRandomRef Get() const;
  // A new THxRandomLFSR unless the slot holds a generator; when two threads race, one wins and
  // the other's generator is dropped.
  void Make();
  // Empties the slot; the generator is destroyed outside the lock when this was its last holder.
  void Release();

 private:
  mutable std::mutex lock_;  // guards ref_
  IHxRandomRef ref_;
};
