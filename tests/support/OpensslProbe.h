#pragma once
// What the local openssl command line can do at all, asked once per program and question: a
// handshake of its own server and client on loopback, with the tests' configuration. A row that
// needs a TLS suite or a key-exchange group the local library lacks (some are built without
// finite-field DHE) skips with a message that names it; the answer never depends on our code.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempFolder.h"

class TOpensslProbe {
 public:
  // Whether openssl s_server and s_client, both given args, complete a handshake.
  static bool Handshake(const std::vector<std::string>& args) {
    static std::mutex lock;
    static std::map<std::vector<std::string>, bool> answers;
    std::lock_guard<std::mutex> guard(lock);
    auto it = answers.find(args);
    if (it == answers.end()) it = answers.emplace(args, Ask(args)).first;
    return it->second;
  }

 private:
  static bool Ask(const std::vector<std::string>& args) {
    if (!HaveOpenSSL()) return false;
    static TTempFolder folder("ny-openssl-probe");
    static const bool keys =
        folder.Ok() &&
        RunCommand("openssl req -x509 -nodes -days 2 -newkey rsa:2048 -subj /CN=probe -keyout " +
                   ShellQuote(folder.Path("key.pem")) + " -out " +
                   ShellQuote(folder.Path("cert.pem")));
    if (!keys) return false;
    std::vector<std::string> server = {"openssl",  "s_server",
                                       "-accept",  "127.0.0.1:0",
                                       "-naccept", "1",
                                       "-cert",    folder.Path("cert.pem"),
                                       "-key",     folder.Path("key.pem")};
    server.insert(server.end(), args.begin(), args.end());
    TChildProcess child(server, TChildProcess::csPipes);
    const std::string port = AcceptedPort(child);
    if (port.empty()) return false;
    std::string client = "openssl s_client -brief -connect 127.0.0.1:" + port;
    for (const std::string& a : args) client += " " + ShellQuote(a);
    // -brief reports on the standard error.
    const TCommandResult r = RunShell("timeout 30 " + client + " </dev/null 2>&1");
    return r.Output.find("CONNECTION ESTABLISHED") != std::string::npos;
  }

  // The port of the server's "ACCEPT 127.0.0.1:<port>" line; empty when it did not listen.
  static std::string AcceptedPort(TChildProcess& child) {
    if (!child.Started()) return {};
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (size_t at; (at = out.find("ACCEPT 127.0.0.1:")) == std::string::npos ||
                    out.find('\n', at) == std::string::npos;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      pollfd p{child.Out(), POLLIN, 0};
      if (left <= 0 || poll(&p, 1, int(left)) != 1) return {};
      char buffer[512];
      const ssize_t n = read(child.Out(), buffer, sizeof buffer);
      if (n <= 0) return {};
      out.append(buffer, size_t(n));
    }
    const size_t at = out.find("ACCEPT 127.0.0.1:") + 17;
    return out.substr(at, out.find_first_not_of("0123456789", at) - at);
  }
};

// Whether the local openssl speaks the TLS 1.2 suite of that (OpenSSL) name.
inline bool OpensslHasTls12Suite(const std::string& suite) {
  return TOpensslProbe::Handshake({"-tls1_2", "-cipher", suite + ":@SECLEVEL=0"});
}

// Whether the local openssl agrees on the named group in TLS 1.3.
inline bool OpensslHasTls13Group(const std::string& group) {
  return TOpensslProbe::Handshake({"-tls1_3", "-groups", group});
}

#define REQUIRE_OPENSSL_TLS12_SUITE(suite)                             \
  if (!OpensslHasTls12Suite(suite))                                    \
  GTEST_SKIP() << "the local OpenSSL has no TLS 1.2 suite " << (suite) \
               << "; our own client and server cover it between themselves"

#define REQUIRE_OPENSSL_TLS13_GROUP(group)                                              \
  if (!OpensslHasTls13Group(group))                                                     \
  GTEST_SKIP() << "the local OpenSSL cannot use the group " << (group) << " in TLS 1.3" \
               << "; our own client and server cover it between themselves"
