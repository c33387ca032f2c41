#pragma once
// Helpers of the big-integer tests: values from and to hexadecimal text, and the known answers
// that vectors/make_bigint_vectors.py computed with Python's integers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "security/foundation/HxBigInteger.h"
#include "security/foundation/HxErrorTestUtil.h"

inline TBigIntegerPtr Hex(const std::string& text) {
  return TBigInteger::CreateFromText(text, 16);
}

inline TBigIntegerPtr Int(Int64 v) {
  return TBigInteger::CreateInt(v);
}

inline std::string HexOf(const TBigInteger& x) {
  return x.ToStringRadix(16);
}

struct TVectorLine {
  int number;
  std::string text;
  std::vector<std::string> fields;  // fields[0] is the operation
};

// The lines of bigint_vectors.txt by operation.
inline const std::map<std::string, std::vector<TVectorLine>>& BigIntegerVectors() {
  static const std::map<std::string, std::vector<TVectorLine>> vectors = [] {
    std::map<std::string, std::vector<TVectorLine>> byOp;
    std::string dir;
    if (const char* d = std::getenv("NY_TEST_DATA")) {
      dir = d;
    } else {
      dir = __FILE__;
      dir.erase(dir.find_last_of('/'));
    }
    std::ifstream in(dir + "/vectors/bigint_vectors.txt");
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      if (line.empty() || line[0] == '#') continue;
      TVectorLine v{n, line, {}};
      std::istringstream fields(line);
      for (std::string f; fields >> f;) v.fields.push_back(f);
      byOp[v.fields[0]].push_back(std::move(v));
    }
    return byOp;
  }();
  return vectors;
}

// The cases of one operation; a missing operation fails the test that asks for it.
inline const std::vector<TVectorLine>& VectorsOf(const std::string& op) {
  static const std::vector<TVectorLine> none;
  auto it = BigIntegerVectors().find(op);
  if (it == BigIntegerVectors().end() || it->second.empty()) {
    ADD_FAILURE() << "no vectors for " << op << " (is NY_TEST_DATA set?)";
    return none;
  }
  return it->second;
}

// Expects x to be the value of the hexadecimal text, in the same limbs as the parsed text.
inline void ExpectValue(const TBigInteger& x, const std::string& expected, const TVectorLine& v) {
  EXPECT_EQ(HexOf(x), expected) << "line " << v.number << ": " << v.text.substr(0, 200);
  TBigIntegerPtr e = Hex(expected);
  EXPECT_EQ(x.GetLimbs(), e->GetLimbs()) << "limbs, line " << v.number;
  EXPECT_EQ(x.IsNegative(), e->IsNegative()) << "sign, line " << v.number;
}
