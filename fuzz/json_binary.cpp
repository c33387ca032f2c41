// BSON documents: a document read writes as BSON that reads back to an equal tree writing the
// same bytes, and as JSON text (its extended forms) that reads back to a tree writing the same
// text.
//
// Input: an options byte (bit 0: UTF-16 strings), then the document.

#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "rtl/Streams.h"
#include "security/json/HxJson.h"

namespace {

TBytes ToBson(TNyJSONValue* v) {
  TMemoryStream stream;
  TJSONSerializer s;
  s.ToBinaryStream(v, &stream);
  TBytes bytes(static_cast<size_t>(stream.GetSize()));
  if (!bytes.empty()) std::memcpy(bytes.data(), stream.Memory(), bytes.size());
  return bytes;
}

std::unique_ptr<TNyJSONValue> FromBson(const void* data, size_t size, bool wide) {
  TMemoryStream stream;
  if (size) stream.WriteBuffer(data, static_cast<Int64>(size));
  stream.SetPosition(0);
  TJSONDeserializer d;
  return d.FromBinaryStream(&stream, nullptr, wide);
}

AnsiString ToText(const TNyJSONValue* v) {
  TJSONSerializer s;
  return s.ToText(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const bool wide = fuzz::Input::Bit(in.Byte(), 0);
  const std::string_view doc = in.TakeRest();

  std::unique_ptr<TNyJSONValue> value;
  if (!fuzz::Guarded([&] { value = FromBson(doc.data(), doc.size(), wide); }) || !value) return 0;

  // A date-time beyond the years a date can have reads, but writes in neither form.
  TBytes bson;
  if (!fuzz::Guarded([&] { bson = ToBson(value.get()); })) return 0;
  std::unique_ptr<TNyJSONValue> again;
  FUZZ_CHECK(fuzz::Guarded([&] { again = FromBson(bson.data(), bson.size(), wide); }) && again,
             "its own BSON does not read");
  FUZZ_CHECK(again->IsEqual(value.get()), "its own BSON reads to another tree");
  FUZZ_CHECK(ToBson(again.get()) == bson, "BSON is not stable");

  AnsiString text;
  if (!fuzz::Guarded([&] { text = ToText(value.get()); })) return 0;
  // The text reader refuses empty member names, which BSON allows.
  if (text.find("\"\":") != std::string::npos) return 0;
  std::unique_ptr<TNyJSONValue> fromText;
  TJSONDeserializer d;
  FUZZ_CHECK(fuzz::Guarded([&] { fromText = d.FromText(text, nullptr, wide); }) && fromText,
             "its text does not read: " + text);
  fuzz::Same("text of a BSON document is not stable", ToText(fromText.get()), text);
  return 0;
}
