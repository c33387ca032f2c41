#pragma once
// A Python server script of the web tests as a child process: it prints its port (and whatever
// else the script reports) on its first line, and ends when its standard input closes.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace hxtest {

inline constexpr int kStartMs = 10000;

inline const char* Python() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// A Python server script as a child process; it prints its port and ends when its standard
// input closes.
class TServerProcess {
 public:
  TServerProcess(const char* script, const char* requiredModule) {
    const std::string python = Python();
    if (requiredModule &&
        std::system((python + " -c 'import " + requiredModule + "' 2>/dev/null").c_str()) != 0)
      return;
    const char* dir = std::getenv("NY_TEST_DATA");
    const std::string path = std::string(dir ? dir : "tests/security/web") + "/" + script;
    int in[2], out[2];
    if (pipe(in) != 0) return;
    if (pipe(out) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(python.c_str()), const_cast<char*>(path.c_str()), nullptr};
    if (posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (pid_ > 0 && poll(&p, 1, kStartMs) > 0 && read(out[0], &c, 1) == 1 && c != '\n')
      line += c;
    close(out[0]);
    line_ = line;
    port_ = std::atoi(line.c_str());
  }
  ~TServerProcess() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      int status;
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
  }
  int Port() const { return port_; }
  // The whole first line the script printed.
  const std::string& Line() const { return line_; }
  std::string Base() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  std::string line_;
};

}  // namespace hxtest
