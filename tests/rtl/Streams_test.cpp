// Streams: position and size rules at the boundaries, memory-stream growth and gaps, file open
// modes and their errors, descriptor transfers, and what descendants see of the base.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "rtl/OS.h"
#include "rtl/Streams.h"
#include "support/TempFolder.h"

namespace {

std::string Contents(TCustomMemoryStream& ms) {
  return std::string(static_cast<const char*>(ms.Memory()), static_cast<size_t>(ms.GetSize()));
}

// Accepts at most `limit` bytes in all and hands out data one byte per Read, so buffer
// routines must repeat short transfers and notice a stream that stops.
class TTrickleStream : public TStream {
 public:
  TTrickleStream(std::string data, Int64 limit) : data_(std::move(data)), limit_(limit) {}
  Int64 Read(void* buffer, Int64 count) override {
    if (count <= 0 || pos_ >= static_cast<Int64>(data_.size())) return 0;
    static_cast<char*>(buffer)[0] = data_[pos_++];
    return 1;
  }
  Int64 Write(const void* buffer, Int64 count) override {
    Int64 n = std::min(count, limit_ - static_cast<Int64>(written_.size()));
    if (n <= 0) return 0;
    written_.append(static_cast<const char*>(buffer), 1);
    return 1;
  }
  Int64 Seek(Int64 offset, TSeekOrigin origin) override {
    Int64 base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : Int64(data_.size());
    pos_ = base + offset;
    return pos_;
  }
  std::string written_;

 private:
  std::string data_;
  Int64 limit_;
  Int64 pos_ = 0;
};

// Files of a case's own folder, written and read through the streams under test.
class TempFolder : public TempFolderTest {
 protected:
  void WriteFile(const std::string& name, const std::string& data) {
    TFileStream f(Path(name), fmCreate);
    f.WriteBuffer(data.data(), static_cast<Int64>(data.size()));
  }
  std::string ReadFile(const std::string& name) {
    TFileStream f(Path(name), fmOpenRead);
    std::string s(static_cast<size_t>(f.GetSize()), '\0');
    f.ReadBuffer(s.data(), static_cast<Int64>(s.size()));
    return s;
  }
};

}  // namespace

// One script of operations run against a memory stream and a file stream alike: both must
// follow the same position, end-of-data and gap rules.
namespace {

enum OpKind { opWrite, opRead, opSeek, opSetSize };
struct StreamOp {
  OpKind kind;
  std::string data;  // written bytes, or the bytes a read must return
  Int64 arg;         // read count, seek offset or new size
  TSeekOrigin origin;
  Int64 result;    // result of Write/Read/Seek
  Int64 position;  // position afterwards
  Int64 size;      // size afterwards
};

const StreamOp kScript[] = {
    {opWrite, "hello", 0, soBeginning, 5, 5, 5},
    {opRead, "", 4, soBeginning, 0, 5, 5},  // at the end
    {opSeek, "", 1, soBeginning, 1, 1, 5},
    {opRead, "ell", 3, soBeginning, 3, 4, 5},
    {opRead, "o", 10, soBeginning, 1, 5, 5},  // short read at the end
    {opSeek, "", -2, soEnd, 3, 3, 5},
    {opSeek, "", 1, soCurrent, 4, 4, 5},
    {opWrite, "OW", 0, soBeginning, 2, 6, 6},   // overwrite the last byte and extend
    {opSeek, "", 3, soEnd, 9, 9, 6},            // past the end: allowed, size unchanged
    {opRead, "", 4, soBeginning, 0, 9, 6},      // nothing to read past the end
    {opWrite, "!", 0, soBeginning, 1, 10, 10},  // gap 6..8 reads as zeros
    {opSeek, "", 0, soBeginning, 0, 0, 10},
    {opRead, std::string("hellOW\0\0\0!", 10), 100, soBeginning, 10, 10, 10},
    {opSetSize, "", 4, soBeginning, 0, 4, 4},  // the position follows a shrink
    {opSeek, "", 0, soBeginning, 0, 0, 4},
    {opRead, "hell", 100, soBeginning, 4, 4, 4},
    {opSetSize, "", 7, soBeginning, 0, -1, 7},  // grows with zeros; position: see stream
    {opSeek, "", 0, soBeginning, 0, 0, 7},
    {opRead, std::string("hell\0\0\0", 7), 7, soBeginning, 7, 7, 7},
};

void RunScript(TStream& s, const char* what) {
  int step = 0;
  for (const StreamOp& op : kScript) {
    SCOPED_TRACE(std::string(what) + " step " + std::to_string(step++));
    Int64 r = 0;
    switch (op.kind) {
      case opWrite:
        r = s.Write(op.data.data(), static_cast<Int64>(op.data.size()));
        break;
      case opRead: {
        std::string buf(static_cast<size_t>(op.arg), 'x');
        r = s.Read(buf.data(), op.arg);
        ASSERT_GE(r, 0);
        EXPECT_EQ(buf.substr(0, static_cast<size_t>(r)), op.data);
        break;
      }
      case opSeek:
        r = s.Seek(op.arg, op.origin);
        break;
      case opSetSize:
        s.SetSize(op.arg);
        break;
    }
    if (op.kind != opSetSize) {
      EXPECT_EQ(r, op.result);
    }
    if (op.position >= 0) {
      EXPECT_EQ(s.GetPosition(), op.position);
    }
    EXPECT_EQ(s.GetSize(), op.size);
  }
}

}  // namespace

TEST(MemoryStream, PositionEndAndGapRules) {
  TMemoryStream ms;
  RunScript(ms, "memory");
}

TEST_F(TempFolder, FileStreamFollowsTheSamePositionEndAndGapRules) {
  TFileStream fs(Path("script.bin"), fmCreate);
  RunScript(fs, "file");
}

TEST(MemoryStream, NegativePositionReadsAndWritesNothing) {
  TMemoryStream ms;
  ms.WriteBuffer("abc", 3);
  EXPECT_EQ(ms.Seek(-5, soCurrent), -2);
  char c = 'x';
  EXPECT_EQ(ms.Read(&c, 1), 0);
  EXPECT_EQ(ms.Write("z", 1), 0);
  EXPECT_EQ(Contents(ms), "abc");
  EXPECT_THROW(ms.Seek(INT64_MAX, soEnd), EStreamError);
  EXPECT_EQ(ms.GetPosition(), -2);
  EXPECT_THROW(ms.SetSize(-1), EStreamError);
}

TEST(MemoryStream, CapacityDoublesAndNeverFallsBelowSize) {
  TMemoryStream ms;
  struct Step {
    Int64 bytes;
    Int64 capacity;
  } steps[] = {{1, 1}, {1, 2}, {1, 4}, {1, 4}, {10, 14}, {1, 28}};
  for (const Step& st : steps) {
    std::string data(static_cast<size_t>(st.bytes), 'a');
    ms.WriteBuffer(data.data(), st.bytes);
    EXPECT_EQ(ms.GetCapacity(), st.capacity) << "after size " << ms.GetSize();
  }
  ms.SetCapacity(3);
  EXPECT_EQ(ms.GetCapacity(), ms.GetSize());
  EXPECT_EQ(Contents(ms), std::string(15, 'a'));

  // A shrink keeps the block; bytes exposed again by growth are zeros, not the old content.
  ms.SetSize(2);
  EXPECT_EQ(ms.GetCapacity(), 15);
  ms.Seek(5, soBeginning);
  ms.WriteBuffer("b", 1);
  EXPECT_EQ(Contents(ms), std::string("aa\0\0\0b", 6));

  ms.Clear();
  EXPECT_EQ(ms.GetSize(), 0);
  EXPECT_EQ(ms.GetPosition(), 0);
  EXPECT_EQ(ms.GetCapacity(), 0);
  EXPECT_EQ(ms.Memory(), nullptr);
}

TEST(Stream, BufferRoutinesRepeatShortTransfersAndRaiseWhenTheStreamStops) {
  TTrickleStream s("0123456789", 4);
  char buf[16] = {};
  s.ReadBuffer(buf, 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  s.SetPosition(8);
  try {
    s.ReadBuffer(buf, 3);
    FAIL() << "no EReadError";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message, "Stream read error");
  }
  s.ReadBuffer(buf, 0);  // nothing asked, nothing raised

  s.WriteBuffer("abcd", 4);
  EXPECT_EQ(s.written_, "abcd");
  try {
    s.WriteBuffer("e", 1);
    FAIL() << "no EWriteError";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message, "Stream write error");
  }
}

TEST(Stream, CopyFromCountsFromThePositionOrTakesTheWholeSource) {
  TMemoryStream src;
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  src.WriteBuffer(data.data(), static_cast<Int64>(data.size()));  // position at the end

  TMemoryStream whole;
  EXPECT_EQ(whole.CopyFrom(src, 0), 200000);
  EXPECT_EQ(Contents(whole), data);

  src.SetPosition(1000);
  TMemoryStream part;
  EXPECT_EQ(part.CopyFrom(src, 70000), 70000);
  EXPECT_EQ(Contents(part), data.substr(1000, 70000));
  EXPECT_EQ(src.GetPosition(), 71000);

  src.SetPosition(199990);
  EXPECT_THROW(part.CopyFrom(src, 11), EReadError);

  TMemoryStream empty, dest;
  EXPECT_EQ(dest.CopyFrom(empty, 0), 0);
}

TEST_F(TempFolder, MemoryStreamLoadsAndSavesFilesAndStreams) {
  TMemoryStream ms;
  ms.WriteBuffer("line one\nline two\n", 18);
  ms.SaveToFile(Path("a.txt"));
  EXPECT_EQ(ReadFile("a.txt"), "line one\nline two\n");

  WriteFile("b.txt", "xyz");
  ms.LoadFromFile(Path("b.txt"));
  EXPECT_EQ(Contents(ms), "xyz");
  EXPECT_EQ(ms.GetPosition(), 3);  // was 18: moved to the new end

  WriteFile("empty.txt", "");
  ms.LoadFromFile(Path("empty.txt"));
  EXPECT_EQ(ms.GetSize(), 0);

  TMemoryStream src, copy;
  src.WriteBuffer("stream", 6);
  copy.LoadFromStream(src);  // from position 0 although src stands at its end
  EXPECT_EQ(Contents(copy), "stream");
  TMemoryStream out;
  out.WriteBuffer("--", 2);
  copy.SaveToStream(out);
  EXPECT_EQ(Contents(out), "--stream");

  EXPECT_THROW(ms.LoadFromFile(Path("missing.txt")), EFOpenError);
}

TEST_F(TempFolder, FileOpenModes) {
  WriteFile("f.txt", "original");

  {  // fmCreate truncates an existing file
    TFileStream f(Path("f.txt"), fmCreate);
    EXPECT_EQ(f.GetSize(), 0);
    f.WriteBuffer("new", 3);
  }
  EXPECT_EQ(ReadFile("f.txt"), "new");

  {  // fmOpenReadWrite keeps the content and starts at 0
    TFileStream f(Path("f.txt"), fmOpenReadWrite | fmShareDenyNone);
    EXPECT_EQ(f.GetSize(), 3);
    EXPECT_EQ(f.GetPosition(), 0);
    f.WriteBuffer("N", 1);
    char c;
    f.ReadBuffer(&c, 1);
    EXPECT_EQ(c, 'e');
  }
  {  // fmOpenWrite keeps the content
    TFileStream f(Path("f.txt"), fmOpenWrite);
    f.Seek(0, soEnd);
    f.WriteBuffer("s", 1);
    char c;
    try {
      f.Read(&c, 1);
      FAIL() << "read from a write-only file";
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message, "Stream read error. Bad file descriptor");
    }
  }
  EXPECT_EQ(ReadFile("f.txt"), "News");

  {  // read-only
    TFileStream f(Path("f.txt"), fmOpenRead);
    try {
      f.Write("x", 1);
      FAIL() << "write to a read-only file";
    } catch (const EWriteError& e) {
      EXPECT_EQ(e.Message, "Stream write error. Bad file descriptor");
    }
    EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError);
    EXPECT_THROW(f.SetSize(0), EStreamError);
  }
  EXPECT_EQ(ReadFile("f.txt"), "News");

  {  // share flags are advisory: two exclusive opens of one file both succeed
    TFileStream a(Path("f.txt"), fmOpenRead | fmShareExclusive);
    TFileStream b(Path("f.txt"), fmOpenReadWrite | fmShareExclusive);
    EXPECT_EQ(a.GetSize(), b.GetSize());
    int flags = fcntl(a.Handle(), F_GETFD);
    EXPECT_NE(flags & FD_CLOEXEC, 0);
    EXPECT_EQ(a.FileName(), Path("f.txt"));
  }
}

TEST_F(TempFolder, CreatedFilesGetTheRequestedRights) {
  { TFileStream f(Path("private"), fmCreate, 0600); }
  { TFileStream f(Path("default"), fmCreate); }
  struct stat st;
  ASSERT_EQ(stat(Path("private").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(Path("default").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0600, 0600u);  // rights 0: 0666 less the umask, never 0000
  // and it can be opened again
  TFileStream again(Path("default"), fmOpenReadWrite);
}

TEST_F(TempFolder, OpenAndCreateErrorsNameTheFileAndTheSystemReason) {
  struct Case {
    std::string name;
    Word mode;
    bool create;
    const char* reason;
  } cases[] = {
      {"missing.txt", fmOpenRead, false, "No such file or directory"},
      {"missing.txt", fmOpenReadWrite | fmShareDenyWrite, false, "No such file or directory"},
      {"no/such/folder.txt", fmCreate, true, "No such file or directory"},
      {"", fmOpenReadWrite, false, "Is a directory"},  // the folder itself
      {"", fmCreate, true, "Is a directory"},
      {"exists.txt", 3, false, "Invalid argument"},  // no such access mode
  };
  WriteFile("exists.txt", "x");
  for (const Case& c : cases) {
    std::string path = c.name.empty() ? dir_.string() : Path(c.name);
    SCOPED_TRACE(path);
    std::string expected = std::string(c.create ? "Cannot create file \"" : "Cannot open file \"") +
                           path + "\". " + c.reason;
    try {
      TFileStream f(path, c.mode);
      ADD_FAILURE() << "opened";
    } catch (const EFCreateError& e) {
      EXPECT_TRUE(c.create);
      EXPECT_EQ(e.Message, expected);
    } catch (const EFOpenError& e) {
      EXPECT_FALSE(c.create);
      EXPECT_EQ(e.Message, expected);
    }
  }
}

TEST_F(TempFolder, FileSizeChangesAndSeekErrors) {
  TFileStream f(Path("s.bin"), fmCreate);
  f.WriteBuffer("0123456789", 10);
  f.SetSize(4);
  EXPECT_EQ(f.GetSize(), 4);
  EXPECT_EQ(f.GetPosition(), 4);
  f.SetSize(8);  // extends with zeros and stands at the new end
  EXPECT_EQ(f.GetPosition(), 8);
  f.SetPosition(0);
  char buf[8];
  f.ReadBuffer(buf, 8);
  EXPECT_EQ(std::string(buf, 8), std::string("0123\0\0\0\0", 8));
  try {
    f.Seek(-1, soBeginning);
    FAIL() << "negative seek";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message, "Stream seek error. Invalid argument");
  }
  EXPECT_THROW(f.SetSize(-1), EStreamError);
  EXPECT_EQ(f.GetPosition(), 8);
}

namespace {

// Records the Seek calls that the base's size and position operations make, as a buffered
// descendant positions through its own Seek.
class TSeekRecordingStream : public TFileStream {
 public:
  using TFileStream::TFileStream;
  Int64 Seek(Int64 offset, TSeekOrigin origin) override {
    calls.push_back(std::to_string(offset) + "/" + std::to_string(origin));
    return TFileStream::Seek(offset, origin);
  }
  std::vector<std::string> calls;
};

}  // namespace

TEST_F(TempFolder, SizeAndPositionGoThroughTheVirtualSeek) {
  TSeekRecordingStream s(Path("r.bin"), fmCreate);
  s.WriteBuffer("abcdef", 6);
  s.calls.clear();
  EXPECT_EQ(s.GetSize(), 6);
  EXPECT_EQ(s.calls, (std::vector<std::string>{"0/1", "0/2", "6/0"}));
  s.calls.clear();
  s.SetSize(3);
  EXPECT_EQ(s.calls, (std::vector<std::string>{"3/0"}));
  s.calls.clear();
  s.SetPosition(1);
  EXPECT_EQ(s.GetPosition(), 1);
  EXPECT_EQ(s.calls, (std::vector<std::string>{"1/0", "0/1"}));
}

namespace {

void NoOpHandler(int) {}

}  // namespace

// A read on a pipe collects the pieces a slow writer sends, across signals that interrupt the
// blocked read; the handle stream leaves the descriptor open.
TEST(HandleStream, ReadsAndWritesRepeatOverPartialTransfersAndInterruptions) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);

  struct sigaction sa {
  }, old{};
  sa.sa_handler = NoOpHandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked read() fails with EINTR
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

  std::string expected;
  for (int i = 0; i < 3000; ++i) expected += static_cast<char>('a' + i % 26);

  std::atomic<bool> readerDone{false};
  std::string got(expected.size(), '\0');
  Int64 readResult = -1;
  std::string readError;
  pthread_t readerHandle{};
  std::thread reader([&] {
    THandleStream in(fds[0]);
    try {
      readResult = in.Read(got.data(), static_cast<Int64>(got.size()));
    } catch (const Exception& e) {
      readError = e.Message;
    }
    readerDone = true;
  });
  readerHandle = reader.native_handle();

  THandleStream out(fds[1]);
  for (size_t off = 0; off < expected.size(); off += 500) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pthread_kill(readerHandle, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(out.Write(expected.data() + off, 500), 500);
  }
  reader.join();
  sigaction(SIGUSR1, &old, nullptr);

  EXPECT_TRUE(readerDone);
  EXPECT_EQ(readError, "");
  EXPECT_EQ(readResult, static_cast<Int64>(expected.size()));
  EXPECT_TRUE(got == expected);

  // End of data once the writer side is closed.
  close(fds[1]);
  THandleStream in(fds[0]);
  char c;
  EXPECT_EQ(in.Read(&c, 1), 0);
  EXPECT_THROW(in.Seek(0, soCurrent), EStreamError);  // pipes cannot seek
  EXPECT_NE(fcntl(fds[0], F_GETFD), -1);              // still open after the streams are gone
  close(fds[0]);
}
