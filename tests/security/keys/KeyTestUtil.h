#pragma once
// Helpers of the key tests: the published vector files of python3-cryptography-vectors, the
// openssl command line as an outside judge, and a scratch folder for the files they exchange.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "security/foundation/HxBigInteger.h"
#include "security/foundation/HxErrors.h"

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

// The error code of what f throws; seSuccess when it throws nothing.
template <class F>
THxErrorCode ErrorOf(F&& f) {
  try {
    f();
  } catch (const EHxError& e) {
    return e.ErrorCode;
  }
  return seSuccess;
}

// ---------------------------------------------------------------------------------------------
// The openssl command line

inline bool HaveOpenSSL() {
  static const bool have = std::system("openssl version >/dev/null 2>&1") == 0;
  return have;
}

#define REQUIRE_OPENSSL() \
  if (!HaveOpenSSL()) GTEST_SKIP() << "the openssl command line is not installed"

// Runs a shell command; its standard output, and whether it exited with 0.
inline bool RunCommand(const std::string& command, std::string* output = nullptr) {
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return false;
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = pclose(p);
  if (output) *output = out;
  return status == 0;
}

inline TBytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::filesystem::path& path, const TBytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A fresh folder for one test, removed afterwards.
class KeyTempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "hx-keys-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};
