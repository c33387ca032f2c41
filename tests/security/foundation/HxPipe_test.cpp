// Pipes: writing, reading and advancing, back-pressure between a fast writer and a slow reader,
// time-outs, cancellation, completion with errors and callbacks, continuations by call mode,
// reset, the writer stream and the duplex pair. Threaded cases use bounded waits only.

#include "security/foundation/HxPipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "security/foundation/HxConsts.h"
#include "security/foundation/HxPipeConsts.h"
#include "security/foundation/HxThreadTestUtil.h"

namespace {

// The span points into the vector, so the vector must stay alive and keep its size while the span
// is in use.
THxMemoryRef Span(TBytes& bytes) {
  return {bytes.data(), 0, static_cast<Int32>(bytes.size())};
}

// Takes the bytes by value, so a temporary can be passed and its storage lasts until Write
// returns. Write also flushes, so it can block at the pause threshold and raise on a time-out or a
// cancelled token.
THxFlushResult WriteBytes(THxPipeWriter* writer, TBytes bytes, UInt32 timeout = INFINITE,
                          THxCancellationToken* token = nullptr) {
  return writer->Write(Span(bytes), timeout, token);
}

// A result has no sequence when the pipe holds no segments, for instance after a cancelled read of
// a new pipe. That counts as empty here.
TBytes Content(const THxReadResult& result) {
  return result.Sequence ? result.Sequence->ToArray() : TBytes{};
}

// Reads what is there and consumes all of it.
TBytes ReadAndConsume(THxPipeReader* reader) {
  THxReadResult result;
  if (!reader->TryRead(result)) return {};
  TBytes bytes = Content(result);
  // A successful TryRead opens a read that has to be closed by an advance, or the next one is
  // refused. The bytes are copied before this, as advancing may give their segments back.
  reader->AdvanceTo(result.Sequence ? result.Sequence->GetEnd() : THxSequencePosition{});
  return bytes;
}

// The writer pauses once the unconsumed bytes reach the first value and goes on only when they
// fall below the second. With 100 and 50, exactly 100 pauses and exactly 50 does not yet resume.
THxPipeOptions Thresholds(Int64 pauseAt, Int64 resumeBelow) {
  THxPipeOptions options;
  options.PauseWriterAt = pauseAt;
  options.ResumeWriterBelow = resumeBelow;
  return options;
}

// Waits for a limited time and leaves the result in the future, so a test can first check that a
// call is still blocked and later fetch its result.
template <class T>
bool Ready(std::future<T>& f, UInt32 ms = kSlackMs) {
  return f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writing and reading

TEST(HxPipe, ANewPipeHasNothingToReadAndHandsOutOneSegment) {
  THxPipe pipe;
  THxReadResult result;
  EXPECT_FALSE(pipe.GetReader()->TryRead(result));
  const THxMemoryRef memory = pipe.GetWriter()->GetMemory(0);
  EXPECT_EQ(memory.Length, 4096);
  EXPECT_EQ(pipe.GetWriter()->GetMemory(100).Data(), memory.Data());  // still room: the same
  // The block has 4096 bytes, so advancing by one more is refused instead of counting bytes that
  // do not exist.
  EXPECT_EQ(MessageOf<ArgumentException>([&] { pipe.GetWriter()->Advance(4097); }), sargcount);
  EXPECT_EQ(MessageOf<ArgumentException>([&] { pipe.GetWriter()->GetMemory(-1); }), sargsizehint);
  // The hint is a minimum: 5000 does not fit the current block, and the pool's next size is 16384.
  EXPECT_EQ(pipe.GetWriter()->GetMemory(5000).Length, 16384);  // a larger hint, a new block
}

TEST(HxPipe, CommittedBytesAreReadOnceConsumed) {
  THxPipe pipe;
  THxPipeReader* reader = pipe.GetReader();
  const THxFlushResult flushed = WriteBytes(pipe.GetWriter(), Pattern(10));
  EXPECT_FALSE(flushed.Canceled);
  EXPECT_FALSE(flushed.Completed);
  THxReadResult result;
  ASSERT_TRUE(reader->TryRead(result));
  ASSERT_TRUE(result.Sequence);
  EXPECT_EQ(result.Sequence->GetLength(), 10);
  EXPECT_EQ(Content(result), Pattern(10));
  // Consuming up to the end leaves nothing. As the writer is not completed, the following TryRead
  // has to say no instead of returning an empty result.
  reader->AdvanceTo(result.Sequence->GetEnd());
  THxReadResult next;
  EXPECT_FALSE(reader->TryRead(next));
}

TEST(HxPipe, AdvancedMemoryAndWrittenBytesArriveInOrderAcrossSegments) {
  THxPipe pipe;
  THxPipeWriter* writer = pipe.GetWriter();
  THxMemoryRef memory = writer->GetMemory(10);
  for (int i = 0; i < 10; ++i) memory.Data()[i] = Byte(0xF0 + i);
  // Counts the ten bytes as written. Without this the following Write would start at the same
  // place and overwrite them.
  writer->Advance(10);
  const TBytes big = Pattern(10000);  // more than the rest of the segment holds
  // The flush inside this call publishes the ten advanced bytes as well, so a single read sees all
  // 10010.
  WriteBytes(writer, big);
  THxReadResult result;
  ASSERT_TRUE(pipe.GetReader()->TryRead(result));
  EXPECT_FALSE(result.Sequence->IsSingleSegment());
  TBytes expected = FromHex("f0f1f2f3f4f5f6f7f8f9");
  expected.insert(expected.end(), big.begin(), big.end());
  EXPECT_EQ(Content(result), expected);

  // Consuming part of it leaves the rest, from a later segment, for the next read.
  pipe.GetReader()->AdvanceTo(result.Sequence->GetPosition(5000));
  // Offset 5000 lies beyond the first segment's 4096 bytes, so the rest, 5010 bytes, starts inside
  // a later segment.
  THxReadResult rest;
  ASSERT_TRUE(pipe.GetReader()->TryRead(rest));
  EXPECT_EQ(Content(rest), TBytes(expected.begin() + 5000, expected.end()));
}

TEST(HxPipe, ExaminingWithoutConsumingWaitsForMoreAndKeepsTheBytes) {
  THxPipe pipe;
  THxPipeReader* reader = pipe.GetReader();
  WriteBytes(pipe.GetWriter(), Bytes("abc"));
  THxReadResult result;
  ASSERT_TRUE(reader->TryRead(result));
  // The first position says what may be dropped, the second how far the reader has looked.
  // Consuming nothing keeps "abc", and examining all of it makes the next read wait for new bytes.
  reader->AdvanceToExamined(result.Sequence->GetStart(), result.Sequence->GetEnd());
  THxReadResult none;
  EXPECT_FALSE(reader->TryRead(none));  // everything examined: waits for more
  WriteBytes(pipe.GetWriter(), Bytes("def"));
  ASSERT_TRUE(reader->TryRead(result));
  // The read starts again at the first unconsumed byte, so the old bytes come along with the new
  // ones.
  EXPECT_EQ(Content(result), Bytes("abcdef"));
}

TEST(HxPipe, ReadsAndAdvancesOutOfTurnAreRefusedWithoutChangingThePipe) {
  THxPipe pipe;
  THxPipeReader* reader = pipe.GetReader();
  const TBytes data = Pattern(20);
  WriteBytes(pipe.GetWriter(), data);
  THxReadResult first;
  ASSERT_TRUE(reader->TryRead(first));
  THxReadResult second;
  // One read at a time: the first has not been closed by an advance yet.
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { reader->TryRead(second); }),
            sreadingisinprogress);
  const THxSequencePosition start = first.Sequence->GetStart();
  const THxSequencePosition end = first.Sequence->GetEnd();
  // Examined may not lie before consumed. The refusal leaves the read open, which is why the
  // correct advance below still works.
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { reader->AdvanceToExamined(end, start); }),
            sexaminedlessthanconsumed);
  // Drops bytes 0 to 4 and marks 5 to 9 as seen. Bytes 10 to 19 are still unseen, so the next
  // TryRead succeeds at once and starts at byte 5.
  reader->AdvanceToExamined(first.Sequence->GetPosition(5), first.Sequence->GetPosition(10));
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { reader->AdvanceTo(start); }),
            snoreadingoperation);

  ASSERT_TRUE(reader->TryRead(second));
  EXPECT_EQ(Content(second), TBytes(data.begin() + 5, data.end()));
  const THxSequencePosition again = second.Sequence->GetStart();
  // This position is from the first read, at offset 0, while everything before offset 5 is already
  // consumed.
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { reader->AdvanceTo(start); }),
            salreadyadvancedpast);
  // Examined up to 10 before: consuming nothing means examining less than that.
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { reader->AdvanceTo(again); }),
            sexaminedlessthanprevious);
  // Consuming nothing is accepted when the examined position is given apart and does not fall
  // behind the earlier one.
  reader->AdvanceToExamined(again, second.Sequence->GetEnd());
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { reader->AdvanceTo(again); }),
            snoreadingoperation);
  WriteBytes(pipe.GetWriter(), Pattern(1));
  ASSERT_TRUE(reader->TryRead(second));
  // 20 written, 5 consumed and 1 added leave 16. An advance that was refused after changing
  // something would show up here.
  EXPECT_EQ(second.Sequence->GetLength(), 16);  // nothing was lost on the way
}

TEST(HxPipe, GetResultBeforeTheWaitEndsIsRefused) {
  THxPipe pipe(Thresholds(10, 5));
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { pipe.GetReader()->GetResult(); }),
            sgetresultnotcompleted);
  // Ten bytes reach the threshold of 10, so the flush waits and gives up after a millisecond. The
  // pipe stays paused, hence there is no flush result to fetch yet.
  EXPECT_THROW(WriteBytes(pipe.GetWriter(), Pattern(10), 1), OperationCanceledException);
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { pipe.GetWriter()->GetFlushResult(); }),
            sgetresultnotcompleted);
}

TEST(HxPipe, ThePipeWriterStreamWritesWithoutFlushing) {
  THxPipe pipe;
  THxPipeWriterStream stream(pipe.GetWriter());
  const TBytes data = Pattern(10000);
  EXPECT_EQ(stream.Write(data.data(), 10000), 10000);
  // A writer has no size or position to report: both calls answer 0, and the seek to 5 moves
  // nothing.
  EXPECT_EQ(stream.GetSize(), 0);
  EXPECT_EQ(stream.Seek(5, soBeginning), 0);
  THxReadResult result;
  // The bytes are in the pipe's segments but not committed. The reader sees them only after the
  // flush below.
  EXPECT_FALSE(pipe.GetReader()->TryRead(result));
  pipe.GetWriter()->Flush();
  ASSERT_TRUE(pipe.GetReader()->TryRead(result));
  EXPECT_EQ(Content(result), data);
  Byte b;
  EXPECT_EQ(MessageOf([&] { stream.Read(&b, 1); }), sstreamiswriteonly);
  EXPECT_EQ(MessageOf<ArgumentException>([] { THxPipeWriterStream(nullptr); }), sargpipewriter);
}

// ---------------------------------------------------------------------------------------------
// Back-pressure and time-outs

TEST(HxPipe, TheWriterPausesAtItsThresholdAndResumesBelowTheOther) {
  THxPipe pipe(Thresholds(100, 50));
  THxPipeReader* reader = pipe.GetReader();
  THxPipeWriter* writer = pipe.GetWriter();
  // The time-out ends the wait, not the write: the 100 bytes are already committed and can be read
  // further down.
  EXPECT_EQ(MessageOf<OperationCanceledException>([&] { WriteBytes(writer, Pattern(100), 10); }),
            "The writing timed out after 10 milliseconds");

  // The paused flush is still pending: a new one waits too, until 51 bytes are consumed.
  auto flush = std::async(std::launch::async, [&] { return writer->Flush(); });
  // A short wait, as the call is expected to be still blocked when it ends. The checks for success
  // use the longer default.
  EXPECT_FALSE(Ready(flush, 20));
  THxReadResult result;
  ASSERT_TRUE(reader->TryRead(result));
  reader->AdvanceTo(result.Sequence->GetPosition(50));
  EXPECT_FALSE(Ready(flush, 20));  // 50 left: not below 50
  ASSERT_TRUE(reader->TryRead(result));
  // Position 1 counts from the new read, which begins after the 50 bytes consumed before. That
  // makes 51 in all and leaves 49, below the limit of 50.
  reader->AdvanceTo(result.Sequence->GetPosition(1));
  ASSERT_TRUE(Ready(flush));
  EXPECT_FALSE(flush.get().Canceled);
}

TEST(HxPipe, AFastWriterNeverRunsFurtherAheadOfASlowReaderThanItsThreshold) {
  constexpr Int64 pauseAt = 3000;
  constexpr int chunk = 700;
  constexpr int chunks = 60;
  THxPipeOptions options = Thresholds(pauseAt, 1000);
  options.MinSegmentSize = 1024;  // many segment edges
  THxPipe pipe(options);
  // 60 chunks of 700 are 42000 bytes, many times the pause threshold, so the writer has to be
  // stopped and released repeatedly.
  const TBytes all = Pattern(size_t(chunk) * chunks);

  auto writer = std::async(std::launch::async, [&] {
    THxPipeWriterStream stream(pipe.GetWriter());
    for (int i = 0; i < chunks; ++i) {
      const Byte* part = all.data() + i * chunk;
      // Takes turns between filling the pipe's memory directly, Write with its built-in flush, and
      // stream writes that need a separate flush. All three must keep the order and obey the
      // threshold.
      switch (i % 3) {
        case 0: {
          // The hint guarantees room for the whole chunk in one piece, so the copy cannot run over
          // a segment edge.
          THxMemoryRef memory = pipe.GetWriter()->GetMemory(chunk);
          std::copy_n(part, chunk, memory.Data());
          pipe.GetWriter()->Advance(chunk);
          pipe.GetWriter()->Flush(kSlackMs);
          break;
        }
        case 1:
          WriteBytes(pipe.GetWriter(), TBytes(part, part + chunk), kSlackMs);
          break;
        default:
          // Two writes before the flush: the second asks for memory without the lock.
          stream.Write(part, chunk / 2);
          stream.Write(part + chunk / 2, chunk - chunk / 2);
          pipe.GetWriter()->Flush(kSlackMs);
          break;
      }
    }
    // Marks the end of the data. Without it the reader's last Read would wait until its time-out.
    pipe.GetWriter()->Complete();
  });

  TBytes received;
  Int64 longest = 0;
  for (;;) {
    THxReadResult result = pipe.GetReader()->Read(kSlackMs);
    const Int64 length = result.Sequence ? result.Sequence->GetLength() : 0;
    // Each read starts at the first unconsumed byte, so its length is the whole backlog and not
    // just what arrived since the last read.
    longest = std::max(longest, length);
    // Slow: takes at most 500 bytes per read, after a short nap.
    const Int64 take = std::min<Int64>(length, 500);
    if (take > 0) {
      // Copies the bytes out before the advance below, which may release the segments the slice
      // points into.
      const TBytes part = result.Sequence->Slice(0, take)->ToArray();
      received.insert(received.end(), part.begin(), part.end());
    }
    // Completed alone is not enough: the writer may have finished while more than 500 bytes are
    // still waiting, and those must be read first.
    const bool done = result.Completed && take == length;
    // Also needed on the last round, since every read is closed by an advance. Examining no
    // further than what was taken lets the next read return the leftover without waiting.
    pipe.GetReader()->AdvanceTo(result.Sequence ? result.Sequence->GetPosition(take)
                                                : THxSequencePosition{});
    if (done) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(Ready(writer));
  writer.get();
  EXPECT_EQ(received, all);
  EXPECT_GE(longest, pauseAt);          // the reader fell behind far enough to pause it
  // The writer checks after adding a chunk. With 2999 bytes waiting it is not paused yet and may
  // add 700 more, so the peak stays below 3700.
  EXPECT_LT(longest, pauseAt + chunk);  // and the writer stopped one chunk past the mark
}

TEST(HxPipe, AReadTimesOutOrReturnsCanceledWhenCancelledFirst) {
  THxPipe pipe;
  THxPipeReader* reader = pipe.GetReader();
  EXPECT_EQ(MessageOf<OperationCanceledException>([&] { reader->Read(10); }),
            "The reading timed out after 10 milliseconds");
  // No read is waiting at this moment, so the cancel has to be remembered for the next one.
  reader->CancelPendingRead();
  const auto start = std::chrono::steady_clock::now();
  THxReadResult result = reader->Read(kSlackMs);
  // A wide margin: the read must end because of the cancel and not because its own time-out ran
  // down.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kSlackMs / 2));
  EXPECT_TRUE(result.Canceled);
  EXPECT_FALSE(result.Completed);
  EXPECT_EQ(result.Sequence, nullptr);  // nothing was ever written
  // The cancel released that read only.
  EXPECT_EQ(MessageOf<OperationCanceledException>([&] { reader->Read(10); }),
            "The reading timed out after 10 milliseconds");
  // A nil position is accepted here, because the result had no sequence that a real position could
  // come from.
  reader->AdvanceTo({});
  THxReadResult none;
  EXPECT_FALSE(reader->TryRead(none));  // the cancel is reported once
}

// ---------------------------------------------------------------------------------------------
// Cancellation

TEST(HxPipe, CancellingWaitsMidTransfer) {
  THxPipe pipe(Thresholds(100, 50));
  THxPipeReader* reader = pipe.GetReader();
  THxPipeWriter* writer = pipe.GetWriter();
  struct Case {
    const char* name;
    std::function<void()> wait;  // blocks until cancelled
    std::function<void()> cancel;
    const char* raised;  // nullptr: returns with Canceled
  };
  // Declared before the cases and the tasks that use them by reference, so they outlive every
  // wait.
  THxCancellationToken readToken, flushToken;
  bool canceledFlag = false;
  // The order matters. Both read cases need an empty pipe to block. The third case then writes 100
  // bytes and reaches the threshold, and its cancelled flush leaves the pipe paused, so the fourth
  // can wait without writing.
  Case cases[] = {
      {"read, token", [&] { reader->Read(kSlackMs, &readToken); }, [&] { readToken.Cancel(); },
       SOperationCanceled},
      {"read, CancelPendingRead", [&] { canceledFlag = reader->Read(kSlackMs).Canceled; },
       [&] { reader->CancelPendingRead(); }, nullptr},
      {"flush, token", [&] { WriteBytes(writer, Pattern(100), kSlackMs, &flushToken); },
       [&] { flushToken.Cancel(); }, SOperationCanceled},
      {"flush, CancelPendingFlush", [&] { canceledFlag = writer->Flush(kSlackMs).Canceled; },
       [&] { writer->CancelPendingFlush(); }, nullptr},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    canceledFlag = false;
    auto waiting = std::async(std::launch::async,
                              [&] { return MessageOf<OperationCanceledException>(c.wait); });
    // Makes sure the call is really blocked before it is cancelled, so that the wait itself is
    // tested.
    EXPECT_FALSE(Ready(waiting, 20));
    c.cancel();
    ASSERT_TRUE(Ready(waiting));
    if (c.raised) {
      EXPECT_EQ(waiting.get(), c.raised);
    } else {
      EXPECT_EQ(waiting.get(), NothingRaised);
      // The flag is a plain bool written by the worker. Fetching the future's result first is what
      // makes reading it here free of a data race.
      EXPECT_TRUE(canceledFlag);
    }
    // Resets the reader after the read cases, so that the next case and the final TryRead are not
    // refused. The comparison with 0 tests whether the name begins with "read".
    if (std::string(c.name).rfind("read", 0) == 0) reader->AdvanceTo({});
  }
  // Nothing went missing: the 100 bytes of the cancelled write are there.
  THxReadResult result;
  ASSERT_TRUE(reader->TryRead(result));
  EXPECT_EQ(Content(result), Pattern(100));
}

TEST(HxPipe, ATokenCancelledBeforeTheCallRaisesAtOnce) {
  THxPipe pipe;
  THxCancellationToken token;
  token.Cancel();
  EXPECT_EQ(
      MessageOf<OperationCanceledException>([&] { pipe.GetReader()->Read(kSlackMs, &token); }),
      SOperationCanceled);
  // The bytes are committed and a waiting continuation learns of them, though the flush raised.
  std::atomic<int> available{0};
  // The pipe is empty, so this is stored and not run at once.
  pipe.GetReader()->OnReadAvailable([&] { ++available; });
  EXPECT_EQ(MessageOf<OperationCanceledException>(
                [&] { WriteBytes(pipe.GetWriter(), Pattern(5), kSlackMs, &token); }),
            SOperationCanceled);
  // Checked without waiting: in the default call mode the continuation has run by the time the
  // write raises.
  EXPECT_EQ(available.load(), 1);
  THxReadResult result;
  ASSERT_TRUE(pipe.GetReader()->TryRead(result));
  EXPECT_EQ(Content(result), Pattern(5));
}

TEST(HxPipe, ATimedOutReadNoLongerListensToItsToken) {
  // Held by pointer so that it can be destroyed before the token, which is declared after it and
  // would otherwise go first.
  auto pipe = std::make_unique<THxPipe>();
  THxCancellationToken token;
  // While it waits, the read listens to the token. It has to stop listening on the time-out path
  // too, or the token would later call into a pipe that is gone.
  EXPECT_THROW(pipe->GetReader()->Read(5, &token), OperationCanceledException);
  pipe.reset();  // the pipe goes first: the token must not reach it
  EXPECT_NO_THROW(token.Cancel());

  THxPipe other;
  THxCancellationToken second;
  EXPECT_THROW(other.GetReader()->Read(5, &second), OperationCanceledException);
  // The same with a pipe that still exists: a late cancel from the old token must not mark the
  // next read as cancelled.
  second.Cancel();
  THxReadResult result;
  EXPECT_FALSE(other.GetReader()->TryRead(result));  // not cancelled by the old token
}

// ---------------------------------------------------------------------------------------------
// Completion

TEST(HxPipe, ASideCompletedWithAnErrorRaisesItOnceOnTheOtherSide) {
  THxPipe pipe;
  THxPipeReader* reader = pipe.GetReader();
  THxPipeWriter* writer = pipe.GetWriter();
  WriteBytes(writer, Pattern(3));
  // Complete takes over the exception object and keeps it until the other side picks it up.
  writer->Complete(std::make_unique<EConvertError>("writer broke"));
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { writer->GetMemory(0); }),
            swritingaftercompleted);
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { WriteBytes(writer, Pattern(1)); }),
            swritingaftercompleted);
  // The error comes before the data, though three bytes are waiting. It is raised once, so the
  // next read delivers them with Completed set.
  EXPECT_EQ(MessageOf<EConvertError>([&] { reader->Read(kSlackMs); }), "writer broke");
  THxReadResult result = reader->Read(kSlackMs);
  EXPECT_TRUE(result.Completed);
  EXPECT_EQ(Content(result), Pattern(3));
  reader->AdvanceTo(result.Sequence->GetEnd());
  // On a completed pipe TryRead succeeds even with nothing left. Otherwise a reader that polls
  // would never learn of the end.
  ASSERT_TRUE(reader->TryRead(result));  // the writer is done: nothing to wait for
  EXPECT_TRUE(result.Completed);

  // The same rule the other way round: the first write meets the reader's error, later ones just
  // return Completed, which tells the writer to stop.
  THxPipe back;
  back.GetReader()->Complete(std::make_unique<EConvertError>("reader broke"));
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { back.GetReader()->Read(); }),
            sreadingaftercompleted);
  EXPECT_EQ(MessageOf<EConvertError>([&] { WriteBytes(back.GetWriter(), Pattern(3)); }),
            "reader broke");
  EXPECT_TRUE(WriteBytes(back.GetWriter(), Pattern(3)).Completed);
}

TEST(HxPipe, CompletionCallbacksTakeTheErrorOrRunAtOnce) {
  THxPipe pipe;
  THxPipeReader* reader = pipe.GetReader();
  THxPipeWriter* writer = pipe.GetWriter();
  TLog log;
  reader->OnWriterCompleted([&](const Exception* e) { log.Add(e ? e->Message : "nil"); });
  writer->Complete(std::make_unique<EConvertError>("done badly"));
  // No wait is needed, because in the default call mode the callback runs inside Complete.
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"done badly"}));
  THxReadResult result;
  ASSERT_TRUE(reader->TryRead(result));  // the callback took the error: nothing raised
  EXPECT_TRUE(result.Completed);
  reader->AdvanceTo({});

  reader->Complete();
  // Registered after the reader has completed, so it runs at once. Nil stands for completion
  // without an error.
  writer->OnReaderCompleted([&](const Exception* e) { log.Add(e ? e->Message : "nil"); });
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"done badly", "nil"}));
  EXPECT_EQ(MessageOf<ArgumentException>([&] { writer->OnReaderCompleted(nullptr); }), sargevent);
  EXPECT_EQ(MessageOf<ArgumentException>([&] { reader->OnWriterCompleted(nullptr); }), sargevent);
}

TEST(HxPipe, CallbacksAndContinuationsRunAsTheCallModeSays) {
  StartAsyncEventProcessor();
  // Asynchronous calls go to the main thread while it pumps a queue and otherwise to the worker.
  // Synchronous ones need the pump, as the sender blocks until the main thread has run them.
  struct Case {
    const char* name;
    THxEventCallMode mode;
    bool pump;
    bool onMain;  // else on the worker
  } cases[] = {
      {"asynchronous", ecAsynchronous, false, false},
      {"asynchronous, main thread pumps", ecAsynchronous, true, true},
      {"synchronous", ecSynchronous, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the pipe, so the queue is still there when the pipe is destroyed.
    std::unique_ptr<TMainQueueScope> queue;
    if (c.pump) queue = std::make_unique<TMainQueueScope>();
    THxPipe pipe;
    // Set before anything is registered, so that no callback is delivered in the default mode.
    pipe.SetCallMode(c.mode);
    EXPECT_EQ(pipe.GetCallMode(), c.mode);
    std::atomic<TThreadID> continuationOn{0}, callbackOn{0};
    std::atomic<const Exception*> seen{nullptr};
    std::atomic<bool> callbackRan{false};
    std::string message;  // written before callbackRan is set
    pipe.GetReader()->OnReadAvailable([&] { continuationOn = TThread::CurrentThreadId(); });
    pipe.GetReader()->OnWriterCompleted([&](const Exception* e) {
      callbackOn = TThread::CurrentThreadId();
      seen = e;
      message = e ? e->Message : "";
      callbackRan = true;
    });
    // Completing from another thread, as a transport's receive thread would; a synchronous
    // delivery waits there until this thread pumps.
    std::thread writer([&] {
      WriteBytes(pipe.GetWriter(), Pattern(4));
      pipe.GetWriter()->Complete(std::make_unique<EConvertError>("closed"));
    });
    // Waits for both deliveries, since the continuation and the completion callback are separate
    // calls. Pumping here is also what runs them in the cases with a queue.
    const bool delivered =
        PumpUntil([&] { return callbackRan.load() && continuationOn.load() != 0; });
    // Has to follow the pumping: in synchronous mode the writer waits for this thread, and joining
    // first would block both. It also precedes the assertion, since leaving the test with a
    // joinable thread would end the process.
    writer.join();
    ASSERT_TRUE(delivered);
    EXPECT_EQ(message, "closed");
    // Only compared with nil. The exception may be gone after the callback, which is why its text
    // was copied there.
    EXPECT_NE(seen.load(), nullptr);  // a copy that lived while the callback ran
    for (TThreadID where : {continuationOn.load(), callbackOn.load()}) {
      if (c.onMain)
        EXPECT_EQ(where, MainThreadID());
      else
        EXPECT_NE(where, MainThreadID());
    }
  }
}

TEST(HxPipe, ContinuationsRunWhenTheirSideMayGoOn) {
  THxPipe pipe(Thresholds(10, 5));
  THxPipeReader* reader = pipe.GetReader();
  THxPipeWriter* writer = pipe.GetWriter();
  std::atomic<int> reads{0}, flushes{0};
  reader->OnReadAvailable([&] { ++reads; });
  EXPECT_EQ(reads.load(), 0);  // stored: the reader must wait
  EXPECT_THROW(WriteBytes(writer, Pattern(10), 1), OperationCanceledException);  // paused
  EXPECT_EQ(reads.load(), 1);
  // A continuation runs once, so it is registered again for the next event. The unread bytes make
  // this one run immediately.
  reader->OnReadAvailable([&] { ++reads; });
  EXPECT_EQ(reads.load(), 2);  // data waits: at once

  writer->OnFlushAvailable([&] { ++flushes; });
  EXPECT_EQ(flushes.load(), 0);
  THxReadResult result;
  ASSERT_TRUE(reader->TryRead(result));
  // 10 - 4 = 6 bytes are left, not below 5, so the stored continuation must stay where it is.
  reader->AdvanceTo(result.Sequence->GetPosition(4));
  EXPECT_EQ(flushes.load(), 0);  // 6 left
  ASSERT_TRUE(reader->TryRead(result));
  // Position 2 counts from the new read, so 6 - 2 = 4 bytes are left and the writer may go on.
  reader->AdvanceTo(result.Sequence->GetPosition(2));
  EXPECT_EQ(flushes.load(), 1);  // 4 left: resumed
  // The pipe is no longer paused, so there is nothing to wait for and the call comes at once.
  writer->OnFlushAvailable([&] { ++flushes; });
  EXPECT_EQ(flushes.load(), 2);
}

TEST(HxPipe, ResetAfterBothSidesCompletedMakesThePipeUsableAgain) {
  THxPipe pipe;
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { pipe.Reset(); }), sresetnotcompleted);
  // More than one block of 4096, so Reset has to cope with a pipe that used several segments.
  WriteBytes(pipe.GetWriter(), Pattern(5000));
  pipe.GetWriter()->Complete(std::make_unique<EConvertError>("left over"));
  // One completed side is not enough: the reader could still hold a sequence into the segments.
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { pipe.Reset(); }), sresetnotcompleted);
  pipe.GetReader()->Complete();  // the segments go back now
  pipe.Reset();

  THxReadResult result;
  EXPECT_FALSE(pipe.GetReader()->TryRead(result));
  WriteBytes(pipe.GetWriter(), Pattern(7));
  ASSERT_TRUE(pipe.GetReader()->TryRead(result));  // the old error is gone
  // Completion must be cleared along with the error, or the reader would take the first new bytes
  // for the last ones.
  EXPECT_FALSE(result.Completed);
  EXPECT_EQ(Content(result), Pattern(7));
}

// ---------------------------------------------------------------------------------------------
// THxDuplexPipe

TEST(HxDuplexPipe, EachEndReadsWhatTheOtherWrites) {
  // Two pipes, crossed over: what goes into one end's output comes out of the other end's input.
  auto [first, second] = THxDuplexPipe::CreatePair();
  WriteBytes(first->GetOutput(), Bytes("ping"));
  WriteBytes(second->GetOutput(), Bytes("pong"));
  EXPECT_EQ(ReadAndConsume(second->GetInput()), Bytes("ping"));
  EXPECT_EQ(ReadAndConsume(first->GetInput()), Bytes("pong"));
  // Each end reads from its own pipe, so its output has to be the writer of the other end's pipe.
  EXPECT_EQ(first->GetInput(), first->GetPipe()->GetReader());

  // Across threads, both ways at once.
  const TBytes data = Pattern(50000);
  auto send = [&data](THxPipeWriter* out) {
    // 50000 divides evenly into blocks of 1000, so the end iterator of the last block does not
    // pass the end of the data.
    for (size_t i = 0; i < data.size(); i += 1000)
      WriteBytes(out, TBytes(data.begin() + i, data.begin() + i + 1000), kSlackMs);
    out->Complete();
  };
  auto receive = [](THxPipeReader* in) {
    TBytes got;
    for (;;) {
      THxReadResult r = in->Read(kSlackMs);
      const TBytes part = Content(r);
      got.insert(got.end(), part.begin(), part.end());
      // Advances before looking at Completed, so the last read is closed as well. The bytes were
      // copied into part beforehand.
      in->AdvanceTo(r.Sequence ? r.Sequence->GetEnd() : THxSequencePosition{});
      if (r.Completed) return got;
    }
  };
  // Each pipe gets one sending and one receiving task, all running together, so a sender that
  // pauses at the threshold has a reader to release it.
  auto a = std::async(std::launch::async, send, first->GetOutput());
  auto b = std::async(std::launch::async, send, second->GetOutput());
  auto fromFirst = std::async(std::launch::async, receive, second->GetInput());
  auto fromSecond = std::async(std::launch::async, receive, first->GetInput());
  ASSERT_TRUE(Ready(a) && Ready(b) && Ready(fromFirst) && Ready(fromSecond));
  // Fetching the results of the senders raises here anything that went wrong in them, such as a
  // flush that timed out.
  a.get();
  b.get();
  EXPECT_EQ(fromFirst.get(), data);
  EXPECT_EQ(fromSecond.get(), data);
}
