/*
 * Checks a semaphore its holder may enter repeatedly, a gate that holds back other threads, a
 * logger that passes messages to handlers, and a log file that grows line by line. Locks belong to
 * a thread, so a second party is played by OnOtherThread or std::async, and StillWaiting shows
 * that it has not come through. The load tests run four threads and count how many are inside at
 * once. The log file has a relative name, so its tests change the current folder, which is shared
 * by the whole process.
 */
#include "security/foundation/HxUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "support/TempFolder.h"

namespace {

// Runs f on another thread and returns its answer.
template <class F>
auto OnOtherThread(F f) {
  // The async policy is needed because the default one may run f on the calling thread, which
  // would then count as the holder. get() waits for the end, so caller and f do not overlap, and
  // it passes on an exception from f.
  return std::async(std::launch::async, f).get();
}

// True when the future is still unfinished after a short wait.
template <class T>
bool StillWaiting(std::future<T>& f) {
  // True means not finished within 5 ms, which includes a thread that has hardly started. The
  // future must come from launch::async, since a deferred one does not report a timeout.
  return f.wait_for(std::chrono::milliseconds(5)) == std::future_status::timeout;
}

// True when line is "yyyy-mm-dd hh:nn:ss<TAB>" followed by text.
bool IsLogLine(std::string_view line, std::string_view text) {
  // A 9 stands for any digit and the other characters for themselves; ranges are not checked, so a
  // month of 99 would pass. The form is 20 characters long with its tab, the offset at which
  // ManyWritersLoseNoLine cuts its lines.
  constexpr std::string_view form = "9999-99-99 99:99:99\t";
  // Comparing the sizes first keeps the indexing and the substr below within the line.
  if (line.size() != form.size() + text.size()) return false;
  for (size_t i = 0; i < form.size(); ++i)
    if (form[i] == '9' ? !IsAsciiDigit(line[i]) : line[i] != form[i]) return false;
  return line.substr(form.size()) == text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TSimpleSemaphore

TEST(HxSimpleSemaphore, HolderMayEnterAgainOthersWaitForTheLastRelease) {
  TSimpleSemaphore s;
  EXPECT_TRUE(s.WaitFor(0));
  EXPECT_TRUE(s.WaitFor(0));
  auto tryTake = [&s] { return s.WaitFor(0); };
  EXPECT_FALSE(OnOtherThread(tryTake));
  s.Release();
  // Two takes need two releases, so after one the semaphore is still held.
  EXPECT_FALSE(OnOtherThread(tryTake));
  s.Release();
  EXPECT_TRUE(OnOtherThread(tryTake));  // that thread now holds it and never releases
  // Ownership stays with the thread that took it even though that thread has ended, so this one is
  // refused.
  EXPECT_FALSE(s.WaitFor(0));
}

TEST(HxSimpleSemaphore, TimedWaitEndsOrTakesOnRelease) {
  TSimpleSemaphore s;
  ASSERT_TRUE(s.WaitFor(0));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(OnOtherThread([&s] { return s.WaitFor(30); }));
  auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound lies a little under the 30 ms asked for to allow for timer rounding; the upper
  // one only catches a wait that ignores its limit.
  EXPECT_GE(waited, std::chrono::milliseconds(25));
  EXPECT_LT(waited, std::chrono::seconds(5));

  // A waiter without limit takes it as soon as the holder lets go.
  auto waiter = std::async(std::launch::async, [&s] {
    bool taken = s.WaitFor();
    // The release has to happen on the waiter's own thread, which is the holder; without it the
    // last WaitFor(0) of this test would be refused.
    s.Release();
    return taken;
  });
  EXPECT_TRUE(StillWaiting(waiter));
  s.Release();
  EXPECT_TRUE(waiter.get());
  EXPECT_TRUE(s.WaitFor(0));
}

TEST(HxSimpleSemaphore, StrayReleaseDoesNotBreakTheLock) {
  TSimpleSemaphore s;
  s.Release();  // nobody holds it
  ASSERT_TRUE(s.WaitFor(0));
  // One release must be enough here: the stray one before the take may leave neither a debt nor a
  // credit.
  s.Release();
  EXPECT_TRUE(OnOtherThread([&s] { return s.WaitFor(0); }));
}

TEST(HxSimpleSemaphore, ExcludesOtherThreads) {
  TSimpleSemaphore s;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  // Deliberately not atomic: the semaphore is its only protection, and lost increments would leave
  // the total below 4 * 2000 = 8000.
  int counter = 0;
  constexpr int kThreads = 4, kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(s.WaitFor());
        ASSERT_TRUE(s.WaitFor(0));  // entering again
        // fetch_add returns the value before the addition, so anything but 0 means another thread
        // is inside.
        if (inside.fetch_add(1) != 0) overlap = true;
        ++counter;
        inside.fetch_sub(1);
        // Both takes have to be given back, or the other threads would wait without end.
        s.Release();
        s.Release();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(counter, kThreads * kRounds);
}

// ---------------------------------------------------------------------------------------------
// THxSemaphore

TEST(HxSemaphore, OthersWaitUntilTheLastLeave) {
  auto sem = std::make_shared<THxSemaphore>();
  IHxSemaphoreRef gate = sem;
  gate->WaitFor();  // open: returns at once
  gate->Enter();
  gate->Enter();
  gate->WaitFor();  // the owner's thread passes
  // The lambda copies the reference, so the gate stays alive as long as the waiter uses it.
  auto waiter = std::async(std::launch::async, [gate] { gate->WaitFor(); });
  EXPECT_TRUE(StillWaiting(waiter));
  gate->Leave();
  EXPECT_TRUE(StillWaiting(waiter));
  gate->Leave();
  waiter.get();
}

TEST(HxSemaphore, LeaveWithoutEnterChangesNothing) {
  THxSemaphore gate;
  // If this were counted as -1, the Enter below would only bring the count to 0 and the gate would
  // stand open.
  gate.Leave();
  gate.Enter();
  auto waiter = std::async(std::launch::async, [&gate] { gate.WaitFor(); });
  EXPECT_TRUE(StillWaiting(waiter));  // one Enter still closes the gate
  gate.Leave();
  waiter.get();
}

// ---------------------------------------------------------------------------------------------
// THxLogger and Log

TEST(HxLogger, HandlersAndForwarding) {
  THxLogger logger;
  std::vector<std::string> seen;
  logger.OnMessage = [&](THxLogger* sender, const AnsiString& m) {
    EXPECT_EQ(sender, &logger);
    seen.push_back("1:" + m);
  };
  // OnMessage2 is left unset, so what goes through LogMessage2 and Log::Message2 must be missing
  // from seen.
  logger.OnMessage3 = [&](THxLogger*, const AnsiString& m) { seen.push_back("3:" + m); };
  const Exception none("none");
  // Starts at a dummy so that both later values, the address of failure and null, are known to
  // come from the handler.
  const Exception* lastError = &none;
  logger.OnError = [&](THxLogger*, const AnsiString& m, const Exception* e) {
    seen.push_back("E:" + m);
    lastError = e;
  };

  logger.LogMessage2("nobody listens");
  Log::Message(&logger, "plain");
  Log::Message(&logger, "n=%d %s", {5, "x"});
  Log::Message2(&logger, "dropped %d", {1});
  Log::Message3(&logger, "three");
  Log::Message(nullptr, "to nobody");
  Log::Error(nullptr, "to nobody", nullptr);

  Exception failure("disk full");
  Log::Error(&logger, "write failed", &failure);
  EXPECT_EQ(lastError, &failure);
  Log::Error(&logger, "code %d", {7}, nullptr);
  EXPECT_EQ(lastError, nullptr);

  EXPECT_EQ(seen, (std::vector<std::string>{"1:plain", "1:n=5 x", "3:three",
                                            "E:write failed\r\ndisk full", "E:code 7"}));
}

TEST(HxLogger, HandlersRunOneAtATimeAndMayLogAgain) {
  THxLogger logger;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  // Plain integers suffice because they change only inside handlers, which the logger runs one at
  // a time.
  int messages = 0, nested = 0;
  logger.OnMessage = [&](THxLogger* sender, const AnsiString& m) {
    if (inside.fetch_add(1) != 0) overlap = true;
    ++messages;
    if (m == "again") sender->LogMessage2("nested");  // same thread: the lock admits it
    inside.fetch_sub(1);
  };
  logger.OnMessage2 = [&](THxLogger*, const AnsiString&) { ++nested; };
  constexpr int kThreads = 4, kRounds = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      // i % 50 is 0 for 10 of the 500 rounds, which makes 40 nested messages over four threads.
      for (int i = 0; i < kRounds; ++i) logger.LogMessage(i % 50 == 0 ? "again" : "m");
    });
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(messages, kThreads * kRounds);
  EXPECT_EQ(nested, kThreads * kRounds / 50);

  // A handler that raises leaves the logger usable from other threads.
  logger.OnMessage = [](THxLogger*, const AnsiString&) { throw Exception("handler failed"); };
  EXPECT_THROW(logger.LogMessage("x"), Exception);
  logger.OnMessage = nullptr;
  // Another thread is needed here: a lock still held after the exception would let this thread in
  // again and hide the problem.
  EXPECT_NO_THROW(OnOtherThread([&logger] { logger.LogMessage("y"); }));
}

TEST(HxLogger, GlobalLoggerIsOneObject) {
  THxLogger* first = &GlobalLogger();
  THxLogger* other = OnOtherThread([] { return &GlobalLogger(); });
  EXPECT_EQ(first, other);
}

namespace {

// Runs the test inside its own folder, because the log file lies in the current one.
class HxLogFile : public TempFolderTest {
 protected:
  // The base goes first because dir_ must exist before it becomes the current folder. TearDown
  // works in reverse, so the folder is no longer the current one when the base's TearDown runs.
  void SetUp() override {
    TempFolderTest::SetUp();
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(saved_);
    TempFolderTest::TearDown();
  }
  std::string Content() const {
    std::ifstream in(dir_ / "log.log", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::filesystem::path saved_;
};

}  // namespace

TEST_F(HxLogFile, LinesAreAppended) {
  EXPECT_EQ(Log::GetFileName(), "log.log");
  {
    std::ofstream earlier(dir_ / "log.log", std::ios::binary);
    // The block closes the stream, so this line is in the file before the log opens it.
    earlier << "earlier\r\n";
  }
  Log::WriteLine("first");
  Log::WriteLine("zweite \xc3\xa4");
  const std::string content = Content();
  // Splitting at the LF leaves the CR on each line, which shows that lines end in CRLF.
  std::istringstream in(content);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line, '\n');) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << content;
  EXPECT_EQ(lines[0], "earlier\r");
  EXPECT_TRUE(IsLogLine(lines[1], "first\r")) << lines[1];
  EXPECT_TRUE(IsLogLine(lines[2], "zweite \xc3\xa4\r")) << lines[2];
  EXPECT_EQ(content.back(), '\n');
}

TEST_F(HxLogFile, ManyWritersLoseNoLine) {
  constexpr int kThreads = 4, kLines = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        Log::WriteLine("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (std::thread& t : threads) t.join();
  std::istringstream in(Content());
  std::set<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    ASSERT_GT(line.size(), 20u);
    // The tail is compared with itself, so this checks only the time stamp; the texts are checked
    // through the set below.
    EXPECT_TRUE(IsLogLine(line, line.substr(20))) << line;
    EXPECT_EQ(line.back(), '\r');
    lines.insert(line.substr(20));
  }
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i)
      EXPECT_EQ(lines.count("thread " + std::to_string(t) + " line " + std::to_string(i) + "\r"),
                1u);
  // With all 200 expected lines found, the exact size rules out torn or merged ones.
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
}

TEST_F(HxLogFile, UnwritableLogIsSilentlySkipped) {
  std::filesystem::create_directory(dir_ / "log.log");  // a folder cannot be opened as the file
  EXPECT_NO_THROW(Log::WriteLine("lost"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "log.log"));
}
