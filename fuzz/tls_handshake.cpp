// Handshake records: received plaintext records go through the handshake layer's reassembly and
// ordering rule, and each whole message is read with the protocol service's readers of
// Certificate, CertificateRequest and NewSessionTicket bodies; a ClientHello's body is offered
// as a session ticket, which must be refused without an error. The layer must hand over only
// whole messages inside their buffer and keep exactly the messages it processed (less
// HelloRequest and KeyUpdate) in the transcript.
//
// Input: an option byte (bit 0: server, bits 1-2: TLS 1.0, 1.1 or 1.2), then records, each a
// 16-bit big-endian length and that many bytes (the last one takes what is left).

#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "security/pki/HxCipherFactory.h"
#include "security/tls/HxLayers_Record.h"

namespace {

// The base service with a fixed hash: only its message readers run here.
class TFuzzService : public THandshakeProtocolService {
 public:
  TFuzzService(THandshakeLayer* Layer, THxSSLConnectionEnd End, THxSSLProtocol Protocol)
      : THandshakeProtocolService(Layer, End), protocol_(Protocol) {}
  std::unique_ptr<TCipherSuite> CreateCipherSuite(const TCipherSuiteDescriptor&,
                                                  TCipherPart) override {
    throw EHxError(seInvalidInputArgs);
  }
  void ComputeMasterSecret(const TBytes&, const TBytes&, std::string_view) override {}
  void MakeFinished(THandshakeMessage&) override {}
  void CheckFinished(const TBytes&, Integer, Integer) override {}
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override {
    return CipherFactory::CreateHash(haSHA2_256);
  }
  THxSSLProtocol GetProtocol() const override { return protocol_; }

 private:
  THxSSLProtocol protocol_;
};

class TFuzzHandshakeLayer : public THandshakeLayer {
  NY_CLASS_META(TFuzzHandshakeLayer, THandshakeLayer, THandshakeLayerClass)
 public:
  using THandshakeLayer::THandshakeLayer;
  void StartHandshake() override {}
  void Renegotiate() override {}
  void ProcessMessage(THandshakeMessage& Message) override {
    FUZZ_CHECK(Message.BodyOffset >= 4 && Message.BodyOffset <= Message.DataEnd &&
                   size_t(Message.DataEnd) <= Message.Data().size(),
               "a message outside its buffer");
    if (Message.MessageType != htHelloRequest && Message.MessageType != htKeyUpdate)
      Expected += Message.DataEnd - Message.BodyOffset + 4;
    THandshakeProtocolService* service = GetProtocolService();
    switch (Message.MessageType) {
      case htCertificate: {
        TCertificateMessageList list;
        service->ReadCertificateList(Message, list);
        for (const auto& c : list) FUZZ_CHECK(!c->GetRawData().empty(), "an empty certificate");
        break;
      }
      case htCertificateRequest:
        service->ReadCertificateRequest(Message);
        break;
      case htNewSessionTicket: {
        const int before = Session.Tickets.Count();
        service->ReadNewSessionTicket(Message, Session);
        FUZZ_CHECK(Session.Tickets.Count() <= before + 1, "more than one ticket stored");
        break;
      }
      case htClientHello: {
        THxNewSessionTicket ticket;
        ticket.Ticket.assign(Message.Data().begin() + Message.BodyOffset,
                             Message.Data().begin() + Message.DataEnd);
        THxSSLSessionInfo session;
        bool accepted = true;
        try {
          accepted = service->UnsealTicket(ticket, session);
        } catch (...) {
          FUZZ_CHECK(false, "opening a ticket raised");
        }
        FUZZ_CHECK(!accepted, "a forged ticket was accepted");
        break;
      }
      default:
        break;
    }
  }
  void AfterMessage(THxHandshakeType) override {}

  Integer Expected = 0;
  THxSSLSessionInfo Session;
};
NY_HANDSHAKE_LAYER_CLASS_IMPL(TFuzzHandshakeLayer, THandshakeLayer)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t options = input.Byte();
  const THxSSLConnectionEnd end = fuzz::Input::Bit(options, 0) ? ceServer : ceClient;
  const THxSSLProtocol protocols[] = {spTls1, spTls11, spTls12, spTls12};
  const THxSSLProtocol protocol = protocols[(options >> 1) & 3];

  THxSecurityOptions security;
  security.ConnectionEnd = end;
  TRecordLayer record(&security, TFuzzHandshakeLayer::StaticClass());
  auto* layer = static_cast<TFuzzHandshakeLayer*>(record.GetHandshakeLayer());
  layer->SetProtocolService(std::make_unique<TFuzzService>(layer, end, protocol));
  layer->GetSessionInfo().CipherAlgorithm = caECDHE_RSA_AES_128_GCM_SHA256;

  const std::string_view rest = input.TakeRest();
  size_t at = 0;
  TRecordMessage in;
  while (at < rest.size()) {
    size_t length = rest.size() - at;
    if (length >= 2) {
      length = std::min(length - 2, size_t((Byte(rest[at]) << 8) | Byte(rest[at + 1])));
      at += 2;
    }
    in.Data.assign(rest.begin() + Integer(at), rest.begin() + Integer(at + length));
    in.PlainData = &in.Data;
    in.RecordStart = 0;
    in.PlainLength = Integer(length);
    at += length;
    const Integer before = layer->GetProtocolService()->GetTranscriptLength();
    const Integer expectedBefore = layer->Expected;
    const bool ok = fuzz::Guarded([&] { layer->ProcessHandshakeRecord(in); });
    // Whatever the layer wrote (alerts) is drained, so that the pipe never fills.
    THxReadResult result;
    THxPipeReader* reader = record.GetOutput();
    if (reader->TryRead(result) && result.Sequence) reader->AdvanceTo(result.Sequence->GetEnd());
    if (ok) {
      FUZZ_CHECK(layer->GetProtocolService()->GetTranscriptLength() - before ==
                     layer->Expected - expectedBefore,
                 "the transcript differs from the processed messages");
    } else {
      // A refused message is never added; the ones before it in the record were.
      layer->Expected = expectedBefore;
      layer->GetProtocolService()->ClearHandshakeData();
    }
  }
  return 0;
}
