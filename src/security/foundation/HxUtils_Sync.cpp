/*
 * Provides a re-entrant lock with a timeout, a gate that threads wait at, a logger that passes
 * messages to handlers, and a writer that appends to a log file. Both semaphores keep their counts
 * and owner under a critical section and use an event only to wake waiters; the waiting itself
 * happens outside that section, since the thread that frees them needs it. The Log helpers accept
 * a null logger and otherwise go through the logger's virtual methods, while WriteLine uses no
 * logger at all.
 */
#include "security/foundation/HxUtils_Sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "rtl/DateUtils.h"
#include "rtl/Ownership.h"
#include "rtl/Streams.h"

NY_CLASS_IMPL(TSimpleSemaphore, TObject)
NY_CLASS_IMPL(THxSemaphore, TObject)
NY_CLASS_IMPL(THxLogger, TObject)

// ---------------------------------------------------------------------------------------------
// TSimpleSemaphore

bool TSimpleSemaphore::TryTake(TThreadID self) {
  // Count is 1 while the semaphore is free and 0 while it is held; EntryCount and Owner are 0
  // exactly when it is free. The caller must hold Lock, or two threads could both see the 1.
  if (Count > 0) {
    Owner = self;
    ++EntryCount;
    --Count;
    return true;
  }
  // Reset while the lock is held, so that a Release after it sets the event again.
  Event.ResetEvent();
  return false;
}

bool TSimpleSemaphore::WaitFor(UInt32 timeout) {
  const TThreadID self = TThread::CurrentThreadId();
  {
    std::lock_guard<TCriticalSection> guard(Lock);
    // Re-entry by the holder raises only EntryCount; Count stays 0, so waiting here would mean
    // waiting for itself.
    if (Owner == self) {
      ++EntryCount;
      return true;
    }
    if (TryTake(self)) return true;
  }
  UInt32 remaining = timeout;
  while (remaining != 0) {
    const UInt64 start = GetTickCount64();
    // The result is not needed: after a wake-up or a time-out alike TryTake decides, because
    // another thread may have been faster, and a release at the last moment still counts.
    Event.WaitFor(remaining);
    {
      std::lock_guard<TCriticalSection> guard(Lock);
      if (TryTake(self)) return true;
    }
    const UInt64 passed = GetTickCount64() - start;
    // A lost race costs only the time it took: of 100 ms, a wake-up after 30 leaves 70. The
    // comparison keeps the unsigned subtraction from wrapping when more time passed than was left.
    remaining = passed >= remaining ? 0 : remaining - static_cast<UInt32>(passed);
  }
  return false;
}

void TSimpleSemaphore::Release() {
  std::lock_guard<TCriticalSection> guard(Lock);
  // A release with no entry left would push EntryCount below zero, and the next holder could
  // never free the semaphore again.
  if (EntryCount <= 0) return;
  // After two WaitFor calls by one thread EntryCount is 2; the first Release leaves it at 1 and
  // the semaphore held, the second frees it.
  if (--EntryCount == 0) {
    ++Count;
    Owner = 0;
    Event.SetEvent();
  }
}

// ---------------------------------------------------------------------------------------------
// THxSemaphore

THxSemaphore::~THxSemaphore() {
  Event.SetEvent();
}

void THxSemaphore::Enter() {
  std::lock_guard<TCriticalSection> guard(Lock);
  // Only the Enter that closes the gate sets the owner. If A enters and then B, Count is 2 and
  // Owner stays A, even after A's Leave brings Count to 1.
  if (Count == 0) {
    Owner = TThread::CurrentThreadId();
    Event.ResetEvent();
  }
  ++Count;
}

void THxSemaphore::Leave() {
  std::lock_guard<TCriticalSection> guard(Lock);
  // A negative Count would make the next Enter skip closing the gate.
  if (Count <= 0) return;
  if (--Count == 0) {
    Owner = 0;
    Event.SetEvent();
  }
}

void THxSemaphore::WaitFor() {
  TThreadID owner;
  {
    std::lock_guard<TCriticalSection> guard(Lock);
    // Copied so that the wait below runs without Lock, which Leave needs to open the gate. If the
    // gate opens in between, the event is already set.
    owner = Owner;
  }
  if (owner != 0 && owner != TThread::CurrentThreadId()) Event.WaitFor(INFINITE);
}

// ---------------------------------------------------------------------------------------------
// THxLogger

void THxLogger::Call(const THxLogMessageEvent& handler, const AnsiString& message) {
  // LogError takes the same lock, so message and error handlers exclude each other too.
  std::lock_guard<TCriticalSection> guard(Lock);
  if (handler) handler(this, message);
}

void THxLogger::LogMessage(const AnsiString& message) {
  Call(OnMessage, message);
}

void THxLogger::LogMessage2(const AnsiString& message) {
  Call(OnMessage2, message);
}

void THxLogger::LogMessage3(const AnsiString& message) {
  Call(OnMessage3, message);
}

void THxLogger::LogError(const AnsiString& message, const Exception* e) {
  std::lock_guard<TCriticalSection> guard(Lock);
  if (OnError) OnError(this, message, e);
}

THxLogger& GlobalLogger() {
  static TImmortal<THxLogger> logger;
  return logger.value;
}

// ---------------------------------------------------------------------------------------------
// Log

namespace {

// Made on first use, safely from any thread; kept to the end of the process.
TCriticalSection& LogLock() {
  static TImmortal<TCriticalSection> lock;
  return lock.value;
}

}  // namespace

AnsiString Log::GetFileName() {
  return "log.log";
}

void Log::WriteLine(std::string_view message) {
  try {
    // Time and text are put together before the lock is taken, which keeps it short; lines of
    // different threads may therefore stand slightly out of time order.
    AnsiString line = FormatDateTime("ddddd tt", Now());
    line += '\t';
    line += message;
    line += "\r\n";
    std::lock_guard<TCriticalSection> guard(LogLock());
    // Created when missing, never emptied: appending to what is there loses no earlier line.
    const TFileDescriptor fd(
        open(GetFileName().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (!fd) return;
    THandleStream stream(fd.Get());
    stream.WriteBuffer(line.data(), static_cast<Int64>(line.size()));
  } catch (...) {
    // A line that cannot be written is lost; logging never fails its caller.
  }
}

void Log::Message(THxLogger* logger, const AnsiString& message) {
  if (logger) logger->LogMessage(message);
}

void Log::Message(THxLogger* logger, std::string_view fmt, std::initializer_list<FormatArg> args) {
  // The null test comes first, so without a logger the format is never filled and cannot raise.
  if (logger) logger->LogMessage(Format(fmt, args));
}

void Log::Message2(THxLogger* logger, const AnsiString& message) {
  if (logger) logger->LogMessage2(message);
}

void Log::Message2(THxLogger* logger, std::string_view fmt, std::initializer_list<FormatArg> args) {
  if (logger) logger->LogMessage2(Format(fmt, args));
}

void Log::Message3(THxLogger* logger, const AnsiString& message) {
  if (logger) logger->LogMessage3(message);
}

void Log::Message3(THxLogger* logger, std::string_view fmt, std::initializer_list<FormatArg> args) {
  if (logger) logger->LogMessage3(Format(fmt, args));
}

void Log::Error(THxLogger* logger, const AnsiString& message, const Exception* e) {
  if (!logger) return;
  // "Read failed" with an exception saying "timeout" arrives as "Read failed\r\ntimeout".
  if (e)
    logger->LogError(message + "\r\n" + e->Message, e);
  else
    logger->LogError(message, nullptr);
}

void Log::Error(THxLogger* logger, std::string_view fmt, std::initializer_list<FormatArg> args,
                const Exception* e) {
  if (logger) Error(logger, Format(fmt, args), e);
}
