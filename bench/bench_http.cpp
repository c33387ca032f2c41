// deps: security_web
// HTTP/1.1 requests per second against a local Python http.server (a threading server whose
// handler keeps connections alive and answers every GET with a small body), in one run:
// THxHttpWebRequest over one kept-alive pooled connection, and from several threads over the
// pool, beside Debian's curl against the same server (one invocation over a URL list given as
// a -K config, sequential with keep-alive, then with --parallel). curl is installed when missing
// (as scripts/install-deps installs packages); without it its half is skipped. Every body is
// checked, and the server counts the connections each side opened, so that a failed exchange
// or a side that reconnects cannot pass as a fast one. Figures are the best of several runs.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "security/web/HxHttp.h"

namespace {

constexpr int Runs = 3;
constexpr int Threads = 4;
constexpr int BodySize = 64;

// GET / answers BodySize bytes of "x"; GET /connections the number of connections accepted.
const char* const kServer = R"(
import http.server, sys, threading
BODY = b"x" * int(sys.argv[1])
count = 0
lock = threading.Lock()
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    def setup(self):
        global count
        with lock:
            count += 1
        super().setup()
    def do_GET(self):
        body = str(count).encode() if self.path == "/connections" else BODY
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128
server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

// The Python server as a child process; stopped with the object.
class PythonServer {
 public:
  PythonServer() {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      const char* python = std::getenv("PYTHON");
      if (!python || !*python) python = "python3";
      const std::string size = std::to_string(BodySize);
      execlp(python, python, "-c", kServer, size.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    if (pid_ < 0) {
      close(out[0]);
      return;
    }
    FILE* f = fdopen(out[0], "r");
    if (f) {
      if (std::fscanf(f, "%d", &port_) != 1) port_ = 0;
      std::fclose(f);
    }
  }
  ~PythonServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  int Port() const { return port_; }
  std::string Url(const char* path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

struct Figure {
  double seconds = 1e300;
  int connections = 0;
  bool ok = true;
};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One request without pooling, for the server's connection count.
int ConnectionsSoFar(const PythonServer& server) {
  THxHttpWebRequest request(server.Url("/connections"));
  return std::atoi(request.GetResponse()->ReadAsString().c_str());
}

// count pooled requests on this thread; false when a body was wrong.
bool OurRequests(const std::string& url, int count) {
  const std::string expected(BodySize, 'x');
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    THxHttpWebRequest request(url);
    request.SetConnectionGroupName("bench");
    ok = request.GetResponse()->ReadAsString() == expected && ok;
  }
  return ok;
}

Figure Ours(const PythonServer& server, int requests, int threads) {
  Figure best;
  const std::string url = server.Url();
  for (int run = 0; run < Runs; ++run) {
    THxConnectionPoolManager::Clear();
    const int before = ConnectionsSoFar(server);
    const double t0 = Now();
    std::vector<std::thread> workers;
    std::vector<char> ok(static_cast<size_t>(threads), 0);
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        try {
          ok[static_cast<size_t>(t)] = OurRequests(url, requests / threads);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "request failed: %s\n", e.what());
        }
      });
    for (auto& w : workers) w.join();
    const double s = Now() - t0;
    // The connection-count request is a connection of its own.
    const int opened = ConnectionsSoFar(server) - before - 1;
    for (char k : ok) best.ok = best.ok && k;
    if (s < best.seconds) {
      best.seconds = s;
      best.connections = opened;
    }
  }
  THxConnectionPoolManager::Clear();
  return best;
}

bool HaveCurl() {
  return std::system("command -v curl >/dev/null 2>&1") == 0;
}

// As scripts/install-deps does: as root, or through sudo when it needs no password.
bool EnsureCurl() {
  if (HaveCurl()) return true;
  std::fprintf(stderr, "bench_http: installing curl\n");
  const int rc = std::system(
      "if [ \"$(id -u)\" -eq 0 ]; then s=; elif command -v sudo >/dev/null 2>&1; then "
      "s='sudo -n'; else exit 1; fi; export DEBIAN_FRONTEND=noninteractive; "
      "$s apt-get update -qq >/dev/null 2>&1 && "
      "$s apt-get install -y -qq --no-install-recommends curl >/dev/null 2>&1");
  return rc == 0 && HaveCurl();
}

// One curl invocation over requests URLs; the bodies come back on its standard output.
Figure Curl(const PythonServer& server, int requests, int parallel) {
  Figure best;
  char config[] = "/tmp/bench_http_XXXXXX";
  const int fd = mkstemp(config);
  if (fd < 0) {
    best.ok = false;
    return best;
  }
  {
    std::string text;
    const std::string line = "url = \"" + server.Url() + "\"\n";
    for (int i = 0; i < requests; ++i) text += line;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!written) best.ok = false;
  }
  // The parallel mode shows its progress meter even when silent.
  std::string command = "curl -s --no-progress-meter --keepalive ";
  if (parallel > 1) command += "--parallel --parallel-max " + std::to_string(parallel) + " ";
  command += "-K " + std::string(config);
  for (int run = 0; run < Runs && best.ok; ++run) {
    const int before = ConnectionsSoFar(server);
    const double t0 = Now();
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
      best.ok = false;
      break;
    }
    size_t bytes = 0;
    bool onlyX = true;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) {
      bytes += n;
      for (size_t i = 0; i < n; ++i) onlyX = onlyX && buffer[i] == 'x';
    }
    const int rc = pclose(p);
    const double s = Now() - t0;
    const int opened = ConnectionsSoFar(server) - before - 1;
    if (rc != 0 || !onlyX || bytes != static_cast<size_t>(requests) * BodySize) best.ok = false;
    if (s < best.seconds) {
      best.seconds = s;
      best.connections = opened;
    }
  }
  unlink(config);
  return best;
}

void Row(const char* side, int requests, const Figure& ours, const Figure* peer) {
  const double rate = requests / ours.seconds;
  std::printf("%-22s %8.0f %5d", side, rate, ours.connections);
  if (peer) {
    const double peerRate = requests / peer->seconds;
    std::printf(" %8.0f %5d %9.2f", peerRate, peer->connections, rate / peerRate);
  }
  std::printf("%s\n", ours.ok && (!peer || peer->ok) ? "" : "  (a body was wrong)");
}

}  // namespace

int main() {
  const char* env = std::getenv("BENCH_REQUESTS");
  // A multiple of the thread count, so that every side sends the same number.
  const int requests = (env ? std::max(Threads, std::atoi(env)) : 4000) / Threads * Threads;
  PythonServer server;
  if (server.Port() == 0) {
    std::printf("the Python http.server did not start; nothing measured\n");
    return 0;
  }
  try {
    ConnectionsSoFar(server);
  } catch (const std::exception& e) {
    std::printf("the Python http.server does not answer (%s); nothing measured\n", e.what());
    return 0;
  }
  const bool curl = EnsureCurl();
  std::printf(
      "%d GET requests of a %d-byte body to a Python http.server on 127.0.0.1, best of "
      "%d runs\n",
      requests, BodySize, Runs);
  std::printf("%-22s %8s %5s %8s %5s %9s\n", "", "ours/s", "conns", "curl/s", "conns", "ours/curl");
  const Figure one = Ours(server, requests, 1);
  const Figure pool = Ours(server, requests, Threads);
  Figure curlOne, curlPool;
  if (curl) {
    curlOne = Curl(server, requests, 1);
    curlPool = Curl(server, requests, Threads);
  }
  Row("one connection", requests, one, curl ? &curlOne : nullptr);
  char label[32];
  std::snprintf(label, sizeof label, "pool, %d threads", Threads);
  Row(label, requests, pool, curl ? &curlPool : nullptr);
  if (!curl) std::printf("curl is not installed and could not be installed: its half skipped\n");
  ShutdownConnectionPools();
  return 0;
}
