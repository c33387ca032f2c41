/*
 * Derives SSL 3.0 keys, MACs records and makes and checks the Finished values, all from MD5 and
 * SHA-1. ComputeMasterSecret turns a premaster secret and the hello randoms into the 48-byte
 * master secret, and CreateCipherSuite stretches that into MAC secrets, keys and IVs for both
 * directions. The Finished values and the handshake hash are keyed with the same master secret, so
 * it has to be set before any of them is asked for. Derived keys live in buffers that are wiped on
 * scope exit.
 */
#include "security/tls/HxLayers_Ssl3.h"

#include <algorithm>
#include <cstring>

#include "crypto/NyCryptoUtils.h"
#include "crypto/NyHash.h"
#include "rtl/SysUtils.h"
#include "security/pki/HxCipherFactory.h"
#include "security/tls/HxLayers_Handshake.h"

NY_CLASS_IMPL(TSsl3DeriveBytes, TObject)
NY_HASH_CLASS_IMPL(TSsl3RecordMAC, TKeyedHashAlgorithm, 0)
NY_HASH_CLASS_IMPL(TSsl3HandshakeMac, TKeyedHashAlgorithm, 0)
NY_CLASS_IMPL(TSsl3HandshakeProtocol, THandshakeProtocolService)

namespace {

constexpr const char* SInternalErrorInvalid = "Internal error in %s.\r\nInvalid %s: %s";
constexpr Byte Pad1Byte = 0x36;
constexpr Byte Pad2Byte = 0x5C;
constexpr Integer RandomLength = 64;

// The pad length of the SSL 3.0 MACs over HashAlg: 48 bytes for MD5, 40 for SHA-1.
Integer PadLength(THxHashAlgorithm HashAlg, const char* Where) {
  switch (HashAlg) {
    case haMD5:
      return 48;
    case haSHA1:
      return 40;
    default:
      throw Exception(Format(SInternalErrorInvalid, {Where, "HashAlg", IntToStr(HashAlg)}));
  }
}

// Both pads are 48 bytes, the longer MD5 length; SHA-1 callers feed just the first 40. The static
// is filled once, on first use.
const Byte* Pad(Byte Value) {
  static const struct TPads {
    Byte Pad1[48], Pad2[48];
    TPads() {
      std::memset(Pad1, Pad1Byte, sizeof Pad1);
      std::memset(Pad2, Pad2Byte, sizeof Pad2);
    }
  } pads;
  return Value == Pad1Byte ? pads.Pad1 : pads.Pad2;
}

// Bytes wiped when they go out of scope: the temporary keys of the key block.
struct TWipedBytes {
  TBytes Value;
  // Runs during stack unwinding too, so keys already derived are wiped when a later step of the
  // suite setup throws.
  ~TWipedBytes() { WipeBytes(Value); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TSsl3DeriveBytes

TSsl3DeriveBytes::TSsl3DeriveBytes(const TBytes& Secret, const TBytes& Random, bool KeepOrder) {
  // The split at byte 32 below depends on this length: two randoms of 32 bytes each.
  if (Integer(Random.size()) != RandomLength) throw EHxError(seInvalidInputArgs);
  secret_ = Secret;
  if (KeepOrder) {
    seed_ = Random;
  } else {
    seed_.assign(Random.begin() + 32, Random.end());
    seed_.insert(seed_.end(), Random.begin(), Random.begin() + 32);
  }
  md5_ = std::make_unique<THash_MD5>();
  sha1_ = std::make_unique<THash_SHA1>();
  // Makes block 1 right away, so GetBytes always finds a filled block_ and a valid offset_.
  NextBlock();
}

TSsl3DeriveBytes::~TSsl3DeriveBytes() {
  WipeBytes(secret_);
  WipeBytes(block_);
  WipeBytes(seed_);
}

void TSsl3DeriveBytes::NextBlock() {
  // round_ is the number of the block about to be made. At 27 this stops before the salt would
  // overrun its 26 bytes or its letter would pass 'Z'.
  if (round_ > MaxBlocks) throw EHxError(seSsl3PseudoRandomError);
  Byte salt[MaxBlocks];
  // Round 3, for example, writes 'A' + 2 = 'C' three times.
  std::memset(salt, 'A' + round_ - 1, size_t(round_));
  sha1_->Initialize();
  sha1_->HashCore(salt, 0, round_);
  sha1_->HashCore(secret_.data(), 0, Integer(secret_.size()));
  sha1_->HashCore(seed_.data(), 0, Integer(seed_.size()));
  TBytes inner = sha1_->HashFinal();
  sha1_->Initialize();
  md5_->Initialize();
  md5_->HashCore(secret_.data(), 0, Integer(secret_.size()));
  md5_->HashCore(inner.data(), 0, Integer(inner.size()));
  // Wiped before the assignment, which would otherwise release the old key bytes uncleared.
  WipeBytes(block_);
  block_ = md5_->HashFinal();
  md5_->Initialize();
  WipeBytes(inner);
  offset_ = 0;
  ++round_;
}

TBytes TSsl3DeriveBytes::GetBytes(Integer Count) {
  if (Count < 0) throw EHxError(seInvalidInputArgs);
  TBytes result;
  // Reserving the full size keeps the vector from reallocating, which would leave copies of key
  // bytes in freed memory.
  result.reserve(size_t(Count));
  while (Integer(result.size()) < Count) {
    // Unused bytes of a block carry over to the next call: after GetBytes(20), block 1 is spent
    // and offset_ is 4 in block 2, where the next call starts.
    if (offset_ == Integer(block_.size())) {
      try {
        NextBlock();
      } catch (...) {
        WipeBytes(result);
        throw;
      }
    }
    const Integer take =
        std::min<Integer>(Count - Integer(result.size()), Integer(block_.size()) - offset_);
    result.insert(result.end(), block_.begin() + offset_, block_.begin() + offset_ + take);
    offset_ += take;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// TSsl3RecordMAC

TSsl3RecordMAC::TSsl3RecordMAC(THxHashAlgorithm HashAlg, const TBytes& Secret) {
  padLength_ = PadLength(HashAlg, "TSsl3RecordMAC.Create");
  if (Secret.empty()) throw EHxError(seInvalidInputArgs);
  secret_ = Secret;
  inner_ = CipherFactory::CreateHash(HashAlg);
}

TSsl3RecordMAC::~TSsl3RecordMAC() {
  WipeBytes(secret_);
}

Integer TSsl3RecordMAC::GetHashSize() const {
  return inner_->GetHashSize();
}

// Only drops the current message; the secret and first pad are fed again by the next HashCore or
// HashFinal.
void TSsl3RecordMAC::Initialize() {
  inner_->Initialize();
  started_ = false;
}

void TSsl3RecordMAC::StartMessage() {
  inner_->Initialize();
  inner_->HashCore(secret_.data(), 0, Integer(secret_.size()));
  inner_->HashCore(Pad(Pad1Byte), 0, padLength_);
  started_ = true;
}

void TSsl3RecordMAC::HashCore(const void* Data, Integer Offset, Integer Count) {
  if (!started_) StartMessage();
  inner_->HashCore(Data, Offset, Count);
}

TBytes TSsl3RecordMAC::HashFinal() {
  // An empty message still needs the secret and first pad in its inner hash.
  if (!started_) StartMessage();
  TBytes innerResult = inner_->HashFinal();
  // One hash object serves both passes, so the inner digest must be taken out before this restart.
  inner_->Initialize();
  inner_->HashCore(secret_.data(), 0, Integer(secret_.size()));
  inner_->HashCore(Pad(Pad2Byte), 0, padLength_);
  inner_->HashCore(innerResult.data(), 0, Integer(innerResult.size()));
  started_ = false;
  TBytes result = inner_->HashFinal();
  inner_->Initialize();
  WipeBytes(innerResult);
  return result;
}

// ---------------------------------------------------------------------------------------------
// TSsl3HandshakeMac

TSsl3HandshakeMac::TSsl3HandshakeMac(THxHashAlgorithm HashAlg, THashAlgorithm* HashObject,
                                     const TBytes& MasterSecret)
    : hash_(HashObject) {
  padLength_ = PadLength(HashAlg, "TSsl3HandshakeMac.Create");
  if (!HashObject || MasterSecret.empty()) throw EHxError(seInvalidInputArgs);
  masterSecret_ = MasterSecret;
}

TSsl3HandshakeMac::~TSsl3HandshakeMac() {
  WipeBytes(masterSecret_);
}

Integer TSsl3HandshakeMac::GetHashSize() const {
  return hash_->GetHashSize();
}

// Restarts the creator's running hash, so handshake messages already fed to it are lost. Calling
// this between those messages and HashFinal would give a MAC that doesn't cover them.
void TSsl3HandshakeMac::Initialize() {
  hash_->Initialize();
}

void TSsl3HandshakeMac::HashCore(const void* Data, Integer Offset, Integer Count) {
  hash_->HashCore(Data, Offset, Count);
}

TBytes TSsl3HandshakeMac::HashFinal() {
  // The secret follows the messages here, unlike in the record MAC, so hashing can begin before
  // the master secret is known.
  hash_->HashCore(masterSecret_.data(), 0, Integer(masterSecret_.size()));
  hash_->HashCore(Pad(Pad1Byte), 0, padLength_);
  TBytes inner = hash_->HashFinal();
  hash_->Initialize();
  hash_->HashCore(masterSecret_.data(), 0, Integer(masterSecret_.size()));
  hash_->HashCore(Pad(Pad2Byte), 0, padLength_);
  hash_->HashCore(inner.data(), 0, Integer(inner.size()));
  WipeBytes(inner);
  return hash_->HashFinal();
}

// ---------------------------------------------------------------------------------------------
// TSsl3HandshakeProtocol

std::unique_ptr<TCipherSuite> TSsl3HandshakeProtocol::CreateCipherSuite(
    const TCipherSuiteDescriptor& Suite, TCipherPart) {
  if (!Suite.CipherClass) throw EHxError(seInvalidCipherAlgorithm);
  // Keys from no master secret would be known to anyone.
  if (MasterSecret.empty()) throw EHxError(seInvalidInputArgs);
  auto result = std::make_unique<TCipherSuite>();
  std::unique_ptr<TSymmetricAlgorithm> client = Suite.CipherClass->CreateCipher();
  std::unique_ptr<TSymmetricAlgorithm> server = Suite.CipherClass->CreateCipher();
  // With ECB the length is 0: both IV draws return empty and SetIV is skipped.
  const Integer ivLength = Suite.CipherMode == cmECB ? 0 : client->GetBlockSize();

  TSsl3DeriveBytes stream(MasterSecret, Layer->GetHelloRandoms(), false);
  const Integer macLength = CipherFactory::GetHashSize(Suite.HashAlgorithm);
  // The order of these six draws is part of the protocol; swapping two would give keys the peer
  // doesn't have. With SHA-1, 16-byte keys and 16-byte blocks they take 20+20+16+16+16+16 = 104
  // bytes, so seven 16-byte blocks are made.
  TWipedBytes clientMAC{stream.GetBytes(macLength)};
  TWipedBytes serverMAC{stream.GetBytes(macLength)};
  TWipedBytes clientKey{stream.GetBytes(Suite.KeyLength)};
  TWipedBytes serverKey{stream.GetBytes(Suite.KeyLength)};
  TWipedBytes clientIV{stream.GetBytes(ivLength)};
  TWipedBytes serverIV{stream.GetBytes(ivLength)};

  client->SetMode(Suite.CipherMode);
  server->SetMode(Suite.CipherMode);
  client->SetKey(clientKey.Value);
  server->SetKey(serverKey.Value);
  if (ivLength > 0) {
    client->SetIV(clientIV.Value);
    server->SetIV(serverIV.Value);
  }

  // Both ends derive the same six values; just the assignment to directions differs. A server
  // encrypts with the server set and decrypts with the client set.
  const bool isServer = ConnectionEnd == ceServer;
  result->EncryptMAC = std::make_unique<TSsl3RecordMAC>(
      Suite.HashAlgorithm, isServer ? serverMAC.Value : clientMAC.Value);
  result->DecryptMAC = std::make_unique<TSsl3RecordMAC>(
      Suite.HashAlgorithm, isServer ? clientMAC.Value : serverMAC.Value);
  result->EncryptCipher = std::move(isServer ? server : client);
  result->DecryptCipher = std::move(isServer ? client : server);
  return result;
}

void TSsl3HandshakeProtocol::ComputeMasterSecret(const TBytes& Secret, const TBytes& Seed,
                                                 std::string_view) {
  // Keeps client random first, the reverse of the key block's seed. The 48 bytes drawn are exactly
  // three blocks.
  TSsl3DeriveBytes stream(Secret, Seed, true);
  TWipedBytes master{stream.GetBytes(48)};
  SetMasterSecret(master.Value);
  ObserveSecret("CLIENT_RANDOM", MasterSecret);
}

// Hashes the transcript from the start with a fresh object, so the result covers the messages held
// at the moment of the call and leaves the transcript untouched.
TBytes TSsl3HandshakeProtocol::ComputeFinished(std::string_view Sender) const {
  TMD5SHA1CryptoServiceProvider hash;
  hash.SetProtocol(spSsl3);
  hash.SetMasterSecret(MasterSecret);
  hash.Initialize();
  if (TranscriptLength > 0) hash.HashCore(Transcript.data(), 0, TranscriptLength);
  hash.HashCore(Sender.data(), 0, Integer(Sender.size()));
  return hash.HashFinal();
}

void TSsl3HandshakeProtocol::MakeFinished(THandshakeMessage& Message) {
  TWipedBytes value{ComputeFinished(ConnectionEnd == ceClient ? "CLNT" : "SRVR")};
  Message.WriteBytes(value.Value);
}

void TSsl3HandshakeProtocol::CheckFinished(const TBytes& Data, Integer Offset, Integer Count) {
  // Subtracting from the size avoids overflow in Offset + 36 and also rejects short data, where
  // the difference is negative. With 40 bytes, Offset 4 passes and 5 fails.
  if (Count != FinishedLength || Offset < 0 || Offset > Integer(Data.size()) - FinishedLength)
    Alert(adDecodeError, seInvalidMessage);
  // The peer's sender label is used, the opposite of MakeFinished, so an echoed copy of our own
  // Finished doesn't match.
  TWipedBytes expected{ComputeFinished(ConnectionEnd == ceClient ? "SRVR" : "CLNT")};
  // Constant time, so the duration doesn't reveal how many leading bytes matched.
  if (ConstantTimeCompare(expected.Value.data(), Data.data() + Offset, FinishedLength) != 0)
    Alert(adDecryptError, seHashVerificationNotCorrespond);
}

std::unique_ptr<THashAlgorithm> TSsl3HandshakeProtocol::CreateHandshakeHash() {
  auto hash = std::make_unique<TMD5SHA1CryptoServiceProvider>();
  hash->SetProtocol(spSsl3);
  // Passes the master secret as it stands now, so call this after ComputeMasterSecret when the
  // hash has to produce a keyed result.
  hash->SetMasterSecret(MasterSecret);
  return hash;
}
