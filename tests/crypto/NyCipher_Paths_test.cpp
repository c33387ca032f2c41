// The AES and Blowfish block loops, which take several blocks at once and use the CPU's AES and
// carry-less multiply instructions where it has them, and the portable table code: both against
// outside known answers (NIST's GCM response files, long messages answered by python3-cryptography)
// and against each other on random messages. RC4's one-pass key stream against RFC 6229 and against
// the byte-wise transform of its tails.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "crypto/NyCipher.h"
#include "crypto/NyHash.h"

namespace {

#include "vectors/cipher_vectors.inc"

// The AES class with the portable code forced: no AES or carry-less multiply instructions.
class TPortableRijndael : public TCipher_Rijndael {
 public:
  TPortableRijndael() { useInstructions_ = false; }
};

std::unique_ptr<TCipher_Rijndael> MakeAes(bool portable) {
  if (portable) return std::make_unique<TPortableRijndael>();
  return std::make_unique<TCipher_Rijndael>();
}

const char* PathName(bool portable) {
  return portable ? "portable" : "instructions";
}

TBytes PatternBytes(size_t n, int mul, int add) {
  TBytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = Byte(i * size_t(mul) + size_t(add));
  return b;
}

std::string Sha256Hex(const TBytes& b) {
  THash_SHA2_256 sha;
  return ToHex(sha.ComputeHashRange(b.data(), 0, Integer(b.size())));
}

const std::string kVectorRoot = "/usr/lib/python3/dist-packages/cryptography_vectors/ciphers/";

// The records of a NIST-style response file: blocks of "Name = value" lines (a bare word such
// as FAIL counts as a field without value), separated by blank lines; "#" and "[...]" lines
// are skipped.
std::vector<std::map<std::string, std::string>> ReadRecords(const std::string& path) {
  std::vector<std::map<std::string, std::string>> records;
  std::ifstream in(path);
  std::map<std::string, std::string> current;
  std::string line;
  auto flush = [&] {
    if (!current.empty()) records.push_back(current);
    current.clear();
  };
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#' || line[0] == '[') continue;
    const size_t eq = line.find(" =");
    if (eq == std::string::npos) {
      current[line] = "";
      continue;
    }
    std::string value = line.substr(eq + 2);
    while (!value.empty() && value[0] == ' ') value.erase(0, 1);
    current[line.substr(0, eq)] = value;
  }
  flush();
  return records;
}

// --- AES ---

// Long messages in ECB, CBC and CTR, whole and in calls of whole blocks.
TEST(AesPaths, LongMessagesMatchOutsideAnswers) {
  for (bool portable : {false, true})
    for (const TLongBlockVector& v : kLongBlockVectors) {
      SCOPED_TRACE(testing::Message() << PathName(portable) << " mode " << int(v.Mode) << " key "
                                      << v.KeyLength << " length " << v.Length);
      const TBytes key = PatternBytes(v.KeyLength, 13, 1), iv = FromHex(v.IV);
      for (size_t firstCall : {v.Length, size_t(16 * 9), size_t(16)}) {
        auto c = MakeAes(portable);
        c->SetMode(v.Mode);
        c->SetKey(key);
        c->SetIV(iv);
        TBytes data = Pattern(v.Length);
        c->EncryptBuffer(data.data(), Integer(firstCall));
        c->EncryptBuffer(data.data() + firstCall, Integer(v.Length - firstCall));
        EXPECT_EQ(Sha256Hex(data), v.Digest) << "first call " << firstCall;
        c->ClearRegisters();
        c->SetIV(iv);
        c->DecryptBuffer(data.data(), Integer(v.Length));
        EXPECT_EQ(data, Pattern(v.Length));
      }
    }
}

TEST(AesPaths, LongGcmMessagesMatchOutsideAnswers) {
  for (bool portable : {false, true})
    for (const TLongGcmVector& v : kLongGcmVectors) {
      SCOPED_TRACE(testing::Message() << PathName(portable) << " key " << v.KeyLength << " aad "
                                      << v.AadLength << " length " << v.Length);
      auto c = MakeAes(portable);
      c->SetMode(cmGCM);
      c->SetKey(PatternBytes(v.KeyLength, 13, 1));
      c->SetIV(FromHex(v.IV));
      c->SetAssociatedData(PatternBytes(v.AadLength, 7, 3));
      TBytes data = Pattern(v.Length), tag;
      c->EncryptBuffer(data.data(), Integer(v.Length));
      c->GetTag(tag);
      EXPECT_EQ(Sha256Hex(data), v.Digest);
      EXPECT_EQ(ToHex(tag), v.Tag);
      TBytes computed;
      c->ComputeTag(computed, data.data(), 0, Integer(v.Length));
      EXPECT_EQ(computed, tag);
      // One flipped bit in the last full block fails the tag and leaves no plaintext.
      TBytes forged = data;
      forged[(v.Length / 16 - 1) * 16 + 5] ^= 0x20;
      c->SetExpectedTag(tag.data(), 0, 16);
      EXPECT_EQ(MessageOf([&] { c->DecryptBuffer(forged.data(), Integer(v.Length)); }),
                SEncryptedDataCorrupt);
      EXPECT_EQ(forged, TBytes(v.Length, 0));
      c->DecryptBuffer(data.data(), Integer(v.Length));
      EXPECT_EQ(data, Pattern(v.Length));
    }
}

// NIST's GCM response files: every record whose IV our interface takes (1 to 16 bytes), both
// directions; a shorter tag is compared with the start of ours, and decryption records are
// used where the tag has all 16 bytes.
TEST(AesPaths, GcmMatchesTheNistResponseFiles) {
  const std::string dir = kVectorRoot + "AES/GCM/";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "python3-cryptography-vectors is missing";
  for (bool portable : {false, true}) {
    auto c = MakeAes(portable);
    c->SetMode(cmGCM);
    size_t used = 0;
    for (const char* name :
         {"gcmEncryptExtIV128.rsp", "gcmEncryptExtIV192.rsp", "gcmEncryptExtIV256.rsp",
          "gcmDecrypt128.rsp", "gcmDecrypt192.rsp", "gcmDecrypt256.rsp"}) {
      const bool decrypt = std::string(name).find("Decrypt") != std::string::npos;
      for (const auto& r : ReadRecords(dir + name)) {
        if (!r.count("Key") || !r.count("Tag")) continue;
        const TBytes iv = FromHex(r.at("IV")), expectedTag = FromHex(r.at("Tag"));
        if (iv.empty() || iv.size() > 16) continue;
        if (decrypt && expectedTag.size() != 16) continue;
        SCOPED_TRACE(testing::Message() << PathName(portable) << " " << name << " Count "
                                        << r.at("Count") << " Key " << r.at("Key"));
        c->SetKey(FromHex(r.at("Key")));
        c->SetIV(iv);
        c->SetAssociatedData(FromHex(r.at("AAD")));
        ++used;
        if (!decrypt) {
          TBytes data = FromHex(r.at("PT")), tag;
          c->EncryptBuffer(data.data(), Integer(data.size()));
          c->GetTag(tag);
          EXPECT_EQ(ToHex(data), r.at("CT"));
          EXPECT_EQ(ToHex(tag.data(), expectedTag.size()), r.at("Tag"));
          continue;
        }
        TBytes data = FromHex(r.at("CT"));
        c->SetExpectedTag(expectedTag.data(), 0, 16);
        if (r.count("FAIL")) {
          EXPECT_EQ(MessageOf([&] { c->DecryptBuffer(data.data(), Integer(data.size())); }),
                    SEncryptedDataCorrupt);
        } else {
          EXPECT_NO_THROW(c->DecryptBuffer(data.data(), Integer(data.size())));
          EXPECT_EQ(ToHex(data), r.at("PT"));
        }
      }
    }
    EXPECT_GT(used, 1000u) << "the response files were not read";
  }
}

// Random keys, IVs, lengths, buffer offsets and splits into calls: both paths give the same
// bytes, counters, chaining registers and tags, in every mode and direction, and touch nothing
// outside the range they were given.
TEST(AesPaths, RandomMessagesAgree) {
  std::mt19937 rng(53);
  auto random = [&](size_t n) {
    TBytes b(n);
    for (auto& x : b) x = Byte(rng());
    return b;
  };
  const TCipherMode modes[] = {cmECB, cmCBC, cmCTR, cmGCM};
  for (int trial = 0; trial < 400; ++trial) {
    const TCipherMode mode = modes[trial % 4];
    const bool decrypt = (trial / 4) % 2 == 1;
    const size_t keyLength = 16 + 8 * (rng() % 3);
    const size_t length = rng() % 4 == 0 ? rng() % 64 : rng() % 3000;
    const size_t offset = rng() % 16;
    const TBytes key = random(keyLength), aad = random(rng() % 70);
    const TBytes iv = random(mode == cmGCM && rng() % 3 == 0 ? 1 + rng() % 16 : 16);
    // Calls of whole blocks, then the rest (GCM: one call, every call is a message).
    std::vector<size_t> calls;
    for (size_t left = length; left > 0;) {
      size_t n = mode == cmGCM ? left : std::min(left, 16 * (rng() % 40));
      if (n == 0 || rng() % 5 == 0) n = left;
      calls.push_back(n);
      left -= n;
    }
    const TBytes message = random(length + 32);
    TBytes out[2], counters[2], registers[2], tags[2], computed[2];
    for (int k = 0; k < 2; ++k) {
      auto c = MakeAes(k == 1);
      c->SetMode(mode);
      c->SetKey(key);
      c->SetIV(iv);
      c->SetAssociatedData(aad);
      out[k] = message;
      Byte* p = out[k].data() + offset;
      if (mode == cmGCM && decrypt) {
        c->ComputeTag(computed[k], p, 0, Integer(length));
        c->SetExpectedTag(computed[k].data(), 0, 16);
      }
      for (size_t n : calls) {
        decrypt ? c->DecryptBuffer(p, Integer(n)) : c->EncryptBuffer(p, Integer(n));
        p += n;
      }
      counters[k] = c->IV();
      registers[k] = c->ChainingRegister();
      if (mode == cmGCM) c->GetTag(tags[k]);
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial << " mode " << int(mode)
                                    << (decrypt ? " decrypt" : " encrypt") << " key " << keyLength
                                    << " length " << length << " offset " << offset << " iv "
                                    << iv.size() << " calls " << calls.size());
    EXPECT_EQ(out[0], out[1]);
    EXPECT_EQ(counters[0], counters[1]);
    EXPECT_EQ(registers[0], registers[1]);
    EXPECT_EQ(tags[0], tags[1]);
    EXPECT_EQ(computed[0], computed[1]);
    for (size_t i = 0; i < message.size(); ++i) {
      if (i < offset || i >= offset + length) {
        ASSERT_EQ(out[0][i], message[i]) << "byte " << i;
      }
    }
    if (length > 0) {
      EXPECT_NE(out[0], message);
    }
  }
}

// GCM messages in the sizes a record layer uses, decrypted by the other path.
TEST(AesPaths, GcmEachPathDecryptsTheOther) {
  const TBytes key = PatternBytes(16, 5, 9), iv = PatternBytes(12, 3, 1),
               aad = PatternBytes(13, 1, 0);
  for (size_t length :
       {size_t(0), size_t(15), size_t(16 * 8 - 1), size_t(16 * 8 + 1), size_t(1500), size_t(16384)})
    for (bool portableFirst : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "length " << length << " portable first " << portableFirst);
      auto a = MakeAes(portableFirst), b = MakeAes(!portableFirst);
      for (auto* c : {a.get(), b.get()}) {
        c->SetMode(cmGCM);
        c->SetKey(key);
        c->SetIV(iv);
        c->SetAssociatedData(aad);
      }
      TBytes data = Pattern(length), tag;
      a->EncryptBuffer(data.data(), Integer(length));
      a->GetTag(tag);
      b->SetExpectedTag(tag.data(), 0, 16);
      b->DecryptBuffer(data.data(), Integer(length));
      EXPECT_EQ(data, Pattern(length));
    }
}

// --- Blowfish ---

// The page codec's CBC over whole pages and longer, and ECB: in one call and in calls that leave
// the multi-block loops a few blocks over, against python3-cryptography's answers.
TEST(BlowfishPaths, LongMessagesMatchOutsideAnswers) {
  for (const TLongBlockVector& v : kLongBlowfishVectors) {
    SCOPED_TRACE(testing::Message()
                 << "mode " << int(v.Mode) << " key " << v.KeyLength << " length " << v.Length);
    const TBytes key = PatternBytes(v.KeyLength, 13, 1), iv = FromHex(v.IV);
    for (size_t firstCall : {v.Length, size_t(8 * 7), size_t(8)}) {
      TCipher_Blowfish c;
      c.SetMode(v.Mode);
      c.SetKey(key);
      c.SetIV(iv);
      TBytes data = Pattern(v.Length);
      c.EncryptBuffer(data.data(), Integer(firstCall));
      c.EncryptBuffer(data.data() + firstCall, Integer(v.Length - firstCall));
      EXPECT_EQ(Sha256Hex(data), v.Digest) << "first call " << firstCall;
      c.ClearRegisters();
      c.SetIV(iv);
      c.DecryptBuffer(data.data(), Integer(firstCall));
      c.DecryptBuffer(data.data() + firstCall, Integer(v.Length - firstCall));
      EXPECT_EQ(data, Pattern(v.Length)) << "first call " << firstCall;
    }
  }
}

// The little-endian class is the same cipher on byte-swapped words: swapping the message, the IV
// and the result turns its CBC and ECB into the answers above.
TEST(BlowfishPaths, LittleEndianClassOnSwappedWords) {
  auto swapped = [](TBytes b) {
    for (size_t i = 0; i + 4 <= b.size(); i += 4) std::reverse(b.begin() + i, b.begin() + i + 4);
    return b;
  };
  for (const TLongBlockVector& v : kLongBlowfishVectors) {
    SCOPED_TRACE(testing::Message()
                 << "mode " << int(v.Mode) << " key " << v.KeyLength << " length " << v.Length);
    TCipher_BlowfishLE c;
    c.SetMode(v.Mode);
    c.SetKey(PatternBytes(v.KeyLength, 13, 1));
    c.SetIV(swapped(FromHex(v.IV)));
    TBytes data = swapped(Pattern(v.Length));
    c.EncryptBuffer(data.data(), Integer(v.Length));
    EXPECT_EQ(Sha256Hex(swapped(data)), v.Digest);
    c.ClearRegisters();
    c.SetIV(swapped(FromHex(v.IV)));
    c.DecryptBuffer(data.data(), Integer(v.Length));
    EXPECT_EQ(swapped(data), Pattern(v.Length));
  }
}

// --- RC4 ---

// RFC 6229 for every key length it lists: the stream from one call, and from calls of random
// lengths (their tails take the byte-wise transform).
TEST(RC4Paths, Rfc6229KeyStreams) {
  const std::string dir = kVectorRoot + "ARC4/";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "python3-cryptography-vectors is missing";
  std::mt19937 rng(6229);
  size_t checked = 0;
  for (const char* name :
       {"rfc-6229-40.txt", "rfc-6229-56.txt", "rfc-6229-64.txt", "rfc-6229-80.txt",
        "rfc-6229-128.txt", "rfc-6229-192.txt", "rfc-6229-256.txt"}) {
    std::map<std::string, TBytes> streams[2];
    for (const auto& r : ReadRecords(dir + name)) {
      if (!r.count("KEY")) continue;
      const std::string& keyHex = r.at("KEY");
      if (!streams[0].count(keyHex)) {
        for (int k = 0; k < 2; ++k) {
          TCipher_RC4 c;
          c.SetMode(cmECB);
          c.SetKey(FromHex(keyHex));
          TBytes s(4112, 0);
          for (size_t at = 0; at < s.size();) {
            size_t n = k == 0 ? s.size() : std::min(s.size() - at, size_t(rng() % 100));
            c.EncryptBuffer(s.data() + at, Integer(n));
            at += n;
          }
          streams[k][keyHex] = s;
        }
      }
      const size_t at = std::stoul(r.at("OFFSET"));
      SCOPED_TRACE(testing::Message() << name << " offset " << at);
      for (int k = 0; k < 2; ++k)
        EXPECT_EQ(ToHex(streams[k][keyHex].data() + at, 16), r.at("CIPHERTEXT"));
      ++checked;
    }
  }
  EXPECT_GT(checked, 200u) << "the RFC 6229 files were not read";
}

// CBC chains 32-byte units: calls of whole units give the same bytes as one call, in both
// directions; a long stream from one call equals that of single bytes.
TEST(RC4Paths, CallsOfWholeUnitsAgree) {
  std::mt19937 rng(4);
  const TBytes key = PatternBytes(16, 17, 3), message = Pattern(5000 + 7);
  for (TCipherMode mode : {cmECB, cmCBC})
    for (bool decrypt : {false, true}) {
      SCOPED_TRACE(testing::Message() << "mode " << int(mode) << (decrypt ? " decrypt" : ""));
      TBytes out[2];
      for (int k = 0; k < 2; ++k) {
        TCipher_RC4 c;
        c.SetMode(mode);
        c.SetKey(key);
        out[k] = message;
        for (size_t at = 0; at < message.size();) {
          size_t n = k == 0 ? message.size() : std::min(message.size() - at, 32 * (rng() % 9));
          if (n == 0) n = message.size() - at;
          decrypt ? c.DecryptBuffer(out[k].data() + at, Integer(n))
                  : c.EncryptBuffer(out[k].data() + at, Integer(n));
          at += n;
        }
      }
      EXPECT_EQ(out[0], out[1]);
      if (mode != cmCBC || decrypt) continue;
      // Against the chain built here from the plain key stream (the zero IV is the first R).
      TCipher_RC4 stream;
      stream.SetMode(cmECB);
      stream.SetKey(key);
      TBytes ks(message.size(), 0), expected(message.size());
      stream.EncryptBuffer(ks.data(), Integer(ks.size()));
      for (size_t i = 0; i < message.size(); ++i) {
        const Byte r = i < 32 ? 0 : expected[i - 32];
        expected[i] = Byte(message[i] ^ r ^ ks[i]);
      }
      // The last 7 bytes are a tail, which XORs with the encryption of the register instead.
      const size_t whole = message.size() / 32 * 32;
      EXPECT_EQ(TBytes(out[0].begin(), out[0].begin() + long(whole)),
                TBytes(expected.begin(), expected.begin() + long(whole)));
    }
  TCipher_RC4 whole, single;
  for (auto* c : {&whole, &single}) {
    c->SetMode(cmECB);
    c->SetKey(key);
  }
  TBytes a = message, b = message;
  whole.EncryptBuffer(a.data(), Integer(a.size()));
  for (size_t i = 0; i < b.size(); ++i) single.EncryptBuffer(b.data() + i, 1);
  EXPECT_EQ(a, b);
}

}  // namespace
