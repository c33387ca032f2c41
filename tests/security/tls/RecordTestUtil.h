#pragma once
// The record-layer rig of the handshake tests: what a record layer wrote, received bytes and
// handshake contents handed to it, the alert a failing call sent, and one end of a connection
// over the real protocol service of a version with fixed hello randoms.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "security/tls/HxLayers_Handshake.h"
#include "security/tls/HxLayers_Record.h"

// Keeps the application data a record layer hands on.
class TSink : public IHxDataReceiver {
 public:
  void Write(const void* Buffer, Integer Offset, Integer Count) override {
    const Byte* p = static_cast<const Byte*>(Buffer) + Offset;
    Data.insert(Data.end(), p, p + Count);
  }
  TBytes Data;
};

// Everything the record layer wrote since the last look.
inline TBytes DrainOutput(TRecordLayer& record) {
  THxPipeReader* reader = record.GetOutput();
  THxReadResult result;
  if (!reader->TryRead(result) || !result.Sequence) return {};
  TBytes bytes = result.Sequence->ToArray();
  reader->AdvanceTo(result.Sequence->GetEnd());
  return bytes;
}

// Appends received bytes to in and has the record layer process the whole records there.
inline THxSSLStatus FeedRecords(TRecordLayer& record, TRecordMessage& in, IHxDataReceiver& sink,
                                const TBytes& bytes, Integer& missing) {
  in.EnsureFree(Integer(bytes.size()));
  if (!bytes.empty()) std::memcpy(in.Data.data() + in.DataEnd, bytes.data(), bytes.size());
  in.DataEnd += Integer(bytes.size());
  return record.ProcessRecords(in, sink, missing);
}

// Hands content to the handshake layer as the plaintext of one record of the type.
inline THxSSLStatus FeedPlain(THandshakeLayer& layer, TRecordMessage& in, const TBytes& content,
                              THxContentType type = ctHandshake) {
  in.Data = content;
  in.PlainData = &in.Data;
  in.RecordStart = 0;
  in.PlainLength = Integer(content.size());
  in.ContentType = type;
  switch (type) {
    case ctHandshake:
      return layer.ProcessHandshakeRecord(in);
    case ctChangeCipherSpec:
      return layer.ProcessChangeCipherSpec(in);
    default:
      return layer.ProcessAlert(in);
  }
}

inline TBytes Concat(TBytes a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The hello randoms of the service tests: bytes 0..31 and 0x80..0x9f.
inline const TBytes kClientRandom = [] {
  TBytes b(32);
  for (int i = 0; i < 32; ++i) b[size_t(i)] = Byte(i);
  return b;
}();
inline const TBytes kServerRandom = [] {
  TBytes b(32);
  for (int i = 0; i < 32; ++i) b[size_t(i)] = Byte(0x80 + i);
  return b;
}();

// A handshake layer that starts nothing; the tests set its hello randoms.
class TRandomsTestLayer : public THandshakeLayer {
  NY_CLASS_META(TRandomsTestLayer, THandshakeLayer, THandshakeLayerClass)
 public:
  using THandshakeLayer::THandshakeLayer;
  void StartHandshake() override {}
  void SetHelloRandoms(const TBytes& Value) { HelloRandoms = Value; }
};
inline NY_HANDSHAKE_LAYER_CLASS_IMPL(TRandomsTestLayer, THandshakeLayer)

    // One end of a connection: a record layer, the test layer and the service of a protocol (made
    // through the factory) for a suite, with the hello randoms above.
    struct TServiceSide {
  TServiceSide(THxSSLProtocol protocol, THxSSLConnectionEnd end, THxSSLCipherAlgorithm suite,
               THxSSLProtocols protocols) {
    options.ConnectionEnd = end;
    options.Protocols = protocols;
    record = std::make_unique<TRecordLayer>(&options, TRandomsTestLayer::StaticClass());
    layer = static_cast<TRandomsTestLayer*>(record->GetHandshakeLayer());
    layer->SetProtocolService(THandshakeProtocolService::Create(protocol, layer, end));
    layer->GetSessionInfo().CipherAlgorithm = suite;
    layer->SetHelloRandoms(Concat(kClientRandom, kServerRandom));
  }
  THandshakeProtocolService& Service() const { return *layer->GetProtocolService(); }
  TBytes Drain() { return DrainOutput(*record); }
  void Feed(const TBytes& bytes) {
    Integer missing = 0;
    FeedRecords(*record, in, sink, bytes, missing);
  }

  THxSecurityOptions options;
  std::unique_ptr<TRecordLayer> record;
  TRandomsTestLayer* layer = nullptr;
  TRecordMessage in;
  TSink sink;
};

// The error code of the alert error f raises (seSuccess when none), and the description byte
// of the alert record the side wrote (-1 when none).
struct TAlert {
  THxErrorCode Code = seSuccess;
  int Description = -1;
};
template <class TSide, class F>
TAlert AlertOf(TSide& side, F f) {
  TAlert a;
  side.Drain();
  try {
    f();
  } catch (const EHxAlertError& e) {
    a.Code = e.ErrorCode;
  }
  const TBytes out = side.Drain();
  if (out.size() >= 7 && out[out.size() - 7] == 21) a.Description = out.back();
  return a;
}

// The alert descriptions on the wire (RFC 5246 7.2).
constexpr int kDecodeError = 50, kDecryptError = 51, kUnsupportedCertificate = 43,
              kInsufficientSecurity = 71;
