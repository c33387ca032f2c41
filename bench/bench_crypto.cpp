// deps: crypto
// Throughput of the ciphers and of SHA-256 on buffers of 16 bytes to 16 KiB, against OpenSSL's
// command line measuring the same work in the same run (a database page, 4 KiB, lies between
// the 1 KiB and 8 KiB columns).
//
// Ours: one keyed object per algorithm; each call transforms one buffer in place (the CBC chain,
// the CTR counter and the RC4 key stream carry over from call to call, as in the peer's loop);
// GCM encrypts each buffer as one message with its tag; SHA-256 computes one digest per buffer.
// Peer: `openssl speed -seconds 1 -evp <name>` at its six standard sizes (with -decrypt for the
// decryption rows), retried with the legacy provider for the algorithms the default provider no
// longer offers (OpenSSL 3 moved Blowfish, CAST, RC4 and others there); a peer that has the
// algorithm in neither is named in the table instead of a ratio.
//
// bench_crypto [text]: only the rows whose label contains text.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "crypto/NyCipher.h"
#include "crypto/NyHash.h"

namespace {

// The sizes of openssl speed's table, in its order.
constexpr int kSizes[] = {16, 64, 256, 1024, 8192, 16384};
constexpr int kSizeCount = int(sizeof kSizes / sizeof kSizes[0]);
constexpr int kBytesPerRun = 1 << 20;  // per timed run, whatever the buffer size

struct Peer {
  double mbPerSecond[kSizeCount] = {};  // all 0 when the peer could not run the algorithm
  std::string note;
};

// Runs openssl speed for one algorithm and reads the row of its table ("k" is 1000 bytes per
// second), one figure per size.
bool RunOpenSSL(const std::string& name, bool decrypt, const char* providers, Peer& peer) {
  std::string cmd = "openssl speed ";
  cmd += providers;
  if (decrypt) cmd += " -decrypt";
  cmd += " -seconds 1 -evp " + name + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char line[1024];
  bool inTable = false;
  int found = 0;
  while (std::fgets(line, sizeof line, p)) {
    if (std::strncmp(line, "type", 4) == 0) {
      inTable = true;
      continue;
    }
    if (!inTable || found) continue;
    // "AES-128-GCM  24358.92k  83567.84k ...": the last six fields are the figures.
    std::vector<double> figures;
    for (char* tok = std::strtok(line, " \t\n"); tok; tok = std::strtok(nullptr, " \t\n")) {
      size_t n = std::strlen(tok);
      if (n < 2 || tok[n - 1] != 'k') continue;
      char* end = nullptr;
      double k = std::strtod(tok, &end);
      if (end == tok + n - 1) figures.push_back(k);
    }
    if (int(figures.size()) < kSizeCount) continue;
    for (int i = 0; i < kSizeCount; ++i)
      peer.mbPerSecond[i] = figures[figures.size() - size_t(kSizeCount) + size_t(i)] * 1e3 / 1e6;
    found = 1;
  }
  int rc = pclose(p);
  return found && rc == 0;
}

Peer MeasurePeer(const std::string& name, bool decrypt) {
  Peer peer;
  if (RunOpenSSL(name, decrypt, "", peer)) return peer;
  peer = Peer();
  if (RunOpenSSL(name, decrypt, "-provider legacy -provider default", peer)) {
    peer.note = "legacy provider";
    return peer;
  }
  peer = Peer();
  peer.note = "not available in this OpenSSL's speed command";
  return peer;
}

double MBPerSecond(const std::function<void(Byte*, int)>& one, std::vector<Byte>& buf, int size) {
  const int calls = kBytesPerRun / size;
  double s = TimeBest([&] {
    for (int i = 0; i < calls; ++i) one(buf.data(), size);
  });
  return double(size) * calls / s / 1e6;
}

std::unique_ptr<TSymmetricAlgorithm> Keyed(const TSymmetricAlgorithmClass* cls, size_t keyLen,
                                           TCipherMode mode) {
  auto c = cls->CreateCipher();
  TBytes key(keyLen);
  for (size_t i = 0; i < keyLen; ++i) key[i] = Byte(i * 7 + 1);
  c->SetKey(key);
  c->SetMode(mode);
  if (mode == cmGCM) {
    TBytes iv(12, 0x5A);
    c->SetIV(iv);
  }
  return c;
}

struct Case {
  const char* label;
  const char* peerName;
  std::function<void(Byte*, int)> one;
  bool decrypt = false;  // the peer measures decryption
};

void PrintRow(const char* label, const char* what, const double* v, const char* format) {
  std::printf("%-18s %-8s", label, what);
  for (int i = 0; i < kSizeCount; ++i) std::printf(format, v[i]);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const char* filter = argc > 1 ? argv[1] : "";
  std::vector<Byte> buf(static_cast<size_t>(kSizes[kSizeCount - 1]));
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = Byte(i * 31 + 3);

  auto aes128 = Keyed(TCipher_Rijndael::StaticClass(), 16, cmCBC);
  auto aes256 = Keyed(TCipher_Rijndael::StaticClass(), 32, cmCBC);
  auto ctr = Keyed(TCipher_Rijndael::StaticClass(), 16, cmCTR);
  auto gcm = Keyed(TCipher_Rijndael::StaticClass(), 16, cmGCM);
  auto gcm256 = Keyed(TCipher_Rijndael::StaticClass(), 32, cmGCM);
  auto des3 = Keyed(TCipher_3DES::StaticClass(), 24, cmCBC);
  auto bf = Keyed(TCipher_Blowfish::StaticClass(), 16, cmCBC);
  auto bfDec = Keyed(TCipher_Blowfish::StaticClass(), 16, cmCBC);
  auto rc4 = Keyed(TCipher_RC4::StaticClass(), 16, cmECB);
  auto rc4cbc = Keyed(TCipher_RC4::StaticClass(), 16, cmCBC);
  THash_SHA2_256 sha;

  std::vector<Case> cases = {
      {"AES-128-CBC", "aes-128-cbc", [&](Byte* b, int n) { aes128->EncryptBuffer(b, n); }},
      {"AES-256-CBC", "aes-256-cbc", [&](Byte* b, int n) { aes256->EncryptBuffer(b, n); }},
      {"AES-128-CTR", "aes-128-ctr", [&](Byte* b, int n) { ctr->EncryptBuffer(b, n); }},
      {"AES-128-GCM", "aes-128-gcm", [&](Byte* b, int n) { gcm->EncryptBuffer(b, n); }},
      {"AES-256-GCM", "aes-256-gcm", [&](Byte* b, int n) { gcm256->EncryptBuffer(b, n); }},
      {"TripleDES-CBC", "des-ede3-cbc", [&](Byte* b, int n) { des3->EncryptBuffer(b, n); }},
      {"Blowfish-CBC", "bf-cbc", [&](Byte* b, int n) { bf->EncryptBuffer(b, n); }},
      // The page codec decrypts as many pages as it encrypts.
      {"Blowfish-CBC dec", "bf-cbc", [&](Byte* b, int n) { bfDec->DecryptBuffer(b, n); }, true},
      // ECB is RC4's plain key stream, the peer's work. The encryptor runs RC4 in CBC mode,
      // which also chains 32-byte units; that row is measured against the same peer figure.
      {"RC4", "rc4", [&](Byte* b, int n) { rc4->EncryptBuffer(b, n); }},
      {"RC4 (CBC)", "rc4", [&](Byte* b, int n) { rc4cbc->EncryptBuffer(b, n); }},
      {"SHA-256", "sha256", [&](Byte* b, int n) { sha.ComputeHashRange(b, 0, n); }},
  };

  std::printf("MB/s (10^6 bytes per second), best of several runs; ratio = ours / openssl\n");
  std::printf("%-18s %-8s", "algorithm", "");
  for (int size : kSizes) std::printf("%10d", size);
  std::printf("\n");
  for (auto& c : cases) {
    if (!std::strstr(c.label, filter)) continue;
    double ours[kSizeCount];
    for (int i = 0; i < kSizeCount; ++i) ours[i] = MBPerSecond(c.one, buf, kSizes[i]);
    Peer peer = MeasurePeer(c.peerName, c.decrypt);
    PrintRow(c.label, "ours", ours, "%10.1f");
    if (peer.mbPerSecond[0] > 0) {
      double ratio[kSizeCount];
      for (int i = 0; i < kSizeCount; ++i) ratio[i] = ours[i] / peer.mbPerSecond[i];
      PrintRow("", "openssl", peer.mbPerSecond, "%10.1f");
      PrintRow("", "ratio", ratio, "%10.3f");
      if (!peer.note.empty()) std::printf("%-18s %s\n", "", peer.note.c_str());
    } else {
      std::printf("%-18s openssl: %s%s: %s\n", "", c.peerName, c.decrypt ? " -decrypt" : "",
                  peer.note.c_str());
    }
  }
  return 0;
}
