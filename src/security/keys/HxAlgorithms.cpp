#include "security/keys/HxAlgorithms.h"

#include "crypto/NySymmetricAlgorithm.h"

// The shared generator of the library stretches one seed through a linear register behind a
// cipher; key material is read from the operating system instead, every time.
void KeyRandomBytes(void* Buffer, size_t Count) {
  GetOSRandomBytes(Buffer, Count);
}
