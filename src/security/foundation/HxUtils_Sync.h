#pragma once
// Semaphores and logging of HxUtils: two locks for threads that hand work to each other, a
// logger that forwards messages to handlers its owner installs, and Log, which appends lines to
// a log file.

#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "rtl/SyncObjs.h"
#include "rtl/SysUtils.h"
#include "rtl/System.h"

// A lock with one place that its holder may enter again (each WaitFor matched by a Release).
class TSimpleSemaphore : public TObject {
  NY_CLASS(TSimpleSemaphore, TObject)
 public:
  TSimpleSemaphore() = default;
  TSimpleSemaphore(const TSimpleSemaphore&) = delete;
  TSimpleSemaphore& operator=(const TSimpleSemaphore&) = delete;

  // True when the calling thread holds the semaphore on return: at once when it is free or
  // already held by this thread, else after waiting up to timeout milliseconds (0: one try,
  // INFINITE: no limit).
  bool WaitFor(UInt32 timeout = INFINITE);
  // Gives up one entry; the last one frees the semaphore and wakes the waiting threads. Any
  // thread may release on behalf of the holder; a release while nobody holds it does nothing.
  void Release();

 private:
  bool TryTake(TThreadID self);  // under Lock

  TCriticalSection Lock;
  TEvent Event{true, false};  // set when the semaphore becomes free
  Int32 Count = 1;
  Int32 EntryCount = 0;
  TThreadID Owner = 0;
};

// A gate that other threads wait at while any Enter is not yet matched by a Leave.
class IHxSemaphore {
 public:
  virtual void Enter() = 0;
  virtual void Leave() = 0;
  virtual void WaitFor() = 0;

 protected:
  ~IHxSemaphore() = default;
};

using IHxSemaphoreRef = std::shared_ptr<IHxSemaphore>;

class THxSemaphore : public TObject, public IHxSemaphore {
  NY_CLASS(THxSemaphore, TObject)
 public:
  THxSemaphore() = default;
  THxSemaphore(const THxSemaphore&) = delete;
  THxSemaphore& operator=(const THxSemaphore&) = delete;
  // Opens the gate, so that threads still waiting return.
  ~THxSemaphore() override;

  // Closes the gate (the first Enter makes the calling thread the owner); never waits.
  void Enter() override;
  // Matches one Enter; the last one opens the gate. Without an open Enter it does nothing.
  void Leave() override;
  // Waits without time limit while the gate is closed by another thread; returns at once on the
  // owner's thread and while the gate is open.
  void WaitFor() override;

 private:
  TEvent Event{true, true};  // set while the gate is open
  TCriticalSection Lock;
  Int32 Count = 0;
  TThreadID Owner = 0;
};

class THxLogger;
using THxLogMessageEvent = std::function<void(THxLogger* sender, const AnsiString& message)>;
using THxLogErrorEvent =
    std::function<void(THxLogger* sender, const AnsiString& message, const Exception* e)>;

// Forwards log messages to the handlers its owner sets. Handlers run under the logger's lock,
// so the handlers of one logger never run on two threads at once; a handler may log again on
// its own thread. The owner sets the handlers before messages may arrive from other threads.
class THxLogger : public TObject {
  NY_CLASS(THxLogger, TObject)
 public:
  THxLogger() = default;
  THxLogger(const THxLogger&) = delete;
  THxLogger& operator=(const THxLogger&) = delete;

  // Each calls its handler with (this, message) when it is set; an exception of the handler
  // passes to the caller.
  virtual void LogMessage(const AnsiString& message);
  virtual void LogMessage2(const AnsiString& message);
  virtual void LogMessage3(const AnsiString& message);
  // e may be null.
  virtual void LogError(const AnsiString& message, const Exception* e);

  THxLogMessageEvent OnMessage;
  THxLogMessageEvent OnMessage2;
  THxLogMessageEvent OnMessage3;
  THxLogErrorEvent OnError;

 private:
  void Call(const THxLogMessageEvent& handler, const AnsiString& message);

  TCriticalSection Lock;
};

// The process's logger. Nothing in the library installs handlers on it; it is there for the
// library's users. It lives to the end of the process, so that a thread still logging while
// the process exits never finds it gone.
THxLogger& GlobalLogger();

// The log file and the forwarding of messages to a logger.
class Log {
 public:
  Log() = delete;

  // "log.log", in the process's current folder.
  static AnsiString GetFileName();
  // Appends "<local date and time>\t<message>\r\n" (UTF-8) to the log file, created when it does
  // not exist. Writers of the whole process take turns; a line that cannot be written is lost
  // without an error.
  static void WriteLine(std::string_view message);

  // Each does nothing for a null logger. The format forms fill the format first.
  static void Message(THxLogger* logger, const AnsiString& message);
  static void Message(THxLogger* logger, std::string_view fmt,
                      std::initializer_list<FormatArg> args);
  static void Message2(THxLogger* logger, const AnsiString& message);
  static void Message2(THxLogger* logger, std::string_view fmt,
                       std::initializer_list<FormatArg> args);
  static void Message3(THxLogger* logger, const AnsiString& message);
  static void Message3(THxLogger* logger, std::string_view fmt,
                       std::initializer_list<FormatArg> args);
  // With an exception the logger receives message, CRLF and the exception's message, and the
  // exception; e may be null.
  static void Error(THxLogger* logger, const AnsiString& message, const Exception* e);
  static void Error(THxLogger* logger, std::string_view fmt, std::initializer_list<FormatArg> args,
                    const Exception* e);
};
