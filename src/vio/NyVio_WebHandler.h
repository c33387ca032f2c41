#pragma once
// TNyWebHandler (module NyVio): the reference-counted base of the security library's web
// connections. Over four primitive operations of a descendant it keeps a read-ahead buffer with
// line reading and an optional write buffer that gathers small writes into 16 KB blocks.
//
// Counted (TCountedObject): holders keep it through TRef, and the last reference first sends
// what is still buffered. One thread uses a handler at a time.

#include <string_view>

#include "core/CLRClasses_Cancellation.h"
#include "core/CLRClasses_Encoding.h"
#include "rtl/Ownership.h"
#include "rtl/Streams.h"
#include "rtl/System.h"

class TNyWebHandler : public TCountedObject {
  NY_CLASS(TNyWebHandler, TObject)
 public:
  static constexpr Integer ReadBufferStep = 32768;  // initial size and growth of ReadBuffer
  static constexpr Integer WriteBufferSize = 16384;
  // In buffered mode, the rest of a write that filled the buffer goes straight out from here.
  static constexpr Integer WriteThroughThreshold = 14336;
  static constexpr Integer ReadDirectThreshold = 2048;
  // A line that is not complete when the read buffer holds this many bytes is refused.
  static constexpr Integer MaxLineBufferSize = 0x320000;

  TNyWebHandler();
  TNyWebHandler(const TNyWebHandler&) = delete;
  TNyWebHandler& operator=(const TNyWebHandler&) = delete;

  // Write buffering on until FlushBuffer.
  void StartBuffering();
  // Buffering off; sends what is buffered.
  void FlushBuffer();
  bool IsBuffering() const { return Buffering; }
  Integer BufferedCount() const { return WriteCount; }

  // Answers count in buffered mode, else what InternalWrite answers. In buffered mode a write
  // that the connection takes only in part raises SocketException: the caller's data was
  // accepted already and would otherwise be lost silently.
  Integer Write(const void* buffer, Integer offset, Integer count);
  Integer Write(const TBytes& buffer) {
    return Write(buffer.data(), 0, static_cast<Integer>(buffer.size()));
  }
  // The text and "\r\n", in encoding (UTF-8 when null).
  void WriteLine(const AnsiString& text, const Encoding* encoding = nullptr);

  // Empties the read buffer and gives it its initial size.
  void InitReadBuffer();
  // Reads once more (after waiting up to timeout milliseconds when it is not negative) when
  // fewer than count bytes are buffered; answers the buffered count.
  Integer FillReadBuffer(Integer count, Integer timeout);
  // The buffered bytes when there are any, else what one read of the connection gives; never
  // reads the connection while bytes are buffered, so that it does not block for more. A null
  // buffer drops the bytes. Answers the bytes taken, 0 when none came.
  Integer ReadNoWait(void* buffer, Integer offset, Integer count);
  // The unread bytes of the read buffer, valid until the next read.
  std::string_view BufferedData() const {
    return {reinterpret_cast<const char*>(ReadBuffer.data()) + ReadPos,
            static_cast<size_t>(ReadCount - ReadPos)};
  }
  // The same through the read buffer into stream (required).
  Integer ReadToStream(TStream* stream, Integer count);
  // One line ended by CR LF, without them, in UTF-8 (ReadLine) or encoding (null: UTF-8).
  // A CR or an LF alone stays in the line. Empty when not connected. Raises what
  // RaiseLastError raises when the connection ends before the line does, and "Read string is
  // too large to process" when no line end is found in MaxLineBufferSize bytes.
  void ReadLine(AnsiString& text, THxCancellationToken* token = nullptr) {
    ReadLineEncoded(text, nullptr, token);
  }
  void ReadLineEncoded(AnsiString& text, const Encoding* encoding,
                       THxCancellationToken* token = nullptr);

  virtual bool GetConnected();
  // True when unread bytes are buffered; descendants also wait on the connection.
  virtual bool WaitForData(Integer timeout);

 protected:
  ~TNyWebHandler() override = default;
  // Sends what is still buffered when connected; a failure there is dropped.
  void LastRelease() noexcept override;

  // Writes to the connection; answers the bytes written.
  virtual Integer InternalWrite(const void* buffer, Integer offset, Integer count);
  // Raises the connection's last error; called when a read of the connection gave nothing.
  // Must raise.
  virtual void RaiseLastError();
  // One read of the connection; 0 or less when nothing came.
  virtual Integer InternalReadNoWait(void* buffer, Integer offset, Integer count);

  TBytes EncodeBuffer;
  TBytes WriteBuffer;
  Integer WriteCount = 0;
  bool Buffering = false;
  TBytes ReadBuffer;
  Integer ReadPos = 0;
  Integer ReadCount = 0;

 private:
  // Copies up to count unread bytes to dest (none: skips them); answers the count.
  Integer ReadFromBuffer(Byte* dest, Integer count);
  void CompactReadBuffer();
  // InternalWrite of count bytes that must all go out.
  void WriteAll(const void* buffer, Integer offset, Integer count);
};
