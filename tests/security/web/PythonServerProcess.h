#pragma once
// A Python server script of the web tests as a child process: it prints its port (and whatever
// else the script reports) on its first line, and ends when its standard input closes.

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"

namespace hxtest {

inline constexpr int kStartMs = 10000;

inline const char* Python() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// A Python server script (a name in the folder of the web tests) run with the arguments; it
// prints its port and ends when its standard input closes. Without the required module there
// is no server and Port() is 0.
class TServerProcess {
 public:
  TServerProcess(const char* script, const char* requiredModule,
                 std::vector<std::string> args = {}) {
    const std::string python = Python();
    if (requiredModule &&
        !RunShell(python + " -c 'import " + requiredModule + "' 2>/dev/null").Ok())
      return;
    // The folder of the web tests, which is this header's own when run outside ctest.
    const char* dir = std::getenv("NY_TEST_DATA");
    const std::string folder = dir ? dir : std::filesystem::path(__FILE__).parent_path().string();
    args.insert(args.begin(), {python, folder + "/" + script});
    // Its errors stay the test's own, so that what goes wrong in the script shows in the log.
    child_ = std::make_unique<TChildProcess>(std::move(args), TChildProcess::csPipesKeepErrors);
    std::string line;
    char c;
    pollfd p{child_->Out(), POLLIN, 0};
    while (child_->Started() && poll(&p, 1, kStartMs) > 0 && read(p.fd, &c, 1) == 1 && c != '\n')
      line += c;
    child_->CloseOut();
    line_ = line;
    port_ = std::atoi(line.c_str());
  }
  // The script is given two seconds to end once its input closes.
  ~TServerProcess() {
    if (!child_) return;
    child_->CloseIn();
    child_->WaitForEnd(2000);
  }
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  int Port() const { return port_; }
  // The whole first line the script printed.
  const std::string& Line() const { return line_; }
  std::string Base() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<TChildProcess> child_;
  int port_ = 0;
  std::string line_;
};

}  // namespace hxtest
