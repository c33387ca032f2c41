#pragma once
// Shared by the handshake layer and protocol service tests: a protocol service whose key
// schedule is a fixed stand-in (real AES-GCM protection with constant keys, a recorded master
// secret derivation), a handshake layer that records the messages it is handed, and a rig of
// record layer, layer and service for one side of a connection.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/NyCipher.h"
#include "security/pki/HxCipherFactory.h"
#include "security/tls/HxLayers_Handshake.h"
#include "security/tls/HxLayers_Record.h"
#include "security/tls/RecordTestUtil.h"

// Stands in for a version's key schedule; everything else is the base service's own.
class TFakeService : public THandshakeProtocolService {
 public:
  TFakeService(THandshakeLayer* Layer, THxSSLConnectionEnd End, THxSSLProtocol Protocol)
      : THandshakeProtocolService(Layer, End), protocol_(Protocol) {}

  std::unique_ptr<TCipherSuite> CreateCipherSuite(const TCipherSuiteDescriptor&,
                                                  TCipherPart Part) override {
    ++SuitesMade;
    Parts.push_back(Part);
    auto suite = std::make_unique<TCipherSuite>();
    const size_t ivLength = protocol_ == spTls13 ? 12 : 4;
    auto make = [&](Byte fill) {
      auto c = std::make_unique<TCipher_Rijndael>();
      c->SetKey(TBytes(16, fill));
      c->SetMode(cmGCM);
      return c;
    };
    if (Part != cpRemote) {
      suite->EncryptCipher = make(1);
      suite->EncryptFixedIV.assign(ivLength, 2);
    }
    if (Part != cpLocal) {
      suite->DecryptCipher = make(3);
      suite->DecryptFixedIV.assign(ivLength, 4);
    }
    return suite;
  }
  void ComputeMasterSecret(const TBytes& Secret, const TBytes& Seed,
                           std::string_view Label) override {
    SeenSecret = Secret;
    SeenSeed = Seed;
    SeenLabel = std::string(Label);
    SetMasterSecret(TBytes(48, 0x4D));
  }
  void MakeFinished(THandshakeMessage& Message) override {
    for (Byte i = 0; i < 12; ++i) Message.WriteUInt8(Byte(0xF0 + i));
  }
  void CheckFinished(const TBytes&, Integer, Integer) override {}
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override {
    return CipherFactory::CreateHash(haSHA2_256);
  }
  THxSSLProtocol GetProtocol() const override { return protocol_; }
  void UpdateClientTrafficSecret() override { ++ClientUpdates; }
  void UpdateServerTrafficSecret() override { ++ServerUpdates; }

  // The base's protected helpers, for the tests.
  using THandshakeProtocolService::LegacyDigest;

  int SuitesMade = 0;
  std::vector<TCipherPart> Parts;
  int ClientUpdates = 0;
  int ServerUpdates = 0;
  TBytes SeenSecret, SeenSeed;
  std::string SeenLabel;

 private:
  THxSSLProtocol protocol_;
};

// Records every message it is handed; OnMessage may act on one.
class TRecordingLayer : public THandshakeLayer {
  NY_CLASS_META(TRecordingLayer, THandshakeLayer, THandshakeLayerClass)
 public:
  using THandshakeLayer::THandshakeLayer;
  void StartHandshake() override {}
  void Renegotiate() override { ++Renegotiations; }
  void ProcessMessage(THandshakeMessage& Message) override {
    Types.push_back(Message.MessageType);
    Bodies.emplace_back(Message.Data().begin() + Message.BodyOffset,
                        Message.Data().begin() + Message.DataEnd);
    TranscriptBefore.push_back(GetProtocolService()->GetTranscriptLength());
    if (OnMessage) OnMessage(Message);
  }
  void AfterMessage(THxHandshakeType Type) override { After.push_back(Type); }

  void SetLastMessageType(THxHandshakeType Type) { LastMessageType = Type; }
  void SetPeerCertificate(std::shared_ptr<THxCertificate> Certificate) {
    PeerCertificate = std::move(Certificate);
  }
  bool HasPendingCipherSuite() const { return PendingCipherSuite != nullptr; }
  void SetLocalCertificates(std::vector<THxCertificate*> List) { LocalCertificates = List; }

  std::vector<THxHandshakeType> Types, After;
  std::vector<TBytes> Bodies;
  std::vector<Integer> TranscriptBefore;
  std::function<void(THandshakeMessage&)> OnMessage;
  int Renegotiations = 0;
};

// One side: options, record layer, the recording layer and a fake service of Protocol.
struct TLayerRig {
  explicit TLayerRig(THxSSLProtocol protocol = spTls12, THxSSLConnectionEnd end = ceClient,
                     std::function<void(THxSecurityOptions&)> configure = {}) {
    options.ConnectionEnd = end;
    if (configure) configure(options);
    record = std::make_unique<TRecordLayer>(&options, TRecordingLayer::StaticClass());
    hs = static_cast<TRecordingLayer*>(record->GetHandshakeLayer());
    auto fake = std::make_unique<TFakeService>(hs, end, protocol);
    service = fake.get();
    hs->SetProtocolService(std::move(fake));
    hs->GetSessionInfo().CipherAlgorithm = caECDHE_RSA_AES_128_GCM_SHA256;
  }
  // Hands Content to the layer as the plaintext of one handshake record.
  THxSSLStatus Feed(const TBytes& content, THxContentType type = ctHandshake) {
    return FeedPlain(*hs, in, content, type);
  }
  // Everything the record layer wrote so far.
  TBytes Drain() { return DrainOutput(*record); }

  THxSecurityOptions options;
  std::unique_ptr<TRecordLayer> record;
  TRecordingLayer* hs = nullptr;
  TFakeService* service = nullptr;
  TRecordMessage in;
};

// A handshake message: type code, 24-bit length, body.
inline TBytes HandshakeBytes(Byte type, const TBytes& body) {
  TBytes m{type, Byte(body.size() >> 16), Byte(body.size() >> 8), Byte(body.size())};
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

inline TBytes Concat(std::initializer_list<TBytes> parts) {
  TBytes all;
  for (const TBytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The level and description bytes of the one alert record in Output (empty when none).
inline TBytes AlertOf(const TBytes& output) {
  if (output.size() != 7 || output[0] != 21) return output;
  return {output[5], output[6]};
}
