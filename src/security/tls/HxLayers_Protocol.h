#pragma once
// THandshakeProtocolService: the per-version half of a handshake, one object per connection,
// owned by the handshake layer and replaced when another version is selected. It keeps the
// transcript of handshake messages and the master secret, and its virtual operations are what
// differs between the versions: key derivation, the PRF, Finished, signatures, the certificate,
// CertificateRequest and NewSessionTicket bodies and the transcript hash. The base gives the
// TLS 1.0/1.1 bodies and seals and opens session tickets with process-wide ticket keys.
//
// Also here: TMD5SHA1CryptoServiceProvider, the 36-byte MD5 || SHA-1 digest of TLS 1.0/1.1
// handshakes, and THxTicketKeys, the rolling key pair that seals tickets.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "crypto/NyHashAlgorithm.h"
#include "rtl/SyncObjs.h"
#include "security/keys/HxCertificate.h"
#include "security/pki/HxCipherSuites.h"
#include "security/tls/HxSSLExtensions.h"
#include "security/tls/HxSSLMessages.h"
#include "security/tls/HxSSLTypes.h"

class THandshakeLayer;
class THandshakeProtocolService;

// Which directions of the record protection a key change builds.
enum TCipherPart : Byte { cpLocal, cpRemote, cpBoth };

// An owning list of certificates as a Certificate message carries them (leaf first).
using TCertificateMessageList = std::vector<std::unique_ptr<THxCertificate>>;

// ---------------------------------------------------------------------------------------------
// Ticket keys

// The key pair that seals session tickets: a 16-byte key name sent in clear at the start of a
// ticket and a 16-byte key for AES-128-CBC and HMAC-SHA-256. The pair is renewed when it is
// older than a day (or the clock went back); tickets of the previous pair still open for one
// more period. Thread-safe. The clock answers Unix seconds (GetLocalUnixTime unless a test
// gives another).
class THxTicketKeys {
 public:
  static constexpr UInt32 RolloverSeconds = 86400;
  explicit THxTicketKeys(std::function<UInt32()> Clock = {});
  THxTicketKeys(const THxTicketKeys&) = delete;
  THxTicketKeys& operator=(const THxTicketKeys&) = delete;
  ~THxTicketKeys();  // wipes the keys

  // The current pair, renewed first when needed (keys from the process-wide generator).
  void GetTicketKeys(TBytes& KeyName, TBytes& Key);
  // The key whose name starts Ticket (current, then previous); empty when none matches.
  TBytes FindTicketKey(const TBytes& Ticket);
  UInt32 Now() const;

 private:
  std::function<UInt32()> clock_;
  TCriticalSection lock_;
  TBytes currentName_, currentKey_, previousName_, previousKey_;
  UInt32 created_ = 0;
};

// The keys of the process, made on first use.
THxTicketKeys& ProcessTicketKeys();

// ---------------------------------------------------------------------------------------------
// The MD5 || SHA-1 digest

class TMD5SHA1CryptoServiceProvider : public THashAlgorithm {
  NY_CLASS(TMD5SHA1CryptoServiceProvider, THashAlgorithm)
 public:
  TMD5SHA1CryptoServiceProvider();
  ~TMD5SHA1CryptoServiceProvider() override;  // wipes the master secret

  void HashCore(const void* Data, Integer Offset, Integer Count) override;
  // TLS 1.0 and later: MD5 digest then SHA-1 digest. SSL 3.0: each wrapped in the SSL 3.0
  // handshake MAC with the master secret (TSsl3HandshakeMac; no master secret raises EHxError
  // seInvalidInputArgs).
  TBytes HashFinal() override;
  Integer GetHashSize() const override { return 36; }
  void Initialize() override;

  void SetProtocol(THxSSLProtocol Value) { protocol_ = Value; }
  // Keeps a copy for the SSL 3.0 form.
  void SetMasterSecret(const TBytes& Value);

 private:
  std::unique_ptr<THashAlgorithm> md5_;
  std::unique_ptr<THashAlgorithm> sha1_;
  THxSSLProtocol protocol_ = spTls1;
  TBytes masterSecret_;
};

// ---------------------------------------------------------------------------------------------
// The protocol service

// Observes the secrets a key schedule derives, by the labels of the NSS key log format
// ("CLIENT_RANDOM" for a TLS 1.2 master secret, "CLIENT_HANDSHAKE_TRAFFIC_SECRET",
// "SERVER_HANDSHAKE_TRAFFIC_SECRET", "CLIENT_TRAFFIC_SECRET_0", "SERVER_TRAFFIC_SECRET_0").
// Only tests set it, to compare with what a peer reports; the library never logs secrets.
using THxSecretObserver = std::function<void(std::string_view Label, const TBytes& Secret)>;

class THandshakeProtocolService : public TObject {
  NY_CLASS(THandshakeProtocolService, TObject)
 public:
  // Layer is required (EHxError seInvalidInputArgs) and not owned.
  THandshakeProtocolService(THandshakeLayer* Layer, THxSSLConnectionEnd ConnectionEnd);
  // Takes over Previous's transcript and master secret (Previous keeps empty ones); a nil
  // Previous raises EHxError seInvalidInputArgs.
  THandshakeProtocolService(THandshakeProtocolService* Previous, THxSSLConnectionEnd ConnectionEnd);
  THandshakeProtocolService(const THandshakeProtocolService&) = delete;
  THandshakeProtocolService& operator=(const THandshakeProtocolService&) = delete;
  ~THandshakeProtocolService() override;  // ClearHandshakeData

  // The service of a protocol: SSL 3.0, TLS 1.0, 1.1, 1.2 or 1.3.
  static std::unique_ptr<THandshakeProtocolService> Create(THxSSLProtocol Protocol,
                                                           THandshakeLayer* Layer,
                                                           THxSSLConnectionEnd ConnectionEnd);
  static std::unique_ptr<THandshakeProtocolService> Create(THxSSLProtocol Protocol,
                                                           THandshakeProtocolService* Previous,
                                                           THxSSLConnectionEnd ConnectionEnd);

  // --- the virtual slots, in their order; "nothing" where the base does nothing ---
  // After a HelloRetryRequest: the transcript becomes the message_hash of the first
  // ClientHello (TLS 1.3).
  virtual void ResetTranscriptForRetry() {}
  // The record protection of Part for the suite's descriptor.
  virtual std::unique_ptr<TCipherSuite> CreateCipherSuite(const TCipherSuiteDescriptor& Suite,
                                                          TCipherPart Part) = 0;
  virtual void SaveClientHelloHash() {}
  virtual void ComputeEarlySecret(const TBytes& /*Psk*/) {}
  virtual void ComputeHandshakeSecret(const TBytes& /*SharedSecret*/) {}
  virtual void ComputeApplicationSecrets() {}
  virtual void ComputeResumptionSecret() {}
  virtual void UpdateClientTrafficSecret() {}
  virtual void UpdateServerTrafficSecret() {}
  // The 48-byte master secret from Secret (the premaster), Seed and Label.
  virtual void ComputeMasterSecret(const TBytes& Secret, const TBytes& Seed,
                                   std::string_view Label) = 0;
  // CertificateRequest body with the CA names (nil or empty: none).
  virtual void WriteCertificateRequest(THandshakeMessage& Message,
                                       const THxDistinguishedNameList* CANames);
  // The acceptable CA names of a received CertificateRequest; nil when it offers no usable
  // certificate type.
  virtual std::unique_ptr<THxDistinguishedNameList> ReadCertificateRequest(
      THandshakeMessage& Message);
  virtual void WriteSignatureAlgorithms(THandshakeMessage& /*Message*/) {}
  virtual void ReadSignatureAlgorithms(THandshakeMessage& /*Message*/) {}
  // Certificate body of the list (nil or empty: an empty list).
  virtual void WriteCertificateList(THandshakeMessage& Message,
                                    const std::vector<THxCertificate*>* Certificates);
  // Appends the certificates of a received Certificate body to List.
  virtual void ReadCertificateList(THandshakeMessage& Message, TCertificateMessageList& List);
  virtual void SignCertificateVerify(THandshakeMessage& Message, THxCertificate* Certificate);
  // Appends the signature of the ServerKeyExchange parameters written so far.
  virtual void SignServerParams(THandshakeMessage& Message, THxCertificate* Certificate);
  // Checks the signature after the parameters read so far.
  virtual void VerifyServerParams(THandshakeMessage& Message, THxCertificate* Certificate);
  virtual void VerifyCertificateVerify(THandshakeMessage& Message, THxCertificate* Certificate);
  virtual void MakeFinished(THandshakeMessage& Message) = 0;
  // Checks a received Finished body of Count bytes at Data[Offset].
  virtual void CheckFinished(const TBytes& Data, Integer Offset, Integer Count) = 0;
  virtual void WriteNewSessionTicket(THandshakeMessage& Message, THxSSLSessionInfo& Session);
  virtual void ReadNewSessionTicket(THandshakeMessage& Message, THxSSLSessionInfo& Session);
  // Resumes from a ticket the ClientHello offers; true when one was accepted, with its index
  // in Index (-1 when none). Identities that cannot be opened are passed over; under TLS 1.3 the
  // first one that opens must carry a good binder, else alert decrypt_error.
  virtual bool AcceptTicket(THandshakeMessage& ClientHello, TTLSHelloExtensions& ClientExtensions,
                            THxSSLSessionInfo& Session, Integer& Index);
  // Fills the PSK binder at the end of the ClientHello being sent (TLS 1.3).
  virtual void WritePskBinder(THandshakeMessage& /*ClientHello*/,
                              const TBytes& /*ResumptionSecret*/, const TBytes& /*Nonce*/) {}
  virtual std::unique_ptr<THashAlgorithm> CreateHandshakeHash() = 0;
  virtual THxSSLProtocol GetProtocol() const = 0;

  // --- common ---
  THxSSLCipherAlgorithm GetCipherSuite() const;
  // The descriptor of the session's suite.
  const TCipherSuiteDescriptor& GetCipherSuiteDescriptor() const;
  // Wipes the transcript and the master secret.
  void ClearHandshakeData();
  void SetMasterSecret(const TBytes& Value);
  const TBytes& GetMasterSecret() const { return MasterSecret; }
  // Appends the message's header and body.
  void UpdateTranscript(const THandshakeMessage& Message);
  void UpdateTranscript(const Byte* Data, Integer Count);
  // The hash of the whole transcript, recomputed only when it grew since the last call.
  const TBytes& GetTranscriptHash();
  const TBytes& GetTranscript() const { return Transcript; }
  Integer GetTranscriptLength() const { return TranscriptLength; }
  // The (extended) master secret from the premaster secret.
  void DeriveMasterSecret(const TBytes& PremasterSecret);
  THxSSLConnectionEnd GetConnectionEnd() const { return ConnectionEnd; }

  // Ticket sealing and opening (the options' events first, else the ticket keys).
  void GetTicketKeys(TBytes& KeyName, TBytes& Key);
  TBytes FindTicketKey(const THxNewSessionTicket& Ticket);
  // A new ticket for Session (lifetime, age add, nonce, the 192-byte sealed bytes).
  std::unique_ptr<THxNewSessionTicketExt> SealTicket(THxSSLSessionInfo& Session);
  // Opens Ticket into Session; false when it is refused (a full handshake follows), never an
  // error. Under TLS 1.3 a non-zero Ticket.Lifetime is the identity's obfuscated age. A
  // refused ticket leaves no master secret in Session.
  bool UnsealTicket(THxNewSessionTicket& Ticket, THxSSLSessionInfo& Session);

  // The ticket keys used (the process's unless a test sets its own; not owned).
  THxTicketKeys* TicketKeys;
  THxSecretObserver SecretObserver;

 protected:
  // The options of the layer.
  THxSecurityOptions& Options() const;
  // Raises through the layer's SendAlertAndRaise.
  [[noreturn]] void Alert(THxAlertDescription Description, THxErrorCode Code) const;
  void ObserveSecret(std::string_view Label, const TBytes& Secret) const;
  // The MD5 || SHA-1 digest of Count bytes, in this service's protocol form.
  TBytes LegacyDigest(const Byte* Data, Integer Count) const;
  // The built-in ticket opening: the MAC, the decryption and the fields into Session.
  bool OpenTicket(THxNewSessionTicket& Ticket, THxSSLSessionInfo& Session);

  THandshakeLayer* Layer;  // not owned
  THxSSLConnectionEnd ConnectionEnd;
  TBytes Transcript;  // the written part is TranscriptLength bytes
  Integer TranscriptLength = 0;
  Integer HashedLength = -1;  // the length covered by TranscriptHash
  TBytes TranscriptHash;
  TBytes MasterSecret;
  std::unique_ptr<THashAlgorithm> HandshakeHash;
};
