#pragma once
// Helpers of the key tests: the published vector files of python3-cryptography-vectors; with
// them the outside programs (the openssl command line), files and scratch folders of the shared
// test support, which the key and TLS tests judge by.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "security/foundation/HxBigInteger.h"
#include "security/foundation/HxErrorTestUtil.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempFolder.h"

inline const std::string& VectorRoot() {
  static const std::string root = "/usr/lib/python3/dist-packages/cryptography_vectors/asymmetric/";
  return root;
}

// The full path of a vector file, or empty (and the test skips) when the package is missing.
#define VECTOR_FILE(var, relative)                   \
  const std::string var = VectorRoot() + (relative); \
  if (!std::filesystem::exists(var))                 \
  GTEST_SKIP() << "python3-cryptography-vectors is not installed (" << (relative) << ")"

// One record of a NIST-style response file: the fields of a block of "Key = Value" lines and the
// "[...]" header in force above it.
struct TVectorRecord {
  std::string Section;
  std::map<std::string, std::string> Fields;
  bool Has(const std::string& k) const { return Fields.count(k) != 0; }
  const std::string& operator[](const std::string& k) const { return Fields.at(k); }
};

// Records are separated by blank lines or headers; "#" lines are comments. The headers met
// between two runs of records form one group, and a record's Section is the first of them;
// headers of the form "[k = v]" become fields of every record under them.
inline std::vector<TVectorRecord> ReadVectors(const std::string& path) {
  std::ifstream in(path);
  std::vector<TVectorRecord> out;
  std::string line, section;
  std::map<std::string, std::string> sectionFields;
  TVectorRecord cur;
  bool recordsSinceHeader = true;
  auto flush = [&] {
    if (!cur.Fields.empty()) {
      cur.Section = section;
      for (const auto& [k, v] : sectionFields) cur.Fields.emplace(k, v);
      out.push_back(cur);
      recordsSinceHeader = true;
    }
    cur = TVectorRecord{};
  };
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty() && line[0] == '#') continue;
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '[') {
      flush();
      const std::string inner = line.substr(1, line.find(']') - 1);
      if (recordsSinceHeader) {
        section = inner;
        sectionFields.clear();
        recordsSinceHeader = false;
      }
      const size_t eq = inner.find(" = ");
      if (eq != std::string::npos) sectionFields[inner.substr(0, eq)] = inner.substr(eq + 3);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    while (!k.empty() && k.back() == ' ') k.pop_back();
    while (!v.empty() && v.front() == ' ') v.erase(v.begin());
    cur.Fields[k] = v;
  }
  flush();
  return out;
}

inline TBigIntegerPtr HexInt(const std::string& text) {
  return TBigInteger::CreateFromText(text, 16);
}
