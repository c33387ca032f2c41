#include "security/keys/HxAlgorithms.h"

#include "crypto/NySymmetricAlgorithm.h"

namespace {

// The shared generator of the library stretches one seed through a linear register; key
// material is read from the operating system instead, every time.
class THxSystemRandom final : public IHxRandom {
 public:
  void Seed(const TBytes&) override {}
  void Random(void* Buffer, Integer Offset, Integer Count) override {
    if (Buffer && Count > 0) GetOSRandomBytes(static_cast<Byte*>(Buffer) + Offset, size_t(Count));
  }
  void Random(void* Buffer, Integer Count) override { Random(Buffer, 0, Count); }
};

}  // namespace

IHxRandomRef KeyRandom() {
  static const IHxRandomRef generator = std::make_shared<THxSystemRandom>();
  return generator;
}

void KeyRandomBytes(void* Buffer, size_t Count) {
  GetOSRandomBytes(Buffer, Count);
}
