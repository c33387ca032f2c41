#pragma once
// Test peers for the secure controller and connections: a handshake layer that finishes after
// one plain hello record and installs fixed keys through the record layer, and an in-memory
// byte channel that joins two peers back to back.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "core/NyFunctions_General.h"
#include "crypto/HxHMAC.h"
#include "crypto/NyCipher.h"
#include "security/foundation/HxErrorTestUtil.h"
#include "security/pki/HxCipherFactory.h"
#include "security/tls/HxLayers_Handshake.h"
#include "security/tls/HxLayers_Record.h"

namespace securetest {

// The protection the test layers install.
enum TTestSuite { tsAes128Gcm, tsAes128CbcSha };

inline std::unique_ptr<TSymmetricAlgorithm> MakeCipher(TTestSuite suite, const char* key,
                                                       TBytes& fixedIV,
                                                       std::unique_ptr<THashAlgorithm>& mac,
                                                       const char* macKey) {
  auto cipher = std::make_unique<TCipher_Rijndael>();
  cipher->SetKey(HexToBytes(key));
  if (suite == tsAes128Gcm) {
    cipher->SetMode(cmGCM);
    fixedIV = HexToBytes("a1a2a3a4");
  } else {
    cipher->SetMode(cmCBC);
    // TLS 1.0 chains the IV on from the key block; both ends of a direction start alike.
    cipher->SetIV(TBytes(16, Byte(key[0])));
    mac = std::make_unique<THMAC>(CipherFactory::GetHashClass(haSHA1), HexToBytes(macKey));
  }
  return cipher;
}

// Client to server and server to client keys.
inline constexpr const char* kClientKey = "000102030405060708090a0b0c0d0e0f";
inline constexpr const char* kServerKey = "f0e0d0c0b0a090807060504030201000";
inline constexpr const char* kClientMacKey = "1111111111111111111111111111111111111111";
inline constexpr const char* kServerMacKey = "2222222222222222222222222222222222222222";

// The hello the client sends in the clear: a handshake message of type 1 with an empty body.
inline constexpr Byte kHello[4] = {1, 0, 0, 0};

// Finishes the handshake after one hello: the client sends it and installs its keys, the
// server installs its keys when the hello arrives; anything else is a decode error.
template <THxSSLProtocol Protocol, TTestSuite Suite>
class TInstantHandshakeLayer : public THandshakeLayer {
 public:
  using THandshakeLayer::THandshakeLayer;
  THxSSLProtocol GetProtocol() const override { return Protocol; }
  void StartHandshake() override {
    GetRecordLayer()->SendData(kHello, 4, ctHandshake);
    InstallKeys();
  }
  void Renegotiate() override { ++Renegotiations; }
  THxSSLStatus ProcessHandshakeRecord(TRecordMessage& r) override {
    const Byte* p = r.PlainData->data() + r.RecordStart;
    if (GetConnectionEnd() != ceServer || !GetInHandshake() || r.PlainLength != 4 ||
        std::memcmp(p, kHello, 4) != 0)
      SendAlertAndRaise(adDecodeError, seInvalidMessage);
    InstallKeys();
    return ssOK;
  }

  int Renegotiations = 0;

 private:
  void InstallKeys() {
    const bool client = GetConnectionEnd() == ceClient;
    TBytes writeIV, readIV;
    std::unique_ptr<THashAlgorithm> writeMac, readMac;
    auto writeCipher = MakeCipher(Suite, client ? kClientKey : kServerKey, writeIV, writeMac,
                                  client ? kClientMacKey : kServerMacKey);
    auto readCipher = MakeCipher(Suite, client ? kServerKey : kClientKey, readIV, readMac,
                                 client ? kServerMacKey : kClientMacKey);
    GetRecordLayer()->SetWriteCipher(std::move(writeCipher), writeIV, std::move(writeMac));
    GetRecordLayer()->SetReadCipher(std::move(readCipher), readIV, std::move(readMac));
    GetSessionInfo().CipherAlgorithm =
        Suite == tsAes128Gcm ? caRSA_AES_128_GCM_SHA256 : caRSA_AES_128_CBC_SHA;
    SetInHandshake(false);
  }
};

// The metaclass of one instantiation.
template <THxSSLProtocol Protocol, TTestSuite Suite>
const THandshakeLayerClass* InstantLayerClass() {
  static const THandshakeLayerClassOf<TInstantHandshakeLayer<Protocol, Suite>> cls(
      "TInstantHandshakeLayer", THandshakeLayer::StaticClass());
  return &cls;
}

inline const THandshakeLayerClass* GcmLayer() {
  return InstantLayerClass<spTls12, tsAes128Gcm>();
}

// One direction of an in-memory connection. Read blocks until bytes arrive, the channel is
// closed (0), or two seconds pass (0), so that a test that waits wrongly still ends.
class TByteChannel {
 public:
  void Write(const void* buffer, Integer offset, Integer count) {
    std::lock_guard<std::mutex> guard(mutex_);
    const Byte* p = static_cast<const Byte*>(buffer) + offset;
    bytes_.insert(bytes_.end(), p, p + count);
    written_.insert(written_.end(), p, p + count);
    signal_.notify_all();
  }
  Integer Read(void* buffer, Integer offset, Integer count) {
    std::unique_lock<std::mutex> lock(mutex_);
    signal_.wait_for(lock, std::chrono::seconds(2), [&] { return !bytes_.empty() || closed_; });
    const Integer n = std::min<Integer>(count, Integer(bytes_.size()));
    Byte* p = static_cast<Byte*>(buffer) + offset;
    for (Integer i = 0; i < n; ++i) {
      p[i] = bytes_.front();
      bytes_.pop_front();
    }
    ++reads_;
    return n;
  }
  void Close() {
    std::lock_guard<std::mutex> guard(mutex_);
    closed_ = true;
    signal_.notify_all();
  }
  // Everything ever written, and a fresh start of that record.
  TBytes TakeWritten() {
    std::lock_guard<std::mutex> guard(mutex_);
    TBytes all(written_.begin(), written_.end());
    written_.clear();
    return all;
  }
  size_t Pending() {
    std::lock_guard<std::mutex> guard(mutex_);
    return bytes_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  std::deque<Byte> bytes_;
  TBytes written_;
  bool closed_ = false;
  int reads_ = 0;
};

// The record lengths (from the 5-byte headers) of a run of whole records.
inline std::vector<Integer> RecordLengths(const TBytes& wire) {
  std::vector<Integer> lengths;
  size_t at = 0;
  while (at + 5 <= wire.size()) {
    const Integer length = (Integer(wire[at + 3]) << 8) | wire[at + 4];
    lengths.push_back(length);
    at += 5 + size_t(length);
  }
  EXPECT_EQ(at, wire.size()) << "a partial record";
  return lengths;
}

using ::ErrorOf;

}  // namespace securetest
