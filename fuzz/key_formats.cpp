// Asymmetric keys in every form they are read from (SubjectPublicKeyInfo, PKCS #8, PKCS #1,
// SEC 1, the DSA form; DER or PEM): a key read writes its public and private forms as bytes
// that read back to a key writing the same bytes; a key that fails to read stays empty.
//
// Input: the bytes.

#include <string>

#include "FuzzSupport.h"
#include "security/keys/HxKey.h"

namespace {

// The form written reads back to a key that writes it again.
template <class Export>
void CheckForm(const THxKey& key, const char* what, Export exportForm) {
  TBytes written;
  if (!fuzz::Guarded([&] { written = exportForm(key); })) return;
  THxKey again;
  FUZZ_CHECK(fuzz::Guarded([&] { again.ImportFromBytes(written); }),
             std::string(what) + " does not read back");
  FUZZ_CHECK(again.GetAlgorithm() == key.GetAlgorithm(), what);
  FUZZ_CHECK(exportForm(again) == written, std::string(what) + " is not stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const TBytes bytes(data, data + size);
  THxKey key;
  if (!fuzz::Guarded([&] { key.ImportFromBytes(bytes); })) {
    FUZZ_CHECK(key.GetAlgorithm() == aaNone, "a failed read left a key");
    return 0;
  }
  if (key.GetAlgorithm() == aaNone) return 0;
  fuzz::Guarded([&] { key.GetBitCount(); });
  CheckForm(key, "SubjectPublicKeyInfo", [](const THxKey& k) { return k.ExportPublicKeyInfo(); });
  if (!key.GetIsPrivate()) return 0;
  CheckForm(key, "PKCS #8", [](const THxKey& k) { return k.ExportPrivateKeyInfo(); });
  CheckForm(key, "PKCS #8 in PEM", [](const THxKey& k) {
    const AnsiString pem = k.ExportToPEM(true);
    return TBytes(pem.begin(), pem.end());
  });
  CheckForm(key, "RSAPrivateKey", [](const THxKey& k) { return k.ExportRSAPrivateKey(); });
  CheckForm(key, "ECPrivateKey", [](const THxKey& k) { return k.ExportECPrivateKey(); });
  return 0;
}
