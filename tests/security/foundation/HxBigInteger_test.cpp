/*
 * Checks TBigInteger first against vector lines, then against hand-worked cases for limbs, text,
 * bytes, division and in-place changes. In a vector line field 0 names the operation, the next
 * fields hold its inputs and the last field holds the expected result. Numbers are built from hex
 * or Int64 values, and results are compared as hex, decimal text or raw limbs. Failure cases run
 * inside ErrorOf, which turns a thrown EHxError into its code. Operations such as Add return a new
 * number, while XorInPlace, SetBit, ShiftRightOne and SetToZero change the object they are called
 * on.
 */
#include "security/foundation/HxBigInteger.h"

#include <gtest/gtest.h>

#include <functional>

#include "security/foundation/BigIntegerTestUtil.h"

// --- Against Python's integers

TEST(BigIntegerVectors, AddSubtractMultiplyNegate) {
  for (const char* op : {"add", "sub", "mul"}) {
    for (const TVectorLine& v : VectorsOf(op)) {
      auto a = Hex(v.fields[1]), b = Hex(v.fields[2]);
      TBigIntegerPtr r = v.fields[0] == "add"   ? a->Add(*b)
                         : v.fields[0] == "sub" ? a->Subtract(*b)
                                                : a->Multiply(*b);
      ExpectValue(*r, v.fields[3], v);
      // The result must be a separate number: a still has to print exactly as it was read after
      // the operation has run on it.
      EXPECT_EQ(HexOf(*a), v.fields[1]) << "operand changed, line " << v.number;
    }
  }
  for (const TVectorLine& v : VectorsOf("neg")) {
    ExpectValue(*Hex(v.fields[1])->Negate(), v.fields[2], v);
    // Negating the expected result must lead back to the input, so one line covers both
    // directions.
    ExpectValue(*Hex(v.fields[2])->Negate(), v.fields[1], v);
  }
}

TEST(BigIntegerVectors, Compare) {
  for (const TVectorLine& v : VectorsOf("cmp")) {
    auto a = Hex(v.fields[1]), b = Hex(v.fields[2]);
    // Just the sign of c matters: negative for a below b, zero for equal, positive for a above b.
    // The six predicates are all derived from it.
    const int c = std::stoi(v.fields[3]);
    SCOPED_TRACE("line " + std::to_string(v.number));
    EXPECT_EQ(a->IsEqual(*b), c == 0);
    EXPECT_EQ(a->IsNotEqual(*b), c != 0);
    EXPECT_EQ(a->IsGreater(*b), c > 0);
    EXPECT_EQ(a->IsLess(*b), c < 0);
    EXPECT_EQ(a->IsGreaterOrEqual(*b), c >= 0);
    EXPECT_EQ(a->IsLessOrEqual(*b), c <= 0);
    // When c is 0 the expectation falls to field 2, which stands for the same value as field 1, so
    // a tie needs no case of its own.
    EXPECT_EQ(HexOf(*a->Max(*b)), c > 0 ? v.fields[1] : v.fields[2]);
    EXPECT_EQ(HexOf(*a->Min(*b)), c < 0 ? v.fields[1] : v.fields[2]);
  }
}

TEST(BigIntegerVectors, DivideAndModulo) {
  for (const TVectorLine& v : VectorsOf("div"))
    ExpectValue(*Hex(v.fields[1])->Divide(*Hex(v.fields[2])), v.fields[3], v);
  for (const TVectorLine& v : VectorsOf("mod"))
    ExpectValue(*Hex(v.fields[1])->Modulo(*Hex(v.fields[2])), v.fields[3], v);
}

TEST(BigIntegerVectors, ShiftsAndBitOperations) {
  for (const TVectorLine& v : VectorsOf("shl"))
    ExpectValue(*Hex(v.fields[1])->ShiftLeft(std::stoi(v.fields[2])), v.fields[3], v);
  for (const TVectorLine& v : VectorsOf("shr"))
    ExpectValue(*Hex(v.fields[1])->ShiftRight(std::stoi(v.fields[2])), v.fields[3], v);
  for (const char* op : {"and", "or", "xor"}) {
    for (const TVectorLine& v : VectorsOf(op)) {
      auto a = Hex(v.fields[1]), b = Hex(v.fields[2]);
      const std::string& name = v.fields[0];
      TBigIntegerPtr r = name == "and"  ? a->BitAnd(*b)
                         : name == "or" ? a->BitOr(*b)
                                        : a->BitXor(*b);
      ExpectValue(*r, v.fields[3], v);
      // The in-place form must agree with BitXor. It runs last because it overwrites a, which the
      // earlier call still needed as an operand.
      if (name == "xor") {
        a->XorInPlace(*b);
        ExpectValue(*a, v.fields[3], v);
      }
    }
  }
}

TEST(BigIntegerVectors, TextBytesAndBitCount) {
  for (const TVectorLine& v : VectorsOf("text")) {
    auto a = Hex(v.fields[1]);
    const Integer radix = std::stoi(v.fields[2]);
    EXPECT_EQ(a->ToStringRadix(radix), v.fields[3]) << "line " << v.number;
    // Text is checked in both directions: value to text above, and here the same text parsed back
    // in the same radix.
    ExpectValue(*TBigInteger::CreateFromText(v.fields[3], radix), v.fields[1], v);
    if (radix == 10) {
      EXPECT_EQ(a->ToString(), v.fields[3]);
    }
  }
  for (const TVectorLine& v : VectorsOf("bytes")) {
    auto a = Hex(v.fields[1]);
    TBytes expected;
    // Two hex digits make one byte, most significant byte first, so "0102" becomes 01, 02.
    for (size_t i = 0; i < v.fields[2].size(); i += 2)
      expected.push_back(Byte(std::stoi(v.fields[2].substr(i, 2), nullptr, 16)));
    EXPECT_EQ(a->GetBytes(), expected) << "line " << v.number;
    ExpectValue(*TBigInteger::CreateFromBytes(expected), v.fields[1], v);
    // The little-endian form is the same minimal byte string reversed, and ReverseBytes has to
    // turn it back into the big-endian one.
    TBytes le(expected.rbegin(), expected.rend());
    EXPECT_EQ(a->GetBytesLE(), le) << "line " << v.number;
    EXPECT_EQ(TBigInteger::ReverseBytes(le), expected) << "line " << v.number;
  }
  for (const TVectorLine& v : VectorsOf("bits"))
    EXPECT_EQ(Hex(v.fields[1])->BitCount(), std::stoi(v.fields[2])) << "line " << v.number;
}

// --- Representation

TEST(BigInteger, TwosComplementLimbs) {
  struct Case {
    Int64 value;
    bool isUnsigned;
    std::vector<UInt32> limbs;
    bool negative;
  };
  // Limbs are listed least significant first, and the sign is kept apart from them. For example,
  // -0xFFFFFFFF has 1 as its low 32 bits in two's complement, so it is stored as the single limb 1
  // plus the negative flag. The limb 0xFFFFFFFF likewise stands for both -1 and 4294967295, so
  // limbs alone don't identify a value.
  const Case cases[] = {
      {0, false, {0}, false},
      {-1, false, {0xFFFFFFFF}, true},
      {-1, true, {0xFFFFFFFF, 0xFFFFFFFF}, false},
      {0xFFFFFFFFLL, false, {0xFFFFFFFF}, false},
      {-0xFFFFFFFFLL, false, {1}, true},
      {-0x100000000LL, false, {0, 0xFFFFFFFF}, true},
      {INT64_MIN, false, {0, 0x80000000}, true},
  };
  for (const Case& c : cases) {
    // With isUnsigned set, the same 64 bits are read without a sign, so -1 turns into
    // 18446744073709551615 and needs two limbs.
    auto x = TBigInteger::CreateInt64(c.value, c.isUnsigned);
    EXPECT_EQ(x->GetLimbs(), c.limbs) << c.value;
    EXPECT_EQ(x->IsNegative(), c.negative) << c.value;
  }
  // A negative value whose top limb would be 0 keeps an all-ones limb above it, so that no
  // negative value looks like zero or like a shorter number.
  EXPECT_EQ(Hex("-FFFFFFFFFFFFFFFF")->GetLimbs(), (std::vector<UInt32>{1, 0, 0xFFFFFFFF}));
  EXPECT_EQ(Int(0)->Subtract(*Int(1))->GetLimbs(), std::vector<UInt32>{0xFFFFFFFF});
  // The carry out of the top limb has to append a new limb: 0xFFFFFFFF + 1 gives low limb 0 and
  // high limb 1.
  EXPECT_EQ(Int(0xFFFFFFFF)->AddInt(1)->GetLimbs(), (std::vector<UInt32>{0, 1}));
  // Equal values reached different ways have the same limbs.
  EXPECT_TRUE(Int(-5)->IsEqual(*Int(-10)->Divide(*Int(2))));
  EXPECT_EQ(Int(-5)->GetLimbs(), Int(5)->Subtract(*Int(10))->GetLimbs());
}

TEST(BigInteger, IntValues) {
  EXPECT_EQ(Int(-1)->ToString(), "-1");
  // Limb 0 zero-extended for a one-limb value, even a negative one.
  EXPECT_EQ(Int(-1)->GetInt64Value(), 4294967295);
  EXPECT_EQ(Int(-1)->GetIntValue(), -1);
  EXPECT_EQ(Int(INT64_MIN)->GetInt64Value(), INT64_MIN);
  EXPECT_EQ(Hex("123456789ABCDEF0")->GetInt64Value(), 0x123456789ABCDEF0);
  EXPECT_EQ(TBigInteger::CreateInt64(-1, true)->ToString(), "18446744073709551615");
  // A default-constructed number is not the same as zero. Its integer values and bit count are 0,
  // but its text is empty, whereas Int(0) prints "0".
  TBigInteger empty;
  EXPECT_EQ(empty.GetIntValue(), 0);
  EXPECT_EQ(empty.GetInt64Value(), 0);
  EXPECT_EQ(empty.ToString(), "");
  EXPECT_EQ(empty.BitCount(), 0);
  EXPECT_TRUE(empty.IsZeroOrNegative());
  EXPECT_FALSE(empty.IsOdd());
}

TEST(BigInteger, FromText) {
  struct Case {
    const char* text;
    Integer radix;
    const char* decimal;  // nullptr: fails with code
    THxErrorCode code;
  };
  // Spaces and tabs around the number and leading zeros are accepted. Inner spaces, a plus sign,
  // digits outside the radix and blank text give seInvalidInputArgs. A minus sign followed by
  // zero, or by no digits at all, gives seNegativeUnderflow instead.
  const Case cases[] = {
      {"  ff \t", 16, "255", seSuccess},
      {"000", 10, "0", seSuccess},
      {"z", 36, "35", seSuccess},
      {"-0042", 10, "-42", seSuccess},
      {"12", 2, nullptr, seInvalidInputArgs},
      {"1 2", 10, nullptr, seInvalidInputArgs},
      {"+5", 10, nullptr, seInvalidInputArgs},
      {"", 10, nullptr, seInvalidInputArgs},
      {"   ", 10, nullptr, seInvalidInputArgs},
      {"-0", 10, nullptr, seNegativeUnderflow},
      {"-", 16, nullptr, seNegativeUnderflow},
      {"-000", 2, nullptr, seNegativeUnderflow},
  };
  for (const Case& c : cases) {
    if (c.decimal) {
      EXPECT_EQ(TBigInteger::CreateFromText(c.text, c.radix)->ToString(), c.decimal) << c.text;
    } else {
      EXPECT_EQ(ErrorOf([&] { TBigInteger::CreateFromText(c.text, c.radix); }), c.code)
          << "'" << c.text << "'";
    }
  }
}

TEST(BigInteger, ToStringRadix) {
  EXPECT_EQ(Int(255)->ToStringRadix(16), "FF");
  EXPECT_EQ(Int(0)->ToString(), "0");
  // A negative number is written as a minus sign and the digits of its magnitude, here 35 as Z,
  // and not as its two's complement bits.
  EXPECT_EQ(Int(-35)->ToStringRadix(36), "-Z");
  // Whole chunks of digits keep their inner zeros.
  EXPECT_EQ(Hex("1000000000000000000000001")->ToStringRadix(16), "1000000000000000000000001");
  EXPECT_EQ(Int(1000000000)->MultiplyInt(1000000000)->ToString(), "1000000000000000000");
  // Radix 36 is accepted above, so 37 is the first value past the upper limit, and 1 is just below
  // the smallest usable radix.
  for (Integer radix : {1, 37, 0, -2})
    EXPECT_EQ(ErrorOf([&] { Int(5)->ToStringRadix(radix); }), seInvalidBigIntegerRadix) << radix;
}

TEST(BigInteger, Bytes) {
  // Bytes are read as an unsigned magnitude, so a leading 0x80 means 128 and not a negative
  // number. On output the leading zero is dropped and no sign byte is added.
  auto x = TBigInteger::CreateFromBytes({0x00, 0x80});
  EXPECT_EQ(x->ToString(), "128");
  EXPECT_EQ(x->GetBytes(), TBytes{0x80});
  EXPECT_EQ(x->GetBytesPadded(4), (TBytes{0, 0, 0, 0x80}));
  // Zero still takes one byte. An empty array appears only where the input itself was empty, as
  // with ReverseBytes below.
  EXPECT_EQ(Int(0)->GetBytes(), TBytes{0});
  EXPECT_EQ(Int(0)->GetBytesLE(), TBytes{0});
  EXPECT_EQ(Int(0)->GetBytesPadded(3), (TBytes{0, 0, 0}));
  EXPECT_EQ(Int(0x0102)->GetBytesLE(), (TBytes{2, 1}));
  EXPECT_EQ(TBigInteger::CreateFromBytes({})->ToString(), "0");
  // The two numbers are offset and count: starting at index 1, three bytes are taken and the 9s at
  // both ends are left out.
  EXPECT_EQ(TBigInteger::CreateFromBytesRange({9, 1, 2, 3, 9}, 1, 3)->ToStringRadix(16), "10203");
  // Zeros at the end of little-endian input are the most significant bytes, so they disappear
  // after reversal: 1, 2, 0, 0 becomes 2, 1.
  EXPECT_EQ(TBigInteger::BytesFromLittleEndian({1, 2, 0, 0}, 0, 4), (TBytes{2, 1}));
  EXPECT_EQ(TBigInteger::ReverseBytes({0, 0}), TBytes{0});
  EXPECT_EQ(TBigInteger::ReverseBytes({}), TBytes{});

  // The 0xEE filler shows that exactly three bytes are written, from index 2 to 4, and that their
  // neighbours stay untouched. The return value is the number of bytes written.
  TBytes dest(6, 0xEE);
  EXPECT_EQ(TBigInteger::WriteBytesLE(*Int(0x010203), dest, 2), 3);
  EXPECT_EQ(dest, (TBytes{0xEE, 0xEE, 3, 2, 1, 0xEE}));

  struct Failure {
    const char* what;
    std::function<void()> f;
    THxErrorCode code;
  };
  // Negative numbers have no byte form and no bit count, so all three calls report
  // seNegativeUnderflow. Padding must be at least the minimal length: 0x1234 needs two bytes, so a
  // width of 1 is refused and not truncated. Ranges must lie wholly inside the array; offset 1
  // with count 2 would end at 3 in an array of 2.
  const Failure failures[] = {
      {"padded below minimal", [] { Int(0x1234)->GetBytesPadded(1); }, seInvalidInputArgs},
      {"padded 0", [] { Int(1)->GetBytesPadded(0); }, seInvalidInputArgs},
      {"padded -2", [] { Int(1)->GetBytesPadded(-2); }, seInvalidInputArgs},
      {"negative bytes", [] { Int(-1)->GetBytes(); }, seNegativeUnderflow},
      {"negative LE", [] { Int(-1)->GetBytesLE(); }, seNegativeUnderflow},
      {"negative bits", [] { Int(-1)->BitCount(); }, seNegativeUnderflow},
      {"range past end",
       [] {
         TBigInteger::CreateFromBytesRange({1, 2}, 1, 2);
       },
       seInvalidInputArgs},
      {"negative offset",
       [] {
         TBigInteger::CreateFromBytesRange({1, 2}, -1, 1);
       },
       seInvalidInputArgs},
      {"negative count",
       [] {
         TBigInteger::CreateFromBytesRange({1, 2}, 0, -1);
       },
       seInvalidInputArgs},
      {"LE range",
       [] {
         TBigInteger::BytesFromLittleEndian({1, 2}, 2, 1);
       },
       seInvalidInputArgs},
      {"write past end",
       [] {
         TBytes d(2);
         TBigInteger::WriteBytesLE(*Int(0x010203), d, 0);
       },
       seInvalidInputArgs},
  };
  for (const Failure& f : failures) EXPECT_EQ(ErrorOf(f.f), f.code) << f.what;
}

TEST(BigInteger, LimbsAndBits) {
  // CreateFromLimbs takes the most significant limb first, the opposite of GetLimbs. The leading
  // zero limb is dropped, and a top limb of 0xFFFFFFFF, as tested below, still gives a positive
  // number.
  auto x = TBigInteger::CreateFromLimbs({0, 0x12345678, 0x9ABCDEF0});
  EXPECT_EQ(x->GetLimbs(), (std::vector<UInt32>{0x9ABCDEF0, 0x12345678}));
  EXPECT_EQ(TBigInteger::CreateFromLimbs({})->ToString(), "0");
  EXPECT_EQ(TBigInteger::CreateFromLimbs({0xFFFFFFFF})->ToString(), "4294967295");
  EXPECT_EQ(Int(0)->BitCount(), 0);
  EXPECT_EQ(Int(1)->BitCount(), 1);
  EXPECT_EQ(Int(0x100000000LL)->BitCount(), 33);
  // The lowest limb 0x9ABCDEF0 ends in the byte F0, so bits 4 to 7 are set and bits 0 to 3 are
  // clear.
  EXPECT_TRUE(x->TestBit(4));
  EXPECT_FALSE(x->TestBit(0));
  EXPECT_FALSE(x->TestBit(64));  // beyond the used limbs
  EXPECT_TRUE(Int(3)->IsOdd());
  EXPECT_TRUE(Int(-3)->IsOdd());
  EXPECT_FALSE(Int(-4)->IsOdd());
  EXPECT_TRUE(Int(0)->IsZeroOrNegative());
  EXPECT_TRUE(Int(-7)->IsZeroOrNegative());
  EXPECT_FALSE(Int(7)->IsZeroOrNegative());
}

TEST(BigInteger, DivisionSignsAndErrors) {
  struct Case {
    Int64 a, b, quotient, modulo;
  };
  // Division truncates toward zero, but the modulo is never negative. So -7 by 2 gives quotient -3
  // and modulo 1, and quotient * divisor + modulo is -5, not the dividend. Code that needs that
  // identity can't combine these two results for negative dividends.
  const Case cases[] = {{-7, 2, -3, 1}, {7, -2, -3, 1}, {-7, -2, 3, 1}, {1, 5, 0, 1},
                        {-8, 2, -4, 0}, {-3, 5, 0, 2},  {0, -3, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(Int(c.a)->Divide(*Int(c.b))->ToString(), std::to_string(c.quotient))
        << c.a << "/" << c.b;
    EXPECT_EQ(Int(c.a)->ModuloInt(c.b)->ToString(), std::to_string(c.modulo)) << c.a << "%" << c.b;
  }
  EXPECT_EQ(ErrorOf([] { Int(5)->Divide(*Int(0)); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([] { Int(5)->ModuloInt(0); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([] { Int(5)->ShiftLeft(-1); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([] { Int(5)->ShiftRight(-1); }), seInvalidInputArgs);
}

TEST(BigInteger, DivisionProcedures) {
  auto dividend = Hex("123456789ABCDEF0123456789");
  // Both procedures write into objects owned by the caller. The same q and r serve every call
  // here, so each call has to replace whatever the previous one left in them.
  auto q = TBigInteger::Create(), r = TBigInteger::Create();
  // Dividing by 0x10000 cuts off the last four hex digits, which become the remainder 6789.
  TBigInteger::DivideSingleLimb(*dividend, *Int(0x10000), *q, *r);
  EXPECT_EQ(HexOf(*q), "123456789ABCDEF012345");
  EXPECT_EQ(HexOf(*r), "6789");
  // This divisor is a 1 followed by eleven hex zeros and so takes two limbs. The last eleven
  // digits of the dividend form the remainder.
  TBigInteger::DivideMultiLimb(*dividend, *Hex("100000000000"), *q, *r);
  EXPECT_EQ(HexOf(*q), "123456789ABCDE");
  EXPECT_EQ(HexOf(*r), "F0123456789");
  // A dividend smaller than the divisor gives quotient 0 and comes back whole as the remainder.
  TBigInteger::DivideMultiLimb(*Int(5), *Hex("100000000000"), *q, *r);
  EXPECT_EQ(HexOf(*q), "0");
  EXPECT_EQ(HexOf(*r), "5");
  // The quotient may replace the dividend itself.
  auto x = Hex("FFFFFFFFFFFF");
  TBigInteger::DivideSingleLimb(*x, *Int(16), *x, *r);
  EXPECT_EQ(HexOf(*x), "FFFFFFFFFFF");
  EXPECT_EQ(HexOf(*r), "F");

  struct Failure {
    Int64 dividend, divisor;
    bool single;
  };
  // The single-limb procedure refuses a zero divisor and a negative value on either side. The
  // multi-limb one refuses divisors that fit in one limb, such as 3, so callers must choose the
  // procedure by the divisor's size.
  const Failure failures[] = {
      {5, 0, true}, {-5, 3, true}, {5, -3, true}, {5, 3, false}, {5, 0, false}};
  for (const Failure& f : failures) {
    EXPECT_EQ(ErrorOf([&] {
                if (f.single)
                  TBigInteger::DivideSingleLimb(*Int(f.dividend), *Int(f.divisor), *q, *r);
                else
                  TBigInteger::DivideMultiLimb(*Int(f.dividend), *Int(f.divisor), *q, *r);
              }),
              seInvalidInputArgs)
        << f.dividend << " " << f.divisor << " " << f.single;
  }
}

TEST(BigInteger, InPlace) {
  auto x = Int(0x80000000);
  // Bit 40 lies beyond the single limb in use, so the number has to grow: 0x80000000 plus 2^40 is
  // 0x10080000000.
  x->SetBit(40);
  EXPECT_EQ(HexOf(*x), "10080000000");
  x->ShiftRightOne();
  EXPECT_EQ(HexOf(*x), "8040000000");
  x->SetToZero();
  EXPECT_EQ(x->ToString(), "0");
  TBigInteger empty;
  empty.SetBit(0);
  EXPECT_EQ(empty.ToString(), "1");
  // -2 ends in ...1110 in two's complement, so setting bit 0 gives all ones, which is -1.
  auto n = Int(-2);
  n->SetBit(0);
  EXPECT_EQ(n->ToString(), "-1");
  n->SetBit(70);  // already set in a negative value's sign extension
  EXPECT_EQ(n->ToString(), "-1");
  // The shift rounds down, so -5 becomes -3, whereas Divide by 2 would truncate to -2. The two are
  // not interchangeable for negative odd numbers.
  auto odd = Int(-5);
  odd->ShiftRightOne();
  EXPECT_EQ(odd->ToString(), "-3");
  // The shorter operand counts as zero-extended: just the lowest byte changes, F0 xor FF giving
  // 0F.
  auto a = Hex("F0F0F0F0F0F0F0F0F0"), b = Int(0xFF);
  a->XorInPlace(*b);
  EXPECT_EQ(HexOf(*a), "F0F0F0F0F0F0F0F00F");
  // The operand may be the object itself, and the result must then be a proper zero.
  a->XorInPlace(*a);
  EXPECT_EQ(HexOf(*a), "0");
}

TEST(BigInteger, AssignAndCopy) {
  auto src = Hex("-123456789ABCDEF0123");
  TBigInteger dst;
  dst.Assign(src.get());
  EXPECT_TRUE(dst.IsEqual(*src));
  EXPECT_EQ(dst.GetLimbs(), src->GetLimbs());
  auto copy = TBigInteger::CreateCopy(*src);
  EXPECT_EQ(HexOf(*copy), "-123456789ABCDEF0123");
  // A source of another class and a null source both throw, and the destination must keep its
  // earlier value afterwards.
  TPersistent other;
  EXPECT_THROW(dst.Assign(&other), Exception);
  EXPECT_THROW(dst.Assign(nullptr), Exception);
  EXPECT_EQ(HexOf(dst), "-123456789ABCDEF0123");
  EXPECT_STREQ(dst.ClassName(), "TBigInteger");
  EXPECT_TRUE(dst.InheritsFrom(TPersistent::StaticClass()));
}

TEST(BigInteger, IntOperands) {
  auto x = Hex("FFFFFFFFFFFFFFFF");
  EXPECT_EQ(HexOf(*x->AddInt(1)), "10000000000000000");
  EXPECT_EQ(HexOf(*x->SubtractInt(-1)), "10000000000000000");
  EXPECT_EQ(HexOf(*x->MultiplyInt(-2)), "-1FFFFFFFFFFFFFFFE");
  // 2^64 - 1 is 18446744073709551615, so its last three digits are the modulo.
  EXPECT_EQ(x->ModuloInt(1000)->ToString(), "615");
  // The magnitude 2^63 doesn't fit in a signed 64-bit integer, so Abs must work on the limbs and
  // not on an Int64.
  EXPECT_EQ(HexOf(*Int(INT64_MIN)->Abs()), "8000000000000000");
  EXPECT_EQ(HexOf(*Int(5)->Abs()), "5");
  EXPECT_EQ(Int(0)->Negate()->GetLimbs(), std::vector<UInt32>{0});
}
