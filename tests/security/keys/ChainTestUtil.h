#pragma once
// Shared by the certificate, storage and chain tests of keys and tls: the chains that
// make_chains.sh makes with the openssl command line (once per test program, in a private
// folder removed at exit), the PKITS data of python3-cryptography-vectors, and loading
// certificates and revocation lists from files.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KeyTestUtil.h"
#include "rtl/Streams.h"
#include "security/keys/HxCertificate.h"
#include "security/keys/HxCertificateChain.h"
#include "security/keys/HxStorage.h"

inline std::filesystem::path PKITSFolder() {
  return "/usr/lib/python3/dist-packages/cryptography_vectors/x509/PKITS_data";
}

#define REQUIRE_PKITS()                                  \
  if (!std::filesystem::exists(PKITSFolder() / "certs")) \
  GTEST_SKIP() << "python3-cryptography-vectors (PKITS) is not installed"

// The folder of the generated chains; empty when they could not be made.
inline const std::filesystem::path& TestChains() {
  struct TChains {
    TTempFolder Folder{"hx-chains"};
    std::filesystem::path Dir;
    TChains() {
      if (!HaveOpenSSL() || !Folder.Ok()) return;
      const std::filesystem::path script =
          std::filesystem::path(__FILE__).parent_path() / "make_chains.sh";
      if (RunCommand("sh " + ShellQuote(script.string()) + " " + ShellQuote(Folder.Dir().string()) +
                     " >/dev/null 2>&1") &&
          std::filesystem::exists(Folder.Dir() / "made"))
        Dir = Folder.Dir();
      else
        Folder.Remove();
    }
  };
  static const TChains chains;
  return chains.Dir;
}

#define REQUIRE_CHAINS() \
  REQUIRE_OPENSSL();     \
  if (TestChains().empty()) GTEST_SKIP() << "make_chains.sh did not run"

inline std::unique_ptr<THxCertificate> LoadCertificate(const std::filesystem::path& path) {
  TFileStream stream(path.string(), fmOpenRead);
  auto cert = std::make_unique<THxCertificate>();
  cert->ImportFromStream(stream);
  return cert;
}

inline std::shared_ptr<THxCRL> LoadCRL(const std::filesystem::path& path) {
  TFileStream stream(path.string(), fmOpenRead);
  auto crl = std::make_shared<THxCRL>();
  crl->ImportFromStream(stream);
  return crl;
}

// A generated certificate by its base name ("leaf" for leaf.pem).
inline std::unique_ptr<THxCertificate> Chain(const std::string& name) {
  return LoadCertificate(TestChains() / (name + ".pem"));
}

// A set of certificates a test owns, handed to the chain checks as plain pointers.
class TCertSet {
 public:
  THxCertificate* Add(std::unique_ptr<THxCertificate> cert) {
    owned_.push_back(std::move(cert));
    return owned_.back().get();
  }
  THxCertificate* Get(const std::string& name) { return Add(Chain(name)); }
  std::vector<THxCertificate*> List(std::initializer_list<const char*> names) {
    std::vector<THxCertificate*> list;
    for (const char* n : names) list.push_back(Get(n));
    return list;
  }

 private:
  std::vector<std::unique_ptr<THxCertificate>> owned_;
};

// The status bits as names, so a failing expectation says which bits differ.
inline std::string StatusText(THxCertificateStatusSet status) {
  static const char* const names[] = {"Valid",
                                      "OtherError",
                                      "Expired",
                                      "InsecureSignature",
                                      "ForbiddenSignature",
                                      "InvalidPolicies",
                                      "UnknownCriticalExtension",
                                      "CRLNotFound",
                                      "CRLIsNotValid",
                                      "CertificateIsRevoked",
                                      "InvalidBasicConstraints",
                                      "InvalidKeyUsage",
                                      "IssuerNotEqualSubject",
                                      "InvalidSubjectName",
                                      "UntrustedRoot",
                                      "InvalidSignature"};
  std::string text;
  for (int i = 0; i < 16; ++i)
    if (status & (1u << i)) text += (text.empty() ? "" : "|") + std::string(names[i]);
  return text.empty() ? "0" : text;
}

inline THxCertificateStatusSet Bits(std::initializer_list<THxCertificateStatus> list) {
  THxCertificateStatusSet s = 0;
  for (THxCertificateStatus b : list) s |= StatusBit(b);
  return s;
}
