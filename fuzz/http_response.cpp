// The HTTP response reader: status line, header fields, fixed, close-delimited and chunked
// bodies with trailers, over a peer that sends the input in chunks of sizes the input picks.
// Whatever the bytes, reading fails with an ordinary error or gives a body no longer than what
// arrived, and a known length is never exceeded; a head that is read is a final answer with a
// three-digit status (interim answers are passed over), and a response whose reading failed
// never counts as reusable.
//
// Input: the chunk sizes' seed, a method byte (bit 0: HEAD), then the bytes the server sends.

#include <algorithm>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "security/web/HxHttp.h"
#include "vio/NyVio.h"

namespace {

class TFuzzVio : public TNyVio {
 public:
  TFuzzVio(std::string data, Byte seed) : data_(std::move(data)), seed_(seed) { TryConnect(); }
  ~TFuzzVio() override { CloseForDestroy(); }
  Integer ReadNoWait(void* buffer, Integer offset, Integer count) override {
    if (sent_ >= data_.size() || count <= 0) return 0;
    seed_ = static_cast<Byte>(seed_ * 37 + 11);
    const size_t chunk = std::min(
        {size_t(1 + seed_ % 61 + (seed_ & 0x80 ? 3000 : 0)), data_.size() - sent_, size_t(count)});
    std::memcpy(static_cast<Byte*>(buffer) + offset, data_.data() + sent_, chunk);
    sent_ += chunk;
    return static_cast<Integer>(chunk);
  }
  Integer WriteNoWait(const void*, Integer, Integer count) override { return count; }
  bool WaitForData(Integer) override { return sent_ < data_.size(); }
  bool GetConnected() const override { return sent_ < data_.size(); }

 private:
  std::string data_;
  size_t sent_ = 0;
  Byte seed_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const Byte seed = in.Byte();
  const Byte method = in.Byte();
  const std::string bytes(in.TakeRest());
  THxSecureConnectionParameters params;
  auto connection = TRef<THxSecureConnection>::Adopt(new THxSecureConnection);
  connection->InitWithTransport(params, std::make_unique<TFuzzVio>(bytes, seed));
  {
    THxHttpWebResponse response;
    THxHttpWebResponseHelper::GiveConnection(&response, std::move(connection));
    response.Method = fuzz::Input::Bit(method, 0) ? rmHEAD : rmGET;
    fuzz::Guarded([&] {
      try {
        response.RetrieveHeaders();
      } catch (const Exception&) {
        FUZZ_CHECK(!response.IsReusable(), "reusable after a failed head");
        throw;
      }
      FUZZ_CHECK(response.StatusNumber >= 100 && response.StatusNumber <= 999);
      FUZZ_CHECK(response.StatusNumber == 101 || response.StatusNumber / 100 != 1,
                 "an interim answer as the response");
      FUZZ_CHECK(response.ContentLength >= -1);
      TBytes body;
      try {
        body = response.ReadAsBytes();
      } catch (const Exception&) {
        FUZZ_CHECK(!response.IsReusable(), "reusable after a failed body");
        throw;
      }
      FUZZ_CHECK(body.size() <= bytes.size(), "a body longer than the input");
      if (response.ContentLength >= 0 && !response.IsChunked())
        FUZZ_CHECK(static_cast<Int64>(body.size()) <= response.ContentLength,
                   "more than the announced length");
    });
  }
  return 0;
}
