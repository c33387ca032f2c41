// The records of the SignalR JSON hub protocol as a server sends them: the handshake answer or a
// run of hub messages, over buffer segments cut where the input says. Whatever the bytes, the
// parser takes one record per separator and never more, leaves no whole record behind, and a
// message it read is written back in a form it reads again to the same message.
//
// Input: an options byte (bit 0: a handshake answer first; bits 1-7: where the segments are
// cut), then the bytes the server sends.

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "security/foundation/HxPipe_Buffers.h"
#include "security/web/HxSignalRProtocol.h"

namespace {

// The input's bytes as a chain of pooled segments.
class TChain {
 public:
  TChain(std::string_view data, Byte cuts) {
    std::vector<std::string_view> parts;
    size_t at = 0;
    for (int i = 0; i < 3 && at < data.size(); ++i) {
      const size_t length = std::min(data.size() - at, size_t(1) + ((cuts >> (2 * i)) & 3) * 7);
      parts.push_back(data.substr(at, length));
      at += length;
    }
    parts.push_back(data.substr(at));
    for (std::string_view part : parts) {
      auto segment = std::make_unique<THxBufferSegment>();
      Int32 size = 0;
      Byte* block = GlobalMemoryPool()->AllocBlock(static_cast<Int32>(part.size()), size);
      segment->Init(block, size);
      if (!part.empty()) std::memcpy(block, part.data(), part.size());
      segment->SetEnd(static_cast<Int32>(part.size()));
      if (!segments_.empty()) segments_.back()->SetNext(segment.get());
      segments_.push_back(std::move(segment));
    }
  }
  std::unique_ptr<THxReadOnlySequence> Sequence() const {
    return std::make_unique<THxReadOnlySequence>(segments_.front().get(), 0, segments_.back().get(),
                                                 segments_.back()->UsedLength);
  }

 private:
  std::vector<std::unique_ptr<THxBufferSegment>> segments_;
};

// A hub with a few methods of plain parameter types, and the results and items they give.
class TBinder : public IHxInvocationBinder {
 public:
  bool GetParameterTypes(std::string_view Target, TExtTypeInfoArray& ParameterTypes,
                         bool& ArgumentsAsArray) override {
    ArgumentsAsArray = false;
    if (Target == "Send") {
      ParameterTypes = {{varString, nullptr}, {varInteger, nullptr}};
    } else if (Target == "Flags") {
      ParameterTypes = {{varBoolean, nullptr}, {varInt64, nullptr}, {varDouble, nullptr}};
    } else if (Target == "All") {
      ParameterTypes = {{varInteger, nullptr}};
      ArgumentsAsArray = true;
    } else {
      return false;
    }
    return true;
  }
  TExtTypeInfo GetReturnType(std::string_view InvocationId) override {
    return InvocationId == "s" ? TExtTypeInfo{varString, nullptr} : TExtTypeInfo{varInt64, nullptr};
  }
  TExtTypeInfo GetStreamItemType(std::string_view) override { return {varInteger, nullptr}; }
};

std::string Text(const TBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// What the protocol writes for m, or false when it does not write such a message.
bool Written(THxJsonHubProtocol& protocol, const THxHubMessage* m, TBytes& bytes) {
  return fuzz::Guarded([&] { bytes = protocol.GetMessageBytes(m); });
}

void CheckRoundTrip(THxJsonHubProtocol& protocol, TBinder& binder, const THxHubMessage* m) {
  TBytes first;
  if (!Written(protocol, m, first)) return;
  FUZZ_CHECK(!first.empty() && first.back() == HxRecordSeparator, "a record without separator");
  TChain chain(Text(first), 0);
  std::unique_ptr<THxReadOnlySequence> input = chain.Sequence();
  std::unique_ptr<THxHubMessage> again;
  bool parsed = false;
  if (!fuzz::Guarded([&] { parsed = protocol.TryParseMessage(input, &binder, again); }))
    fuzz::Fail("cannot read what it wrote", Text(first));
  if (!parsed) fuzz::Fail("no message in what it wrote", Text(first));
  FUZZ_CHECK(input->IsEmpty(), "what it wrote is more than one record");
  TBytes second;
  if (!Written(protocol, again.get(), second)) fuzz::Fail("cannot write what it read back");
  fuzz::Same("written, read and written again", Text(first), Text(second));
}

size_t Separators(const THxReadOnlySequence& s) {
  const TBytes bytes = s.ToArray();
  size_t n = 0;
  for (const Byte b : bytes) n += b == HxRecordSeparator ? 1 : 0;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const Byte options = in.Byte();
  const std::string bytes(in.TakeRest());
  TChain chain(bytes, static_cast<Byte>(options >> 1));
  std::unique_ptr<THxReadOnlySequence> buffer = chain.Sequence();
  size_t left = Separators(*buffer);

  // Each call takes at most one record, and one whenever there is a whole one.
  const auto tookOneRecord = [&](bool parsed) {
    const size_t now = Separators(*buffer);
    FUZZ_CHECK(now == left || now + 1 == left, "more than one record taken");
    if (parsed) FUZZ_CHECK(now + 1 == left, "a message without its record");
    left = now;
  };

  if (fuzz::Input::Bit(options, 0)) {
    std::unique_ptr<THxHandshakeResponseMessage> response;
    bool parsed = false;
    fuzz::Guarded(
        [&] { parsed = THxHandshakeProtocol::TryParseResponseMessage(buffer, response); });
    FUZZ_CHECK(parsed == (response != nullptr), "an answer without its result");
    tookOneRecord(parsed);
  }

  THxJsonHubProtocol protocol;
  TBinder binder;
  for (size_t round = 0; round < 64 && left > 0; ++round) {
    std::unique_ptr<THxHubMessage> message;
    bool parsed = false;
    const size_t before = left;
    fuzz::Guarded([&] { parsed = protocol.TryParseMessage(buffer, &binder, message); });
    tookOneRecord(parsed);
    // A record the parser failed on is still consumed, so that the next one can be read.
    FUZZ_CHECK(left + 1 == before, "a whole record left in the buffer");
    if (parsed) {
      FUZZ_CHECK(message != nullptr, "parsed into nothing");
      CheckRoundTrip(protocol, binder, message.get());
    }
  }
  return 0;
}
