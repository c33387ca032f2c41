// deps: security_keys
// Public-key operations against the openssl command line's `openssl speed`, run in the same
// program: RSA-2048 sign and verify (PKCS #1 v1.5, SHA-256), ECDSA P-256 sign and verify,
// x25519 key agreement and Ed25519 sign (and verify). Ours is the best time per operation over
// several runs; the peer's is the inverse of the operations per second that it reports. Every
// signature made here is verified before it is timed, so a wrong answer cannot pass as a fast
// one.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "BenchUtil.h"
#include "security/keys/HxCurve25519.h"
#include "security/keys/HxKey.h"

namespace {

// A 2048-bit test key made by `openssl genrsa`, e = 65537: modulus, d, p, q, dp, dq, qinv.
const char* const kRSA[] = {
    // modulus
    "b6d6729bf60a3946ed4c7e5bb5d57f3b5a73569e27ebfb261849ba2f889f31e2"
    "582b0c5979a310a25f42e4eae4a2ae232ac8b9109840ca878ed21687a40647b4"
    "1199c35131eaf3508269d333f03798e8b829bb7bc58ae0b32080778f494c3040"
    "d0eb78f1a072b5f383bfdf03972b8d91d40a51aa225cabb2dabec71fec0aedb0"
    "ecb9cb66298f9ef7096bdc9c62d5abc260e0ea1992fb21d0ae8458570b392b03"
    "af0993951ab0f24997ef38df7950521d6cb72a244172d482bda83134a0ffd3ac"
    "e0c6ec64984c9c2176905dd356f086b6f3a4a3c9db677549f9ac43df559d8fb1"
    "3e6a35538b59707cbe5988d0f6902bcd24b9c11119c20e06e8b19c7188969dff",
    // privateExponent
    "27c70bf426591f10f13b7d1a12bb3a0cfda6ae278663eea5e10ed934d2326035"
    "f01c9d7931df6a15094892691008dc7dc627192c2513a37c4e742276ac16b9ae"
    "d14d7492cb9b640815f753fdaebb49c70799fcb1f6ce3a087e7fb48335dd1f7a"
    "5a79803c813db39c2103b34f22aa55086eeb37cd1de0af721fe8f5855a631e46"
    "cb6e8b4fc9dc0f4f1c286655572ee4d27e1bdda73889b72269ec0475d1b37517"
    "4fe02621a57c78cd7b62f29ce3990f54fe0a84d149563668755d9c26a28dca4a"
    "5247db7978e79e2981ccac983c18ad1beac288759fddd7fc3255d561daaa32e7"
    "ae8f2c98a6ef51de6abe02c289373d44d85a999fc0452b20b56472b96e367b51",
    // prime1
    "de025178b6bd8a5bfbdc776a9f5405f2adfa479b18a40d8289700ed5f9dded15"
    "ef4b6ae7b2e56d7e2c0c0c75c884523827b578d8b43ec2fe565e62a80f9c07f1"
    "62d444e61015f0a6d62f8f0144d7c623499cbac43686b5e8152dfaabed7bf1e1"
    "2462e417d16d01608f52713e6dcb31f1fef9a45846bd8f8bea17dd8eafc163e3",
    // prime2
    "d2d4cd169da9e0686e0ee6d53bb11ec41e8407f48ba1bdcbeadca7fc455dd95e"
    "2a3050cac952d2377860519510d1fad4d58d420cec1f233e99618d42cbfc9cb9"
    "81b715a4289a3a6a49cbf48b9a804b4902a5dadeed75fda626ac9d4e8dba4fe4"
    "1cec01566130f89ce8ac4914fe97d42f6f28e5a1575d33a59c26c2c43c325035",
    // exponent1
    "7cada69d795b06c9d3af23ad505f3a9be852c745f5d7a3f2ac46af3e41fdfd38"
    "b553906d20cdb1e90ac99571cc336b8d37d7b54f56226d15b2e17cdc4f2fdc52"
    "16a38931fed4a37abe8ca4ee1c806538ca0d67e1eb9149b555b7a5b04a45b238"
    "335c0a26ca29427dbcdf9ad3698b94b807eea0fa26782c9671d807482bb21aeb",
    // exponent2
    "c3ac3f60431a3c2d9020027b5b384b1ea857cfee567dd9e25d6b47f9aa03ad4f"
    "690688a57cee822e7b69a1ae20fb51baa12cc665a9ec4850bc183efc04c8c248"
    "a5ac5fc888ea8356cc811fc945aed6b0bf65615acfb757a0127ad850e4d74b78"
    "a2a323a6a0f3cb7a0db480eb9c531bda9e67ad9fedae91d59db497c57b3d1315",
    // coefficient
    "c7da5b821371e1bec74a14d7c5a5ae4291c65e470dc174fe70d0292cb5f93287"
    "6da5e0c73ff2d38408e9c109c20335445e3dc22820e8c14ed97e57b4ec2548fd"
    "f98ede35eda36d9179969cb637479255e17bd5dabe35980359f2a6fa902ce878"
    "4c454afb5fab09f896d4b73ff12e544c2a3c79fb33d19913131199a8988e195a"};

// The index follows the order of kRSA: 0 is the modulus, 1 the private exponent, 2 and 3 the
// primes, 4 to 6 the CRT values. The strings are bare hexadecimal digits, hence radix 16.
TBigIntegerPtr Part(size_t index) {
  return TBigInteger::CreateFromText(kRSA[index], 16);
}

// The figures of `openssl speed`: seconds per operation by name, empty when it did not run.
std::map<std::string, double> RunOpenSSLSpeed() {
  std::map<std::string, double> r;
  // Standard error is dropped, so that only the result table reaches the parser below.
  FILE* p = popen("openssl speed -seconds 2 rsa2048 ecdsap256 ecdhx25519 ed25519 2>/dev/null", "r");
  if (!p) return r;
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // The output is read to its end before pclose, so the child cannot block on a full pipe. A
  // nonzero exit status discards whatever was printed, and every row then shows dashes.
  if (pclose(p) != 0) return r;
  std::istringstream lines(out);
  std::string line;
  // Collects the tokens of a line that are numbers as a whole and copies the last count of them
  // into v. In a line such as "rsa 2048 bits 0.000500s 0.000020s 2000.0 50000.0" the times end in
  // "s" and are skipped, leaving 2048, 2000 and 50000; with count 2, v becomes 2000 and 50000, the
  // operations per second.
  auto lastNumbers = [](const std::string& l, int count, double* v) {
    std::istringstream ss(l);
    std::string tok;
    std::vector<double> nums;
    while (ss >> tok) {
      char* end;
      const double d = std::strtod(tok.c_str(), &end);
      if (*end == 0) nums.push_back(d);
    }
    // With too few numbers v stays unset, so callers read it only after a true result.
    if (int(nums.size()) < count) return false;
    for (int i = 0; i < count; ++i) v[i] = nums[nums.size() - size_t(count - i)];
    return true;
  };
  while (std::getline(lines, line)) {
    double v[2];
    // rfind with position 0 matches only at the start of the line; the other rows are searched for
    // their name anywhere in it.
    if (line.rfind("rsa 2048 bits", 0) == 0 && lastNumbers(line, 2, v)) {
      // The rate becomes a time, to compare with PerOp: 2000 signatures per second give 0.0005
      // seconds each.
      r["rsa sign"] = 1 / v[0];
      r["rsa verify"] = 1 / v[1];
    } else if (line.find("ecdsa (nistp256)") != std::string::npos && lastNumbers(line, 2, v)) {
      r["ecdsa sign"] = 1 / v[0];
      r["ecdsa verify"] = 1 / v[1];
    } else if (line.find("ecdh (X25519)") != std::string::npos && lastNumbers(line, 1, v)) {
      // Key agreement is a single operation, so its rate is the last number alone.
      r["x25519"] = 1 / v[0];
    } else if (line.find("EdDSA (Ed25519)") != std::string::npos && lastNumbers(line, 2, v)) {
      r["ed25519 sign"] = 1 / v[0];
      r["ed25519 verify"] = 1 / v[1];
    }
  }
  return r;
}

// Seconds per call of f, best of several runs of count calls.
template <class F>
double PerOp(int count, F&& f) {
  // A whole batch is timed and then divided, which keeps clock resolution and loop overhead small
  // beside the work: 200 calls in 0.01 seconds give 50 microseconds each.
  return TimeBest([&] {
           for (int i = 0; i < count; ++i) f();
         }) /
         count;
}

}  // namespace

int main() {
  // Each failed check adds one; the total decides the closing message and the exit status.
  int failures = 0;
  std::map<std::string, double> ours;
  const TBytes message(100, 0x61);

  THxKey rsa;
  {
    auto key = std::make_unique<THxRSAKey>(Part(0), TBigInteger::CreateInt(65537));
    // The arguments follow the order of kRSA: d, p, q, dp, dq, qinv.
    key->SetPrivate(Part(1), Part(2), Part(3), Part(4), Part(5), Part(6));
    // Ownership passes to rsa here, so the private part has to be set before this line.
    rsa.SetRSAKey(std::move(key));
  }
  const TBytes rsaSig = rsa.Sign(message, haSHA2_256, pmPKCS1);
  failures += !rsa.VerifySign(message, rsaSig, haSHA2_256, pmPKCS1);
  // Signing uses the large private exponent and verifying only 65537, so signing is much slower
  // and gets a smaller batch.
  ours["rsa sign"] = PerOp(20, [&] { rsa.Sign(message, haSHA2_256, pmPKCS1); });
  ours["rsa verify"] = PerOp(200, [&] { rsa.VerifySign(message, rsaSig, haSHA2_256, pmPKCS1); });

  THxKey ec;
  // The key is new in each run, unlike the fixed RSA key, and its generation is not timed.
  ec.GenerateEC(secp256r1);
  const TBytes ecSig = ec.Sign(message, haSHA2_256, pmNone);
  failures += !ec.VerifySign(message, ecSig, haSHA2_256, pmNone);
  ours["ecdsa sign"] = PerOp(200, [&] { ec.Sign(message, haSHA2_256, pmNone); });
  ours["ecdsa verify"] = PerOp(100, [&] { ec.VerifySign(message, ecSig, haSHA2_256, pmNone); });

  THxKey a, b;
  a.GenerateEC(x25519);
  b.GenerateEC(x25519);
  // Each side combines its own private key with the other's public point; both must reach the same
  // secret.
  failures +=
      a.ComputeSharedSecret(*b.GetPublicPoint()) != b.ComputeSharedSecret(*a.GetPublicPoint());
  ours["x25519"] = PerOp(200, [&] { a.ComputeSharedSecret(*b.GetPublicPoint()); });

  THxKey ed;
  {
    // An Ed25519 private key is a 32-byte seed.
    TBytes seed(32);
    KeyRandomBytes(seed.data(), seed.size());
    ed.SetEd25519Key(seed, TBytes());
  }
  // Ed25519 hashes the message itself, so no digest is chosen.
  const TBytes edSig = ed.Sign(message, haNone, pmNone);
  failures += !ed.VerifySign(message, edSig, haNone, pmNone);
  ours["ed25519 sign"] = PerOp(200, [&] { ed.Sign(message, haNone, pmNone); });
  ours["ed25519 verify"] = PerOp(100, [&] { ed.VerifySign(message, edSig, haNone, pmNone); });

  // The peer runs after all of our timings, so the two never compete for the processor.
  const std::map<std::string, double> peer = RunOpenSSLSpeed();
  std::printf("Public-key operations, microseconds per operation (ours: best of several runs)\n");
  std::printf("%-16s %10s %10s %8s\n", "operation", "ours", "openssl", "ours/peer");
  // These names must match the keys written to ours and by RunOpenSSLSpeed. The list also fixes
  // the row order, which the maps would make alphabetical.
  for (const char* op : {"rsa sign", "rsa verify", "ecdsa sign", "ecdsa verify", "x25519",
                         "ed25519 sign", "ed25519 verify"}) {
    const auto p = peer.find(op);
    if (p == peer.end()) {
      std::printf("%-16s %10.1f %10s %8s\n", op, ours[op] * 1e6, "-", "-");
      continue;
    }
    // Both figures are times, so a ratio below 1 means ours is faster: 40 against 50 microseconds
    // prints 0.80.
    std::printf("%-16s %10.1f %10.1f %8.2f\n", op, ours[op] * 1e6, p->second * 1e6,
                ours[op] / p->second);
  }
  if (peer.empty()) std::printf("openssl speed did not run\n");
  if (failures) std::printf("A SIGNATURE OR AGREEMENT DID NOT VERIFY\n");
  // Missing peer figures do not affect the exit status; only a failed check of our own does.
  return failures ? 1 : 0;
}
