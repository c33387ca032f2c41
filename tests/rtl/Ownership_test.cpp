#include "rtl/Ownership.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A counted object that records its end instead of freeing itself, and refuses a release below
// zero the way a miscounted shared object does.
struct TCounted {
  int Count = 1;
  int Ends = 0;
  void AddRef() { ++Count; }
  void Release() {
    if (Count <= 0) throw std::logic_error("released too often");
    if (--Count == 0) ++Ends;
  }
};

TEST(TRef, EveryHolderLetsGoExactlyOnce) {
  TCounted obj;
  {
    auto first = TRef<TCounted>::Adopt(&obj);
    EXPECT_EQ(obj.Count, 1);
    TRef<TCounted> copy = first;
    EXPECT_EQ(obj.Count, 2);
    TRef<TCounted> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(obj.Count, 2);
    TRef<TCounted>& same = moved;
    moved = same;  // self-assignment keeps the reference
    moved = std::move(same);
    EXPECT_EQ(obj.Count, 2);
    std::vector<TRef<TCounted>> many(3, first);
    EXPECT_EQ(obj.Count, 5);
    many.clear();
    moved = TRef<TCounted>::Share(&obj);  // the old reference goes, the new one stays
    EXPECT_EQ(obj.Count, 2);
    TCounted* raw = moved.Detach();
    EXPECT_EQ(raw, &obj);
    EXPECT_EQ(obj.Count, 2);
    auto back = TRef<TCounted>::Adopt(raw);
  }
  EXPECT_EQ(obj.Count, 0);
  EXPECT_EQ(obj.Ends, 1);
}

TEST(TRef, AMiscountedReleaseSurfacesInResetButNotInTheDestructor) {
  TCounted obj;
  obj.Count = 0;
  auto held = TRef<TCounted>::Adopt(&obj);
  EXPECT_THROW(held.Reset(), std::logic_error);
  EXPECT_FALSE(held);
  { auto again = TRef<TCounted>::Adopt(&obj); }  // must not end the process
  EXPECT_EQ(obj.Ends, 0);
}

// Records its last release and its end in counters that outlive it.
class TTracked : public TCountedObject {
 public:
  TTracked(std::atomic<int>& lastReleases, std::atomic<int>& ends)
      : TCountedObject("Test"), LastReleases(lastReleases), Ends(ends) {}

 protected:
  ~TTracked() override { ++Ends; }
  void LastRelease() noexcept override {
    // Still whole here: the end has not begun.
    if (Ends.load() == 0) ++LastReleases;
  }

 private:
  std::atomic<int>& LastReleases;
  std::atomic<int>& Ends;
};

TEST(TCountedObject, HoldersOnManyThreadsEndItOnceAfterTheLastLetsGo) {
  std::atomic<int> lastReleases{0};
  std::atomic<int> ends{0};
  auto first = TRef<TTracked>::Adopt(new TTracked(lastReleases, ends));
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int t = 0; t < 8; ++t) {
    TRef<TTracked> mine = first;
    threads.emplace_back([&go, held = std::move(mine)]() mutable {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 2000; ++i) {
        TRef<TTracked> copy = held;
        copy.Reset();
      }
      held.Reset();
    });
  }
  EXPECT_EQ(first->GetRefCount(), 9);
  go.store(true);
  first.Reset();  // the threads may still hold it: whichever lets go last ends it
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(lastReleases.load(), 1);
  EXPECT_EQ(ends.load(), 1);
}

bool IsOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

TEST(TUniqueHandle, ClosesOnceAndNotAfterDetach) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    TFileDescriptor reader(fds[0]);
    TFileDescriptor moved = std::move(reader);
    EXPECT_FALSE(reader);
    EXPECT_EQ(moved.Get(), fds[0]);
    TFileDescriptor writer(fds[1]);
    EXPECT_EQ(writer.Detach(), fds[1]);
    EXPECT_FALSE(writer);
  }
  EXPECT_FALSE(IsOpen(fds[0]));
  EXPECT_TRUE(IsOpen(fds[1]));
  TFileDescriptor writer(fds[1]);
  writer.Reset();
  EXPECT_FALSE(IsOpen(fds[1]));
}

}  // namespace
