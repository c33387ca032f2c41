// deps: security_tls
// TLS 1.3 client against one local openssl s_server (ECDSA P-256 certificate issued by a P-256
// CA, x25519 only, TLS_AES_128_GCM_SHA256 only, no tickets, serving files with -WWW), in one
// run: full handshakes per second of TSecureSocket beside `openssl s_time -new`, and the time to
// fetch one large file over one connection beside `openssl s_client` fetching the same file.
// Both sides are timed by wall clock, every received byte is counted, and each figure is the
// best of several runs. Without openssl nothing is measured.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "rtl/Classes.h"
#include "security/tls/HxLayers_Client.h"
#include "security/tls/HxSecureSocket.h"

namespace {

constexpr int Runs = 3;
constexpr int DefaultHandshakeSeconds = 2;
constexpr Int64 DefaultBulkMiB = 128;
const char* const kRequestPrefix = "GET /";
const char* const kFileName = "bulk.bin";

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A temporary folder with the CA, the server's key and certificate and the file to serve.
struct TWorkDir {
  std::filesystem::path Dir;
  bool Ok = false;
  Int64 FileSize = 0;

  explicit TWorkDir(Int64 fileSize) {
    char templ[] = "/tmp/bench_tls-XXXXXX";
    if (!mkdtemp(templ)) return;
    Dir = templ;
    const std::string d = Dir.string();
    std::ofstream(d + "/req.cnf") << "[req]\ndistinguished_name=dn\nprompt=no\n"
                                     "[dn]\nCN=localhost\n"
                                     "[ca]\nbasicConstraints=critical,CA:TRUE\n"
                                     "keyUsage=keyCertSign,cRLSign\n"
                                     "subjectKeyIdentifier=hash\n"
                                     "[leaf]\nbasicConstraints=critical,CA:FALSE\n"
                                     "keyUsage=digitalSignature\n"
                                     "extendedKeyUsage=serverAuth\n"
                                     "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    const std::string cnf = " -config " + d + "/req.cnf";
    const std::string p256 = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2";
    Ok = Run("openssl req -x509" + p256 + " -subj /CN=Bench-CA -extensions ca" + cnf + " -keyout " +
             d + "/ca.key -out " + d + "/ca.pem") &&
         Run("openssl req -x509" + p256 + " -extensions leaf" + cnf + " -CA " + d +
             "/ca.pem -CAkey " + d + "/ca.key -keyout " + d + "/server.key -out " + d +
             "/server.pem");
    if (!Ok) return;
    // Incompressible content, so that nothing on the way can shortcut it.
    std::ofstream f(Path(kFileName), std::ios::binary);
    std::mt19937_64 rng(42);
    std::vector<UInt64> block(1 << 16);
    for (Int64 left = fileSize; left > 0;) {
      for (UInt64& v : block) v = rng();
      const Int64 n = std::min<Int64>(left, Int64(block.size() * sizeof(UInt64)));
      f.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n));
      left -= n;
    }
    Ok = bool(f);
    FileSize = fileSize;
  }
  ~TWorkDir() {
    std::error_code ec;
    if (!Dir.empty()) std::filesystem::remove_all(Dir, ec);
  }
  std::string Path(const std::string& name) const { return (Dir / name).string(); }
};

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

// openssl s_server serving the work folder; killed with the object. Its output goes to a file
// (a pipe nobody drains would stall it after a few thousand connections).
class TServer {
 public:
  explicit TServer(const TWorkDir& work) {
    Port = FreePort();
    if (Port == 0) return;
    const std::string log = work.Path("server.log");
    std::vector<std::string> argv = {"openssl",
                                     "s_server",
                                     "-accept",
                                     "127.0.0.1:" + std::to_string(Port),
                                     "-cert",
                                     work.Path("server.pem"),
                                     "-key",
                                     work.Path("server.key"),
                                     "-tls1_3",
                                     "-groups",
                                     "X25519",
                                     "-ciphersuites",
                                     "TLS_AES_128_GCM_SHA256",
                                     "-num_tickets",
                                     "0",
                                     "-WWW"};
    int in[2];
    if (pipe(in) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The server goes with the benchmark, also when that is killed.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || chdir(work.Dir.c_str()) != 0) _exit(127);
      dup2(in[0], 0);
      dup2(out, 1);
      dup2(out, 2);
      close(in[1]);
      std::vector<char*> v;
      for (std::string& a : argv) v.push_back(a.data());
      v.push_back(nullptr);
      execvp(v[0], v.data());
      _exit(127);
    }
    close(in[0]);
    stdin_ = in[1];
    if (pid_ < 0) return;
    for (int i = 0; i < 500 && !Ready; ++i) {
      std::ifstream f(log);
      std::stringstream text;
      text << f.rdbuf();
      Ready = text.str().find("ACCEPT") != std::string::npos;
      if (!Ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~TServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) close(stdin_);
  }
  TServer(const TServer&) = delete;
  TServer& operator=(const TServer&) = delete;

  int Port = 0;
  bool Ready = false;

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

std::unique_ptr<THxCertificate> LoadCertificate(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  TMemoryStream stream;
  stream.WriteBuffer(pem.data(), Int64(pem.size()));
  stream.SetPosition(0);
  auto cert = std::make_unique<THxCertificate>();
  cert->ImportFromStream(stream);
  return cert;
}

// One client connection of ours: TLS 1.3 only, AES-128-GCM only, the CA trusted.
struct TClient {
  TTLSHelloExtensions Hello, ServerHello;
  std::unique_ptr<TSecureSocket> Socket;

  TClient(int port, THxCertificate* trusted) {
    Socket =
        std::make_unique<TSecureSocket>(nullptr, nullptr, "", "127.0.0.1", port, ivIPv4, false);
    Socket->SetHandshakeLayerClass(ceClient, TClientHandshakeLayer::StaticClass());
    Socket->SetTimeout(10);
    THxSecurityOptions& o = Socket->GetOptions();
    o.Protocols = ProtocolBit(spTls13);
    o.CipherSuites = {caAES_128_GCM_SHA256};
    o.ClientHelloExtensions = &Hello;
    o.ServerHelloExtensions = &ServerHello;
    o.CACertificate = trusted;
    Hello.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    Socket->SetIsSecure(true);
  }
};

struct THandshakes {
  int Connections = 0;
  double Seconds = 0;
  double Rate() const { return Seconds > 0 ? Connections / Seconds : 0; }
};

// Full handshakes one after another for about seconds; best keeps the better run.
void OurHandshakes(THandshakes& best, int port, THxCertificate* trusted, int seconds) {
  THandshakes h;
  const double t0 = Now();
  do {
    TClient client(port, trusted);
    client.Socket->Connect(nullptr);
    const THxSSLSessionInfo* session = client.Socket->GetSessionInfo();
    if (!session || session->Protocol != spTls13 ||
        session->CipherAlgorithm != caAES_128_GCM_SHA256)
      throw std::runtime_error("not TLS 1.3 with AES-128-GCM");
    client.Socket->Close();
    ++h.Connections;
    h.Seconds = Now() - t0;
  } while (h.Seconds < seconds);
  if (h.Rate() > best.Rate()) best = h;
}

// The output of a command (standard error discarded), or empty when it failed.
std::string Capture(const std::string& command) {
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return {};
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
  return pclose(p) == 0 ? text : std::string();
}

// s_time's connection count over the wall-clock time of the whole command (its own "real
// seconds" are whole seconds; the start of the program, a few milliseconds, counts against it).
// best keeps the better run.
void PeerHandshakes(THandshakes& best, int port, int seconds) {
  const std::string command = "openssl s_time -connect 127.0.0.1:" + std::to_string(port) +
                              " -new -tls1_3 -ciphersuites TLS_AES_128_GCM_SHA256 -time " +
                              std::to_string(seconds);
  const double t0 = Now();
  const std::string text = Capture(command);
  THandshakes h;
  h.Seconds = Now() - t0;
  const size_t at = text.find(" real seconds");
  if (at == std::string::npos) return;
  const size_t line = text.rfind('\n', at);
  if (std::sscanf(text.c_str() + (line == std::string::npos ? 0 : line + 1), "%d connections in",
                  &h.Connections) != 1)
    return;
  if (h.Rate() > best.Rate()) best = h;
}

struct TBulk {
  double Seconds = 1e300;
  double CpuSeconds = 1e300;  // of the client process alone
  Int64 Bytes = 0;
  bool Ok = true;
};

// User and system seconds of this process, or of its waited-for children.
double CpuSeconds(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

std::string Request() {
  return std::string(kRequestPrefix) + kFileName + " HTTP/1.0\r\n\r\n";
}

// The file over one connection of ours, the handshake included; best keeps the better run.
void OurBulk(TBulk& best, int port, THxCertificate* trusted, Int64 fileSize) {
  std::vector<char> buffer(1 << 18);
  const double t0 = Now(), c0 = CpuSeconds(RUSAGE_SELF);
  TClient client(port, trusted);
  client.Socket->Connect(nullptr);
  const std::string request = Request();
  client.Socket->Write(request.data(), 0, Integer(request.size()));
  Int64 bytes = 0;
  for (Integer n; (n = client.Socket->Read(buffer.data(), 0, Integer(buffer.size()))) > 0;)
    bytes += n;
  client.Socket->Close();
  const double s = Now() - t0;
  best.CpuSeconds = std::min(best.CpuSeconds, CpuSeconds(RUSAGE_SELF) - c0);
  // The body follows a short response header.
  if (bytes < fileSize || bytes > fileSize + 200) best.Ok = false;
  if (s < best.Seconds) {
    best.Seconds = s;
    best.Bytes = bytes;
  }
}

// The same request through s_client, its output read here as it arrives.
void PeerBulk(TBulk& best, const TWorkDir& work, int port, Int64 fileSize) {
  const std::string requestPath = work.Path("request.txt");
  std::ofstream(requestPath, std::ios::binary) << Request();
  const std::string command = "openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                              " -tls1_3 -ciphersuites TLS_AES_128_GCM_SHA256 -quiet"
                              " 2>/dev/null <" +
                              requestPath;
  std::vector<char> buffer(1 << 18);
  const double t0 = Now(), c0 = CpuSeconds(RUSAGE_CHILDREN);
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    best.Ok = false;
    return;
  }
  Int64 bytes = 0;
  for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), p)) > 0;) bytes += Int64(n);
  pclose(p);
  const double s = Now() - t0;
  // Our reading of the pipe is this process's, not s_client's.
  best.CpuSeconds = std::min(best.CpuSeconds, CpuSeconds(RUSAGE_CHILDREN) - c0);
  if (bytes < fileSize || bytes > fileSize + 200) best.Ok = false;
  if (s < best.Seconds) {
    best.Seconds = s;
    best.Bytes = bytes;
  }
}

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

}  // namespace

int main() {
  if (!Run("command -v openssl")) {
    std::printf("openssl is not installed: nothing measured\n");
    return 0;
  }
  const int seconds = EnvInt("BENCH_HANDSHAKE_SECONDS", DefaultHandshakeSeconds);
  const Int64 fileSize = Int64(EnvInt("BENCH_BULK_MIB", int(DefaultBulkMiB))) << 20;
  TWorkDir work(fileSize);
  if (!work.Ok) {
    std::printf("openssl could not make the certificates, or the file could not be written\n");
    return 0;
  }
  TServer server(work);
  if (!server.Ready) {
    std::printf("openssl s_server did not start: nothing measured\n");
    return 0;
  }
  std::unique_ptr<THxCertificate> trusted = LoadCertificate(work.Path("ca.pem"));
  try {
    std::printf(
        "TLS 1.3, x25519, ECDSA P-256, AES-128-GCM against openssl s_server on 127.0.0.1, best "
        "of %d runs\n",
        Runs);
    std::printf("%-34s %10s %10s %9s\n", "", "ours", "openssl", "ours/ossl");
    // The sides take turns, so that a change in the machine's load hits both.
    THandshakes ours, peer;
    for (int run = 0; run < Runs; ++run) {
      OurHandshakes(ours, server.Port, trusted.get(), seconds);
      PeerHandshakes(peer, server.Port, seconds);
    }
    char label[64];
    std::snprintf(label, sizeof label, "full handshakes/s (%d s runs)", seconds);
    if (peer.Connections > 0)
      std::printf("%-34s %10.0f %10.0f %9.2f\n", label, ours.Rate(), peer.Rate(),
                  ours.Rate() / peer.Rate());
    else
      std::printf("%-34s %10.0f %10s\n", label, ours.Rate(), "failed");

    TBulk ourBulk, peerBulk;
    for (int run = 0; run < Runs; ++run) {
      OurBulk(ourBulk, server.Port, trusted.get(), fileSize);
      PeerBulk(peerBulk, work, server.Port, fileSize);
    }
    const double mib = double(fileSize) / (1 << 20);
    const double ourRate = mib / ourBulk.Seconds, peerRate = mib / peerBulk.Seconds;
    std::snprintf(label, sizeof label, "receive %.0f MiB, MiB/s", mib);
    std::printf("%-34s %10.1f %10.1f %9.2f%s\n", label, ourRate, peerRate, ourRate / peerRate,
                ourBulk.Ok && peerBulk.Ok ? "" : "  (a transfer was incomplete)");
    // The wall-clock rate includes the server's share; the CPU time each client spent shows the
    // clients alone.
    const double ourCpu = mib / ourBulk.CpuSeconds, peerCpu = mib / peerBulk.CpuSeconds;
    std::printf("%-34s %10.1f %10.1f %9.2f\n", "  per client CPU second, MiB/s", ourCpu, peerCpu,
                ourCpu / peerCpu);
  } catch (const std::exception& e) {
    std::printf("a connection of ours failed: %s\n", e.what());
  }
  return 0;
}
