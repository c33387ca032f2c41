#pragma once
// Shared by the PKI tests: file reading, the places of the outside test data, and the test
// certificate made by vectors/make_test_cert.sh.

#include <filesystem>
#include <string>

#include "rtl/System.h"
#include "security/pki/HxX509.h"
#include "support/Files.h"
#include "vectors/test_cert.inc"

// The x509 corpus of Debian's python3-cryptography-vectors.
inline const std::filesystem::path kCorpusDir =
    "/usr/lib/python3/dist-packages/cryptography_vectors/x509";
inline const std::filesystem::path kTrustStoreDir = "/etc/ssl/certs";

inline TBytes TextBytes(std::string_view s) {
  return TBytes(s.begin(), s.end());
}

// The test certificate, parsed.
inline void LoadTestCert(THxX509Certificate& cert) {
  cert.LoadFromBytes(TextBytes(kTestCertPem));
}
