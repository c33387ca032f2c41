// TLS records and handshake messages: received bytes, protected or not, go through the record
// layer in pieces of varying size; the layer raises on bad records and never reads outside its
// buffer. Every handshake record's content is parsed as handshake messages with the bounded
// readers, and each message written again with the writers must give the bytes read. The same
// bytes sent as application data by a sender with the receiver's keys must come back unchanged.
//
// Input: an option byte (bits 0-2: the protection, bits 3-5: the read piece size, bit 6: a
// running handshake), then the bytes.

#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "crypto/HxHMAC.h"
#include "crypto/NyCipher.h"
#include "security/pki/HxCipherFactory.h"
#include "security/tls/HxLayers_Record.h"

namespace {

// Walks every whole message of a handshake record and writes each one again.
void ParseMessages(const Byte* content, Integer length) {
  TBytes data(content, content + length);
  Integer at = 0;
  while (at + 4 <= length) {
    std::unique_ptr<THandshakeMessage> view;
    if (!fuzz::Guarded([&] { view = std::make_unique<THandshakeMessage>(data, at); })) return;
    THandshakeMessage copy;
    copy.Reset(view->MessageType == htNothing ? htClientHello : view->MessageType);
    // Alternate fixed fields and vectors until the body is used up or a read fails; a failed
    // step is undone on both sides.
    for (int step = 0; view->RestCount() > 0; ++step) {
      const Integer readMark = view->ReadOffset, writeMark = copy.DataEnd;
      const bool ok = fuzz::Guarded([&] {
        switch (step % 4) {
          case 0:
            copy.WriteUInt16(view->ReadUInt16());
            break;
          case 1: {
            const Byte n = view->ReadUInt8();
            copy.WriteVector8(view->ReadBytes(n));
            break;
          }
          case 2: {
            const UInt16 n = view->ReadUInt16();
            copy.WriteVector16(view->ReadBytes(n));
            break;
          }
          default:
            copy.WriteUInt8(view->ReadUInt8());
        }
      });
      if (!ok) {
        view->ReadOffset = readMark;
        copy.DataEnd = writeMark;
        break;
      }
    }
    FUZZ_CHECK(view->ReadOffset <= view->DataEnd, "read past the message");
    copy.WriteBytes(view->ReadBytes(view->RestCount()));
    copy.WriteHeader();
    const Integer end = view->DataEnd;
    if (view->MessageType != htNothing)
      FUZZ_CHECK(std::memcmp(copy.Data().data(), data.data() + at, size_t(end - at)) == 0,
                 "a message written again differs");
    at = end;
  }
}

class TFuzzHandshakeLayer : public THandshakeLayer {
  NY_CLASS_META(TFuzzHandshakeLayer, THandshakeLayer, THandshakeLayerClass)
 public:
  using THandshakeLayer::THandshakeLayer;
  THxSSLProtocol GetProtocol() const override { return Protocol; }
  void StartHandshake() override {}
  void Renegotiate() override {}
  void SendKeyUpdate(THxKeyUpdateRequest) override {}
  THxSSLStatus ProcessHandshakeRecord(TRecordMessage& r) override {
    FUZZ_CHECK(r.RecordStart >= 0 && r.PlainLength >= 0 &&
                   Int64(r.RecordStart) + r.PlainLength <= Int64(r.PlainData->size()),
               "plaintext outside the buffer");
    ParseMessages(r.PlainData->data() + r.RecordStart, r.PlainLength);
    return ssOK;
  }
  THxSSLStatus ProcessChangeCipherSpec(TRecordMessage&) override { return ssMessageIncomplete; }
  THxSSLProtocol Protocol = spTls12;
};
NY_HANDSHAKE_LAYER_CLASS_IMPL(TFuzzHandshakeLayer, THandshakeLayer)

class TSink : public IHxDataReceiver {
 public:
  void Write(const void* Buffer, Integer Offset, Integer Count) override {
    const Byte* p = static_cast<const Byte*>(Buffer) + Offset;
    Data.insert(Data.end(), p, p + Count);
  }
  TBytes Data;
};

struct TMode {
  THxSSLProtocol Protocol;
  int Cipher;  // 0 none, 1 AES-CBC, 2 AES-GCM, 3 ChaCha20-Poly1305, 4 RC4
  Integer KeyLength, IVLength;
  bool MAC;
};
const TMode kModes[8] = {
    {spTls12, 0, 0, 0, false},   {spTls12, 1, 16, 16, true},  {spTls1, 1, 16, 16, true},
    {spTls12, 2, 16, 4, false},  {spTls12, 3, 32, 12, false}, {spTls13, 2, 16, 12, false},
    {spTls13, 3, 32, 12, false}, {spTls12, 4, 16, 0, true},
};

void Install(TRecordLayer& layer, const TMode& m, bool write) {
  if (m.Cipher == 0) return;
  std::unique_ptr<TSymmetricAlgorithm> cipher;
  if (m.Cipher == 3)
    cipher = std::make_unique<TCipher_Chacha20Poly1305>();
  else if (m.Cipher == 4)
    cipher = std::make_unique<TCipher_RC4>();
  else
    cipher = std::make_unique<TCipher_Rijndael>();
  cipher->SetMode(m.Cipher == 1 ? cmCBC : m.Cipher == 4 ? cmECB : cmGCM);
  cipher->SetKey(TBytes(size_t(m.KeyLength), 0x11));
  if (m.Cipher == 1) cipher->SetIV(TBytes(16, 0x22));
  std::unique_ptr<THashAlgorithm> mac;
  if (m.MAC) mac = std::make_unique<THMAC>(CipherFactory::GetHashClass(haSHA1), TBytes(20, 0x33));
  const TBytes iv(size_t(m.IVLength), 0x44);
  if (write)
    layer.SetWriteCipher(std::move(cipher), iv, std::move(mac));
  else
    layer.SetReadCipher(std::move(cipher), iv, std::move(mac));
}

struct TEnd {
  TEnd(const TMode& m, bool inHandshake) {
    layer = std::make_unique<TRecordLayer>(&options, TFuzzHandshakeLayer::StaticClass());
    hs = static_cast<TFuzzHandshakeLayer*>(layer->GetHandshakeLayer());
    hs->Protocol = m.Protocol;
    hs->SetInHandshake(inHandshake);
  }
  // Whatever the layer wrote (alerts), so that the pipe never fills.
  TBytes Drain() {
    THxReadResult result;
    THxPipeReader* reader = layer->GetOutput();
    if (!reader->TryRead(result) || !result.Sequence) return {};
    TBytes bytes = result.Sequence->ToArray();
    reader->AdvanceTo(result.Sequence->GetEnd());
    return bytes;
  }
  THxSecurityOptions options;
  std::unique_ptr<TRecordLayer> layer;
  TFuzzHandshakeLayer* hs;
};

// Feeds bytes in pieces; false once the layer refused them.
bool Feed(TEnd& end, TRecordMessage& in, TSink& sink, const Byte* data, size_t size, size_t piece) {
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = std::min(piece, size - at);
    in.EnsureFree(Integer(n));
    std::memcpy(in.Data.data() + in.DataEnd, data + at, n);
    in.DataEnd += Integer(n);
    Integer missing = 0;
    THxSSLStatus status = ssOK;
    const bool ok = fuzz::Guarded([&] { status = end.layer->ProcessRecords(in, sink, missing); });
    end.Drain();
    if (!ok) return false;
    FUZZ_CHECK(
        0 <= in.RecordStart && in.RecordStart <= in.DataEnd && size_t(in.DataEnd) <= in.Data.size(),
        "record offsets outside the buffer");
    if (status == ssShuttedDown) return false;
    FUZZ_CHECK(missing <= 5 + end.layer->MaxFragmentLength + end.layer->ReadExpansion,
               "more bytes missing than a record holds");
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t options = input.Byte();
  const TMode& mode = kModes[options & 7];
  const size_t piece = size_t(1) << ((options >> 3) & 7) * 2;  // 1 to 16384 bytes
  const bool inHandshake = fuzz::Input::Bit(options, 6);
  const std::string_view rest = input.TakeRest();
  const Byte* bytes = reinterpret_cast<const Byte*>(rest.data());

  // Received bytes as they come.
  {
    TEnd receiver(mode, inHandshake);
    if (!fuzz::Guarded([&] { Install(*receiver.layer, mode, false); })) return 0;
    TRecordMessage in;
    TSink sink;
    Feed(receiver, in, sink, bytes, rest.size(), piece);
  }

  // The same bytes sent and read back.
  TEnd sender(mode, false), receiver(mode, false);
  Install(*sender.layer, mode, true);
  Install(*receiver.layer, mode, false);
  sender.layer->SendData(bytes, Integer(rest.size()), ctApplicationData);
  const TBytes wire = sender.Drain();
  TRecordMessage in;
  TSink sink;
  FUZZ_CHECK(Feed(receiver, in, sink, wire.data(), wire.size(), piece),
             "the layer refuses its own records");
  FUZZ_CHECK(sink.Data == TBytes(bytes, bytes + rest.size()), "records read back differ");
  return 0;
}
