#pragma once
// Keys and certificates for the handshake tests, made once per test program by the openssl
// command line in a folder removed at the program's end, and loaded as our certificates.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "rtl/Classes.h"
#include "security/keys/HxCertificate.h"
#include "security/keys/HxKey.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempFolder.h"

class TTestKeySet {
 public:
  using TMaker = std::function<bool(TTestKeySet&)>;
  // Ok once make has written every file; false without openssl or when a command failed.
  TTestKeySet(std::string_view prefix, const TMaker& make) : folder_(prefix) {
    Ok = HaveOpenSSL() && folder_.Ok() && make(*this);
  }

  // openssl req -x509 with the given options, writing <name>.key and <name>.pem.
  bool Request(const std::string& name, const std::string& options) {
    return RunCommand("openssl req -x509 -nodes -days 2 " + options + " -keyout '" +
                      Path(name + ".key") + "' -out '" + Path(name + ".pem") + "'");
  }
  // A self-signed certificate of a new key (keyOptions: "-newkey ..." and its -pkeyopt) for
  // the common name cn, which is also its DNS name when withName.
  bool SelfSigned(const std::string& name, const std::string& keyOptions, const std::string& cn,
                  bool withName = true) {
    return Request(name, keyOptions + " -subj /CN=" + cn +
                             (withName ? " -addext subjectAltName=DNS:" + cn : ""));
  }

  std::string Path(const std::string& name) const { return folder_.Path(name); }

  // <name>.pem as a certificate, with <name>.key as its private key when withPrivate.
  std::unique_ptr<THxCertificate> Load(const std::string& name, bool withPrivate = false) const {
    const TBytes pem = ReadFileBytes(Path(name + ".pem"));
    TMemoryStream stream;
    stream.WriteBuffer(pem.data(), Int64(pem.size()));
    stream.SetPosition(0);
    auto cert = std::make_unique<THxCertificate>();
    cert->ImportFromStream(stream);
    if (withPrivate) {
      auto key = std::make_unique<THxKey>();
      key->ImportFromBytes(ReadFileBytes(Path(name + ".key")));
      cert->SetPrivateKey(std::move(key));
    }
    return cert;
  }

  bool Ok = false;

 private:
  TTempFolder folder_;
};

// Server certificates for "localhost" of an ECDSA P-256 key ("ec") and an RSA key ("rsa"), and
// a client certificate ("client") for client.example.test, each its own issuer.
inline bool MakeLocalhostKeys(TTestKeySet& keys) {
  return keys.SelfSigned("ec", "-newkey ec -pkeyopt ec_paramgen_curve:P-256", "localhost") &&
         keys.SelfSigned("rsa", "-newkey rsa:2048", "localhost") &&
         keys.SelfSigned("client", "-newkey ec -pkeyopt ec_paramgen_curve:P-256",
                         "client.example.test");
}
