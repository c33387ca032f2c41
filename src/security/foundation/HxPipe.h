#pragma once
// HxPipe: a pipe carries bytes from one writer to one reader, possibly on two threads, copying
// them once into pooled segments (HxPipe_Buffers.h).
//
// The writer asks for memory (GetMemory), fills it, declares it written (Advance) and commits it
// (Flush, or Write, which copies and commits). The reader gets everything committed so far as a
// read-only sequence over the segments (Read, TryRead), and says how far it consumed and examined
// it (AdvanceTo); consumed segments go back to the pool. A reader that has examined everything
// waits for the next commit; a writer that runs PauseWriterAt bytes ahead of the reader waits
// until the reader is back below ResumeWriterBelow. Either side can be cancelled while it waits,
// can complete with or without an error, and is told when the other side completes.
//
// Locks: each pipe has one lock, held while its fields change and never while a continuation,
// callback or cancellation registration runs, nor while a side waits. The global memory pool's
// lock is taken inside it, never the other way round. A pipe must not be destroyed while a call
// on it is still running.

#include <deque>
#include <functional>
#include <memory>

#include "core/CLRClasses.h"
#include "rtl/Streams.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"
#include "security/foundation/HxPipe_Buffers.h"
#include "security/foundation/HxThread.h"

struct THxPipeOptions {
  Int32 MinSegmentSize = 4096;   // the smallest block a new segment gets
  Int64 PauseWriterAt = -1;      // -1: 64 x MinSegmentSize; 0 or less: the writer never pauses
  Int64 ResumeWriterBelow = -1;  // -1: 16 x MinSegmentSize
};

inline constexpr THxPipeOptions HxDefaultPipeOptions = {4096, -1, -1};

// A set of THxPipeStateItem: bit (1 << item).
enum THxPipeStateItem : Byte { sAwaiting, sCanceled, sComplited };
using THxPipeState = Byte;
constexpr THxPipeState PipeStateBit(THxPipeStateItem item) {
  return THxPipeState(1u << item);
}

// A set of THxPipeStateOperationItem: bit (1 << item).
enum THxPipeStateOperationItem : Byte { soReading, soTryReading, soWriting };
using THxPipeStateOperation = Byte;
constexpr THxPipeStateOperation PipeOperationBit(THxPipeStateOperationItem item) {
  return THxPipeStateOperation(1u << item);
}

// Sequence is what was committed and not yet consumed (nil when the pipe holds no segment); it is
// valid until the reader's next AdvanceTo.
struct THxReadResult {
  bool Canceled = false;
  bool Completed = false;  // the writer has completed
  std::unique_ptr<THxReadOnlySequence> Sequence;
};

struct THxFlushResult {
  bool Canceled = false;
  bool Completed = false;  // the reader has completed
};

// A continuation runs when a waiting read or flush can complete; a completion callback gets the
// other side's error (nil when it completed without one).
using THxPipeContinuation = std::function<void()>;
using THxPipeCompletedCallback = std::function<void(const Exception* e)>;

class THxPipe;

// The writing face of a pipe; every operation forwards to the pipe. Timeouts are in
// milliseconds (INFINITE: no limit); a token may be nil.
class THxPipeWriter : public TObject {
  NY_CLASS(THxPipeWriter, TObject)
 public:
  explicit THxPipeWriter(THxPipe* pipe) : Pipe(pipe) {}

  // Free memory of at least sizeHint bytes (0: any amount), valid until the next commit.
  THxMemoryRef GetMemory(Int32 sizeHint = 0);
  // Declares count bytes of that memory written.
  void Advance(Int32 count);
  // Commits what was written and, while the writer must pause, waits. A time-out raises
  // OperationCanceledException "The writing timed out after %d milliseconds"; a cancelled token
  // raises "Operation canceled"; the reader's completion error is raised here once.
  THxFlushResult Flush(UInt32 timeout = INFINITE, THxCancellationToken* token = nullptr);
  // Copies data into the pipe, then flushes.
  THxFlushResult Write(const THxMemoryRef& data, UInt32 timeout = INFINITE,
                       THxCancellationToken* token = nullptr);
  // The result of a flush that had to wait, once it may complete.
  THxFlushResult GetFlushResult();
  // Makes a waiting or the next flush return with Canceled.
  void CancelPendingFlush();
  // Completes the writing side; the reader sees e (the pipe takes it over) once.
  void Complete(std::unique_ptr<Exception> e = nullptr);
  // Runs continuation when a waiting flush can complete, or at once when none has to wait.
  void OnFlushAvailable(THxPipeContinuation continuation);
  // Runs callback with the reader's error when the reader completes, or at once with nil when
  // it has completed. An empty callback raises ArgumentException "Event".
  void OnReaderCompleted(THxPipeCompletedCallback callback);

 private:
  THxPipe* Pipe;  // not owned
};

// The reading face of a pipe; every operation forwards to the pipe.
class THxPipeReader : public TObject {
  NY_CLASS(THxPipeReader, TObject)
 public:
  explicit THxPipeReader(THxPipe* pipe) : Pipe(pipe) {}

  // True with a result when one is available without waiting.
  bool TryRead(THxReadResult& result);
  // A result, waiting up to timeout when nothing is available. A time-out raises
  // OperationCanceledException "The reading timed out after %d milliseconds"; a cancelled token
  // raises "Operation canceled"; the writer's completion error is raised here once.
  THxReadResult Read(UInt32 timeout = INFINITE, THxCancellationToken* token = nullptr);
  // The result of a read that had to wait, once it may complete.
  THxReadResult GetResult();
  // Ends the last read: consumed (and examined) up to positions of its sequence.
  void AdvanceTo(const THxSequencePosition& consumed);
  void AdvanceToExamined(const THxSequencePosition& consumed, const THxSequencePosition& examined);
  // Makes a waiting or the next read return with Canceled.
  void CancelPendingRead();
  // Completes the reading side; the writer sees e (the pipe takes it over) once.
  void Complete(std::unique_ptr<Exception> e = nullptr);
  void OnReadAvailable(THxPipeContinuation continuation);
  void OnWriterCompleted(THxPipeCompletedCallback callback);

 private:
  THxPipe* Pipe;  // not owned
};

// Runs a continuation of a pipe as a queued or main-thread event.
class THxExecMethodAsyncEvent : public THxAsyncEvent {
  NY_CLASS(THxExecMethodAsyncEvent, THxAsyncEvent)
 public:
  THxExecMethodAsyncEvent(THxPipe* owner, THxPipeContinuation method)
      : Owner(owner), Method(std::move(method)) {}
  void Notify() override;

  THxPipe* Owner;  // not owned; the event never touches it
  THxPipeContinuation Method;
};

// Runs a completion callback with its own copy of the error.
class THxExecWithExceptionAsyncEvent : public THxAsyncEvent {
  NY_CLASS(THxExecWithExceptionAsyncEvent, THxAsyncEvent)
 public:
  THxExecWithExceptionAsyncEvent(THxPipe* owner, THxPipeCompletedCallback method,
                                 std::unique_ptr<Exception> error)
      : Owner(owner), Method(std::move(method)), Error(std::move(error)) {}
  void Notify() override;

  THxPipe* Owner;  // not owned; the event never touches it
  THxPipeCompletedCallback Method;
  std::unique_ptr<Exception> Error;
};

class THxPipe : public TObject {
  NY_CLASS(THxPipe, TObject)
 public:
  explicit THxPipe(const THxPipeOptions& options = HxDefaultPipeOptions);
  THxPipe(const THxPipe&) = delete;
  THxPipe& operator=(const THxPipe&) = delete;
  // Gives the segments back and releases both sides' waits.
  ~THxPipe() override;

  THxPipeReader* GetReader() const { return Reader.get(); }
  THxPipeWriter* GetWriter() const { return Writer.get(); }
  // How continuations and completion callbacks run; ecDirectly at first.
  THxEventCallMode GetCallMode();
  void SetCallMode(THxEventCallMode value);
  // Makes a pipe whose both sides have completed usable again; raises InvalidOperationException
  // before that.
  void Reset();

 private:
  friend class THxPipeReader;
  friend class THxPipeWriter;

  // Writer side
  THxMemoryRef GetMemory(Int32 sizeHint);
  void Advance(Int32 count);
  THxFlushResult FlushOrWrite(const THxMemoryRef* data, UInt32 timeout,
                              THxCancellationToken* token);
  THxFlushResult GetFlushResult();
  void CancelPendingFlush();
  void CompleteWriter(std::unique_ptr<Exception> e);
  void OnFlushAvailable(THxPipeContinuation continuation);
  void OnReaderCompleted(THxPipeCompletedCallback callback);

  // Reader side
  bool ReadOrWait(bool tryOnly, UInt32 timeout, THxCancellationToken* token, THxReadResult& result);
  THxReadResult GetResult();
  void AdvanceToExamined(const THxSequencePosition& consumed, const THxSequencePosition& examined);
  void CancelPendingRead();
  void CompleteReader(std::unique_ptr<Exception> e);
  void OnReadAvailable(THxPipeContinuation continuation);
  void OnWriterCompleted(THxPipeCompletedCallback callback);

  // Under Lock
  void AllocateWriteHead(Int32 sizeHint);
  std::unique_ptr<THxBufferSegment> AllocateSegment(Int32 sizeHint);
  // A new segment linked behind the write head, which it becomes.
  THxBufferSegment* AppendSegment(Int32 sizeHint);
  // Gives the first count segments of the chain back.
  void ReleaseSegments(size_t count);
  bool Commit();
  THxFlushResult TakeFlushResult();
  THxReadResult TakeReadResult();
  bool ReaderMustWait() const;
  bool WriterMustWait() const;
  Int64 AbsoluteOf(const THxSequencePosition& position) const;
  // Outside Lock: waits on a side's event until that side is released; false on time-out.
  bool WaitForRelease(TEvent& event, UInt32 timeout, bool reader);

  void CompletePipe();
  void RunReadContinuation();
  void RunFlushContinuation();
  void RunContinuation(THxPipeContinuation continuation);
  void RunCompletedCallback(const THxPipeCompletedCallback& callback, const Exception* error);

  static void CancelReadCallback(void* pipe);
  static void CancelFlushCallback(void* pipe);

  bool Disposed = false;
  THxEventCallMode CallMode = ecDirectly;
  TCriticalSection Lock;  // guards everything below
  Int32 MinSegmentSize;
  Int64 PauseWriterAt;
  Int64 ResumeWriterBelow;
  THxCancellationToken* ReadToken = nullptr;   // not owned: the waiting reader's
  THxCancellationToken* FlushToken = nullptr;  // not owned: the waiting writer's
  THxPipeState ReaderState = PipeStateBit(sAwaiting);
  THxPipeState WriterState = 0;
  THxPipeContinuation ReadContinuation;
  THxPipeContinuation FlushContinuation;
  TEvent ReaderEvent{true, false};
  TEvent WriterEvent{true, true};
  THxPipeCompletedCallback ReaderCompletedCallback;
  THxPipeCompletedCallback WriterCompletedCallback;
  std::unique_ptr<Exception> ReaderError;
  std::unique_ptr<Exception> WriterError;
  // Also read without the lock by GetMemory's fast path, hence atomic.
  std::atomic<THxPipeStateOperation> Operations{0};
  std::unique_ptr<THxPipeReader> Reader;
  std::unique_ptr<THxPipeWriter> Writer;
  Int64 UnconsumedCount = 0;
  Int64 UnflushedCount = 0;
  Int64 LastExamined = -1;
  THxBufferSegmentStack SegmentStack{16};
  // The segments from ReadHead to WriteHead, in chain order; the pointers below and the Next
  // links borrow them.
  std::deque<std::unique_ptr<THxBufferSegment>> Chain;
  THxBufferSegment* ReadHead = nullptr;
  Int32 ReadHeadIndex = 0;
  THxBufferSegment* ReadTail = nullptr;
  Int32 ReadTailIndex = 0;
  THxBufferSegment* WriteHead = nullptr;
  THxMemoryRef WriteSpace;
  Int32 BufferedCount = 0;
};

// A write-only stream into a pipe writer that it does not own. Writing never flushes.
class THxPipeWriterStream : public TStream {
  NY_CLASS(THxPipeWriterStream, TStream)
 public:
  // Nil raises ArgumentException "PipeWriter".
  explicit THxPipeWriterStream(THxPipeWriter* writer);

  // Raises Exception "The stream is write-only".
  Int64 Read(void* buffer, Int64 count) override;
  Int64 Write(const void* buffer, Int64 count) override;
  Int64 Seek(Int64 offset, TSeekOrigin origin) override;
  Int64 GetSize() override { return 0; }

 private:
  THxPipeWriter* Writer;  // not owned
};

// One end of a bidirectional channel: it reads from the pipe it owns and writes to the other
// end's pipe. The two ends of a pair are freed together.
class THxDuplexPipe : public TObject {
  NY_CLASS(THxDuplexPipe, TObject)
 public:
  THxDuplexPipe(std::unique_ptr<THxPipe> pipe, THxPipeReader* input, THxPipeWriter* output)
      : Pipe(std::move(pipe)), Input(input), Output(output) {}

  // Two ends: bytes written to either end's output are read from the other end's input.
  static std::pair<std::unique_ptr<THxDuplexPipe>, std::unique_ptr<THxDuplexPipe>> CreatePair(
      const THxPipeOptions& options = HxDefaultPipeOptions);

  THxPipe* GetPipe() const { return Pipe.get(); }
  THxPipeReader* GetInput() const { return Input; }
  THxPipeWriter* GetOutput() const { return Output; }

 private:
  std::unique_ptr<THxPipe> Pipe;
  THxPipeReader* Input;   // not owned
  THxPipeWriter* Output;  // not owned
};
