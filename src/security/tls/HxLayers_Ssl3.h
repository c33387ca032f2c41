#pragma once
// The SSL 3.0 protocol service and the three primitives only SSL 3.0 needs: its key derivation
// (MD5 over SHA-1 with the "A", "BB", "CCC" ... salts), its record MAC (the pre-HMAC keyed hash
// with 0x36/0x5C pads) and its handshake MAC (the same construction over the handshake
// messages, keyed with the master secret), which gives the CertificateVerify digest and the
// 36-byte Finished with the senders "CLNT" and "SRVR".

#include <memory>
#include <string_view>

#include "crypto/HxHMAC.h"
#include "security/tls/HxLayers_Protocol.h"

// The SSL 3.0 key derivation stream: block i is MD5(secret || SHA-1(L(i) || secret || seed))
// with L(i) i copies of the byte 'A' + i - 1; successive GetBytes continue one stream. At most
// 26 blocks (416 bytes) come out of one object. Every buffer is wiped when it is destroyed.
class TSsl3DeriveBytes : public TObject {
  NY_CLASS(TSsl3DeriveBytes, TObject)
 public:
  static constexpr Integer MaxBlocks = 26;
  // Random is client random || server random (64 bytes, else EHxError seInvalidInputArgs);
  // KeepOrder false exchanges the halves, so the seed is server random || client random.
  TSsl3DeriveBytes(const TBytes& Secret, const TBytes& Random, bool KeepOrder);
  TSsl3DeriveBytes(const TSsl3DeriveBytes&) = delete;
  TSsl3DeriveBytes& operator=(const TSsl3DeriveBytes&) = delete;
  ~TSsl3DeriveBytes() override;
  // A negative Count raises EHxError seInvalidInputArgs; running past 416 bytes raises
  // seSsl3PseudoRandomError.
  TBytes GetBytes(Integer Count);

 private:
  void NextBlock();

  TBytes secret_;
  TBytes block_;
  Integer offset_ = 0;
  TBytes seed_;
  std::unique_ptr<THashAlgorithm> md5_;
  std::unique_ptr<THashAlgorithm> sha1_;
  Integer round_ = 1;
};

// The SSL 3.0 record MAC: H(secret || pad2 || H(secret || pad1 || data)) with pads of 48
// (MD5) or 40 (SHA-1) bytes.
class TSsl3RecordMAC : public TKeyedHashAlgorithm {
  NY_CLASS_META(TSsl3RecordMAC, TKeyedHashAlgorithm, THashAlgorithmClass)
 public:
  // HashAlg haMD5 or haSHA1, else a plain Exception "Internal error in ..."; an empty Secret
  // raises EHxError seInvalidInputArgs.
  TSsl3RecordMAC(THxHashAlgorithm HashAlg, const TBytes& Secret);
  TSsl3RecordMAC(const TSsl3RecordMAC&) = delete;
  TSsl3RecordMAC& operator=(const TSsl3RecordMAC&) = delete;
  ~TSsl3RecordMAC() override;  // wipes the secret

  void HashCore(const void* Data, Integer Offset, Integer Count) override;
  TBytes HashFinal() override;
  Integer GetHashSize() const override;
  void Initialize() override;

 private:
  void StartMessage();

  TBytes secret_;
  std::unique_ptr<THashAlgorithm> inner_;
  bool started_ = false;  // secret || pad1 fed for this message
  Integer padLength_ = 0;
};

// The SSL 3.0 handshake MAC over a running hash of the handshake messages (given by the
// creator, not owned): H(master || pad2 || H(messages || data || master || pad1)). HashCore
// feeds the running hash (the sender, when there is one); HashFinal leaves it finished, so the
// creator initialises it before its next use.
class TSsl3HandshakeMac : public TKeyedHashAlgorithm {
  NY_CLASS_META(TSsl3HandshakeMac, TKeyedHashAlgorithm, THashAlgorithmClass)
 public:
  // As TSsl3RecordMAC; a nil HashObject raises EHxError seInvalidInputArgs too.
  TSsl3HandshakeMac(THxHashAlgorithm HashAlg, THashAlgorithm* HashObject,
                    const TBytes& MasterSecret);
  TSsl3HandshakeMac(const TSsl3HandshakeMac&) = delete;
  TSsl3HandshakeMac& operator=(const TSsl3HandshakeMac&) = delete;
  ~TSsl3HandshakeMac() override;  // wipes the master secret

  void HashCore(const void* Data, Integer Offset, Integer Count) override;
  TBytes HashFinal() override;
  Integer GetHashSize() const override;
  void Initialize() override;

 private:
  TBytes masterSecret_;
  THashAlgorithm* hash_;  // not owned
  Integer padLength_ = 0;
};

// The SSL 3.0 service: the key block and master secret from TSsl3DeriveBytes, the record MACs
// of TSsl3RecordMAC, the 36-byte Finished and the handshake hash in its SSL 3.0 form. The
// certificate, CertificateRequest, CertificateVerify and ServerKeyExchange bodies are the
// base's.
class TSsl3HandshakeProtocol : public THandshakeProtocolService {
  NY_CLASS(TSsl3HandshakeProtocol, THandshakeProtocolService)
 public:
  using THandshakeProtocolService::THandshakeProtocolService;
  static constexpr Integer FinishedLength = 36;

  // Both directions, whatever Part says.
  std::unique_ptr<TCipherSuite> CreateCipherSuite(const TCipherSuiteDescriptor& Suite,
                                                  TCipherPart Part) override;
  // Seed must be client random || server random (64 bytes, else EHxError seInvalidInputArgs);
  // the label is not used.
  void ComputeMasterSecret(const TBytes& Secret, const TBytes& Seed,
                           std::string_view Label) override;
  void MakeFinished(THandshakeMessage& Message) override;
  void CheckFinished(const TBytes& Data, Integer Offset, Integer Count) override;
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;
  THxSSLProtocol GetProtocol() const override { return spSsl3; }

 private:
  // The Finished value over the transcript with the four-byte sender.
  TBytes ComputeFinished(std::string_view Sender) const;
};
