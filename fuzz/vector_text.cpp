// Vector texts of every element type, dense and sparse: a vector read from a text prints as a
// text that reads back to an equal vector printing the same; the item count is the one the
// scanner finds; raw element bytes of a dense vector survive a round trip; every element reads.
//
// Input: an options byte (bits 0-3: the element type; bit 4: the rest is raw element bytes),
// then the text (or the bytes).

#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "memdata/MemData_Types.h"
#include "memdata/NyVector.h"

namespace {

struct TFree {
  void operator()(TSharedObject* p) const { TSharedObject::Free(p); }
};
using TVectorRef = std::unique_ptr<TNyVector, TFree>;

const Word Types[] = {dtFloat16Vector,       dtFloat32Vector,       dtFloat64Vector,
                      dtInt8Vector,          dtUInt8Vector,         dtBitVector,
                      dtSparseFloat16Vector, dtSparseFloat32Vector, dtSparseFloat64Vector,
                      dtSparseInt8Vector,    dtSparseUInt8Vector};

TVectorRef NewVector(Word type) {
  return TVectorRef(new TNyVector(type, 0));
}

// Every element and every array form reads without a fault.
void ReadAll(const TNyVector& v) {
  const Int32 low = v.LowIndex();
  for (Int32 i = 0; i < v.Dimensions() && i < 256; ++i) v.GetAsVariant(low + i);
  fuzz::Guarded([&] { v.GetAsHalfArray(); });
  fuzz::Guarded([&] { v.GetAsSingleArray(); });
  fuzz::Guarded([&] { v.GetAsDoubleArray(); });
  if (v.IsSparse()) {
    const std::vector<Int32>& indexes = v.SparseIndexes();
    for (size_t i = 1; i < indexes.size(); ++i)
      FUZZ_CHECK(indexes[i - 1] < indexes[i], "sparse positions out of order");
  }
}

// The text of v reads back to an equal vector whose text is the same.
void CheckText(const TNyVector& v, Word type) {
  const AnsiString printed = v.GetAsString();
  TVectorRef again = NewVector(type);
  FUZZ_CHECK(fuzz::Guarded([&] { again->SetAsString(printed); }), printed);
  const AnsiString second = again->GetAsString();
  TVectorRef third = NewVector(type);
  FUZZ_CHECK(fuzz::Guarded([&] { third->SetAsString(second); }), second);
  fuzz::Same("vector text is not stable", third->GetAsString(), second);
  // NaN elements equal nothing, not even themselves.
  if (second.find("NAN") == std::string::npos) FUZZ_CHECK(third->Compare(*again) == 0, second);
  ReadAll(*again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const Byte options = in.Byte();
  const Word type = Types[(options & 15) % (sizeof Types / sizeof *Types)];
  const std::string_view text = in.TakeRest();
  TVectorRef v = NewVector(type);

  if (fuzz::Input::Bit(options, 4)) {
    // Raw elements, as a dense vector's slot holds them.
    if (v->IsSparse()) return 0;
    if (!fuzz::Guarded([&] { v->SetBuffer(text.data(), static_cast<Int32>(text.size())); }))
      return 0;
    ReadAll(*v);
    CheckText(*v, type);
    return 0;
  }

  const bool ok = fuzz::Guarded([&] { v->SetAsString(text); });
  ReadAll(*v);
  if (!ok) return 0;
  Int32 start = 0, end = 0, count = 0;
  v->ScanString(text, start, end, count);
  FUZZ_CHECK(start >= 1 && end >= start - 1 && end <= static_cast<Int32>(text.size()));
  FUZZ_CHECK(v->Dimensions() == count || type == dtBitVector,
             std::to_string(v->Dimensions()) + " items of " + std::to_string(count));
  CheckText(*v, type);

  if (!v->IsSparse()) {
    const void* bytes = nullptr;
    Int32 length = 0;
    v->GetBuffer(bytes, length);
    TVectorRef copy = NewVector(type);
    copy->SetDimensions(v->Dimensions());
    FUZZ_CHECK(fuzz::Guarded([&] { copy->SetBuffer(bytes, length); }));
    if (v->GetAsString().find("NAN") == std::string::npos) FUZZ_CHECK(copy->Compare(*v) == 0);
    fuzz::Same("raw copy text", copy->GetAsString(), v->GetAsString());
  }
  return 0;
}
