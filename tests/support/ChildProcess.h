#pragma once
// Outside programs run by the tests: a child process that runs beside the test (a command-line
// peer), killed when the object goes so that a failing test leaves no process behind, and a
// shell command run to its end for its output (an outside judge such as python3 or openssl).

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/Files.h"
#include "support/TempFolder.h"

class TChildProcess {
 public:
  // How the child's standard streams are connected.
  enum TStreams {
    csNone,             // all three are /dev/null
    csPipes,            // it reads In() and writes its output and errors to Out()
    csPipesKeepErrors,  // as csPipes, but its errors go where the test's own go
  };

  // argv[0] is looked up on the PATH.
  TChildProcess(std::vector<std::string> argv, TStreams streams) {
    // Everything the child needs is made before the fork: a test program has threads, and the
    // child may only call what is safe after forking one of them.
    std::vector<char*> v;
    for (std::string& a : argv) v.push_back(a.data());
    v.push_back(nullptr);
    const bool pipes = streams != csNone;
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (pipes && (pipe(in) != 0 || pipe(out) != 0)) {
      CloseAll(in, out);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      if (pipes) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (streams == csPipes) dup2(out[1], 2);
        close(in[1]);
        close(out[0]);
      } else {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      execvp(v[0], v.data());
      _exit(127);
    }
    if (!pipes) return;
    close(in[0]);
    close(out[1]);
    if (pid_ < 0) {
      close(in[1]);
      close(out[0]);
      return;
    }
    in_ = in[1];
    out_ = out[0];
  }
  ~TChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    CloseIn();
    CloseOut();
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  int In() const { return in_; }
  int Out() const { return out_; }
  // Ends the child's input: a peer that serves until then ends.
  void CloseIn() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  // Stops reading the child's output; what it writes afterwards fails there.
  void CloseOut() {
    if (out_ >= 0) close(out_);
    out_ = -1;
  }
  // Whether the child ended by itself within ms milliseconds (the object kills it otherwise).
  bool WaitForEnd(int ms) {
    for (int waited = 0; pid_ > 0; waited += 20) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (waited >= ms) return false;
      usleep(20000);
    }
    return true;
  }

 private:
  static void CloseAll(int (&in)[2], int (&out)[2]) {
    for (int fd : {in[0], in[1], out[0], out[1]})
      if (fd >= 0) close(fd);
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

// s as one word of a shell command.
inline std::string ShellQuote(std::string_view s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// How a shell command ended: its exit code (-1 when it could not start or a signal ended it)
// and all it wrote on its standard output.
struct TCommandResult {
  int Status = -1;
  std::string Output;
  bool Ok() const { return Status == 0; }
};

// Runs command with sh and waits for its end. Its standard error stays the test's own unless the
// command sends it elsewhere (" 2>/dev/null", " 2>&1").
inline TCommandResult RunShell(const std::string& command) {
  TCommandResult r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.Output.append(buf, n);
  const int status = pclose(p);
  r.Status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The lines of a command's output, without their ends; a last line without one counts too.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// RunShell with the command's errors dropped: whether it exited with 0, and its output.
inline bool RunCommand(const std::string& command, std::string* output = nullptr) {
  TCommandResult r = RunShell(command + " 2>/dev/null");
  if (output) *output = std::move(r.Output);
  return r.Ok();
}

// Whether the openssl command line is installed; the key and TLS tests judge by it.
inline bool HaveOpenSSL() {
  static const bool have = RunShell("openssl version >/dev/null 2>&1").Ok();
  return have;
}

#define REQUIRE_OPENSSL() \
  if (!HaveOpenSSL()) GTEST_SKIP() << "the openssl command line is not installed"

// Whether python3 is on the PATH.
inline bool HavePython3() {
  static const bool have = RunShell("python3 -c pass >/dev/null 2>&1").Ok();
  return have;
}

// python3 running script with one argument, the name of a file that holds input (made in a
// folder of its own and removed afterwards); what it wrote on its standard output and errors.
inline TCommandResult RunPythonOn(const std::string& script, std::string_view input) {
  TTempFolder folder("ny-python");
  if (!folder.Ok()) return {};
  const std::string path = folder.Path("input");
  WriteFileBytes(path, input);
  return RunShell("python3 -c " + ShellQuote(script) + " " + ShellQuote(path) + " 2>&1");
}
