// JSON text, with 8-bit and UTF-16 strings: a document read writes as a text that reads back to
// an equal tree writing the same text; both string forms read the same documents to the same
// text; a copy of a tree equals it; a tree that BSON can hold survives that form as well.
//
// Input: an options byte (bit 0: UTF-16 strings first), then the text.

#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "rtl/Streams.h"
#include "rtl/SysUtils.h"
#include "security/json/HxJson.h"

namespace {

std::unique_ptr<TNyJSONValue> FromText(std::string_view text, bool wide) {
  TJSONDeserializer d;
  return d.FromText(text, nullptr, wide);
}

AnsiString ToText(const TNyJSONValue* v) {
  TJSONSerializer s;
  return s.ToText(v);
}

TBytes ToBson(TNyJSONValue* v) {
  TMemoryStream stream;
  TJSONSerializer s;
  s.ToBinaryStream(v, &stream);
  TBytes bytes(static_cast<size_t>(stream.GetSize()));
  if (!bytes.empty()) std::memcpy(bytes.data(), stream.Memory(), bytes.size());
  return bytes;
}

std::unique_ptr<TNyJSONValue> FromBson(const TBytes& bytes) {
  TMemoryStream stream;
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
  stream.SetPosition(0);
  TJSONDeserializer d;
  return d.FromBinaryStream(&stream, nullptr, false);
}

// A number token as JSON writes it: -?digits(.digits)?([eE][+-]?digits)?
bool IsJSONNumber(std::string_view t) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (!digits()) return false;
  if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// The reader takes as a number every token up to a blank, comma or closing bracket ("1abc" as
// it stands), and the writer puts the number text out as it is: only trees whose numbers are
// JSON numbers must read back from their text.
bool NumbersWellFormed(const TNyJSONValue* v) {
  if (!v) return true;
  if (v->Tag == jtNumber) return IsJSONNumber(static_cast<const TNyJSONNumber*>(v)->Value);
  if (v->Tag == jtObject) {
    const auto* o = static_cast<const TNyJSONObject*>(v);
    for (int i = 0; i < o->Pairs.Count(); ++i)
      if (!NumbersWellFormed(o->Pairs[i]->Value.get())) return false;
  }
  if (v->Tag == jtArray) {
    const auto* a = static_cast<const TNyJSONArray*>(v);
    for (int i = 0; i < a->Elements.Count(); ++i)
      if (!NumbersWellFormed(a->Elements[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const bool wideFirst = fuzz::Input::Bit(in.Byte(), 0);
  const std::string_view text = in.TakeRest();

  std::unique_ptr<TNyJSONValue> first, second;
  const bool okFirst = fuzz::Guarded([&] { first = FromText(text, wideFirst); });
  const bool okSecond = fuzz::Guarded([&] { second = FromText(text, !wideFirst); });
  FUZZ_CHECK(okFirst == okSecond, "only one string form reads the text");
  if (!okFirst || !first) return 0;
  FUZZ_CHECK(second != nullptr);

  const AnsiString written = ToText(first.get());
  // (Bytes that are no UTF-8 stay as they are in 8-bit strings and become U+FFFD in UTF-16 ones.)
  if (UTF8Encode(UTF8Decode(text)) == text)
    fuzz::Same("both string forms write one text", ToText(second.get()), written);
  const std::unique_ptr<TNyJSONValue> copy = first->Clone(nullptr, nullptr);
  FUZZ_CHECK(copy->IsEqual(first.get()) && ToText(copy.get()) == written, "a copy differs");
  // A plain object whose first name begins with "$" writes as an extended form would, and then
  // reads back as that typed value or not at all.
  if (!NumbersWellFormed(first.get()) || written.find("{\"$") != std::string::npos) return 0;

  std::unique_ptr<TNyJSONValue> again;
  FUZZ_CHECK(fuzz::Guarded([&] { again = FromText(written, wideFirst); }) && again,
             "its own text does not read: " + written);
  FUZZ_CHECK(again->IsEqual(first.get()), "its own text reads to another tree: " + written);
  fuzz::Same("JSON text is not stable", ToText(again.get()), written);

  // BSON holds documents: objects, and arrays as documents of indexes.
  if (first->Tag == jtObject || first->Tag == jtArray) {
    TBytes bson;
    if (!fuzz::Guarded([&] { bson = ToBson(first.get()); })) return 0;
    std::unique_ptr<TNyJSONValue> back;
    FUZZ_CHECK(fuzz::Guarded([&] { back = FromBson(bson); }) && back,
               "its BSON does not read: " + written);
    FUZZ_CHECK(ToBson(back.get()) == bson, "BSON is not stable: " + written);
  }
  return 0;
}
