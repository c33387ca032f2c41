/*
 * Holds the state a handshake carries from message to message, chiefly the transcript bytes and
 * the master secret, and the message bodies and signatures that the protocol versions share. A
 * factory picks the service for the negotiated version, and a second factory moves the state into
 * a new service when the version changes. Messages are appended to the transcript, whose hash or
 * legacy digest feeds key derivation and CertificateVerify, so a message must be appended neither
 * too early nor too late. Session tickets are sealed from a session and opened back into one, with
 * keys from the application's events or from a rolling pair shared under a lock.
 */
#include "security/tls/HxLayers_Protocol.h"

#include <algorithm>
#include <cstring>

#include "crypto/HxHMAC.h"
#include "crypto/NyCipher.h"
#include "crypto/NyCryptoUtils.h"
#include "crypto/NyHash.h"
#include "crypto/NyRNG.h"
#include "rtl/Streams.h"
#include "rtl/SysUtils.h"
#include "security/foundation/HxUtils.h"
#include "security/keys/HxAlgorithms.h"
#include "security/pki/HxCipherFactory.h"
#include "security/tls/HxLayers_Handshake.h"
#include "security/tls/HxLayers_Ssl3.h"
#include "security/tls/HxLayers_Tls.h"
#include "security/tls/HxLayers_Tls13.h"

// ---------------------------------------------------------------------------------------------
// THxTicketKeys

THxTicketKeys::THxTicketKeys(std::function<UInt32()> Clock) : clock_(std::move(Clock)) {}

THxTicketKeys::~THxTicketKeys() {
  WipeBytes(currentName_);
  WipeBytes(currentKey_);
  WipeBytes(previousName_);
  WipeBytes(previousKey_);
}

// An empty clock_ falls back to the system time. The ticket code in the protocol service reads
// time through here too, so a substituted clock moves key rollover and ticket expiry together.
UInt32 THxTicketKeys::Now() const {
  return clock_ ? clock_() : GetLocalUnixTime();
}

// Renewal happens only here, when a ticket is about to be sealed; FindTicketKey never rolls the
// pair. With created_ at 100000, a call at 186400 keeps the pair (the difference is exactly 86400)
// and a call at 186401 replaces it.
void THxTicketKeys::GetTicketKeys(TBytes& KeyName, TBytes& Key) {
  std::lock_guard<TCriticalSection> guard(lock_);
  const UInt32 now = Now();
  // The unsigned difference is huge when the clock went back, which renews the pair too.
  if (currentKey_.empty() || UInt32(now - created_) > RolloverSeconds) {
    // The old previous pair is wiped before the moves below replace it. On the very first call the
    // current pair is empty, so the previous one becomes empty as well and the size checks in
    // FindTicketKey skip it.
    WipeBytes(previousName_);
    WipeBytes(previousKey_);
    previousName_ = std::move(currentName_);
    previousKey_ = std::move(currentKey_);
    currentName_.assign(16, 0);
    currentKey_.assign(16, 0);
    KeyRandomBytes(currentName_.data(), currentName_.size());
    KeyRandomBytes(currentKey_.data(), currentKey_.size());
    created_ = now;
  }
  // The caller gets copies made under the lock, so a renewal by another thread cannot change a
  // pair that is in use. Wiping the copy of the key is left to the caller.
  KeyName = currentName_;
  Key = currentKey_;
}

// Matches on the first 16 bytes alone, the clear key name. A match says only which key to try;
// OpenTicket still has to verify the MAC.
TBytes THxTicketKeys::FindTicketKey(const TBytes& Ticket) {
  std::lock_guard<TCriticalSection> guard(lock_);
  if (Ticket.size() < 16) return {};
  // The size test comes first because the names are empty until the first GetTicketKeys, and
  // comparing 16 bytes of an empty buffer would read past it.
  if (currentName_.size() == 16 && std::memcmp(Ticket.data(), currentName_.data(), 16) == 0)
    return currentKey_;
  if (previousName_.size() == 16 && std::memcmp(Ticket.data(), previousName_.data(), 16) == 0)
    return previousKey_;
  return {};
}

THxTicketKeys& ProcessTicketKeys() {
  // A function-local static is initialised once even when several threads make the first call at
  // the same time.
  static THxTicketKeys keys;
  return keys;
}

// ---------------------------------------------------------------------------------------------
// TMD5SHA1CryptoServiceProvider

NY_CLASS_IMPL(TMD5SHA1CryptoServiceProvider, THashAlgorithm)

TMD5SHA1CryptoServiceProvider::TMD5SHA1CryptoServiceProvider()
    : md5_(std::make_unique<THash_MD5>()), sha1_(std::make_unique<THash_SHA1>()) {}

TMD5SHA1CryptoServiceProvider::~TMD5SHA1CryptoServiceProvider() {
  WipeBytes(masterSecret_);
}

// Both hashes see the same input, so one pass over the data yields both halves of the digest.
void TMD5SHA1CryptoServiceProvider::HashCore(const void* Data, Integer Offset, Integer Count) {
  md5_->HashCore(Data, Offset, Count);
  sha1_->HashCore(Data, Offset, Count);
}

// The result is 16 bytes of MD5 followed by 20 bytes of SHA-1, 36 in all. The signing code relies
// on this order when it cuts out the SHA-1 half at offset 16.
TBytes TMD5SHA1CryptoServiceProvider::HashFinal() {
  if (protocol_ == spSsl3) {
    // The MAC objects work on the running md5_ and sha1_ states through raw pointers, so the
    // handshake bytes hashed so far become the inner input. The protocol and the master secret
    // must therefore be set before this point.
    TSsl3HandshakeMac md5(haMD5, md5_.get(), masterSecret_);
    TSsl3HandshakeMac sha1(haSHA1, sha1_.get(), masterSecret_);
    TBytes result = md5.HashFinal();
    const TBytes sha1Result = sha1.HashFinal();
    result.insert(result.end(), sha1Result.begin(), sha1Result.end());
    return result;
  }
  TBytes result = md5_->HashFinal();
  const TBytes sha1 = sha1_->HashFinal();
  result.insert(result.end(), sha1.begin(), sha1.end());
  return result;
}

// Restarts the two hashes only; the protocol and the master secret stay as they were set.
void TMD5SHA1CryptoServiceProvider::Initialize() {
  md5_->Initialize();
  sha1_->Initialize();
}

// The old secret is wiped before the copy, so Value must not refer to masterSecret_ itself.
void TMD5SHA1CryptoServiceProvider::SetMasterSecret(const TBytes& Value) {
  WipeBytes(masterSecret_);
  masterSecret_ = Value;
}

// ---------------------------------------------------------------------------------------------
// THandshakeProtocolService: construction and the transcript

NY_CLASS_IMPL(THandshakeProtocolService, TObject)

THandshakeProtocolService::THandshakeProtocolService(THandshakeLayer* Layer,
                                                     THxSSLConnectionEnd ConnectionEnd)
    : TicketKeys(&ProcessTicketKeys()), Layer(Layer), ConnectionEnd(ConnectionEnd) {
  if (!Layer) throw EHxError(seInvalidInputArgs);
}

THandshakeProtocolService::THandshakeProtocolService(THandshakeProtocolService* Previous,
                                                     THxSSLConnectionEnd ConnectionEnd)
    : TicketKeys(&ProcessTicketKeys()), Layer(nullptr), ConnectionEnd(ConnectionEnd) {
  if (!Previous) throw EHxError(seInvalidInputArgs);
  // HandshakeHash and the cached TranscriptHash are deliberately not carried over: the new version
  // may hash with another algorithm, and HashedLength starts at -1 here, so the first
  // GetTranscriptHash computes afresh over the moved bytes.
  Layer = Previous->Layer;
  TicketKeys = Previous->TicketKeys;
  SecretObserver = Previous->SecretObserver;
  Transcript = std::move(Previous->Transcript);
  TranscriptLength = Previous->TranscriptLength;
  MasterSecret = std::move(Previous->MasterSecret);
  // A moved-from vector has unspecified content, so it is cleared explicitly. The length must go
  // to zero with it, because ClearHandshakeData in the destructor of Previous wipes
  // TranscriptLength bytes.
  Previous->Transcript.clear();
  Previous->TranscriptLength = 0;
  Previous->HashedLength = -1;
  Previous->MasterSecret.clear();
}

THandshakeProtocolService::~THandshakeProtocolService() {
  // Wipes the transcript and the master secret; the cached hash is outside ClearHandshakeData and
  // is wiped separately.
  ClearHandshakeData();
  WipeBytes(TranscriptHash);
}

std::unique_ptr<THandshakeProtocolService> THandshakeProtocolService::Create(
    THxSSLProtocol Protocol, THandshakeLayer* Layer, THxSSLConnectionEnd ConnectionEnd) {
  switch (Protocol) {
    case spSsl3:
      return std::make_unique<TSsl3HandshakeProtocol>(Layer, ConnectionEnd);
    case spTls1:
      return std::make_unique<TTls10HandshakeProtocol>(Layer, ConnectionEnd);
    case spTls11:
      return std::make_unique<TTls11HandshakeProtocol>(Layer, ConnectionEnd);
    case spTls12:
      return std::make_unique<TTls12HandshakeProtocol>(Layer, ConnectionEnd);
    case spTls13:
      return std::make_unique<TTls13HandshakeProtocol>(Layer, ConnectionEnd);
    default:
      throw EHxError(seNotAgreeOnProtocol);
  }
}

std::unique_ptr<THandshakeProtocolService> THandshakeProtocolService::Create(
    THxSSLProtocol Protocol, THandshakeProtocolService* Previous,
    THxSSLConnectionEnd ConnectionEnd) {
  // An unsupported protocol throws from the switch before any constructor has run, so Previous
  // then still holds its transcript and secret. After success Previous is emptied, and only the
  // returned service may continue the handshake.
  if (!Previous) throw EHxError(seInvalidInputArgs);
  switch (Protocol) {
    case spSsl3:
      return std::make_unique<TSsl3HandshakeProtocol>(Previous, ConnectionEnd);
    case spTls1:
      return std::make_unique<TTls10HandshakeProtocol>(Previous, ConnectionEnd);
    case spTls11:
      return std::make_unique<TTls11HandshakeProtocol>(Previous, ConnectionEnd);
    case spTls12:
      return std::make_unique<TTls12HandshakeProtocol>(Previous, ConnectionEnd);
    case spTls13:
      return std::make_unique<TTls13HandshakeProtocol>(Previous, ConnectionEnd);
    default:
      throw EHxError(seNotAgreeOnProtocol);
  }
}

// The suite is read from the layer's session on each call, not cached, so it follows any change of
// the session, such as OpenTicket restoring a suite.
THxSSLCipherAlgorithm THandshakeProtocolService::GetCipherSuite() const {
  return Layer->GetSessionInfo().CipherAlgorithm;
}

const TCipherSuiteDescriptor& THandshakeProtocolService::GetCipherSuiteDescriptor() const {
  return TCipherSuites::GetDescriptor(GetCipherSuite());
}

void THandshakeProtocolService::ClearHandshakeData() {
  // Only the written part is wiped; the buffer keeps its size and is reused from offset 0. The
  // wipe needs the old TranscriptLength, so it precedes the reset.
  if (TranscriptLength > 0) WipeBuffer(Transcript.data(), size_t(TranscriptLength));
  TranscriptLength = 0;
  // -1 equals no possible length, so even an empty transcript (length 0) gets its hash computed
  // instead of an old one returned.
  HashedLength = -1;
  WipeBytes(MasterSecret);
  MasterSecret.clear();
}

void THandshakeProtocolService::SetMasterSecret(const TBytes& Value) {
  // As the wipe comes before the copy, Value must not be the reference GetMasterSecret returns.
  WipeBytes(MasterSecret);
  MasterSecret = Value;
}

void THandshakeProtocolService::UpdateTranscript(const THandshakeMessage& Message) {
  // The 4 bytes before the body are the handshake header, a type byte and a 24-bit length. For a
  // body of 10 bytes at BodyOffset 9, 14 bytes are taken from offset 5. The bytes are copied as
  // they stand, so the header must already be filled in.
  UpdateTranscript(Message.Data().data() + Message.BodyOffset - 4,
                   Message.DataEnd - Message.BodyOffset + 4);
}

void THandshakeProtocolService::UpdateTranscript(const Byte* Data, Integer Count) {
  if (Count <= 0) return;
  const Integer needed = TranscriptLength + Count;
  if (needed > Integer(Transcript.size())) {
    // Grows by half so that repeated appends stay cheap, starting at 16384 bytes: a transcript of
    // 16000 plus 1000 goes to 24576. When half again is still too small, the exact need is used.
    Integer size = Transcript.empty() ? 16384 : Integer(Transcript.size()) * 3 / 2;
    if (size < needed) size = needed;
    TBytes grown(static_cast<size_t>(size));
    if (TranscriptLength > 0) {
      std::memcpy(grown.data(), Transcript.data(), size_t(TranscriptLength));
      // The old buffer is released after the swap, so its handshake bytes are wiped first.
      WipeBuffer(Transcript.data(), size_t(TranscriptLength));
    }
    Transcript.swap(grown);
  }
  std::memcpy(Transcript.data() + TranscriptLength, Data, size_t(Count));
  TranscriptLength = needed;
}

const TBytes& THandshakeProtocolService::GetTranscriptHash() {
  // Created on first use instead of in the constructor, because CreateHandshakeHash is virtual and
  // a base constructor cannot reach the version's override.
  if (!HandshakeHash) HandshakeHash = CreateHandshakeHash();
  // Comparing lengths is enough while the transcript only grows. Code that replaces the bytes with
  // others of the same length must set HashedLength back to -1. The whole transcript is hashed
  // again from the start, since finishing a hash ends its running state.
  if (HashedLength != TranscriptLength) {
    HandshakeHash->Initialize();
    HandshakeHash->HashCore(Transcript.data(), 0, TranscriptLength);
    TranscriptHash = HandshakeHash->HashFinal();
    HashedLength = TranscriptLength;
  }
  return TranscriptHash;
}

// ComputeMasterSecret must leave its result in MasterSecret, which is read further down to fill
// the session.
void THandshakeProtocolService::DeriveMasterSecret(const TBytes& PremasterSecret) {
  if (Layer->ExtendedMasterSecret) {
    // The extended form binds the secret to the handshake itself, so the transcript must already
    // run up to and including ClientKeyExchange (RFC 7627); calling earlier or later gives a
    // secret the peer does not share.
    const TBytes seed = GetTranscriptHash();
    ComputeMasterSecret(PremasterSecret, seed, "extended master secret");
  } else {
    ComputeMasterSecret(PremasterSecret, Layer->GetHelloRandoms(), "master secret");
  }
  THxSSLSessionInfo& session = Layer->GetSessionInfo();
  const TTLSHelloExtensions* server = Options().ServerHelloExtensions;
  // The session keeps the secret only if it can be resumed: the server answered with the ticket
  // extension or the session has an ID.
  if ((server && server->Find<TTLSSessionTicketExtension>()) || !session.SessionID.empty())
    session.SetMasterSecret(MasterSecret);
}

THxSecurityOptions& THandshakeProtocolService::Options() const {
  return *Layer->GetOptions();
}

// Does not return, and callers depend on it: VerifyCertificateVerify, for one, dereferences the
// certificate right after the null check that calls Alert.
void THandshakeProtocolService::Alert(THxAlertDescription Description, THxErrorCode Code) const {
  Layer->SendAlertAndRaise(Description, Code);
}

void THandshakeProtocolService::ObserveSecret(std::string_view Label, const TBytes& Secret) const {
  if (SecretObserver) SecretObserver(Label, Secret);
}

// ---------------------------------------------------------------------------------------------
// The TLS 1.0/1.1 bodies and the tickets

namespace {
// Layout of a sealed ticket: key name at 0 to 15, IV at 16 to 31, encrypted fields at 32 to 159,
// HMAC-SHA-256 at 160 to 191. The 128 encrypted bytes are exactly eight AES blocks, which is why
// no padding is needed. SealTicket and OpenTicket must agree on every offset.
constexpr Integer TicketSize = 192;
constexpr Integer TicketPlainOffset = 32;
constexpr Integer TicketPlainSize = 128;
constexpr Integer TicketMacOffset = 160;

// Byte by byte, so the ticket format does not depend on the machine's byte order: 0x12345678 is
// stored as 78 56 34 12.
void PutUInt32LE(Byte* p, UInt32 v) {
  for (int i = 0; i < 4; ++i) p[i] = Byte(v >> (8 * i));
}

UInt32 GetUInt32LE(const Byte* p) {
  return UInt32(p[0]) | (UInt32(p[1]) << 8) | (UInt32(p[2]) << 16) | (UInt32(p[3]) << 24);
}

// AES-128-CBC over whole blocks in place (the ticket plaintext has no padding).
void TicketCipher(const TBytes& Key, const Byte* IV, Byte* Data, Integer Count, bool Encrypt) {
  TCipher_Rijndael aes;
  aes.SetMode(cmCBC);
  aes.SetKey(Key);
  aes.SetIV(TBytes(IV, IV + 16));
  if (Encrypt)
    aes.EncryptBuffer(Data, Count);
  else
    aes.DecryptBuffer(Data, Count);
}

TBytes TicketMac(const TBytes& Key, const Byte* Data, Integer Count) {
  // Callers pass the first 160 bytes, so the MAC covers the key name and the IV as well as the
  // ciphertext.
  THMAC mac(CipherFactory::GetHashClass(haSHA2_256), Key);
  mac.HashCore(Data, 0, Count);
  return mac.HashFinal();
}

// The legacy handshake signatures sign the 36-byte MD5 || SHA-1 digest as it is with RSA; an
// ECDSA key signs the SHA-1 half, as RFC 4492 has it for these versions.
bool IsECKey(const THxCertificate& Certificate) {
  const THxKey* key = Certificate.GetKey();
  return key && key->GetAlgorithm() == aaEC;
}

TBytes SignLegacyDigest(const THxCertificate& Certificate, const TBytes& Digest) {
  // Skipping the 16 MD5 bytes leaves the 20 bytes of SHA-1.
  if (IsECKey(Certificate))
    return Certificate.SignHash(TBytes(Digest.begin() + 16, Digest.end()), haSHA1, pmPKCS1);
  return Certificate.SignHash(Digest, haNone, pmPKCS1);
}

bool VerifyLegacyDigest(const THxCertificate& Certificate, const TBytes& Digest,
                        const TBytes& Signature) {
  try {
    if (IsECKey(Certificate))
      return Certificate.VerifyHashSign(TBytes(Digest.begin() + 16, Digest.end()), Signature,
                                        haSHA1, pmPKCS1);
    return Certificate.VerifyHashSign(Digest, Signature, haNone, pmPKCS1);
  } catch (const Exception&) {
    return false;  // a malformed signature is a signature that does not verify
  }
}

// MD5 || SHA-1 of the signed ServerKeyExchange data: plain in every version, SSL 3.0 too (its
// handshake MAC needs a master secret, which does not exist yet at that point).
TBytes ServerParamsDigest(const TBytes& Data) {
  // The protocol is left at its default, spTls1, which selects the plain concatenation in
  // HashFinal whatever version is being negotiated.
  TMD5SHA1CryptoServiceProvider hash;
  hash.Initialize();
  hash.HashCore(Data.data(), 0, Integer(Data.size()));
  return hash.HashFinal();
}

TBytes ReadVector16(THandshakeMessage& Message) {
  const UInt16 length = Message.ReadUInt16();
  return Message.ReadBytes(length);
}
}  // namespace

// Uses a fresh digest object on each call, so the transcript can be digested at several points of
// the handshake. Under SSL 3.0 MasterSecret must have been derived before.
TBytes THandshakeProtocolService::LegacyDigest(const Byte* Data, Integer Count) const {
  TMD5SHA1CryptoServiceProvider hash;
  hash.SetProtocol(GetProtocol());
  hash.SetMasterSecret(MasterSecret);
  hash.Initialize();
  if (Count > 0) hash.HashCore(Data, 0, Count);
  return hash.HashFinal();
}

void THandshakeProtocolService::WriteCertificateRequest(THandshakeMessage& Message,
                                                        const THxDistinguishedNameList* CANames) {
  Message.WriteUInt8(2);
  Message.WriteUInt8(1);   // rsa_sign
  Message.WriteUInt8(64);  // ecdsa_sign
  WriteSignatureAlgorithms(Message);
  // The two length bytes are reserved and patched at the end, when the size of the names is known.
  // One name encoded in 100 bytes takes 102 with its own length prefix, so 102 is written here.
  const Integer start = Message.DataEnd;
  Message.Reserve(2);
  if (CANames)
    for (int i = 0; i < CANames->Count(); ++i)
      Message.WriteVector16(CANames->GetDistinguishedName(i)->Encode());
  const Integer length = Message.DataEnd - start - 2;
  if (length > 0xFFFF) {
    // Drops the oversized list from the message before throwing, as 16 bits cannot express its
    // length.
    Message.DataEnd = start;
    throw EHxError(seInvalidInputArgs);
  }
  Message.SetUInt16(UInt16(length), start);
}

std::unique_ptr<THxDistinguishedNameList> THandshakeProtocolService::ReadCertificateRequest(
    THandshakeMessage& Message) {
  auto names = std::make_unique<THxDistinguishedNameList>();
  bool usable = false;
  try {
    const TBytes types = Message.ReadBytes(Message.ReadUInt8());
    // 1 is rsa_sign and 64 is ecdsa_sign; other types are tolerated as long as one of these is
    // present. The rest of the body is still parsed when neither is, so a malformed message raises
    // an alert instead of returning nil.
    for (Byte t : types) usable = usable || t == 1 || t == 64;
    ReadSignatureAlgorithms(Message);
    // A body that ends here is accepted as one without CA names.
    if (Message.RestCount() > 0) {
      const Integer total = Message.ReadUInt16();
      if (total > Message.RestCount()) throw EHxError(seInvalidMessage);
      const Integer end = Message.ReadOffset + total;
      while (Message.ReadOffset < end) {
        const Integer length = Message.ReadUInt16();
        if (length == 0) break;
        // The name is checked against the end of the list, not of the message, so it cannot run
        // into bytes behind the list.
        if (length > end - Message.ReadOffset) throw EHxError(seInvalidMessage);
        auto name = std::make_unique<THxDistinguishedName>();
        name->DecodeBuffer(Message.Data(), Message.ReadOffset, length);
        Message.Skip(length);
        names->Add(std::move(name));
      }
    }
  } catch (const EHxAlertError&) {
    // An alert that was already raised passes through unchanged; otherwise the handler below would
    // send a second one and hide the first code.
    throw;
  } catch (const Exception&) {
    Alert(adDecodeError, seInvalidMessage);
  }
  if (!usable) return nullptr;
  return names;
}

void THandshakeProtocolService::WriteCertificateList(
    THandshakeMessage& Message, const std::vector<THxCertificate*>* Certificates) {
  const Integer start = Message.DataEnd;
  Message.Reserve(3);
  if (Certificates)
    for (const THxCertificate* c : *Certificates)
      if (c) Message.WriteVector24(c->GetRawData());
  const Integer length = Message.DataEnd - start - 3;
  if (length > 0xFFFFFF) {
    Message.DataEnd = start;
    throw EHxError(seInvalidInputArgs);
  }
  Message.SetUInt24(UInt32(length), start);
}

void THandshakeProtocolService::ReadCertificateList(THandshakeMessage& Message,
                                                    TCertificateMessageList& List) {
  try {
    // The total excludes its own three bytes. One certificate of 1000 bytes gives a total of 1003,
    // its 3-byte length included, and 1003 bytes must then remain.
    const Integer total = Integer(Message.ReadUInt24());
    // The list is the whole body: bytes after it are as malformed as a list running past it.
    if (total != Message.RestCount()) throw EHxError(seInvalidMessage);
    Integer index = 0;
    while (Message.RestCount() > 0) {
      const Integer length = Integer(Message.ReadUInt24());
      if (length > Message.RestCount()) throw EHxError(seInvalidMessage);
      TMemoryStream stream;
      stream.Write(Message.Data().data() + Message.ReadOffset, length);
      stream.Seek(0, soBeginning);
      Message.Skip(length);
      auto certificate = std::make_unique<THxCertificate>();
      certificate->ImportFromStream(stream);
      // Certificates are named by their position: "0" for the first, which is the leaf, then "1"
      // and so on.
      certificate->SetName(IntToStr(index++));
      List.push_back(std::move(certificate));
    }
  } catch (const EHxAlertError&) {
    throw;
  } catch (const Exception&) {
    Alert(adDecodeError, seInvalidMessage);
  }
}

void THandshakeProtocolService::SignCertificateVerify(THandshakeMessage& Message,
                                                      THxCertificate* Certificate) {
  if (!Certificate) throw EHxError(seInvalidInputArgs);
  // The signature covers the messages before CertificateVerify, so this must run before that
  // message is added to the transcript; the verifying side has the same constraint.
  TBytes digest = LegacyDigest(Transcript.data(), TranscriptLength);
  Message.WriteVector16(SignLegacyDigest(*Certificate, digest));
  WipeBytes(digest);
}

void THandshakeProtocolService::VerifyCertificateVerify(THandshakeMessage& Message,
                                                        THxCertificate* Certificate) {
  if (!Certificate) Alert(adHandshakeFailure, seServerCertificateNotReceived);
  TBytes signature;
  try {
    signature = ReadVector16(Message);
  } catch (const Exception&) {
    Alert(adDecodeError, seInvalidMessage);
  }
  const TBytes digest = LegacyDigest(Transcript.data(), TranscriptLength);
  // A wrong signature and one the key code throws on both arrive here as false and give the same
  // alert.
  if (!VerifyLegacyDigest(*Certificate, digest, signature))
    Alert(adDecryptError, seHashVerificationNotCorrespond);
}

void THandshakeProtocolService::SignServerParams(THandshakeMessage& Message,
                                                 THxCertificate* Certificate) {
  if (!Certificate) Alert(adHandshakeFailure, seServerCertificateNotSpecified);
  // The signed data is the hello randoms followed by the parameters, which ties the parameters to
  // this connection. The parameters are whatever the body holds up to DataEnd, so they must be
  // complete and nothing else may have been written.
  TBytes signed_ = Layer->GetHelloRandoms();
  signed_.insert(signed_.end(), Message.Data().begin() + Message.BodyOffset,
                 Message.Data().begin() + Message.DataEnd);
  Message.WriteVector16(SignLegacyDigest(*Certificate, ServerParamsDigest(signed_)));
}

void THandshakeProtocolService::VerifyServerParams(THandshakeMessage& Message,
                                                   THxCertificate* Certificate) {
  if (!Certificate) Alert(adHandshakeFailure, seServerCertificateNotReceived);
  TBytes signed_ = Layer->GetHelloRandoms();
  // ReadOffset marks the end of the parameters only while the signature is unread, so this copy
  // has to be taken before ReadVector16 moves it.
  signed_.insert(signed_.end(), Message.Data().begin() + Message.BodyOffset,
                 Message.Data().begin() + Message.ReadOffset);
  TBytes signature;
  try {
    signature = ReadVector16(Message);
  } catch (const Exception&) {
    Alert(adDecodeError, seInvalidMessage);
  }
  const TBytes digest = ServerParamsDigest(signed_);
  if (!VerifyLegacyDigest(*Certificate, digest, signature))
    Alert(adDecryptError, seHashVerificationNotCorrespond);
}

void THandshakeProtocolService::WriteNewSessionTicket(THandshakeMessage& Message,
                                                      THxSSLSessionInfo& Session) {
  // SealTicket takes the secret from Session, so it has to be stored there first. Without it the
  // ticket would carry a zero secret length, which OpenTicket refuses.
  Session.SetMasterSecret(MasterSecret);
  const std::unique_ptr<THxNewSessionTicketExt> ticket = SealTicket(Session);
  Message.WriteUInt32(ticket->Lifetime);
  Message.WriteVector16(ticket->Ticket);
}

void THandshakeProtocolService::ReadNewSessionTicket(THandshakeMessage& Message,
                                                     THxSSLSessionInfo& Session) {
  auto ticket = std::make_unique<THxNewSessionTicketExt>();
  try {
    ticket->Lifetime = Message.ReadUInt32();
    ticket->Ticket = ReadVector16(Message);
  } catch (const Exception&) {
    Alert(adDecodeError, seInvalidMessage);
  }
  // The message carries a lifetime but no creation time, so the moment of receipt on the local
  // clock is recorded.
  ticket->CreationTime = TicketKeys->Now();
  // An empty ticket is the server's way of saying it issues none this time (RFC 5077 3.3).
  if (!ticket->Ticket.empty()) Session.Tickets.Add(std::move(ticket));
  Session.SetMasterSecret(MasterSecret);
}

// The ticket extension offers a single ticket, so Index can only become 0 or stay -1. A client
// that supports tickets but has none sends the extension empty, which is no offer.
bool THandshakeProtocolService::AcceptTicket(THandshakeMessage&,
                                             TTLSHelloExtensions& ClientExtensions,
                                             THxSSLSessionInfo& Session, Integer& Index) {
  Index = -1;
  const auto* offered = ClientExtensions.Find<TTLSSessionTicketExtension>();
  if (!offered || offered->Ticket.empty()) return false;
  THxNewSessionTicket ticket;
  ticket.Ticket = offered->Ticket;
  if (!UnsealTicket(ticket, Session)) return false;
  // Resumption skips the key exchange, so the secret from the ticket takes the place of a newly
  // derived one.
  SetMasterSecret(Session.GetMasterSecret());
  Index = 0;
  return true;
}

void THandshakeProtocolService::GetTicketKeys(TBytes& KeyName, TBytes& Key) {
  if (Options().OnGetTicketNameAndPassword) {
    Options().OnGetTicketNameAndPassword(KeyName, Key);
    return;
  }
  TicketKeys->GetTicketKeys(KeyName, Key);
}

TBytes THandshakeProtocolService::FindTicketKey(const THxNewSessionTicket& Ticket) {
  // An event that knows no key may leave this empty; OpenTicket refuses a key that is not 16 bytes
  // long.
  TBytes key;
  if (Options().OnGetPasswordByTicketName)
    Options().OnGetPasswordByTicketName(Ticket, key);
  else
    key = TicketKeys->FindTicketKey(Ticket.Ticket);
  return key;
}

// Fills in the lifetime, age add and nonce, then either lets the event build the ticket bytes or
// seals them here. The fields are written in clear at fixed offsets, encrypted in place, and the
// MAC is taken last.
std::unique_ptr<THxNewSessionTicketExt> THandshakeProtocolService::SealTicket(
    THxSSLSessionInfo& Session) {
  auto ticket = std::make_unique<THxNewSessionTicketExt>();
  ticket->CreationTime = TicketKeys->Now();
  // A negative option counts as 0, since the cast would otherwise turn it into a huge lifetime.
  ticket->Lifetime = UInt32(std::max<Integer>(Options().TicketLifetime, 0));
  Byte ageAdd[4];
  Layer->GetRandom().Random(ageAdd, 4);
  ticket->AgeAdd = GetUInt32LE(ageAdd);
  ticket->Nonce.assign(8, 0);
  // The low byte of the session's counter goes last, so counter 1 gives seven zero bytes and then
  // 01. Tickets issued one after another for a session thus get different nonces.
  ticket->Nonce[7] = Byte(Session.TicketCounter);
  ++Session.TicketCounter;
  if (Options().OnCreateNewSessionTicket) {
    Options().OnCreateNewSessionTicket(this, Session, *ticket);
    return ticket;
  }

  TBytes name, key;
  GetTicketKeys(name, key);
  // The pair may come from the application's event, so its sizes are checked before 16 bytes are
  // copied from the name.
  if (name.size() != 16 || key.size() != 16) {
    WipeBytes(key);
    throw EHxError(seInternalError);
  }
  TBytes sealed(TicketSize, 0);
  Byte* p = sealed.data();
  std::memcpy(p, name.data(), 16);
  // A new random IV for each ticket, so that equal sessions do not encrypt to equal bytes.
  Layer->GetRandom().Random(p + 16, 16);
  PutUInt32LE(p + 32, ticket->CreationTime);
  PutUInt32LE(p + 36, ticket->AgeAdd);
  std::memcpy(p + 40, ticket->Nonce.data(), 8);
  p[48] = Byte(Session.Protocol);
  const UInt16 code = TCipherSuites::GetCipherSuiteCode(Session.CipherAlgorithm);
  p[49] = Byte(code >> 8);
  p[50] = Byte(code);
  // Bit 0: compression; bit 1: the session has the extended master secret, which a resumption
  // must keep (RFC 7627 5.3).
  p[51] = Byte((Session.Compression != csNone ? 1 : 0) | (Session.ExtendedMasterSecret ? 2 : 0));
  const size_t idLength = Session.SessionID.size();
  // The ID has room for 32 bytes, 53 to 84, right before the secret length at 85. A missing or
  // longer ID leaves the length byte at 0, which OpenTicket reads as no ID.
  if (idLength >= 1 && idLength <= 32) {
    p[52] = Byte(idLength);
    std::memcpy(p + 53, Session.SessionID.data(), idLength);
  }
  const TBytes& secret = Session.GetMasterSecret();
  // The secret has room for 48 bytes, 86 to 133. A secret of another size leaves length 0, and
  // such a ticket will not open.
  if (secret.size() >= 1 && secret.size() <= 48) {
    p[85] = Byte(secret.size());
    std::memcpy(p + 86, secret.data(), secret.size());
  }
  // Random filler for 134 to 159, the rest of the last encrypted blocks.
  Layer->GetRandom().Random(p + 134, 26);
  TicketCipher(key, p + 16, p + TicketPlainOffset, TicketPlainSize, true);
  // The MAC is computed over the ciphertext, so OpenTicket can reject an altered ticket before it
  // decrypts anything.
  const TBytes mac = TicketMac(key, p, TicketMacOffset);
  std::memcpy(p + TicketMacOffset, mac.data(), 32);
  WipeBytes(key);
  ticket->Ticket = std::move(sealed);
  return ticket;
}

// Checks size, key and MAC in that order and touches Session only after they hold and the protocol
// and suite are known. Expiry is not judged here; CreationTime and AgeAdd are handed back for
// UnsealTicket.
bool THandshakeProtocolService::OpenTicket(THxNewSessionTicket& Ticket,
                                           THxSSLSessionInfo& Session) {
  if (Integer(Ticket.Ticket.size()) < TicketSize) return false;
  TBytes key = FindTicketKey(Ticket);
  if (key.size() != 16) {
    WipeBytes(key);
    return false;
  }
  const Byte* sealed = Ticket.Ticket.data();
  const TBytes mac = TicketMac(key, sealed, TicketMacOffset);
  // Takes the same time wherever the bytes differ, so timing does not tell a sender how much of a
  // forged MAC was right.
  if (ConstantTimeCompare(mac.data(), sealed + TicketMacOffset, 32) != 0) {
    WipeBytes(key);
    return false;
  }
  // Decryption works on a copy without the MAC, leaving the caller's ticket intact. The offsets
  // stay those of the sealed form.
  TBytes plain(sealed, sealed + TicketMacOffset);
  TicketCipher(key, plain.data() + 16, plain.data() + TicketPlainOffset, TicketPlainSize, false);
  WipeBytes(key);
  const Byte* p = plain.data();
  bool accepted = true;
  const Byte protocol = p[48];
  const THxSSLCipherAlgorithm suite =
      TCipherSuites::GetCipherAlgorithmByCode(UInt16((p[49] << 8) | p[50]));
  const Byte idLength = p[52];
  const Byte secretLength = p[85];
  if (protocol > spTls13 || suite == caNone) accepted = false;
  if (accepted) {
    Ticket.CreationTime = GetUInt32LE(p + 32);
    Ticket.AgeAdd = GetUInt32LE(p + 36);
    Session.TicketNonce.assign(p + 40, p + 48);
    Session.Protocol = THxSSLProtocol(protocol);
    Session.CipherAlgorithm = suite;
    Session.Compression = (p[51] & 1) ? csAllowed : csNone;
    Session.ExtendedMasterSecret = (p[51] & 2) != 0;
    if (idLength >= 1 && idLength <= 32)
      Session.SessionID.assign(p + 53, p + 53 + idLength);
    else
      Session.SessionID.clear();
    if (secretLength >= 1 && secretLength <= 48) {
      Session.SetMasterSecret(TBytes(p + 86, p + 86 + secretLength));
    } else {
      Session.SetMasterSecret({});
      // A session without a master secret cannot be resumed, so the ticket is refused even though
      // its MAC was good.
      accepted = false;
    }
  }
  WipeBytes(plain);
  return accepted;
}

// Combines the opening, by the event or built in, with the age checks. These apply to the event's
// tickets too, so an event that accepts must set CreationTime, and under TLS 1.3 AgeAdd.
bool THandshakeProtocolService::UnsealTicket(THxNewSessionTicket& Ticket,
                                             THxSSLSessionInfo& Session) {
  bool accepted = false;
  try {
    if (Options().OnDecodeTicket)
      Options().OnDecodeTicket(this, Ticket, Session, accepted);
    else
      accepted = OpenTicket(Ticket, Session);
    if (accepted) {
      // The limit is the option as it stands now, not the lifetime sent with the ticket, so
      // lowering it also expires tickets already issued.
      const UInt64 lifetime = UInt64(std::max<Integer>(Options().TicketLifetime, 0));
      if (GetProtocol() == spTls13 && Ticket.Lifetime != 0) {
        // The identity's obfuscated age (carried in Lifetime) less the age add, modulo 2^32.
        const UInt32 age = Ticket.Lifetime - Ticket.AgeAdd;
        // The age is in milliseconds and the lifetime in seconds: 7200 allows up to 7200000. The
        // subtraction wraps correctly, so 0x10 less an age add of 0xFFFFFFF0 is 32 ms. The product
        // is taken in 64 bits because it can exceed 32.
        accepted = UInt64(age) <= lifetime * 1000;
      }
      // Signed 64-bit arithmetic keeps a ticket dated in the future negative, and so refused.
      // Created at 1000 with a lifetime of 7200, a ticket is good at 8200 and refused at 8201.
      const Int64 elapsed = Int64(TicketKeys->Now()) - Int64(Ticket.CreationTime);
      accepted = accepted && elapsed >= 0 && UInt64(elapsed) <= lifetime;
    }
  } catch (const EHxAlertError&) {
    throw;
  } catch (const Exception&) {
    // A ticket that cannot be opened means a full handshake, never a failed connection.
    accepted = false;
  }
  // The opening may have stored the secret before an age check failed, so it is removed for every
  // refusal and cannot leak into the full handshake.
  if (!accepted) Session.SetMasterSecret({});
  return accepted;
}
