#pragma once
// A program run as a child process for a test (a command-line peer), killed when the object
// goes, so that a failing test leaves no process behind.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

class TChildProcess {
 public:
  // argv[0] is looked up on the PATH. With pipes the child reads In() and writes its output and
  // errors to Out(); without, all three are /dev/null.
  TChildProcess(std::vector<std::string> argv, bool pipes) {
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
        dup2(out[1], 2);
        close(in[1]);
        close(out[0]);
      } else {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      std::vector<char*> v;
      for (std::string& a : argv) v.push_back(a.data());
      v.push_back(nullptr);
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
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  int In() const { return in_; }
  int Out() const { return out_; }

 private:
  static void CloseAll(int (&in)[2], int (&out)[2]) {
    for (int fd : {in[0], in[1], out[0], out[1]})
      if (fd >= 0) close(fd);
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};
