// Damaged input: the known-good texts and documents with bytes changed, inserted, removed and
// cut off. Each must read as a value or fail with an Exception, never anything else, and a
// value read must write. (Under the sanitizers this also checks every read stays in bounds.)

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "JsonTestUtil.h"
#include "vectors/bson_vectors.inc"
#include "vectors/json_vectors.inc"

namespace {

template <class Bytes>
Bytes Mutate(Bytes b, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  static const char interesting[] =
      "{}[]\",:\\\x00\x01\xff"
      "0e-+.tnu$";
  for (int k = 0; k < edits; ++k) {
    const size_t at = b.empty() ? 0 : rng() % b.size();
    switch (rng() % 5) {
      case 0:
        if (!b.empty()) b[at] = static_cast<typename Bytes::value_type>(rng());
        break;
      case 1:
        if (!b.empty())
          b[at] = static_cast<typename Bytes::value_type>(
              interesting[rng() % (sizeof interesting - 1)]);
        break;
      case 2:
        b.insert(
            b.begin() + static_cast<std::ptrdiff_t>(at),
            static_cast<typename Bytes::value_type>(interesting[rng() % (sizeof interesting - 1)]));
        break;
      case 3:
        if (!b.empty()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      default:
        b.resize(at);
        break;
    }
  }
  return b;
}

// Reads, and writes what was read; returns false when anything but an Exception came out.
template <class Read>
bool Survives(const Read& read) {
  try {
    std::unique_ptr<TNyJSONValue> v = read();
    if (v) {
      Text(v.get());
      if (v->Tag == jtObject || v->Tag == jtArray) Bson(v.get());
    }
  } catch (const Exception&) {
  } catch (...) {
    return false;
  }
  return true;
}

TEST(HxJsonRobustness, DamagedTextsFailCleanly) {
  std::mt19937 rng(7);
  for (const TJsonVector& v : kJsonVectors) {
    for (int i = 0; i < 150; ++i) {
      const std::string text = Mutate(std::string(v.Text), rng);
      ASSERT_TRUE(Survives([&] { return Parse(text); })) << text;
    }
  }
  for (const TBsonVector& v : kBsonVectors) {
    for (int i = 0; i < 150; ++i) {
      const std::string text = Mutate(std::string(v.ExtJson), rng);
      ASSERT_TRUE(Survives([&] { return Parse(text, i % 2 == 1); })) << text;
    }
  }
}

TEST(HxJsonRobustness, DamagedDocumentsFailCleanly) {
  std::mt19937 rng(11);
  for (const TBsonVector& v : kBsonVectors) {
    const TBytes good = FromHex(v.Hex);
    for (int i = 0; i < 300; ++i) {
      const TBytes bytes = Mutate(good, rng);
      ASSERT_TRUE(Survives([&] { return FromBson(bytes); })) << ToHex(bytes);
    }
  }
}

}  // namespace
