// Hello extension blocks: received bytes are read as one message's extensions block by either
// side; a block that is accepted is written again by the other side and must be read back
// with the same kinds in the same order (the writer adds nothing but ClientHello padding).
//
// Input: an option byte (bit 0: the reading side is the client; bit 1: the block closes a
// ServerHello rather than a ClientHello), then the block.

#include <vector>

#include "FuzzSupport.h"
#include "security/tls/HxSSLExtensions.h"

namespace {

std::vector<TTLSExtensionType> KindsOf(const TTLSHelloExtensions& list) {
  std::vector<TTLSExtensionType> kinds;
  for (int i = 0; i < list.Count(); ++i)
    if (list.Items(i)->GetExtensionType() != etClientHelloPadding)
      kinds.push_back(list.Items(i)->GetExtensionType());
  return kinds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t options = input.Byte();
  const THxSSLConnectionEnd reader = fuzz::Input::Bit(options, 0) ? ceClient : ceServer;
  const THxSSLConnectionEnd writer = reader == ceClient ? ceServer : ceClient;
  const THxHandshakeType type = fuzz::Input::Bit(options, 1) ? htServerHello : htClientHello;
  const std::string_view rest = input.TakeRest();

  THandshakeMessage received;
  received.Reset(type);
  received.WriteBytes(TBytes(rest.begin(), rest.end()));
  received.WriteHeader();
  received.ReadOffset = received.BodyOffset;
  const Integer end = received.DataEnd;
  TTLSHelloExtensions list;
  const bool parsed = fuzz::Guarded([&] { list.Parse(received, reader); });
  FUZZ_CHECK(received.DataEnd == end, "the readable end was not restored");
  FUZZ_CHECK(received.ReadOffset <= end, "read past the message");
  if (!parsed) return 0;

  // Written by the other side (no TLS 1.3 filter, so every extension is written).
  THandshakeMessage sent;
  sent.Reset(type);
  if (!fuzz::Guarded([&] { list.Encode(sent, writer, spTls12); })) return 0;
  sent.WriteHeader();
  TBytes bytes(sent.Data().begin(), sent.Data().begin() + sent.DataEnd);
  THandshakeMessage view(bytes, 0);
  TTLSHelloExtensions again;
  FUZZ_CHECK(fuzz::Guarded([&] { again.Parse(view, reader); }), "our own block is refused");
  FUZZ_CHECK(view.RestCount() == 0, "our own block is not read whole");
  FUZZ_CHECK(KindsOf(again) == KindsOf(list), "the block read back has other extensions");
  return 0;
}
