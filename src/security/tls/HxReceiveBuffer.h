#pragma once
// TReceiveBuffer: the received application data of one TLS connection, between the thread that
// processes records (the writer) and the application's reader. Bytes go into fixed-size blocks
// that are appended as needed and freed once read, so that older bytes never move. One writer
// and one reader may work at the same time: each copies outside the data lock and takes it
// only to publish its position. Waiters are woken by a manual-reset event that every write and
// Close set.

#include <deque>
#include <memory>

#include "rtl/Classes.h"
#include "rtl/Streams.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"
#include "security/tls/HxLayers_Record.h"

class TReceiveBuffer : public TObject, public IHxDataReceiver {
  NY_CLASS(TReceiveBuffer, TObject)
 public:
  // A block size below 1 raises EHxError seInvalidInputArgs.
  explicit TReceiveBuffer(Integer BlockSize);
  TReceiveBuffer(const TReceiveBuffer&) = delete;
  TReceiveBuffer& operator=(const TReceiveBuffer&) = delete;
  ~TReceiveBuffer() override;

  // Appends Count bytes from Buffer + Offset (nothing for a Count below 1), then calls
  // OnDataReceived with this buffer as sender.
  void Write(const void* Buffer, Integer Offset, Integer Count) override;
  // Moves up to Count bytes to Buffer + Offset (a null Buffer discards them); never waits.
  Integer Read(void* Buffer, Integer Offset, Integer Count);
  // Moves every buffered byte into Stream; returns the count.
  Int64 ReadToStream(TStream& Stream);
  // True once Count bytes are buffered. Timeout in milliseconds: 0 only tests, a negative one
  // waits without limit. Status: 0 with data, seSocketClosed when closed, seConnectionTimeout
  // when the time ran out.
  bool WaitForData(Integer Count, Integer Timeout, Integer& Status);
  Integer GetDataLength() const;
  // The byte Index places after the read position, not consumed; an Index outside the buffered
  // bytes raises EHxError seNotEnoughData.
  Byte PeekByte(Integer Index) const;
  // The index (from the read position) of the first byte equal to Value at or after Start, or -1.
  Integer IndexOfByte(Byte Value, Integer Start) const;
  // Wakes every waiter; later waits answer false with seSocketClosed unless enough is buffered.
  void Close();
  bool GetClosed() const;

  void SetOnDataReceived(TNotifyEvent Value);
  TNotifyEvent GetOnDataReceived() const;

  Integer GetBlockSize() const { return blockSize_; }
  // The layout, for callers that check how the bytes lie.
  Integer GetBlockCount() const;
  Integer GetReadPosition() const;
  Integer GetWritePosition() const;

 private:
  // The unread bytes of the first block: its address and read position; the count is returned.
  Integer ReadableRun(const Byte*& Block, Integer& Pos);
  Integer LengthLocked() const;

  const Integer blockSize_;
  // Oldest (the read block) first, newest (the write block) last; guarded by dataLock_.
  std::deque<std::unique_ptr<Byte[]>> blocks_;
  Integer readPos_ = 0;   // in the read block
  Integer writePos_ = 0;  // in the write block
  bool closed_ = false;
  mutable TCriticalSection dataLock_;
  mutable TCriticalSection hookLock_;
  TNotifyEvent onDataReceived_;  // guarded by hookLock_
  TEvent dataEvent_{true, false};
};
