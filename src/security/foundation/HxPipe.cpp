/*
 * Passes bytes from a writer to a reader through a chain of pooled segments, with thin writer and
 * reader handles that forward to one THxPipe. The writer fills WriteSpace and counts bytes with
 * Advance; a flush commits them by moving the read tail. The reader takes a sequence and must
 * answer an uncancelled result with AdvanceTo before reading again. Lock guards the state of both
 * ends; a side blocks on its event or leaves a continuation. Too many unexamined bytes pause the
 * writer, and the segments are freed once both ends have completed.
 */
#include "security/foundation/HxPipe.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "rtl/SysUtils.h"
#include "security/foundation/HxConsts.h"
#include "security/foundation/HxPipeConsts.h"
#include "security/foundation/HxUtils.h"

NY_CLASS_IMPL(THxPipeWriter, TObject)
NY_CLASS_IMPL(THxPipeReader, TObject)
NY_CLASS_IMPL(THxExecMethodAsyncEvent, THxAsyncEvent)
NY_CLASS_IMPL(THxExecWithExceptionAsyncEvent, THxAsyncEvent)
NY_CLASS_IMPL(THxPipe, TObject)
NY_CLASS_IMPL(THxPipeWriterStream, TStream)
NY_CLASS_IMPL(THxDuplexPipe, TObject)

namespace {

// Segments kept per pipe for reuse; more are freed.
constexpr Int32 MaxPooledSegments = 256;

// Both ends use these bits. Awaiting on the reader means nothing new to read, on the writer too
// many unexamined bytes. Canceled is used up by the next result, while Completed stays until
// Reset.
constexpr THxPipeState Awaiting = PipeStateBit(sAwaiting);
constexpr THxPipeState Canceled = PipeStateBit(sCanceled);
constexpr THxPipeState Completed = PipeStateBit(sComplited);
// Reading is held from an uncancelled read result until the advance that answers it; Writing from
// the moment write memory is handed out until the next commit.
constexpr THxPipeStateOperation Reading = PipeOperationBit(soReading);
constexpr THxPipeStateOperation TryReading = PipeOperationBit(soTryReading);
constexpr THxPipeStateOperation Writing = PipeOperationBit(soWriting);

// Only -1 asks for a derived value: with 4096-byte segments the writer pauses at 64 * 4096 =
// 262144 bytes and resumes below 16 * 4096 = 65536. A pause threshold of 0 is kept, and Commit
// then never pauses. The Int64 factor keeps the product in 64 bits.
Int64 DerivedThreshold(Int64 value, Int32 minSegmentSize, Int64 factor) {
  return value == -1 ? factor * minSegmentSize : value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Events

void THxExecMethodAsyncEvent::Notify() {
  if (Method) Method();
}

// The event owns the error, so the callback may use the pointer only while it runs; it is null
// when the side completed without an error.
void THxExecWithExceptionAsyncEvent::Notify() {
  if (Method) Method(Error.get());
}

// ---------------------------------------------------------------------------------------------
// THxPipeWriter / THxPipeReader

THxMemoryRef THxPipeWriter::GetMemory(Int32 sizeHint) {
  return Pipe->GetMemory(sizeHint);
}

void THxPipeWriter::Advance(Int32 count) {
  Pipe->Advance(count);
}

THxFlushResult THxPipeWriter::Flush(UInt32 timeout, THxCancellationToken* token) {
  // A null data pointer makes this a plain flush: nothing is copied, and what Advance has counted
  // is committed.
  return Pipe->FlushOrWrite(nullptr, timeout, token);
}

THxFlushResult THxPipeWriter::Write(const THxMemoryRef& data, UInt32 timeout,
                                    THxCancellationToken* token) {
  return Pipe->FlushOrWrite(&data, timeout, token);
}

THxFlushResult THxPipeWriter::GetFlushResult() {
  return Pipe->GetFlushResult();
}

void THxPipeWriter::CancelPendingFlush() {
  Pipe->CancelPendingFlush();
}

void THxPipeWriter::Complete(std::unique_ptr<Exception> e) {
  Pipe->CompleteWriter(std::move(e));
}

void THxPipeWriter::OnFlushAvailable(THxPipeContinuation continuation) {
  Pipe->OnFlushAvailable(std::move(continuation));
}

void THxPipeWriter::OnReaderCompleted(THxPipeCompletedCallback callback) {
  Pipe->OnReaderCompleted(std::move(callback));
}

bool THxPipeReader::TryRead(THxReadResult& result) {
  // With tryOnly set, the call returns false instead of waiting, so the timeout and token play no
  // part, and result is left as it was.
  return Pipe->ReadOrWait(true, 0, nullptr, result);
}

THxReadResult THxPipeReader::Read(UInt32 timeout, THxCancellationToken* token) {
  THxReadResult result;
  // The returned flag can be ignored: without tryOnly the call either fills result or throws.
  Pipe->ReadOrWait(false, timeout, token, result);
  return result;
}

THxReadResult THxPipeReader::GetResult() {
  return Pipe->GetResult();
}

void THxPipeReader::AdvanceTo(const THxSequencePosition& consumed) {
  // Bytes after consumed count as not examined, so if any committed ones remain, the next read
  // returns at once instead of waiting for more.
  Pipe->AdvanceToExamined(consumed, consumed);
}

void THxPipeReader::AdvanceToExamined(const THxSequencePosition& consumed,
                                      const THxSequencePosition& examined) {
  Pipe->AdvanceToExamined(consumed, examined);
}

void THxPipeReader::CancelPendingRead() {
  Pipe->CancelPendingRead();
}

void THxPipeReader::Complete(std::unique_ptr<Exception> e) {
  Pipe->CompleteReader(std::move(e));
}

void THxPipeReader::OnReadAvailable(THxPipeContinuation continuation) {
  Pipe->OnReadAvailable(std::move(continuation));
}

void THxPipeReader::OnWriterCompleted(THxPipeCompletedCallback callback) {
  Pipe->OnWriterCompleted(std::move(callback));
}

// ---------------------------------------------------------------------------------------------
// THxPipe: life

THxPipe::THxPipe(const THxPipeOptions& options)
    : MinSegmentSize(options.MinSegmentSize),
      PauseWriterAt(DerivedThreshold(options.PauseWriterAt, options.MinSegmentSize, 64)),
      ResumeWriterBelow(DerivedThreshold(options.ResumeWriterBelow, options.MinSegmentSize, 16)),
      Reader(std::make_unique<THxPipeReader>(this)),
      Writer(std::make_unique<THxPipeWriter>(this)) {}

// Frees the segments and sets both events, but completes neither end: no completion callback or
// continuation runs from here.
THxPipe::~THxPipe() {
  CompletePipe();
  ReaderEvent.SetEvent();
  WriterEvent.SetEvent();
}

THxEventCallMode THxPipe::GetCallMode() {
  std::lock_guard<TCriticalSection> lock(Lock);
  return CallMode;
}

void THxPipe::SetCallMode(THxEventCallMode value) {
  std::lock_guard<TCriticalSection> lock(Lock);
  CallMode = value;
}

// Runs when the second end completes, and again from the destructor; Disposed turns repeated calls
// into no-ops. It takes Lock itself, so callers release theirs first. LastExamined = -1 marks a
// pipe with no chain to measure positions in.
void THxPipe::CompletePipe() {
  std::lock_guard<TCriticalSection> lock(Lock);
  if (Disposed) return;
  Disposed = true;
  for (const auto& s : Chain) s->Reset();
  Chain.clear();
  ReadHead = ReadTail = WriteHead = nullptr;
  ReadHeadIndex = ReadTailIndex = 0;
  // The writer's memory went with the segments.
  WriteSpace = {};
  BufferedCount = 0;
  LastExamined = -1;
}

// Allowed only after CompletePipe, which has already cleared the chain and its pointers. The
// segment pool, call mode and thresholds carry over to the next use.
void THxPipe::Reset() {
  std::lock_guard<TCriticalSection> lock(Lock);
  if (!Disposed) throw InvalidOperationException(sresetnotcompleted);
  Disposed = false;
  ReaderError.reset();
  WriterError.reset();
  ReadToken = FlushToken = nullptr;
  ReadContinuation = nullptr;
  FlushContinuation = nullptr;
  ReaderCompletedCallback = nullptr;
  WriterCompletedCallback = nullptr;
  // An empty pipe starts lopsided: the reader has to wait for a commit, while the writer may go
  // ahead at once.
  ReaderState = Awaiting;
  ReaderEvent.ResetEvent();
  WriterState = 0;
  WriterEvent.SetEvent();
  Operations = 0;
  UnconsumedCount = UnflushedCount = 0;
  BufferedCount = 0;
  LastExamined = -1;
}

// ---------------------------------------------------------------------------------------------
// THxPipe: segments (under Lock)

std::unique_ptr<THxBufferSegment> THxPipe::AllocateSegment(Int32 sizeHint) {
  std::unique_ptr<THxBufferSegment> segment;
  if (!SegmentStack.TryPop(segment)) segment = std::make_unique<THxBufferSegment>();
  Int32 blockSize = 0;
  // The hint can only raise the size: with a minimum of 4096, a hint of 100 still asks for 4096
  // bytes and a hint of 10000 asks for 10000.
  Byte* block = GlobalMemoryPool()->AllocBlock(std::max(sizeHint, MinSegmentSize), blockSize);
  segment->Init(block, blockSize);
  WriteSpace = segment->Whole;
  return segment;
}

// Chain owns the segment and WriteHead only points into it. AllocateSegment replaces WriteSpace,
// so the caller must first record the bytes buffered in the old write head with SetEnd, or their
// count is lost.
THxBufferSegment* THxPipe::AppendSegment(Int32 sizeHint) {
  Chain.push_back(AllocateSegment(sizeHint));
  THxBufferSegment* segment = Chain.back().get();
  if (WriteHead) WriteHead->SetNext(segment);
  WriteHead = segment;
  return segment;
}

// Takes segments from the front, where the oldest data lies. Each is reset before it is pooled, so
// the pool holds no data blocks in use; once 256 are kept, further ones are destroyed at the end
// of the loop body.
void THxPipe::ReleaseSegments(size_t count) {
  NY_ASSERT(count <= Chain.size(), "HxPipe");
  for (; count > 0; --count) {
    std::unique_ptr<THxBufferSegment> segment = std::move(Chain.front());
    Chain.pop_front();
    segment->Reset();
    if (SegmentStack.Count() < MaxPooledSegments) SegmentStack.Push(std::move(segment));
  }
}

void THxPipe::AllocateWriteHead(Int32 sizeHint) {
  Operations |= Writing;
  if (!WriteHead) {
    THxBufferSegment* segment = AppendSegment(sizeHint);
    // The first segment of a chain serves both ends, and examined positions are counted from 0
    // again.
    ReadHead = ReadTail = segment;
    ReadHeadIndex = ReadTailIndex = 0;
    LastExamined = 0;
    return;
  }
  // The separate test for more than 0 matters for a hint of 0, which would otherwise accept a full
  // segment.
  if (WriteSpace.Length > 0 && WriteSpace.Length >= sizeHint) return;
  if (BufferedCount > 0) {
    // Closes the old segment at the bytes really written: with 60 bytes free and a hint of 100,
    // those 60 stay unused. The bytes remain uncommitted, since ReadTail does not move and
    // UnflushedCount still holds them.
    WriteHead->SetEnd(WriteHead->UsedLength + BufferedCount);
    BufferedCount = 0;
  }
  AppendSegment(sizeHint);
}

// Makes the written bytes readable. The caller holds Lock, and a true result obliges it to run the
// read continuation after releasing it. With nothing unflushed it returns false and leaves the
// reader waiting.
bool THxPipe::Commit() {
  Operations &= static_cast<THxPipeStateOperation>(~Writing);
  if (UnflushedCount == 0) return false;
  WriteHead->SetEnd(WriteHead->UsedLength + BufferedCount);
  ReadTail = WriteHead;
  ReadTailIndex = WriteHead->UsedLength;
  const Int64 before = UnconsumedCount;
  UnconsumedCount += UnflushedCount;
  // Only the commit that crosses the threshold pauses the writer: with a limit of 262144, going
  // from 200000 to 270000 does, while a later one starting at 270000 changes nothing. A completed
  // reader never pauses the writer, as it would not advance again to release it.
  if (PauseWriterAt > 0 && before < PauseWriterAt && UnconsumedCount >= PauseWriterAt &&
      !(ReaderState & Completed)) {
    WriterState |= Awaiting;
    WriterEvent.ResetEvent();
  }
  UnflushedCount = 0;
  BufferedCount = 0;
  ReaderState &= static_cast<THxPipeState>(~Awaiting);
  ReaderEvent.SetEvent();
  return true;
}

// A cancel lets the reader through even though Awaiting stays set, so the lack of data is
// remembered for the read after it.
bool THxPipe::ReaderMustWait() const {
  return (ReaderState & Awaiting) && !(ReaderState & Canceled);
}

bool THxPipe::WriterMustWait() const {
  return (WriterState & Awaiting) && !(WriterState & Canceled);
}

// Waits until the state, not just the event, lets this side through. The caller must not hold
// Lock, because the other side needs it to release this one.
bool THxPipe::WaitForRelease(TEvent& event, UInt32 timeout, bool reader) {
  const UInt64 start = GetTickCount64();
  for (;;) {
    UInt32 left = timeout;
    if (timeout != INFINITE) {
      const UInt64 elapsed = GetTickCount64() - start;
      // The timeout covers the whole loop, not each wait: after 120 ms of 500, the next wait gets
      // 380. Once the time is used up, a wait of 0 still notices an event that is already set.
      left = elapsed >= timeout ? 0 : static_cast<UInt32>(timeout - elapsed);
    }
    if (event.WaitFor(left) != wrSignaled) return false;
    std::lock_guard<TCriticalSection> lock(Lock);
    if (!(reader ? ReaderMustWait() : WriterMustWait())) return true;
    // Set without a release of this side: waits on. Every release changes the state under the
    // lock before it sets the event, so none is lost.
    event.ResetEvent();
  }
}

// Turns a position into an offset along the chain, so that positions in different segments can be
// compared: index 10 in a segment starting at 4096 gives 4106. The segment must not be null.
Int64 THxPipe::AbsoluteOf(const THxSequencePosition& position) const {
  return position.Segment->StartOffset + position.Index;
}

// ---------------------------------------------------------------------------------------------
// THxPipe: continuations and callbacks (outside Lock)

void THxPipe::RunContinuation(THxPipeContinuation continuation) {
  // Called with Lock released, since the continuation may call back into the pipe, in direct mode
  // on this very thread.
  const THxEventCallMode mode = GetCallMode();
  if (mode == ecDirectly) {
    continuation();
    return;
  }
  if (mode == ecAsynchronous) StartAsyncEventProcessor();
  DispatchAsyncEvent(std::make_unique<THxExecMethodAsyncEvent>(this, std::move(continuation)),
                     mode);
}

void THxPipe::RunCompletedCallback(const THxPipeCompletedCallback& callback,
                                   const Exception* error) {
  const THxEventCallMode mode = GetCallMode();
  if (mode == ecDirectly) {
    callback(error);
    return;
  }
  // A dispatched event may run after the caller has destroyed its error, so it gets a copy; the
  // direct call above can lend the original.
  if (mode == ecAsynchronous) StartAsyncEventProcessor();
  DispatchAsyncEvent(
      std::make_unique<THxExecWithExceptionAsyncEvent>(this, callback, CopyException(error)), mode);
}

void THxPipe::RunReadContinuation() {
  THxPipeContinuation continuation;
  {
    std::lock_guard<TCriticalSection> lock(Lock);
    // Swapping under Lock empties the slot, so a registered continuation runs at most once even if
    // a commit and a cancel arrive together.
    continuation.swap(ReadContinuation);
  }
  if (continuation) RunContinuation(std::move(continuation));
}

void THxPipe::RunFlushContinuation() {
  THxPipeContinuation continuation;
  {
    std::lock_guard<TCriticalSection> lock(Lock);
    continuation.swap(FlushContinuation);
  }
  if (continuation) RunContinuation(std::move(continuation));
}

// Adapts the cancel to the token's plain function and void pointer. Unregister must be given the
// same pair as Register.
void THxPipe::CancelReadCallback(void* pipe) {
  static_cast<THxPipe*>(pipe)->CancelPendingRead();
}

void THxPipe::CancelFlushCallback(void* pipe) {
  static_cast<THxPipe*>(pipe)->CancelPendingFlush();
}

// ---------------------------------------------------------------------------------------------
// THxPipe: writing

THxMemoryRef THxPipe::GetMemory(Int32 sizeHint) {
  // Without the lock: while soWriting is set only the writer's own thread changes WriteSpace.
  if (sizeHint >= 0 && (Operations.load() & Writing)) {
    // Completing the writer goes through Commit, which clears soWriting, so a completed writer
    // ends up on the locked path and is refused there. A hint larger than the space left also goes
    // there, to get a new segment.
    const THxMemoryRef space = WriteSpace;
    if (space.Length > 0 && space.Length >= sizeHint) return space;
  }
  std::lock_guard<TCriticalSection> lock(Lock);
  if (WriterState & Completed) throw InvalidOperationException(swritingaftercompleted);
  if (sizeHint < 0) throw ArgumentException(sargsizehint);
  AllocateWriteHead(sizeHint);
  return WriteSpace;
}

// UnflushedCount runs since the last commit, BufferedCount only since the write head's last
// SetEnd: 3000 bytes in one segment and 500 in the next give 3500 and 500. The reader sees none of
// them before a commit.
void THxPipe::Advance(Int32 count) {
  std::lock_guard<TCriticalSection> lock(Lock);
  if (count < 0 || count > WriteSpace.Length) throw ArgumentException(sargcount);
  UnflushedCount += count;
  BufferedCount += count;
  WriteSpace = THxMemoryRefHelper::SliceFrom(WriteSpace, count);
}

// Copies the data if there is any, commits, then returns a result or waits while the writer is
// paused. The commit comes first, so a timeout or cancellation does not take the bytes back, and
// repeating the write would send them twice.
THxFlushResult THxPipe::FlushOrWrite(const THxMemoryRef* data, UInt32 timeout,
                                     THxCancellationToken* token) {
  bool committed;
  bool mustWait = false;
  bool listen = false;
  THxFlushResult result;
  {
    std::unique_lock<TCriticalSection> lock(Lock);
    if (data) {
      if (WriterState & Completed) throw InvalidOperationException(swritingaftercompleted);
      if (data->Length < 0) throw ArgumentException(sargcount);
      // A null Memory is accepted for a length of 0; such a write acts as a flush.
      if (data->Length > 0 && !data->Memory) throw ArgumentException(sargmemory);
      AllocateWriteHead(0);
      const Byte* source = data->Memory ? data->Data() : nullptr;
      Int32 remaining = data->Length;
      for (;;) {
        // Fills the space left before taking a new segment: 5000 bytes with 1000 free and
        // 4096-byte blocks go in as 1000 and 4000.
        const Int32 n = std::min(remaining, WriteSpace.Length);
        if (n > 0) {
          std::memcpy(WriteSpace.Data(), source, static_cast<size_t>(n));
          source += n;
          remaining -= n;
          UnflushedCount += n;
          BufferedCount += n;
          WriteSpace = THxMemoryRefHelper::SliceFrom(WriteSpace, n);
        }
        // Leaving here before SetEnd keeps the last part in BufferedCount, which Commit adds to
        // the segment.
        if (remaining == 0) break;
        WriteHead->SetEnd(WriteHead->UsedLength + BufferedCount);
        BufferedCount = 0;
        AppendSegment(0);
      }
    }
    committed = Commit();
    try {
      // Checked after the commit, so an already cancelled token makes the call throw although the
      // data is in the pipe.
      if (token) token->ThrowIfCancellationRequested();
      mustWait = WriterMustWait();
      if (!mustWait) {
        result = TakeFlushResult();
      } else if (token && token->CanBeCanceled()) {
        FlushToken = token;
        listen = true;
      }
    } catch (...) {
      lock.unlock();
      // What was committed still reaches a reader that waits through its continuation.
      if (committed) RunReadContinuation();
      throw;
    }
  }
  try {
    if (committed) RunReadContinuation();
  } catch (...) {
    // The token was noted but not yet registered, so it only has to be forgotten. The comparison
    // spares a different token stored in the meantime.
    if (listen) {
      std::lock_guard<TCriticalSection> lock(Lock);
      if (FlushToken == token) FlushToken = nullptr;
    }
    throw;
  }
  // This result was taken before the read continuation ran, so a cancel made by that continuation
  // is left for the next flush.
  if (!mustWait) return result;
  // Lock is free by now, which the callback needs, as it takes Lock itself.
  if (listen) token->Register(&CancelFlushCallback, this);
  if (!WaitForRelease(WriterEvent, timeout, false)) {
    // The flush stays pending, but the caller's token no longer reaches the pipe.
    THxCancellationToken* registered;
    {
      std::lock_guard<TCriticalSection> lock(Lock);
      registered = FlushToken;
      FlushToken = nullptr;
    }
    if (registered) registered->Unregister(&CancelFlushCallback, this);
    throw OperationCanceledException(Format(swritingtimedout, {timeout}));
  }
  return GetFlushResult();
}

// Needs Lock held and a writer that need not wait. It uses up the cancel, so one
// CancelPendingFlush marks one result.
THxFlushResult THxPipe::TakeFlushResult() {
  THxFlushResult result;
  result.Canceled = WriterState & Canceled;
  WriterState &= static_cast<THxPipeState>(~Canceled);
  // The cancel that released this flush must not release the next one as well.
  if (WriterState & Awaiting) WriterEvent.ResetEvent();
  result.Completed = ReaderState & Completed;
  if (result.Completed && ReaderError) {
    // Moving the error out reports it once: this flush throws, and the next one returns Completed
    // without an exception.
    const std::unique_ptr<Exception> error = std::move(ReaderError);
    error->Raise();
  }
  return result;
}

// Collects a flush that has been released, for FlushOrWrite after its wait or for a caller told by
// OnFlushAvailable. While the writer must still wait it throws and keeps the token registered.
THxFlushResult THxPipe::GetFlushResult() {
  THxCancellationToken* token;
  THxFlushResult result;
  {
    std::unique_lock<TCriticalSection> lock(Lock);
    if (WriterMustWait()) throw InvalidOperationException(sgetresultnotcompleted);
    token = FlushToken;
    FlushToken = nullptr;
    try {
      result = TakeFlushResult();
    } catch (...) {
      lock.unlock();
      if (token) token->Unregister(&CancelFlushCallback, this);
      throw;
    }
  }
  if (token) {
    token->Unregister(&CancelFlushCallback, this);
    // A flush released by its own token ends in an exception rather than a Canceled result;
    // TakeFlushResult has already cleared the bit, so the next flush is not affected.
    token->ThrowIfCancellationRequested();
  }
  return result;
}

// Without a waiting flush the cancel is kept, and the next one returns Canceled at once. Awaiting
// is untouched, so a paused writer stays paused afterwards.
void THxPipe::CancelPendingFlush() {
  {
    std::lock_guard<TCriticalSection> lock(Lock);
    WriterState |= Canceled;
    WriterEvent.SetEvent();
  }
  RunFlushContinuation();
}

// Changes the state under Lock, then frees the pipe if the reader was already done, and only then
// runs the callback and the read continuation.
void THxPipe::CompleteWriter(std::unique_ptr<Exception> e) {
  bool readerCompleted;
  THxPipeCompletedCallback callback;
  std::unique_ptr<Exception> callbackError;
  {
    std::lock_guard<TCriticalSection> lock(Lock);
    // Bytes advanced but never flushed are committed here, so they are not lost when the writer
    // completes.
    Commit();
    WriterError = std::move(e);
    WriterState |= Completed;
    // Needed even when Commit had nothing to pass on: a waiting reader must wake to see that no
    // more data will come.
    ReaderState &= static_cast<THxPipeState>(~Awaiting);
    ReaderEvent.SetEvent();
    readerCompleted = ReaderState & Completed;
    // Taken under the lock: the error goes to the callback, or stays for the reader's next
    // result, never to both.
    if (WriterCompletedCallback) {
      callback.swap(WriterCompletedCallback);
      callbackError = std::move(WriterError);
    }
  }
  if (readerCompleted) CompletePipe();
  if (callback) RunCompletedCallback(callback, callbackError.get());
  RunReadContinuation();
}

// Runs the continuation at once if a flush would not wait. Otherwise it is stored, replacing an
// earlier one, until a cancel, an advance or the reader's completion releases it.
void THxPipe::OnFlushAvailable(THxPipeContinuation continuation) {
  {
    std::lock_guard<TCriticalSection> lock(Lock);
    if (WriterMustWait()) {
      FlushContinuation = std::move(continuation);
      return;
    }
  }
  if (continuation) RunContinuation(std::move(continuation));
}

void THxPipe::OnReaderCompleted(THxPipeCompletedCallback callback) {
  if (!callback) throw ArgumentException(sargevent);
  {
    std::lock_guard<TCriticalSection> lock(Lock);
    if (!(ReaderState & Completed)) {
      ReaderCompletedCallback = std::move(callback);
      return;
    }
  }
  // A callback registered after the completion gets null, even if the reader failed: that error
  // stays in ReaderError for the next flush to throw.
  RunCompletedCallback(callback, nullptr);
}

// ---------------------------------------------------------------------------------------------
// THxPipe: reading

bool THxPipe::ReadOrWait(bool tryOnly, UInt32 timeout, THxCancellationToken* token,
                         THxReadResult& result) {
  bool listen = false;
  {
    std::lock_guard<TCriticalSection> lock(Lock);
    if (ReaderState & Completed) throw InvalidOperationException(sreadingaftercompleted);
    // Here the token is checked before a result is taken, so a cancelled token costs the reader
    // neither data nor a pending cancel.
    if (token) token->ThrowIfCancellationRequested();
    if (!ReaderMustWait()) {
      result = TakeReadResult();
      return true;
    }
    if (tryOnly) return false;
    if (token && token->CanBeCanceled()) {
      ReadToken = token;
      listen = true;
    }
  }
  if (listen) token->Register(&CancelReadCallback, this);
  if (!WaitForRelease(ReaderEvent, timeout, true)) {
    // The read stays pending, but the caller's token no longer reaches the pipe.
    THxCancellationToken* registered;
    {
      std::lock_guard<TCriticalSection> lock(Lock);
      registered = ReadToken;
      ReadToken = nullptr;
    }
    if (registered) registered->Unregister(&CancelReadCallback, this);
    throw OperationCanceledException(Format(sreadingtimedout, {timeout}));
  }
  // Shares the release path with callers that use continuations: it unregisters the token and
  // throws if that token caused the wake-up.
  result = GetResult();
  return true;
}

THxReadResult THxPipe::TakeReadResult() {
  // Checked first, so that a refused read takes nothing (neither the cancel nor the error).
  if (Operations.load() & Reading) throw InvalidOperationException(sreadingisinprogress);
  THxReadResult result;
  result.Canceled = ReaderState & Canceled;
  ReaderState &= static_cast<THxPipeState>(~Canceled);
  // The cancel that released this read must not release the next one as well.
  if (ReaderState & Awaiting) ReaderEvent.ResetEvent();
  result.Completed = WriterState & Completed;
  if (result.Completed && WriterError) {
    // Thrown before the sequence is built and before Reading is set, so no advance is owed. The
    // next read returns the remaining data with Completed set.
    const std::unique_ptr<Exception> error = std::move(WriterError);
    error->Raise();
  }
  // With no chain, Sequence stays null, for instance after a cancel on an empty pipe or when the
  // writer completed without writing.
  if (ReadHead)
    result.Sequence =
        std::make_unique<THxReadOnlySequence>(ReadHead, ReadHeadIndex, ReadTail, ReadTailIndex);
  // TryReading is not tested at the top, so another read may follow a cancelled result without an
  // advance. An advance is still accepted, as it needs either bit.
  Operations |= result.Canceled ? TryReading : Reading;
  return result;
}

THxReadResult THxPipe::GetResult() {
  THxCancellationToken* token;
  THxReadResult result;
  {
    std::unique_lock<TCriticalSection> lock(Lock);
    if (ReaderMustWait()) throw InvalidOperationException(sgetresultnotcompleted);
    token = ReadToken;
    ReadToken = nullptr;
    try {
      result = TakeReadResult();
    } catch (...) {
      lock.unlock();
      if (token) token->Unregister(&CancelReadCallback, this);
      throw;
    }
  }
  if (token) {
    token->Unregister(&CancelReadCallback, this);
    token->ThrowIfCancellationRequested();
  }
  return result;
}

// Consumed frees bytes, examined decides whether the next read waits. Of 100 committed bytes,
// consuming 40 and examining 100 makes the next read wait for new data and then start at byte 40;
// examining only 60 lets it return at once.
void THxPipe::AdvanceToExamined(const THxSequencePosition& consumed,
                                const THxSequencePosition& examined) {
  bool resumed = false;
  {
    std::lock_guard<TCriticalSection> lock(Lock);
    // Every check comes before the first change, so that a refused advance changes nothing.
    if (ReaderState & Completed) throw InvalidOperationException(sreadingaftercompleted);
    if (!(Operations.load() & (Reading | TryReading)))
      throw InvalidOperationException(snoreadingoperation);
    if (consumed.Segment && examined.Segment && AbsoluteOf(examined) < AbsoluteOf(consumed))
      throw InvalidOperationException(sexaminedlessthanconsumed);
    if (consumed.Segment) {
      // Only positions between the read head and the committed end belong to the last result.
      THxBufferSegment* s = ReadHead;
      while (s && s != consumed.Segment && s != ReadTail) s = s->Next;
      // The walk ends at ReadTail, so a segment that was already released or lies beyond the
      // committed data is not found and is refused.
      if (s != consumed.Segment) throw InvalidOperationException(salreadyadvancedpast);
      if (consumed.Segment == ReadHead && consumed.Index < ReadHeadIndex)
        throw InvalidOperationException(salreadyadvancedpast);
      // The writer may have closed the read tail with uncommitted bytes in it, so UsedLength can
      // reach further than the reader may go; ReadTailIndex marks the committed end.
      const Int32 limit =
          consumed.Segment == ReadTail ? ReadTailIndex : consumed.Segment->UsedLength;
      if (consumed.Index < 0 || consumed.Index > limit) throw ArgumentException(sargconsumed);
    }
    // Worked out now because the code below may move ReadTail. On a pipe without segments, a null
    // position with index 0 matches too, so the reader goes back to waiting.
    const bool examinedAll = examined.Segment == ReadTail && examined.Index == ReadTailIndex;
    Int64 newlyExamined = 0;
    const bool countExamined = examined.Segment && LastExamined >= 0;
    if (countExamined) {
      // UnconsumedCount falls by what was examined, not by what was consumed: moving from offset
      // 1000 to 1600 takes off 600, even if those bytes stay in the chain.
      newlyExamined = AbsoluteOf(examined) - LastExamined;
      if (newlyExamined < 0 || newlyExamined > UnconsumedCount)
        throw InvalidOperationException(sexaminedlessthanprevious);
    }

    if (countExamined) {
      const Int64 before = UnconsumedCount;
      UnconsumedCount -= newlyExamined;
      LastExamined = AbsoluteOf(examined);
      // Only the crossing releases the writer: with a limit of 65536, going from 70000 to 60000
      // does. Resuming well below the pause threshold keeps the writer from stopping and starting
      // at every advance.
      if (before >= ResumeWriterBelow && UnconsumedCount < ResumeWriterBelow) {
        WriterState &= static_cast<THxPipeState>(~Awaiting);
        WriterEvent.SetEvent();
        resumed = true;
      }
    }

    // The segments before the consumed position leave the front of the chain.
    size_t released = 0;
    if (THxBufferSegment* segment = consumed.Segment) {
      // Counts the segments wholly before the consumed one; they are released further down, once
      // no read pointer refers to them.
      for (THxBufferSegment* s = ReadHead; s != segment; s = s->Next) ++released;
      // Drops the consumed segment as well. ReadTail has to move with it if it points there, or it
      // would refer to a segment that is back in the pool.
      auto moveOn = [&] {
        ++released;
        if (ReadTail == segment) {
          ReadTail = segment->Next;
          ReadTailIndex = 0;
        }
        ReadHead = segment->Next;
        ReadHeadIndex = 0;
      };
      if (consumed.Index != segment->UsedLength) {
        ReadHead = segment;
        ReadHeadIndex = consumed.Index;
      } else if (segment != WriteHead) {
        // Read to its end and no longer written to, so the segment can go.
        moveOn();
      } else if (BufferedCount > 0) {
        // The writer has bytes in this segment that are not committed yet, so it stays, and
        // reading goes on where they will appear.
        ReadHead = segment;
        ReadHeadIndex = consumed.Index;
      } else if (Operations.load() & Writing) {
        // Everything before the write head is gone: its offsets start again at 0.
        LastExamined = ReadTailIndex;
        WriteHead->StartOffset = 0;
        ReadHead = segment;
        ReadHeadIndex = consumed.Index;
      } else {
        // The writer holds no memory here, so the last segment goes too. Its Next is null, which
        // leaves both read pointers null, and the next write starts a new chain.
        WriteHead = nullptr;
        WriteSpace = {};
        moveOn();
      }
    }

    // After the writer has completed no commit will come to wake the reader, so it is not made to
    // wait and goes on getting Completed results.
    if (examinedAll && !(WriterState & Completed)) {
      ReaderState |= Awaiting;
      ReaderEvent.ResetEvent();
    }
    ReleaseSegments(released);
    Operations &= static_cast<THxPipeStateOperation>(~(Reading | TryReading));
  }
  // Run after Lock is released, because the continuation may write to the pipe straight away.
  if (resumed) RunFlushContinuation();
}

// Without a waiting read the cancel is kept for the next one, which returns Canceled at once,
// together with any data already committed.
void THxPipe::CancelPendingRead() {
  {
    std::lock_guard<TCriticalSection> lock(Lock);
    ReaderState |= Canceled;
    ReaderEvent.SetEvent();
  }
  RunReadContinuation();
}

// Mirrors CompleteWriter: whichever end completes second frees the segments, and an error goes
// either to the registered callback or to the writer's next flush.
void THxPipe::CompleteReader(std::unique_ptr<Exception> e) {
  bool writerCompleted;
  THxPipeCompletedCallback callback;
  std::unique_ptr<Exception> callbackError;
  {
    std::lock_guard<TCriticalSection> lock(Lock);
    if (Operations.load() & Reading)
      Operations &= static_cast<THxPipeStateOperation>(~(Reading | TryReading));
    ReaderError = std::move(e);
    ReaderState |= Completed;
    // A paused writer would otherwise wait for an advance that can no longer come; it now wakes
    // and gets a Completed result.
    WriterState &= static_cast<THxPipeState>(~Awaiting);
    WriterEvent.SetEvent();
    writerCompleted = WriterState & Completed;
    if (ReaderCompletedCallback) {
      callback.swap(ReaderCompletedCallback);
      callbackError = std::move(ReaderError);
    }
  }
  if (writerCompleted) CompletePipe();
  if (callback) RunCompletedCallback(callback, callbackError.get());
  RunFlushContinuation();
}

// Holds one continuation at most: a later call made while the reader must wait replaces the
// earlier one. If data, a cancel or completion is already there, it runs at once and nothing is
// stored.
void THxPipe::OnReadAvailable(THxPipeContinuation continuation) {
  {
    std::lock_guard<TCriticalSection> lock(Lock);
    if (ReaderMustWait()) {
      ReadContinuation = std::move(continuation);
      return;
    }
  }
  if (continuation) RunContinuation(std::move(continuation));
}

void THxPipe::OnWriterCompleted(THxPipeCompletedCallback callback) {
  if (!callback) throw ArgumentException(sargevent);
  {
    std::lock_guard<TCriticalSection> lock(Lock);
    if (!(WriterState & Completed)) {
      WriterCompletedCallback = std::move(callback);
      return;
    }
  }
  // A late callback gets null, and a writer's error stays in WriterError for the next read to
  // throw.
  RunCompletedCallback(callback, nullptr);
}

// ---------------------------------------------------------------------------------------------
// THxPipeWriterStream

THxPipeWriterStream::THxPipeWriterStream(THxPipeWriter* writer) : Writer(writer) {
  if (!writer) throw ArgumentException(sargpipewriter);
}

Int64 THxPipeWriterStream::Read(void*, Int64) {
  throw Exception(sstreamiswriteonly);
}

// Copies into the pipe without flushing, so the reader sees nothing until the writer flushes,
// writes or completes, and this call never waits for a slow reader.
Int64 THxPipeWriterStream::Write(const void* buffer, Int64 count) {
  if (count <= 0) return 0;
  const Byte* source = static_cast<const Byte*>(buffer);
  for (Int64 left = count; left > 0;) {
    // A hint of 0 takes whatever space is left, or a new segment when there is none, so large
    // buffers are split over several segments.
    const THxMemoryRef memory = Writer->GetMemory(0);
    const Int32 n = static_cast<Int32>(std::min<Int64>(left, memory.Length));
    THxMemoryRefHelper::CopyFromBuffer(source, n, memory);
    Writer->Advance(n);
    source += n;
    left -= n;
  }
  return count;
}

// A pipe has no position to move to: the arguments are ignored and 0 is returned.
Int64 THxPipeWriterStream::Seek(Int64, TSeekOrigin) {
  return 0;
}

// ---------------------------------------------------------------------------------------------
// THxDuplexPipe

std::pair<std::unique_ptr<THxDuplexPipe>, std::unique_ptr<THxDuplexPipe>> THxDuplexPipe::CreatePair(
    const THxPipeOptions& options) {
  auto a = std::make_unique<THxPipe>(options);
  auto b = std::make_unique<THxPipe>(options);
  // The handles are fetched before the moves below, which leave a and b empty.
  THxPipeReader* aReader = a->GetReader();
  THxPipeWriter* aWriter = a->GetWriter();
  THxPipeReader* bReader = b->GetReader();
  THxPipeWriter* bWriter = b->GetWriter();
  // Crosses the pipes: the first end reads from a and writes to b, the second does the opposite.
  // Each end is given ownership of only the pipe it reads from, so its writer is usable only as
  // long as the other end keeps its pipe alive.
  auto first = std::make_unique<THxDuplexPipe>(std::move(a), aReader, bWriter);
  auto second = std::make_unique<THxDuplexPipe>(std::move(b), bReader, aWriter);
  return {std::move(first), std::move(second)};
}
