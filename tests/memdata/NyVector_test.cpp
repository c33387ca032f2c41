/*
 * Exercises the vector class and the binary16 conversions under it by building vectors of the
 * dense and sparse element types, pushing values in through one form and reading them back through
 * another. The helpers at the top create or parse a vector and hand its single reference to a
 * smart pointer, so a test needs no cleanup even when an assertion or an exception ends it early.
 * A small descendant class with its own text precision lets the tests tell base behaviour from
 * overridden behaviour. Positions passed to element accessors start at 1. Refusals are checked by
 * exact message, mostly followed by a look at the vector to see that the refused call changed
 * nothing.
 */
#include "memdata/NyVector.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "rtl/SysUtils.h"

namespace {

// Deleter that gives up one reference instead of calling delete. Vectors are reference counted,
// and TTestVector's destructor is protected, so a plain delete from outside would not even
// compile.
struct FreeShared {
  void operator()(TSharedObject* p) const { TSharedObject::Free(p); }
};
// Owns exactly one reference. A test that takes another with AddRef must free that one itself.
template <class T = TNyVector>
using Ref = std::unique_ptr<T, FreeShared>;

// A new vector starts with one reference, which the returned Ref takes over. When the constructor
// throws, no Ref is made and the exception reaches the caller, which is what the creation tests
// rely on.
Ref<> Make(Word dataType, Int32 dimensions) {
  return Ref<>(new TNyVector(dataType, dimensions));
}

// Starts from zero dimensions because the text sets them: "[7,8,9]" leaves a vector with
// Dimensions 3. If the text is refused, v goes out of scope during unwinding and its reference is
// released.
Ref<> Parse(Word dataType, std::string_view text) {
  Ref<> v = Make(dataType, 0);
  v->SetAsString(text);
  return v;
}

// A descendant with the SQLite layer's text precision (and 3 digits for Float64 to see doubles).
class TTestVectorClass : public TNyVectorClass {
 public:
  using TNyVectorClass::TNyVectorClass;
  // Only the dense float types are listed, so sparse floats, integers and bits fall through to the
  // inherited answer. That is why a sparse Float32 TTestVector still reports precision 0 while the
  // dense one reports 5.
  Int32 GetPrecision(Word dataType) const override {
    switch (dataType) {
      case dtFloat16Vector:
        return 2;
      case dtFloat32Vector:
        return 5;
      case dtFloat64Vector:
        return 3;
      default:
        return TNyVectorClass::GetPrecision(dataType);
    }
  }
};

// A minimal descendant. Its class reference is what Compare and Assign look at in the ClassRules
// tests, and its precision makes fraction digits visible in printed text.
class TTestVector : public TNyVector {
  NY_CLASS_META(TTestVector, TNyVector, TTestVectorClass)
 public:
  // Hands its own class reference up to the base constructor, since a virtual call made while that
  // constructor runs would not reach this class.
  TTestVector(Word dataType, Int32 dimensions) : TNyVector(StaticClass(), dataType, dimensions) {}

 protected:
  ~TTestVector() override = default;
};
NY_VECTOR_CLASS_IMPL(TTestVector, TNyVector)

Ref<> MakeTest(Word dataType, Int32 dimensions) {
  // Goes through the class reference's Create instead of new, so the virtual constructor is
  // exercised by each test that uses this helper.
  return Ref<>(TTestVector::StaticClass()->Create(dataType, dimensions));
}

// The value of a binary16 pattern, computed independently of the code under test.
double HalfValue(Word h) {
  // Splits the pattern into sign, 5 exponent bits and 10 fraction bits. Exponent 0 means a
  // subnormal, m * 2^-24; otherwise the hidden bit is added as 1024. For 0x3C00, e is 15 and m is
  // 0, giving 1024 * 2^-10 = 1. Exponent 31 (infinity and NaN) is not handled, so callers must
  // filter it out first.
  const int s = h >> 15, e = (h >> 10) & 0x1F, m = h & 0x3FF;
  double v = e == 0 ? std::ldexp(m, -24) : std::ldexp(1024 + m, e - 25);
  return s ? -v : v;
}

// ---------------------------------------------------------------------------------------------
// binary16

struct HalfCase {
  float value;
  Word half;
};

// Uses two tables because Python can serve as the reference only away from exact ties. It rounds
// ties to even, so 1.00048828125, halfway between 0x3C00 and 0x3C01, would give 0x3C00 there,
// while this conversion gives 0x3C01.
TEST(NyVectorHalf, SingleToHalfKnownValues) {
  // Python struct.pack('<e', x) for values that are not exact halves between two patterns.
  const HalfCase python[] = {
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {65504.0f, 0x7BFF},
      {-65504.0f, 0xFBFF},
      {0x1p-24f, 0x0001},
      {0.1f, 0x2E66},
      {0.5f, 0x3800},
      {0x1p-14f, 0x0400},
      {6.1e-5f, 0x03FF},
      {0.333333f, 0x3555},
      {0.333f, 0x3554},
      {-1.7f, 0xBECD},
      {3.14159f, 0x4248},
      {1e-3f, 0x1419},
      {100.123f, 0x5642},
      {65519.0f, 0x7BFF},
      {1e-8f, 0x0000},
      {1.000732421875f, 0x3C01},
      {0x1.000002p-25f, 0x0001},
      {std::numeric_limits<float>::infinity(), 0x7C00},
      {-std::numeric_limits<float>::infinity(), 0xFC00},
  };
  // The table covers both sides of several limits: 65519 still rounds down to the largest finite
  // value 0x7BFF, 6.1e-5 lands on the largest subnormal 0x03FF, and a value just above 2^-25
  // rounds up to the smallest subnormal 0x0001.
  for (const auto& c : python) EXPECT_EQ(SingleToHalf(c.value), c.half) << c.value;

  // Exact halves round away from zero; negative zero and tiny magnitudes give positive zero;
  // 65520 and above overflow.
  const HalfCase ties[] = {
      {1.99951171875f, 0x4000}, {1.00048828125f, 0x3C01}, {-1.00048828125f, 0xBC01},
      {0x1p-25f, 0x0001},       {0x3p-25f, 0x0002},       {-0.0f, 0x0000},
      {-1e-8f, 0x0000},         {65520.0f, 0x7C00},       {-65520.0f, 0xFC00},
      {1e6f, 0x7C00},           {0.0f, 0x0000},
  };
  // The tie at 2^-25 lies halfway between 0 and 2^-24 and goes up to 0x0001; 3 * 2^-25 lies
  // halfway between patterns 1 and 2 and goes to 2. 65520 is halfway between 65504 and 65536, so
  // rounding away reaches infinity.
  for (const auto& c : ties) EXPECT_EQ(SingleToHalf(c.value), c.half) << c.value;
}

TEST(NyVectorHalf, HalfToSingleIsExactForEveryPattern) {
  // The counter is wider than a Word on purpose: a 16-bit counter would wrap from 0xFFFF to 0 and
  // the loop would not end.
  for (UInt32 p = 0; p <= 0xFFFF; ++p) {
    const Word h = static_cast<Word>(p);
    const Single s = HalfToSingle(h);
    // Exponent 31 is checked apart because HalfValue does not cover it. A nonzero fraction means
    // NaN, which compares unequal even to itself and so needs isnan.
    if (((h >> 10) & 0x1F) == 31) {
      if (h & 0x3FF)
        EXPECT_TRUE(std::isnan(s)) << std::hex << p;
      else
        EXPECT_EQ(s, (h & 0x8000) ? -INFINITY : INFINITY);
      continue;
    }
    // The comparison is made in double, which holds each finite binary16 and single value exactly,
    // so no tolerance is needed.
    ASSERT_EQ(static_cast<double>(s), HalfValue(h)) << std::hex << p;
    // Needed next to the value check because -0.0 == 0.0: only the sign bit shows that 0x8000
    // widens to a negative zero.
    EXPECT_EQ(std::signbit(s), (h & 0x8000) != 0);
    // Every finite pattern but negative zero survives the way back.
    if (h != 0x8000) {
      // 0x8000 is left out because narrowing turns negative zero into 0x0000, as the ties table
      // above expects.
      EXPECT_EQ(SingleToHalf(s), h) << std::hex << p;
    }
  }
}

TEST(NyVectorHalf, NaNsStayNaNs) {
  EXPECT_EQ(SingleToHalf(std::numeric_limits<float>::quiet_NaN()), 0x7E00);  // as Python
  // A payload only in the bits binary16 drops must not become an infinity.
  const Word low = SingleToHalf(std::bit_cast<float>(UInt32{0x7F800001}));
  // All five exponent bits must be set and at least one fraction bit with them. 0x7F800001 has
  // only its lowest fraction bit set, so cutting the 23-bit fraction to its top 10 would leave
  // 0x7C00, an infinity.
  EXPECT_EQ(low & 0x7C00, 0x7C00);
  EXPECT_NE(low & 0x3FF, 0);
  // The sign of a NaN is kept: the negative quiet NaN becomes 0xFE00, not 0x7E00.
  EXPECT_EQ(SingleToHalf(std::bit_cast<float>(UInt32{0xFFC00000})), 0xFE00);
  EXPECT_TRUE(std::isnan(HalfToSingle(0x7E00)));
}

// ---------------------------------------------------------------------------------------------
// Creation, types and dimensions

TEST(NyVectorCreate, TypeTable) {
  // One row per element type that can be created. The sparse and dense forms of an element type
  // share a value store class, so the sparse flag and the data type are what tell them apart.
  struct Case {
    Word dataType;
    bool sparse;
    const char* name;
    const TNyVectorValueClass* store;
    Int32 elementSize;
  };
  const Case cases[] = {
      {dtFloat16Vector, false, "Float16", TNyHalfVectorValue::StaticClass(), 2},
      {dtFloat32Vector, false, "Float32", TNySingleVectorValue::StaticClass(), 4},
      {dtFloat64Vector, false, "Float64", TNyDoubleVectorValue::StaticClass(), 8},
      {dtInt8Vector, false, "Int8", TNyShortIntVectorValue::StaticClass(), 1},
      {dtUInt8Vector, false, "UInt8", TNyByteVectorValue::StaticClass(), 1},
      {dtBitVector, false, "Bit", TNyBitVectorValue::StaticClass(), 1},
      {dtSparseFloat16Vector, true, "Float16", TNyHalfVectorValue::StaticClass(), 2},
      {dtSparseFloat32Vector, true, "Float32", TNySingleVectorValue::StaticClass(), 4},
      {dtSparseFloat64Vector, true, "Float64", TNyDoubleVectorValue::StaticClass(), 8},
      {dtSparseInt8Vector, true, "Int8", TNyShortIntVectorValue::StaticClass(), 1},
      {dtSparseUInt8Vector, true, "UInt8", TNyByteVectorValue::StaticClass(), 1},
  };
  const TNyVectorClass* cls = TNyVector::StaticClass();
  for (const auto& c : cases) {
    // Eight dimensions suit all rows, because a bit vector accepts only multiples of 8.
    Ref<> v = Make(c.dataType, 8);
    EXPECT_EQ(v->DataType(), c.dataType);
    EXPECT_EQ(v->IsSparse(), c.sparse) << c.dataType;
    EXPECT_EQ(v->Dimensions(), 8);
    // A dense vector is filled with zero elements for its dimensions at once, while a sparse one
    // stores nothing until a value is set and therefore starts out null.
    EXPECT_EQ(v->GetCount(), c.sparse ? 0 : 8);
    EXPECT_EQ(v->GetIsNull(), c.sparse);
    EXPECT_EQ(v->ValueStore().ClassType(), c.store);
    EXPECT_EQ(v->ValueStore().Owner(), v.get());
    // For the bit store this is 1 byte although GetCount is 8, so the byte size of a bit vector
    // cannot be computed as count times element size.
    EXPECT_EQ(v->ValueStore().ElementSize(), c.elementSize);
    EXPECT_EQ(cls->GetElementTypeName(c.dataType), c.name);
    EXPECT_EQ(v->Precision(), 0);
    EXPECT_EQ(v->LowIndex(), 1);
    EXPECT_EQ(v->FormatSettings().DecimalSeparator, '.');
  }
  // The variant types have an element name but cannot be created, as the loop below shows. Having
  // a name is therefore no proof that a type is supported.
  EXPECT_EQ(cls->GetElementTypeName(dtVariantVector), "Variant");
  EXPECT_EQ(cls->GetElementTypeName(dtSparseVariantVector), "Variant");
  EXPECT_EQ(cls->GetElementTypeName(dtFloat), "");
  EXPECT_EQ(cls->GetElementTypeName(55), "");
  // Covers named but unsupported types, a scalar type and an unknown number; all must fail in the
  // constructor with the same message.
  for (Word dt : {dtVariantVector, dtSparseVariantVector, dtUnknown, dtFloat, Word(55)})
    EXPECT_EQ(MessageOf([&] { Make(dt, 1); }), "Unsupported vector type") << dt;
}

TEST(NyVectorCreate, DimensionLimits) {
  EXPECT_EQ(Make(dtFloat32Vector, 65535)->GetCount(), 65535);
  EXPECT_EQ(Make(dtSparseFloat32Vector, 65535)->Dimensions(), 65535);
  const std::string msg = "Invalid vector dimensions. The value must be in range 0 - 65535.";
  EXPECT_EQ(MessageOf([] { Make(dtFloat32Vector, 65536); }), msg);
  EXPECT_EQ(MessageOf([] { Make(dtInt8Vector, -1); }), msg);

  Ref<> v = Make(dtUInt8Vector, 2);
  // The range is checked before anything is changed, so the refused call leaves the two dimensions
  // in place.
  EXPECT_EQ(MessageOf([&] { v->SetDimensions(65536); }), msg);
  EXPECT_EQ(v->Dimensions(), 2);

  // A text of 65536 items, and an array of 65536 elements.
  std::string text = "[0";
  // "[0" plus 65534 repetitions of ",0" makes exactly 65535 items, the largest count allowed.
  for (int i = 1; i < 65535; ++i) text += ",0";
  text += "]";
  v->SetAsString(text);
  EXPECT_EQ(v->Dimensions(), 65535);
  // Inserting "1," just after the bracket adds one item, giving 65536, the first count that is
  // refused.
  text.insert(1, "1,");
  EXPECT_EQ(MessageOf([&] { v->SetAsString(text); }), msg);
  std::vector<Byte> big(65536, 1);
  EXPECT_EQ(MessageOf([&] { v->SetAsByteArray(big); }), msg);
}

TEST(NyVectorCreate, DescendantAnswersCountInTheConstructor) {
  Ref<> half = MakeTest(dtFloat16Vector, 1);
  EXPECT_EQ(half->ClassType(), TTestVector::StaticClass());
  EXPECT_EQ(half->Precision(), 2);
  EXPECT_EQ(MakeTest(dtFloat32Vector, 1)->Precision(), 5);
  // A sparse Float32 takes the base precision, because the override names only the dense types.
  EXPECT_EQ(MakeTest(dtSparseFloat32Vector, 1)->Precision(), 0);
  EXPECT_EQ(MakeTest(dtInt8Vector, 1)->Precision(), 0);
  // The class reference's virtual constructor of the base class makes a base vector.
  Ref<> base(TNyVector::StaticClass()->Create(dtFloat32Vector, 2));
  EXPECT_EQ(base->ClassType(), TNyVector::StaticClass());
}

TEST(NyVectorCreate, SharedObjectForms) {
  Ref<> v = Make(dtFloat32Vector, 1);
  EXPECT_EQ(v->NySharedObject(), v.get());
  // An internal vector works like any other, as its text shows, but reports no shared object. The
  // same deleter still releases it.
  Ref<TInternalVector> internal(new TInternalVector(dtFloat32Vector, 1));
  EXPECT_EQ(internal->NySharedObject(), nullptr);
  EXPECT_EQ(internal->GetAsString(), "[0]");

  // One reference from birth; every holder frees once.
  TSharedObject* extra = v->AddRef();
  EXPECT_EQ(v->RefCount(), 2);
  // Drops only the reference taken by AddRef. The one held by v stays, and its deleter frees it at
  // the end of the test.
  TSharedObject::Free(extra);
  EXPECT_EQ(v->RefCount(), 1);
}

// ---------------------------------------------------------------------------------------------
// Text form

TEST(NyVectorText, ParseAndPrintEveryElementType) {
  // Each row gives one input and the two texts it must print. Integer items keep only their low 8
  // bits: 300 becomes 44 and, for UInt8, -1 becomes 255. In the bit row 257 gives 1 and 2 gives 0.
  // That row has eight items because another count such as three would be refused.
  struct Case {
    Word dataType;
    const char* text;
    const char* base;       // printed with the base precision (0 digits)
    const char* precision;  // printed by the descendant (2 / 5 / 3 digits for floats)
  };
  // Float expectations: Python "%.Nf" of the stored binary16 / single / double value.
  const Case cases[] = {
      {dtFloat16Vector, "[0.1, -1.7 ,3.14159,65504]", "[0,-2,3,65504]",
       "[0.10,-1.70,3.14,65504.00]"},
      {dtFloat32Vector, "[0.1,-1.7,3.14159,100.123]", "[0,-2,3,100]",
       "[0.10000,-1.70000,3.14159,100.12300]"},
      {dtFloat64Vector, "[0.1,-1.7,2.0004,1e3]", "[0,-2,2,1000]", "[0.100,-1.700,2.000,1000.000]"},
      {dtInt8Vector, "[-128, 127,0,300,$10]", "[-128,127,0,44,16]", "[-128,127,0,44,16]"},
      {dtUInt8Vector, "[0,255,-1,256]", "[0,255,255,0]", "[0,255,255,0]"},
      {dtBitVector, "[1,0,1,1,0,0,257,2]", "[1,0,1,1,0,0,1,0]", "[1,0,1,1,0,0,1,0]"},
  };
  for (const auto& c : cases) {
    Ref<> v = Parse(c.dataType, c.text);
    // With no fraction digits the text is rounded, not cut: -1.7 prints as -2 and 0.1 as 0. The
    // stored element is not affected by this.
    EXPECT_EQ(v->GetAsString(), c.base) << c.text;
    Ref<> t = MakeTest(c.dataType, 0);
    t->SetAsString(c.text);
    EXPECT_EQ(t->GetAsString(), c.precision) << c.text;
    // The printed text reads back to the same elements.
    Ref<> back = MakeTest(c.dataType, 0);
    // The check compares texts, since printing may drop digits: 2.0004 as Float64 prints 2.000,
    // which reads back as 2.0 and prints the same again.
    back->SetAsString(t->GetAsString());
    EXPECT_EQ(back->GetAsString(), c.precision);
  }
}

TEST(NyVectorText, PartEdgeCases) {
  Ref<> v = Make(dtFloat32Vector, 3);
  EXPECT_EQ(v->GetAsString(), "[0,0,0]");
  v->SetAsString("[1.5, 2 ,3]");
  EXPECT_EQ(v->GetCount(), 3);
  EXPECT_EQ(v->Dimensions(), 3);
  EXPECT_EQ(v->GetAsSingle(1), 1.5f);
  EXPECT_EQ(v->GetAsSingle(2), 2.0f);
  EXPECT_EQ(v->GetAsSingle(3), 3.0f);

  // A list needs an opening bracket followed by a closing one. Reversed brackets are refused like
  // missing ones.
  for (const char* bad : {"1,2,3", "", "[1,2", "]1,2[", "1,2]"})
    EXPECT_EQ(MessageOf([&] { v->SetAsString(bad); }), "Invalid vector string") << bad;
  EXPECT_EQ(v->GetCount(), 3);  // a text without a list changes nothing

  for (const char* empty : {"[]", "[ ]", " [ \t ] "}) {
    // Stores an element first, so that the checks after the empty list see a real change and not a
    // vector that was empty already.
    v->SetAsString("[1]");
    v->SetAsString(empty);
    EXPECT_TRUE(v->GetIsNull()) << empty;
    EXPECT_TRUE(v->IsEmpty());
    // An empty list resets the dimensions too, unlike ClearValues and SetIsNull, which keep them.
    EXPECT_EQ(v->Dimensions(), 0);
    EXPECT_EQ(v->GetAsString(), "[]");
  }
  // Text around the list is ignored.
  v->SetAsString("vec[4,5] tail");
  EXPECT_EQ(v->GetAsString(), "[4,5]");
}

// ScanString finds the list without converting it. Start and end are 1-based positions of the
// first and last character between the brackets: in "ab[ 1 ]" the bracket is character 3, so start
// is 4 and end is 6. For "[]" the end (2 - 1 = 1) lies before the start. Without a closing bracket
// the end and count are 0 but the start is still reported.
TEST(NyVectorText, ScanString) {
  Ref<> v = Make(dtFloat32Vector, 0);
  struct Case {
    const char* text;
    Int32 start, end, count;
  };
  const Case cases[] = {
      {"[1,2,3]", 2, 6, 3}, {"ab[ 1 ]", 4, 6, 1}, {"[]", 2, 1, 0},   {"[ , ]", 2, 4, 1},
      {"[1,]", 2, 3, 2},    {"[1,2", 2, 0, 0},    {"1,2]", 0, 0, 0}, {"x", 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Starts the outputs at -1, a value no row expects, so an output that was left unwritten fails
    // the check even where the answer is 0.
    Int32 s = -1, e = -1, n = -1;
    v->ScanString(c.text, s, e, n);
    EXPECT_EQ(s, c.start) << c.text;
    EXPECT_EQ(e, c.end) << c.text;
    EXPECT_EQ(n, c.count) << c.text;
  }
}

TEST(NyVectorText, BadNumbersRaiseTheConversionError) {
  Ref<> f = Make(dtFloat32Vector, 0);
  // Uses try and catch instead of a macro so that both the exception type and its message are
  // checked; FAIL ends the test if nothing is thrown.
  try {
    f->SetAsString("[1,x,3]");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "'x' is not a valid floating point value");
  }
  // The elements before the bad one keep their values.
  EXPECT_EQ(f->Dimensions(), 3);
  EXPECT_EQ(f->GetAsSingle(1), 1.0f);
  EXPECT_EQ(f->GetAsSingle(3), 0.0f);

  Ref<> i = Make(dtInt8Vector, 0);
  EXPECT_EQ(MessageOf([&] { i->SetAsString("[1.5]"); }), "'1.5' is not a valid integer value");
  // Two commas in a row enclose an empty item, which is converted like any other and fails; it is
  // not skipped or taken as 0.
  EXPECT_EQ(MessageOf([&] { i->SetAsString("[1,,2]"); }), "'' is not a valid integer value");
  // A trailing comma opens one more, empty item, so it raises as well.
  EXPECT_THROW(Make(dtFloat64Vector, 0)->SetAsString("[1,2,]"), EConvertError);

  // The decimal separator is always ".".
  EXPECT_EQ(MessageOf([&] { f->SetAsString("[1;5]"); }),
            "'1;5' is not a valid floating point value");
  // Putting quotes around 1,5 does not turn it into a number with a comma as separator.
  EXPECT_THROW(Make(dtFloat64Vector, 0)->SetAsString("[\"1,5\"]"), EConvertError);
}

TEST(NyVectorText, SpecialFloats) {
  Ref<> h = Parse(dtFloat16Vector, "[65520,-1e6,1e-9,nan]");
  // 65520 is the first magnitude that overflows binary16, so it becomes 0x7C00, and 1e-9 lies
  // below half the smallest subnormal, so it becomes 0. The text "nan" is stored as the quiet NaN
  // 0x7E00.
  EXPECT_EQ(h->GetAsHalfArray(), (std::vector<Word>{0x7C00, 0xFC00, 0x0000, 0x7E00}));
  EXPECT_EQ(h->GetAsString(), "[INF,-INF,0,NAN]");

  // Beyond the element type's range the value becomes an infinity.
  Ref<> s = Parse(dtFloat32Vector, "[1e39,-1e39,3.4028234e38]");
  EXPECT_EQ(s->GetAsSingle(1), INFINITY);
  EXPECT_EQ(s->GetAsSingle(2), -INFINITY);
  // The largest finite single must stay finite, which pins the overflow limit from below.
  EXPECT_EQ(s->GetAsSingle(3), std::numeric_limits<float>::max());
  EXPECT_EQ(Parse(dtFloat64Vector, "[1e400]")->GetAsDouble(1), INFINITY);
  EXPECT_EQ(Parse(dtFloat64Vector, "[0.1]")->GetAsDouble(1), 0.1);
}

TEST(NyVectorText, SparseTextStartsAtTheLowIndex) {
  Ref<> v = Parse(dtSparseFloat32Vector, "[7, 8.25 ,9]");
  EXPECT_EQ(v->Dimensions(), 3);
  // Text carries no positions, so the items get consecutive indexes from LowIndex, which is 1.
  EXPECT_EQ(v->SparseIndexes(), (std::vector<Int32>{1, 2, 3}));
  EXPECT_EQ(v->GetAsSingle(1), 7.0f);  // the first element is reachable
  EXPECT_EQ(v->GetAsSingle(2), 8.25f);
  EXPECT_EQ(v->GetAsSingle(3), 9.0f);
  // A leftover update state would affect later writes to this vector, so it must be closed once
  // the text is read, here and after the failing text below.
  EXPECT_FALSE(v->Updating());
  EXPECT_EQ(v->GetAsString(), "[7,8,9]");
  v->SetAsString("[]");
  EXPECT_TRUE(v->GetIsNull());
  EXPECT_TRUE(v->SparseIndexes().empty());

  // A failing piece leaves the parsed ones stored, sorted, outside an update.
  EXPECT_THROW(v->SetAsString("[1,2,z]"), EConvertError);
  EXPECT_FALSE(v->Updating());
  EXPECT_EQ(v->SparseIndexes(), (std::vector<Int32>{1, 2}));
}

// ---------------------------------------------------------------------------------------------
// Element accessors

TEST(NyVectorAccess, DensePositionChecks) {
  Ref<> v = Make(dtFloat64Vector, 3);
  // The added 0.25 is invisible in the printed text but shows in GetAsDouble, so a rounded print
  // cannot be mistaken for a rounded store.
  for (Int32 p : {1, 2, 3}) v->SetAsDouble(p, p + 0.25);
  EXPECT_EQ(v->GetAsString(), "[1,2,3]");  // no fraction digits in the base class
  EXPECT_EQ(v->GetAsDouble(3), 3.25);
  const std::string msg = "Index out of range. The value must be in range 1 - 3.";
  // Both ends are tested for reads and writes, and for the typed and variant accessors, because
  // all of them must report the same range.
  EXPECT_EQ(MessageOf([&] { v->GetAsDouble(0); }), msg);
  EXPECT_EQ(MessageOf([&] { v->GetAsDouble(4); }), msg);
  EXPECT_EQ(MessageOf([&] { v->SetAsDouble(4, 1); }), msg);
  EXPECT_EQ(MessageOf([&] { v->GetAsVariant(-5); }), msg);
  EXPECT_EQ(MessageOf([&] { v->SetAsVariant(4, Variant(1)); }), msg);
  // The type check comes first.
  EXPECT_EQ(MessageOf([&] { v->GetAsSingle(4); }),
            "Cannot access a Float64 vector as desired type");

  // Without dimensions only the lower bound counts: a write grows the store, a read beyond it
  // gives 0 and changes nothing.
  Ref<> open = Make(dtFloat32Vector, 0);
  EXPECT_EQ(open->GetAsSingle(9), 0.0f);
  // The read at 9 must not have grown the store.
  EXPECT_TRUE(open->GetIsNull());
  // Writing at position 3 of an empty store creates three elements, with the skipped ones set to
  // 0. Dimensions stays 0, so the vector remains open to further growth.
  open->SetAsSingle(3, 1);
  EXPECT_EQ(open->GetAsString(), "[0,0,1]");
  EXPECT_EQ(open->Dimensions(), 0);
}

// Each row lists which typed accessors a data type accepts. Float elements can be accessed as
// their own type or a wider one, so Float16 takes all three float forms and Float64 only double.
// Integer and bit elements accept just their own form, and sparse types follow their dense
// counterparts.
TEST(NyVectorAccess, DataTypeChecks) {
  struct Case {
    Word dataType;
    bool half, single, dbl, shortInt, byte, bit;
  };
  const Case cases[] = {
      {dtFloat16Vector, true, true, true, false, false, false},
      {dtFloat32Vector, false, true, true, false, false, false},
      {dtFloat64Vector, false, false, true, false, false, false},
      {dtInt8Vector, false, false, false, true, false, false},
      {dtUInt8Vector, false, false, false, false, true, false},
      {dtBitVector, false, false, false, false, false, true},
      {dtSparseFloat16Vector, true, true, true, false, false, false},
      {dtSparseFloat32Vector, false, true, true, false, false, false},
      {dtSparseFloat64Vector, false, false, true, false, false, false},
      {dtSparseInt8Vector, false, false, false, true, false, false},
      {dtSparseUInt8Vector, false, false, false, false, true, false},
  };
  for (const auto& c : cases) {
    Ref<> v = Make(c.dataType, 8);
    // The message names only the element type, so a sparse and a dense vector of that type give
    // the same text.
    const std::string refused = "Cannot access a " +
                                TNyVector::StaticClass()->GetElementTypeName(c.dataType) +
                                " vector as desired type";
    // Runs a getter and the matching setter and expects the same answer from both: no exception
    // when accepted, the refusal message otherwise. Position 1 is valid in these vectors, so a
    // range error cannot interfere.
    auto check = [&](bool accepted, auto get, auto set, const char* what) {
      EXPECT_EQ(MessageOf(get), accepted ? NothingRaised : refused) << what << c.dataType;
      EXPECT_EQ(MessageOf(set), accepted ? NothingRaised : refused) << what << c.dataType;
    };
    check(
        c.half, [&] { v->GetAsHalf(1); }, [&] { v->SetAsHalf(1, 0x3C00); }, "half");
    check(
        c.single, [&] { v->GetAsSingle(1); }, [&] { v->SetAsSingle(1, 1); }, "single");
    check(
        c.dbl, [&] { v->GetAsDouble(1); }, [&] { v->SetAsDouble(1, 1); }, "double");
    check(
        c.shortInt, [&] { v->GetAsShortInt(1); }, [&] { v->SetAsShortInt(1, 1); }, "int8");
    check(
        c.byte, [&] { v->GetAsByte(1); }, [&] { v->SetAsByte(1, 1); }, "uint8");
    check(
        c.bit, [&] { v->GetAsBit(1); }, [&] { v->SetAsBit(1, true); }, "bit");
    // Variants are the one form open to all data types, with the conversion done by the element's
    // own store.
    EXPECT_NO_THROW(v->SetAsVariant(2, Variant(1)));
    EXPECT_EQ(VarToInt32(v->GetAsVariant(2)), 1);  // binary16: the raw pattern 0x0001
  }
}

TEST(NyVectorAccess, HalfElementsWidenAndNarrow) {
  Ref<> v = Make(dtFloat16Vector, 3);
  v->SetAsHalf(1, 0x2E66);
  // 0x2E66 has exponent 11 and fraction 614, so its value is (1024 + 614) * 2^-14 =
  // 0.0999755859375. Widening must give exactly this and not 0.1.
  EXPECT_EQ(v->GetAsDouble(1), 0.0999755859375);  // the binary16 value widened
  EXPECT_EQ(v->GetAsSingle(1), 0.0999755859375f);
  v->SetAsDouble(2, -2.0);
  EXPECT_EQ(v->GetAsHalf(2), 0xC000);
  v->SetAsSingle(3, 65504.0f);
  EXPECT_EQ(v->GetAsHalf(3), 0x7BFF);
  // A finite double beyond the binary16 range turns into infinity without raising an error.
  v->SetAsDouble(3, 1e300);
  EXPECT_EQ(v->GetAsHalf(3), 0x7C00);
  EXPECT_EQ(MessageOf([&] { v->GetAsShortInt(1); }),
            "Cannot access a Float16 vector as desired type");

  Ref<> s = Make(dtFloat32Vector, 1);
  s->SetAsDouble(1, 0.1);
  // The write narrows 0.1 to single, so the value read back is 0.1f widened to double, which
  // differs from 0.1.
  EXPECT_EQ(s->GetAsDouble(1), static_cast<double>(0.1f));
}

// For each element type a variant goes in and the type and value that come out are checked. A
// Float16 element travels as its raw 16-bit pattern in a Word: 0x3C00 means 1.0 here, not 15360.0.
// Int8 comes back as a Smallint and a bit as a Byte.
TEST(NyVectorAccess, VariantsOfEveryElementType) {
  struct Case {
    Word dataType;
    Variant in;
    TVarType outType;
    Variant out;
  };
  const Case cases[] = {
      {dtFloat16Vector, Variant(0x3C00), varWord, Variant(Word(0x3C00))},
      {dtFloat16Vector, Variant(0x1C000), varWord, Variant(Word(0xC000))},  // low 16 bits
      {dtFloat32Vector, Variant(0.5), varSingle, Variant(0.5f)},
      {dtFloat64Vector, Variant(0.1), varDouble, Variant(0.1)},
      {dtFloat64Vector, Variant("2.5"), varDouble, Variant(2.5)},
      {dtInt8Vector, Variant(-3), varSmallint, Variant(Int16(-3))},
      {dtInt8Vector, Variant(300), varSmallint, Variant(Int16(44))},  // low 8 bits
      {dtUInt8Vector, Variant(-1), varByte, Variant(Byte(255))},
      {dtBitVector, Variant(1), varByte, Variant(Byte(1))},
      {dtBitVector, Variant(257), varByte, Variant(Byte(1))},
      {dtBitVector, Variant(3), varByte, Variant(Byte(0))},
      {dtSparseFloat32Vector, Variant(Int64(4)), varSingle, Variant(4.0f)},
  };
  for (const auto& c : cases) {
    Ref<> v = Make(c.dataType, 8);
    v->SetAsVariant(2, c.in);
    const Variant got = v->GetAsVariant(2);
    // The variant type is checked separately because comparing variants by value does not show it:
    // elsewhere in these tests an Int8 element equals a plain Variant(5).
    EXPECT_EQ(got.VarType(), c.outType) << c.dataType;
    EXPECT_TRUE(got == c.out) << c.dataType << " " << VarToStr(got);
  }
  // A failed conversion stores nothing.
  Ref<> sparse = Make(dtSparseFloat32Vector, 8);
  EXPECT_THROW(sparse->SetAsVariant(3, Variant("abc")), EVariantError);
  // Values and indexes are kept in two parallel lists, so a failed write must leave both
  // untouched; an index without its value would shift the elements after it.
  EXPECT_EQ(sparse->GetCount(), 0);
  EXPECT_TRUE(sparse->SparseIndexes().empty());
}

TEST(NyVectorAccess, SparseElements) {
  Ref<> v = Make(dtSparseFloat32Vector, 10);
  EXPECT_EQ(v->GetAsSingle(7), 0.0f);
  EXPECT_EQ(v->GetAsDouble(7), 0.0);
  const Variant absent = v->GetAsVariant(7);
  // A missing element reads as a Smallint 0 whatever the element type, while a stored one has the
  // type of its store, here varSingle. Code that looks at the variant type must expect both.
  EXPECT_EQ(absent.VarType(), varSmallint);
  EXPECT_TRUE(absent == Variant(0));
  EXPECT_EQ(v->GetCount(), 0);  // reading adds nothing

  // Written in descending order so that the next check proves the index list is sorted and does
  // not merely keep the order of writing.
  v->SetAsSingle(5, 5.5f);
  v->SetAsSingle(2, 2.5f);
  EXPECT_EQ(v->SparseIndexes(), (std::vector<Int32>{2, 5}));
  // The value store counts from 0 and follows the sorted indexes: item 0 belongs to position 2,
  // even though position 5 was written first.
  EXPECT_EQ(v->ValueStore().GetItemAsVariant(0).VarType(), varSingle);
  EXPECT_EQ(v->GetAsSingle(2), 2.5f);
  EXPECT_EQ(v->GetAsSingle(5), 5.5f);
  v->SetAsSingle(5, -1.0f);  // overwrites
  EXPECT_EQ(v->GetCount(), 2);
  EXPECT_EQ(v->GetAsSingle(5), -1.0f);

  const TSparseArray items = v->GetAsSparseArray();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Index, 2);
  EXPECT_TRUE(items[0].Value == Variant(2.5f));
  EXPECT_EQ(items[1].Index, 5);
  EXPECT_TRUE(items[1].Value == Variant(-1.0f));
  EXPECT_EQ(v->GetAsString(), "[3,-1]");  // stored values only, no indexes
  EXPECT_EQ(MessageOf([&] { v->SetAsSingle(11, 1); }),
            "Index out of range. The value must be in range 1 - 10.");

  // Without dimensions only the lower bound is checked.
  Ref<> open = Make(dtSparseUInt8Vector, 0);
  open->SetAsByte(1000, 7);
  EXPECT_EQ(open->GetAsByte(1000), 7);
  // The upper bound in the message is the dimension count, here 0, hence the range "1 - 0".
  // Position 0 is refused even in an open vector.
  EXPECT_EQ(MessageOf([&] { open->GetAsByte(0); }),
            "Index out of range. The value must be in range 1 - 0.");
}

TEST(NyVectorAccess, SparseOrderUnderManyInsertions) {
  // Positions in a scrambled order, singly and in one bracket: each value stays with its index.
  std::vector<Int32> positions;
  // 7919 shares no factor with 500, so i * 7919 mod 500 visits each remainder from 0 to 499 once:
  // the positions run 1, 420, 339 and so on, without repeats. The largest product is below 4
  // million and fits Int32.
  for (Int32 i = 0; i < 500; ++i) positions.push_back(1 + (i * 7919) % 500);
  for (bool bracket : {false, true}) {
    Ref<> v = Make(dtSparseInt8Vector, 500);
    if (bracket) v->BeginUpdate();
    // The value is derived from the position, so a value that ends up under a wrong index is
    // noticed. The remainder of 100 keeps it within Int8.
    for (Int32 p : positions) v->SetAsShortInt(p, static_cast<Int8>(p % 100));
    if (bracket) {
      EXPECT_TRUE(v->Updating());
      // Elements are read only after the bracket is closed, so this test promises nothing about
      // the order of the indexes while an update is open.
      v->EndUpdate();
    }
    // Stops the test when the count is wrong, because the loop below indexes SparseIndexes
    // directly up to 499.
    ASSERT_EQ(v->GetCount(), 500);
    for (Int32 i = 0; i < 500; ++i) {
      ASSERT_EQ(v->SparseIndexes()[static_cast<size_t>(i)], i + 1);
      ASSERT_EQ(v->GetAsShortInt(i + 1), static_cast<Int8>((i + 1) % 100));
    }
  }
}

TEST(NyVectorAccess, SparseArrayForm) {
  Ref<> v = Make(dtSparseFloat64Vector, 0);
  const TSparseItem items[] = {{9, Variant(9.5)}, {3, Variant(3)}, {6, Variant("6.25")}};
  // The items come unsorted and with mixed variant types, so this one call covers sorting,
  // conversion to the element type and raising the dimensions.
  v->SetAsSparseArray(items);
  EXPECT_EQ(v->Dimensions(), 9);  // raised to the largest index
  EXPECT_EQ(v->SparseIndexes(), (std::vector<Int32>{3, 6, 9}));
  EXPECT_EQ(v->GetAsDouble(3), 3.0);
  EXPECT_EQ(v->GetAsDouble(6), 6.25);
  EXPECT_EQ(v->GetAsDouble(9), 9.5);
  EXPECT_EQ(v->GetAsDouble(4), 0.0);

  // A list replaces the elements; Dimensions stays when it is larger.
  Ref<> w = Make(dtSparseUInt8Vector, 20);
  w->SetAsByte(1, 1);
  const TSparseItem two[] = {{4, Variant(44)}};
  w->SetAsSparseArray(two);
  EXPECT_EQ(w->Dimensions(), 20);
  EXPECT_EQ(w->GetCount(), 1);
  // The element written at position 1 before the call is gone and reads as 0: the new list
  // replaces the old content and is not merged into it.
  EXPECT_EQ(w->GetAsByte(1), 0);

  // A dense vector lists every position.
  Ref<> d = Parse(dtInt8Vector, "[5,-6]");
  const TSparseArray all = d->GetAsSparseArray();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Index, 1);
  EXPECT_TRUE(all[0].Value == Variant(5));
  EXPECT_EQ(all[1].Index, 2);
  EXPECT_TRUE(all[1].Value == Variant(-6));
  // Dense vectors can be read as a sparse array but not written as one, because the list need not
  // name every position.
  EXPECT_EQ(MessageOf([&] { d->SetAsSparseArray(two); }),
            "Cannot access a consistent vector as a sparse array. Use appropriate AsArray "
            "instead.");
}

// ---------------------------------------------------------------------------------------------
// Array accessors

TEST(NyVectorArrays, DenseRoundTripsAndConversions) {
  Ref<> s = Make(dtFloat32Vector, 0);
  const std::vector<Single> singles{0.1f, -2.0f, 3.5f};
  // Setting an array also sets Dimensions to its length, here from 0 to 3.
  s->SetAsSingleArray(singles);
  EXPECT_EQ(s->Dimensions(), 3);
  EXPECT_EQ(s->GetAsSingleArray(), singles);
  // The first expected value is 0.1f, not 0.1: the getter widens the stored singles and cannot
  // bring back digits lost on the way in.
  EXPECT_EQ(s->GetAsDoubleArray(), (std::vector<Double>{0.1f, -2.0, 3.5}));
  // Narrowing an array follows the same rule as a single element, so 1e300 becomes infinity.
  s->SetAsDoubleArray(std::vector<Double>{0.25, 1e300});
  EXPECT_EQ(s->GetAsSingleArray(), (std::vector<Single>{0.25f, INFINITY}));

  Ref<> h = Make(dtFloat16Vector, 0);
  h->SetAsSingleArray(std::vector<Single>{1.0f, 0.1f, 65504.0f, 0x1p-24f});
  EXPECT_EQ(h->GetAsHalfArray(), (std::vector<Word>{0x3C00, 0x2E66, 0x7BFF, 0x0001}));
  EXPECT_EQ(h->GetAsDoubleArray(), (std::vector<Double>{1.0, 0.0999755859375, 65504.0, 0x1p-24}));
  h->SetAsDoubleArray(std::vector<Double>{-2.0});
  EXPECT_EQ(h->GetAsHalfArray(), (std::vector<Word>{0xC000}));
  h->SetAsHalfArray(std::vector<Word>{0x3800, 0xBC00});
  EXPECT_EQ(h->GetAsSingleArray(), (std::vector<Single>{0.5f, -1.0f}));

  Ref<> d = Make(dtFloat64Vector, 0);
  d->SetAsDoubleArray(std::vector<Double>{0.1, -0.0});
  EXPECT_EQ(d->GetAsDoubleArray(), (std::vector<Double>{0.1, -0.0}));

  Ref<> i = Make(dtInt8Vector, 0);
  i->SetAsShortIntArray(std::vector<Int8>{-128, 0, 127});
  EXPECT_EQ(i->GetAsShortIntArray(), (std::vector<Int8>{-128, 0, 127}));
  EXPECT_EQ(i->GetAsString(), "[-128,0,127]");

  Ref<> b = Make(dtUInt8Vector, 0);
  b->SetAsByteArray(std::vector<Byte>{0, 200, 255});
  EXPECT_EQ(b->GetAsByteArray(), (std::vector<Byte>{0, 200, 255}));
}

TEST(NyVectorArrays, SparseGettersExpandAndSettersRefuse) {
  Ref<> h = Make(dtSparseFloat16Vector, 4);
  h->SetAsHalf(3, 0x3C00);
  // The result has one entry per dimension, not per stored value: four entries with the value at
  // position 3 and zeros in the gaps.
  EXPECT_EQ(h->GetAsHalfArray(), (std::vector<Word>{0, 0, 0x3C00, 0}));
  EXPECT_EQ(h->GetAsSingleArray(), (std::vector<Single>{0, 0, 1, 0}));
  Ref<> s = Make(dtSparseFloat32Vector, 3);
  s->SetAsSingle(1, 2.5f);
  EXPECT_EQ(s->GetAsSingleArray(), (std::vector<Single>{2.5f, 0, 0}));
  Ref<> i = Make(dtSparseInt8Vector, 2);
  i->SetAsShortInt(2, -4);
  EXPECT_EQ(i->GetAsShortIntArray(), (std::vector<Int8>{0, -4}));
  Ref<> b = Make(dtSparseUInt8Vector, 2);
  b->SetAsByte(1, 9);
  EXPECT_EQ(b->GetAsByteArray(), (std::vector<Byte>{9, 0}));

  const std::string sparseMsg =
      "Cannot access a sparse vector as a consistent array. Use AsSparseArray instead.";
  // A sparse Float32 can be read element by element as double, but the whole-array getter for
  // double refuses it. The expanding getters used above match the stored element type or, for
  // Float16, also single.
  EXPECT_EQ(MessageOf([&] { s->GetAsDoubleArray(); }), sparseMsg);
  EXPECT_EQ(MessageOf([&] { h->SetAsHalfArray(std::vector<Word>{1}); }), sparseMsg);
  EXPECT_EQ(MessageOf([&] { s->SetAsSingleArray(std::vector<Single>{1}); }), sparseMsg);
  EXPECT_EQ(
      MessageOf([&] { Make(dtSparseFloat64Vector, 1)->SetAsDoubleArray(std::vector<Double>{1}); }),
      sparseMsg);
  EXPECT_EQ(MessageOf([&] { i->SetAsShortIntArray(std::vector<Int8>{1}); }), sparseMsg);
  EXPECT_EQ(MessageOf([&] { b->SetAsByteArray(std::vector<Byte>{1}); }), sparseMsg);
  // Four bytes are exactly one Float32 element, so the size is valid and sparseness is the only
  // reason left to refuse.
  EXPECT_EQ(MessageOf([&] { s->SetBuffer("abcd", 4); }), sparseMsg);
  EXPECT_EQ(s->GetCount(), 1);
}

TEST(NyVectorArrays, TypeChecks) {
  Ref<> i = Make(dtInt8Vector, 1);
  const std::string msg = "Cannot access a Int8 vector as desired type";
  EXPECT_EQ(MessageOf([&] { i->GetAsHalfArray(); }), msg);
  EXPECT_EQ(MessageOf([&] { i->GetAsSingleArray(); }), msg);
  EXPECT_EQ(MessageOf([&] { i->GetAsDoubleArray(); }), msg);
  EXPECT_EQ(MessageOf([&] { i->GetAsByteArray(); }), msg);
  EXPECT_EQ(MessageOf([&] { i->SetAsByteArray(std::vector<Byte>{1}); }), msg);
  EXPECT_EQ(MessageOf([&] { i->GetAsBitArray(); }), msg);
  // Eight bits satisfy the multiple-of-8 rule, so the type check alone must cause the error.
  EXPECT_EQ(MessageOf([&] { i->SetAsBitArray(std::vector<bool>(8)); }), msg);
  Ref<> s = Make(dtFloat32Vector, 1);
  EXPECT_EQ(MessageOf([&] { s->SetAsHalfArray(std::vector<Word>{1}); }),
            "Cannot access a Float32 vector as desired type");
  Ref<> d = Make(dtFloat64Vector, 1);
  EXPECT_EQ(MessageOf([&] { d->GetAsSingleArray(); }),
            "Cannot access a Float64 vector as desired type");
  // None of the refused setters may have replaced the single element.
  EXPECT_EQ(i->GetCount(), 1);
}

// ---------------------------------------------------------------------------------------------
// Bits

TEST(NyVectorBits, DimensionsTextAndLayout) {
  const std::string mismatch = "Dimension mismatch. The value must be a multiple of 8.";
  EXPECT_EQ(MessageOf([] { Make(dtBitVector, 12); }), mismatch);
  Ref<> v = Make(dtBitVector, 8);
  EXPECT_EQ(v->GetAsString(), "[0,0,0,0,0,0,0,0]");
  // The rule also holds when the dimensions change later, and a refused change keeps both the
  // dimensions and the stored bits.
  EXPECT_EQ(MessageOf([&] { v->SetDimensions(9); }), mismatch);
  EXPECT_EQ(v->Dimensions(), 8);
  EXPECT_EQ(v->GetCount(), 8);
  EXPECT_EQ(MessageOf([&] { v->SetAsString("[1,0,1]"); }), mismatch);

  // Bit i is bit (i mod 8), from the least significant, of byte (i div 8).
  std::vector<bool> bits(16);
  // Indexes 0, 9 and 15 give byte 0 = 0x01 and byte 1 = 0x02 + 0x80 = 0x82, the bytes checked
  // below. They cover the lowest and highest bit of a byte.
  bits[0] = bits[9] = bits[15] = true;
  v->SetAsBitArray(bits);
  EXPECT_EQ(v->Dimensions(), 16);
  EXPECT_EQ(v->GetAsBitArray(), bits);
  // The accessor counts from 1 while the array counts from 0, so position 1 is bits[0] and
  // position 10 is bits[9].
  EXPECT_TRUE(v->GetAsBit(1));
  EXPECT_TRUE(v->GetAsBit(10));
  EXPECT_FALSE(v->GetAsBit(2));
  const void* data = nullptr;
  Int32 size = -1;
  v->GetBuffer(data, size);
  ASSERT_EQ(size, 2);  // the packed bytes, not one per bit
  EXPECT_EQ(static_cast<const Byte*>(data)[0], 0x01);
  EXPECT_EQ(static_cast<const Byte*>(data)[1], 0x82);
  EXPECT_EQ(v->GetAsString(), "[1,0,0,0,0,0,0,0,0,1,0,0,0,0,0,1]");
  EXPECT_EQ(MessageOf([&] { v->SetAsBitArray(std::vector<bool>(7)); }), mismatch);

  // Raw bytes read as 8 bits each.
  const Byte raw[] = {0xF0};
  v->SetBuffer(raw, 1);
  // One byte replaces the previous two, so the count falls from 16 to 8. 0xF0 has its upper four
  // bits set, which are positions 5 to 8, and the text therefore starts with four zeros.
  EXPECT_EQ(v->GetCount(), 8);
  EXPECT_EQ(v->GetAsString(), "[0,0,0,0,1,1,1,1]");
  // Setting position 1 and clearing position 8 turns 0xF0 into 0x71, with the other six bits left
  // alone.
  v->SetAsBit(1, true);
  v->SetAsBit(8, false);
  EXPECT_EQ(v->GetAsString(), "[1,0,0,0,1,1,1,0]");
}

// ---------------------------------------------------------------------------------------------
// Buffers

TEST(NyVectorBuffers, RawForms) {
  Ref<> s = Parse(dtFloat32Vector, "[1,2]");
  const void* data = nullptr;
  Int32 size = 0;
  s->GetBuffer(data, size);
  ASSERT_EQ(size, 8);
  // struct.pack('<2f', 1, 2)
  const Byte expected[] = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40};
  EXPECT_EQ(std::memcmp(data, expected, 8), 0);

  Ref<> h = Make(dtFloat16Vector, 5);
  const Byte halves[] = {0x00, 0x3c, 0x00, 0xc0};  // struct.pack('<2e', 1, -2)
  // Four bytes make two binary16 elements. The store then holds fewer elements than the five
  // declared dimensions, a state the reads below must cope with.
  h->SetBuffer(halves, 4);
  EXPECT_EQ(h->GetCount(), 2);
  EXPECT_EQ(h->Dimensions(), 5);  // stays
  EXPECT_EQ(h->GetAsString(), "[1,-2]");
  EXPECT_EQ(h->GetAsSingle(5), 0.0f);  // declared but not stored: reads as 0
  // 3 is not a multiple of the 2-byte element, while -2 is one and must be refused for its sign.
  // Both calls keep the two stored elements.
  EXPECT_EQ(MessageOf([&] { h->SetBuffer(halves, 3); }), "Invalid bytes number");
  EXPECT_EQ(MessageOf([&] { h->SetBuffer(halves, -2); }), "Invalid bytes number");
  EXPECT_EQ(h->GetCount(), 2);

  // A null pointer with size 0 is the accepted way to empty the vector, and GetBuffer gives the
  // same pair back.
  h->SetBuffer(nullptr, 0);
  h->GetBuffer(data, size);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_TRUE(h->GetIsNull());

  Ref<> d = Make(dtFloat64Vector, 0);
  const Byte tenth[] = {0x9a, 0x99, 0x99, 0x99, 0x99, 0x99, 0xb9, 0x3f};  // struct.pack('<d', .1)
  d->SetBuffer(tenth, 8);
  EXPECT_EQ(d->GetAsDouble(1), 0.1);
}

TEST(NyVectorBuffers, NullState) {
  Ref<> v = Parse(dtUInt8Vector, "[1,2,3]");
  EXPECT_FALSE(v->GetIsNull());
  v->SetIsNull(false);  // empties whatever the argument
  EXPECT_TRUE(v->GetIsNull());
  EXPECT_EQ(v->Dimensions(), 3);
  // Changing the dimensions of an emptied dense vector fills it again with zeros, so it is no
  // longer null afterwards.
  v->SetDimensions(2);
  EXPECT_EQ(v->GetAsString(), "[0,0]");
  v->ClearValues();
  EXPECT_EQ(v->GetAsString(), "[]");
  // Clearing removes the values but keeps the dimensions.
  EXPECT_EQ(v->Dimensions(), 2);
}

// ---------------------------------------------------------------------------------------------
// Compare and assign

TEST(NyVectorCompare, ElementOrdering) {
  // Elements are compared in order and the first difference decides; if all shared ones are equal,
  // the shorter vector is less. Single and double use a tolerance, so 1e-7 against 2e-7 counts as
  // equal but 1e-7 against 3e-7 does not. Equal infinities need care because inf - inf is NaN, so
  // a difference test alone would miss them. With a NaN on either side, Float32 gives 1 and
  // Float16 gives 0, so the result is no total order.
  struct Case {
    Word dataType;
    const char* a;
    const char* b;
    Int32 expected;
  };
  const Case cases[] = {
      {dtFloat32Vector, "[1,2]", "[1,2,0]", -1},
      {dtFloat32Vector, "[1,2,0]", "[1,2]", 1},
      {dtFloat32Vector, "[1,2]", "[1,2]", 0},
      {dtFloat32Vector, "[1,2]", "[1,3]", -1},
      {dtFloat32Vector, "[1,0.0000001]", "[1,0.0000002]", 0},  // within 1.19E-7
      {dtFloat32Vector, "[0.0000001]", "[0.0000003]", -1},
      {dtFloat32Vector, "[inf]", "[inf]", 0},
      {dtFloat32Vector, "[nan]", "[1]", 1},
      {dtFloat32Vector, "[1]", "[nan]", 1},
      {dtFloat64Vector, "[0.5]", "[0.5000000000000001]", 0},  // 2^-53: within 2.22E-16
      {dtFloat64Vector, "[1]", "[1.0000000000000002]", -1},   // 2^-52: beyond it
      {dtFloat64Vector, "[-1e300]", "[-inf]", 1},
      {dtFloat16Vector, "[1]", "[2]", -1},
      {dtFloat16Vector, "[-1]", "[-2]", 1},
      {dtFloat16Vector, "[-1]", "[0]", -1},
      {dtFloat16Vector, "[nan]", "[5]", 0},  // a NaN is never greater
      {dtFloat16Vector, "[5]", "[nan]", 0},
      {dtInt8Vector, "[-1]", "[1]", -1},
      {dtInt8Vector, "[5,7]", "[5,-7]", 1},
      {dtUInt8Vector, "[255]", "[1]", 1},
      {dtSparseUInt8Vector, "[1,2]", "[1,3]", -1},
      // The packed bytes decide: 0x01 against 0x02.
      {dtBitVector, "[1,0,0,0,0,0,0,0]", "[0,1,0,0,0,0,0,0]", -1},
      {dtBitVector, "[0,0,0,0,0,0,0,1]", "[1,1,1,1,1,1,1,0]", 1},
  };
  for (const auto& c : cases) {
    Ref<> a = Parse(c.dataType, c.a);
    Ref<> b = Parse(c.dataType, c.b);
    // In the bit rows the last element is the highest bit: eight items ending in 1 pack to 0x80,
    // which beats 0x7F although its first seven bits are all smaller. This also shows that the
    // bytes are compared as unsigned.
    EXPECT_EQ(a->Compare(*b), c.expected) << c.a << " " << c.b;
  }
  // Both zeros are equal in binary16.
  Ref<> pz = Make(dtFloat16Vector, 1), nz = Make(dtFloat16Vector, 1);
  // Negative zero has to be stored as a raw pattern, since converting -0.0f gives 0x0000.
  nz->SetAsHalf(1, 0x8000);
  EXPECT_EQ(pz->Compare(*nz), 0);
  EXPECT_EQ(nz->Compare(*pz), 0);
}

TEST(NyVectorCompare, ClassRules) {
  Ref<> base = Parse(dtFloat32Vector, "[1]");
  Ref<> derived = MakeTest(dtFloat32Vector, 1);
  derived->SetAsSingle(1, 1);
  // The argument must be an instance of this vector's class, so base against derived works and the
  // reverse raises. Assign checks the opposite direction.
  EXPECT_EQ(base->Compare(*derived), 0);  // a descendant may be compared
  EXPECT_EQ(MessageOf([&] { derived->Compare(*base); }), "Invalid compare type");
  // Elements of another element type are never read as this one's.
  Ref<> bytes = Parse(dtInt8Vector, "[1]");
  EXPECT_EQ(MessageOf([&] { base->Compare(*bytes); }), "Invalid compare type");
  // Dimensions and sparse indexes take no part.
  Ref<> sparse = Make(dtSparseFloat32Vector, 10);
  // The value sits at position 9 of 10 here and at position 1 of 1 in base, yet the two compare
  // equal, because only the stored values are looked at.
  sparse->SetAsSingle(9, 1);
  EXPECT_EQ(base->Compare(*sparse), 0);
}

TEST(NyVectorAssign, CopiesElements) {
  Ref<> src = Parse(dtFloat32Vector, "[1.5,2,3]");
  Ref<> dst = Make(dtFloat32Vector, 7);
  dst->Assign(*src);
  EXPECT_EQ(dst->GetAsSingleArray(), src->GetAsSingleArray());
  EXPECT_EQ(dst->Dimensions(), 7);  // stays
  src->SetAsSingle(1, 9);           // the copy is its own
  EXPECT_EQ(dst->GetAsSingle(1), 1.5f);

  Ref<> sparse = Make(dtSparseFloat32Vector, 10);
  // Stored in descending order, so the copy must take over the sorted indexes together with their
  // values.
  sparse->SetAsSingle(8, 8);
  sparse->SetAsSingle(4, 4);
  Ref<> sparseCopy = Make(dtSparseFloat32Vector, 10);
  sparseCopy->Assign(*sparse);
  EXPECT_EQ(sparseCopy->SparseIndexes(), (std::vector<Int32>{4, 8}));
  EXPECT_EQ(sparseCopy->GetAsSingle(8), 8.0f);

  // An empty source leaves this one empty.
  Ref<> empty = Make(dtFloat32Vector, 0);
  dst->Assign(*empty);
  EXPECT_TRUE(dst->GetIsNull());

  // Raw bytes between element types: same total size required.
  Ref<> dbl = Parse(dtFloat64Vector, "[1,2,3]");
  Ref<> single3 = Parse(dtFloat32Vector, "[1,2,3]");
  // Three singles are 12 bytes, which is no whole number of 8-byte doubles. The bytes are taken as
  // they are and no numeric conversion is attempted.
  EXPECT_EQ(MessageOf([&] { dbl->Assign(*single3); }), "Invalid bytes number");
  EXPECT_EQ(dbl->GetCount(), 3);
  Ref<> bytes = Parse(dtUInt8Vector, "[1,128]");
  Ref<> bits = Make(dtBitVector, 8);
  bits->Assign(*bytes);
  // Two source bytes become 16 bits although the target declares 8 dimensions. 1 and 128 are 0x01
  // and 0x80, so the first and the last bit are set.
  EXPECT_EQ(bits->GetCount(), 16);
  EXPECT_EQ(bits->GetAsString(), "[1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1]");
}

TEST(NyVectorAssign, ClassRules) {
  Ref<> base = Parse(dtFloat32Vector, "[1]");
  Ref<> derived = MakeTest(dtFloat32Vector, 1);
  derived->Assign(*base);  // this is an instance of the source's class
  // Only the elements are copied. The text has five digits because the target keeps the precision
  // of its own class.
  EXPECT_EQ(derived->GetAsString(), "[1.00000]");
  EXPECT_EQ(MessageOf([&] { base->Assign(*derived); }), "Invalid assign type");

  Ref<TNySharedObject> plain(new TNySharedObject);  // not a vector
  // An object that is no vector at all fails with a cast error, not with the assign message, so
  // callers see two kinds of failure.
  EXPECT_THROW(base->Assign(*plain), EInvalidCast);

  // A sparse vector takes only a sparse source whose elements have its size.
  Ref<> sparse = Make(dtSparseFloat32Vector, 4);
  // The element type and size match here, so it is the dense source alone that is refused: it has
  // no index list to copy.
  EXPECT_EQ(MessageOf([&] { sparse->Assign(*base); }), "Invalid assign type");
  Ref<> sparseDouble = Make(dtSparseFloat64Vector, 4);
  sparseDouble->SetAsDouble(2, 1);
  sparseDouble->SetAsDouble(3, 1);
  // Two doubles are 16 bytes, which would read as four singles against only two indexes. The
  // element size must therefore match for sparse targets.
  EXPECT_EQ(MessageOf([&] { sparse->Assign(*sparseDouble); }), "Invalid assign type");
  EXPECT_TRUE(sparse->GetIsNull());
  // A dense vector takes a sparse one's stored values.
  Ref<> dense = Make(dtFloat64Vector, 4);
  dense->Assign(*sparseDouble);
  // Positions are lost: the values from positions 2 and 3 land at 1 and 2, and the store holds two
  // elements although four dimensions are declared.
  EXPECT_EQ(dense->GetAsString(), "[1,1]");
}

}  // namespace
