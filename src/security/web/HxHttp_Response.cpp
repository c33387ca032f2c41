// THxHttpWebResponse: the status line, the header fields and the body readers.

#include <algorithm>
#include <limits>

#include "core/NyFunctions_Dates.h"
#include "core/NyFunctions_General.h"
#include "rtl/SysUtils.h"
#include "security/web/HxHttp.h"

NY_CLASS_IMPL(THxHttpWebResponse, TPersistent)

namespace {

constexpr Integer SkipBufferSize = 32768;
// Fifteen hexadecimal digits keep every chunk size and their sum far inside Int64.
constexpr size_t MaxChunkSizeDigits = 15;

// The whole head, interim answers included, must come within the connection's time-out: a
// server that drips it byte by byte cannot hold the request for a time-out per byte.
class THeadDeadline {
 public:
  explicit THeadDeadline(THxSecureConnection& Connection) : connection_(Connection) {
    const Int64 seconds = Connection.GetTimeout();
    if (seconds > 0)
      connection_.SetReadDeadline(static_cast<Integer>(
          std::min<Int64>(seconds * 1000, std::numeric_limits<Integer>::max())));
  }
  ~THeadDeadline() { connection_.ClearReadDeadline(); }
  THeadDeadline(const THeadDeadline&) = delete;
  THeadDeadline& operator=(const THeadDeadline&) = delete;

 private:
  THxSecureConnection& connection_;
};

bool IsDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The body length of the "Content-Length" fields: each a decimal number, or a list of them,
// all equal (a list of one value repeated is the one value). Anything else (a sign, a number
// beyond Int64, two different values) leaves the body's end unknown: false.
bool ParseContentLength(const THxWebHeaderCollection& Headers, Int64& Length, bool& Present) {
  Present = false;
  Length = -1;
  for (Integer i = 0; i < Headers.GetCount(); ++i) {
    if (!SameText(Headers.GetKey(i), "Content-Length")) continue;
    Present = true;
    std::vector<AnsiString> items;
    THxHttpParser::SplitAndTrim(items, Headers.GetValue(i), ',');
    if (items.empty()) return false;
    for (const AnsiString& item : items) {
      if (!IsDigits(item)) return false;
      Int64 value = 0;
      for (char c : item) {
        if (value > (std::numeric_limits<Int64>::max() - (c - '0')) / 10) return false;
        value = value * 10 + (c - '0');
      }
      if (Length >= 0 && value != Length) return false;
      Length = value;
    }
  }
  return true;
}

}  // namespace

THxHttpWebResponse::THxHttpWebResponse() {
  Cookies.Delimiter = ';';
  ProtocolVersion.Major = 0;
}

THxHttpWebResponse::~THxHttpWebResponse() {
  if (!Connection) return;
  bool complete = false;
  try {
    // After a framing or read failure nothing on the connection can be trusted any more.
    if (!Broken) {
      SkipBody();
      complete =
          !Broken && IsReusable() && !Chunked && (ContentLength < 0 || ReadCount >= ContentLength);
    }
  } catch (...) {
    // A body that cannot be read to its end leaves the connection unfit for reuse.
  }
  try {
    if (Connection->Pool) {
      // A body whose end is not known leaves nothing another request could use.
      if (complete)
        Connection->ReturnToPool();
      else
        Connection->Close();
    }
  } catch (...) {
    // A destructor has no caller to tell; the reference still goes with the response.
  }
}

void THxHttpWebResponse::AttachConnection(THxSecureConnection* Value) {
  Connection = TRef<THxSecureConnection>::Share(Value);
}

void THxHttpWebResponse::DetachConnection() {
  Connection.Reset();
}

bool THxHttpWebResponse::IsReusable() const {
  // After 101 the connection speaks another protocol.
  if (!Connection || Broken || StatusNumber == 101) return false;
  const bool noBody = Method == rmHEAD || (StatusNumber >= 100 && StatusNumber < 200) ||
                      StatusNumber == 204 || StatusNumber == 304;
  if (!noBody && !ChunkedDone && ContentLength < 0) return false;
  const AnsiString connection = Headers.GetValueByKey("Connection");
  if (THxHttpParser::HasToken("close", connection)) return false;
  if (ProtocolVersion.Major == 1 && ProtocolVersion.Minor == 0)
    return THxHttpParser::HasToken("keep-alive", connection);
  return true;
}

void THxHttpWebResponse::ReadFields(THxCancellationToken* Token, Int32& HeadBytes) {
  for (;;) {
    AnsiString line;
    Connection->ReadLine(line, Token);
    HeadBytes += static_cast<Int32>(std::min<size_t>(line.size() + 2, 0x7FFFFFFF));
    if (HeadBytes > MaxHeadSize) throw HttpException(hxhttp::sheadtoolarge);
    if (Trim(line).empty()) return;
    if (Headers.GetCount() >= MaxHeaderCount) throw HttpException(hxhttp::stoomanyheaders);
    AnsiString name, value;
    THxHttpParser::ParseHeader(line, name, value);
    Headers.Add(name, value);
  }
}

void THxHttpWebResponse::ReadHead(THxCancellationToken* Token) {
  StatusNumber = 0;
  RetryAfterValue = 0;
  ReadCount = 0;
  StatusDescription.clear();
  ContentLength = -1;
  Chunked = false;
  ChunkedDone = false;
  Headers.Clear();
  LocationValue.clear();
  ChallengeValue.clear();

  AnsiString line;
  Connection->ReadLine(line, Token);
  HeadStarted = true;
  Int32 headBytes = static_cast<Int32>(std::min<size_t>(line.size() + 2, 0x7FFFFFFF));
  if (headBytes > MaxHeadSize) throw HttpException(hxhttp::sheadtoolarge);
  if (line.size() < 5 || UpperCase(std::string_view(line).substr(0, 5)) != "HTTP/")
    throw HttpException(hxhttp::sunknownprotocol);
  std::string_view rest = std::string_view(line).substr(5);
  size_t blank = rest.find(' ');
  ProtocolVersion.Parse(Trim(rest.substr(0, blank)));
  rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  // A status line may end right after its code (an empty reason phrase). The code is three
  // digits from 100 on: anything else would read as no status at all.
  blank = rest.find(' ');
  const std::string_view code = rest.substr(0, blank);
  if (code.size() != 3 || !IsDigits(code) || code[0] == '0')
    throw HttpException(hxhttp::sinvalidmessage);
  StatusNumber = StrToIntDef(code, 0);
  StatusDescription =
      AnsiString(blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1));

  ReadFields(Token, headBytes);
}

void THxHttpWebResponse::RetrieveHeaders(THxCancellationToken* Token) {
  if (!Connection) throw HttpException(hxhttp::sunknownprotocol);
  Connection->InitReadBuffer();
  Broken = false;
  HeadStarted = false;
  try {
    THeadDeadline deadline(*Connection);
    try {
      // Interim answers (100 Continue, 102, 103) come before the real one and carry no body;
      // 101 is final: HTTP ends on the connection with it.
      do {
        ReadHead(Token);
      } while (StatusNumber >= 100 && StatusNumber < 200 && StatusNumber != 101);
    } catch (const SocketException& e) {
      // A stream that ends before any byte of the answer is the connection's failure (a pooled
      // one the server closed meanwhile is tried again), and so is a time-out or a reset; one
      // that ends inside the head is a broken answer.
      if (!THxSecureConnection::IsEndOfStream(e) ||
          (!HeadStarted && Connection->BufferedData().empty()))
        throw;
      throw HttpException(hxhttp::sinvalidmessage);
    }
  } catch (...) {
    Broken = true;
    throw;
  }

  Cookies.Clear();
  AnsiString value;
  if (Headers.TryGetValue("Set-Cookie", value)) {
    std::vector<AnsiString> items;
    THxHttpParser::SplitAndTrim(items, value, ';');
    for (const AnsiString& item : items) Cookies.Add(item);
  }
  LocationValue = Headers.GetValueByKey("Location");
  ChallengeValue = Headers.GetValueByKey("WWW-Authenticate");
  if (Headers.TryGetValue("Retry-After", value)) RetryAfterValue = StrToIntDef(value, 0);
  // These carry no body whatever their fields announce.
  const bool noBody = Method == rmHEAD || (StatusNumber >= 100 && StatusNumber < 200) ||
                      StatusNumber == 204 || StatusNumber == 304 ||
                      (Method == rmCONNECT && StatusNumber / 100 == 2);
  if (Headers.TryGetValue("Transfer-Encoding", value)) {
    if (THxHttpParser::HasToken("chunked", value)) {
      Chunked = true;
      ContentLength = 0;
    }
  } else {
    bool present = false;
    Int64 length = -1;
    // A length that cannot be trusted leaves no way to find the body's end, nor the start of
    // what follows it on the connection.
    const bool valid = ParseContentLength(Headers, length, present);
    if (!valid && !noBody) {
      Broken = true;
      throw HttpException(hxhttp::sinvalidmessagelength);
    }
    if (valid && present) ContentLength = length;
  }
  if (noBody) {
    if (ContentLength != 0 || Chunked) {
      Chunked = false;
      ChunkedDone = true;
      // The length stays readable; the body is simply not there.
      ReadCount = std::max<Int64>(ContentLength, 0);
      if (ContentLength < 0) ContentLength = 0;
    }
  }
}

void THxHttpWebResponse::CheckAborted() {
  if (Connection && Connection->GetAborted()) throw OperationCanceledException(SOperationCanceled);
}

Integer THxHttpWebResponse::ReadRaw(Byte* Buffer, Integer Count) {
  if (!Connection || Count <= 0) return 0;
  if (ContentLength >= 0 && ReadCount >= ContentLength) return 0;
  // A body cut off by an abort has not ended: the reader learns of the abort, also when it
  // reads on afterwards.
  CheckAborted();
  if (!Connection->GetIsUsable()) return 0;
  if (ContentLength >= 0)
    Count = static_cast<Integer>(std::min<Int64>(Count, ContentLength - ReadCount));
  Integer total = 0;
  try {
    while (total < Count) {
      if (total > 0 && ContentLength < 0 && !Connection->WaitForData(0)) break;
      const Integer n = Connection->ReadNoWait(Buffer, total, Count - total);
      if (n <= 0) {
        CheckAborted();
        // Only the peer's own end of the stream ends a body read until the connection closes;
        // a time-out or a reset is a failure, never a shorter body.
        Connection->CheckReadError();
        break;
      }
      total += n;
    }
  } catch (const SocketException&) {
    CheckAborted();
    throw;
  }
  ReadCount += total;
  if (AfterReadData) {
    bool cancel = false;
    AfterReadData(this, ContentLength, ReadCount, cancel);
    if (cancel) throw OperationCanceledException(hxhttp::sdatareadingcanceled);
  }
  return total;
}

void THxHttpWebResponse::RaiseCutShort(const SocketException& E) {
  // A body that stops at a size line or among its trailers ended early, unless a failure of
  // the connection stopped it.
  CheckAborted();
  if (!THxSecureConnection::IsEndOfStream(E)) throw E;
  throw HttpException(hxhttp::sinvalidmessagelength);
}

Integer THxHttpWebResponse::ReadChunked(Byte* Buffer, Integer Count) {
  if (ReadCount == ContentLength) {
    AnsiString line;
    try {
      Connection->ReadLine(line);
    } catch (const SocketException& e) {
      RaiseCutShort(e);
    }
    const AnsiString sizeText = Trim(GetFirstWord(line, ";"));
    Int64 size = 0;
    if (!sizeText.empty()) {
      if (sizeText.size() > MaxChunkSizeDigits) throw HttpException(hxhttp::sinvalidchunksize);
      for (char c : sizeText) {
        const int digit = HexDigitValue(c);
        if (digit < 0) throw HttpException(hxhttp::sinvalidchunksize);
        size = size * 16 + digit;
      }
    }
    if (size > 0) {
      if (size > MaxChunkedLength - ContentLength) throw HttpException(hxhttp::sinvalidchunksize);
      ContentLength += size;
    } else {
      Chunked = false;
      ChunkedDone = true;
      Int32 headBytes = 0;
      for (Integer i = 0; i < Headers.GetCount(); ++i)
        headBytes += static_cast<Int32>(Headers.GetKey(i).size() + Headers.GetValue(i).size() + 4);
      try {
        ReadFields(nullptr, headBytes);
      } catch (const SocketException& e) {
        RaiseCutShort(e);
      }
      return 0;
    }
  }
  const Integer wanted = static_cast<Integer>(std::min<Int64>(Count, ContentLength - ReadCount));
  const Integer n = ReadRaw(Buffer, wanted);
  if (n < wanted) throw HttpException(hxhttp::sinvalidmessagelength);
  if (ReadCount == ContentLength) {
    Byte crlf[2];
    Integer got = 0;
    while (got < 2) {
      const Integer r = Connection->ReadNoWait(crlf, got, 2 - got);
      if (r <= 0) break;
      got += r;
    }
    if (got < 2 || crlf[0] != '\r' || crlf[1] != '\n') {
      Chunked = false;
      CheckAborted();
      if (got < 2) Connection->CheckReadError();
      throw HttpException(hxhttp::sinvalidmessage);
    }
  }
  return n;
}

Integer THxHttpWebResponse::Read(void* Buffer, Integer Offset, Integer Count) {
  if (Count < 1 || !Connection) return 0;
  Byte* dest = static_cast<Byte*>(Buffer) + Offset;
  try {
    if (Chunked) {
      try {
        return ReadChunked(dest, Count);
      } catch (const SocketException&) {
        CheckAborted();
        throw;
      }
    }
    const Int64 due = ContentLength - ReadCount;
    const Integer n = ReadRaw(dest, Count);
    // A fixed-length body that ends early is a broken message, not a short one.
    if (ContentLength >= 0 && !ChunkedDone && n < std::min<Int64>(Count, due))
      throw HttpException(hxhttp::sinvalidmessagelength);
    return n;
  } catch (...) {
    Broken = true;
    throw;
  }
}

HRESULT THxHttpWebResponse::Read(void* Buffer, UInt32 Count, UInt32* Done) {
  if (Done) *Done = 0;
  const Integer n = Read(Buffer, 0, static_cast<Integer>(std::min<UInt32>(Count, 0x7FFFFFFF)));
  if (Done) *Done = static_cast<UInt32>(n);
  return S_OK;
}

HRESULT THxHttpWebResponse::Write(const void*, UInt32, UInt32* Done) {
  if (Done) *Done = 0;
  return S_FALSE;
}

TBytes THxHttpWebResponse::ReadAll() {
  TBytes data(4096);
  size_t used = 0;
  for (;;) {
    if (data.size() - used < 1024) data.resize(data.size() + 4096);
    const Integer n = Read(data.data(), static_cast<Integer>(used),
                           static_cast<Integer>(std::min<size_t>(data.size() - used, 0x40000000)));
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  data.resize(used);
  return data;
}

AnsiString THxHttpWebResponse::ReadAsString() {
  const TBytes data = ReadAll();
  return AnsiString(data.begin(), data.end());
}

TBytes THxHttpWebResponse::ReadAsBytes() {
  return ReadAll();
}

Int32 THxHttpWebResponse::ReadToStream(TStream* Stream) {
  if (ReadBuffer.size() < 32768) ReadBuffer.resize(32768);
  Int64 total = 0;
  for (;;) {
    const Integer n = Read(ReadBuffer.data(), 0, static_cast<Integer>(ReadBuffer.size()));
    if (n <= 0) break;
    Stream->WriteBuffer(ReadBuffer.data(), n);
    total += n;
  }
  return static_cast<Int32>(total);
}

void THxHttpWebResponse::SkipBody() {
  if (!Connection) return;
  if (ContentLength < 0 && !Chunked) {
    Connection->InitReadBuffer();
    return;
  }
  TBytes scratch(SkipBufferSize);
  while (Read(scratch.data(), 0, SkipBufferSize) > 0) {
  }
}

AnsiString THxHttpWebResponse::GetResponseHeader(std::string_view Name) const {
  AnsiString value;
  if (!Headers.TryGetValue(Name, value)) throw Exception(Format(hxhttp::sheadernotfound, {Name}));
  return value;
}

bool THxHttpWebResponse::ReadChunkEdge(Integer Timeout) {
  // Only whole lines are taken: reading a line that has not come in full could block.
  if (Connection->BufferedData().empty() &&
      (!Connection->WaitForData(Timeout) || Connection->FillReadBuffer(1, 0) <= 0))
    return true;
  const std::string_view data = Connection->BufferedData();
  const size_t sizeEnd = data.find("\r\n");
  if (sizeEnd == std::string_view::npos) return true;
  // An empty size reads as zero, as in ReadChunked.
  const AnsiString sizeText = Trim(GetFirstWord(data.substr(0, sizeEnd), ";"));
  const bool last = sizeText.find_first_not_of('0') == AnsiString::npos;
  if (last) {
    const std::string_view trailers = data.substr(sizeEnd + 2);
    if (!trailers.starts_with("\r\n") && trailers.find("\r\n\r\n") == std::string_view::npos)
      return true;
  }
  // Reads the size line (and the trailers), or raises on a malformed one.
  ReadChunked(nullptr, 0);
  return Chunked;
}

bool THxHttpWebResponse::HasMoreData(Integer Timeout) {
  if (!Connection) return Chunked;
  if (Chunked) {
    try {
      return ReadCount < ContentLength || ReadChunkEdge(Timeout);
    } catch (...) {
      Broken = true;
      throw;
    }
  }
  if (ContentLength >= 0) return ReadCount < ContentLength;
  return Connection->WaitForData(Timeout);
}

void THxHttpWebResponse::Abort() {
  if (Connection) Connection->Abort();
}

TDateTime THxHttpWebResponse::LastModified() const {
  AnsiString value;
  return Headers.TryGetValue("Last-Modified", value) ? ParseRfcDateTime(value) : 0;
}

bool THxHttpWebResponse::IsSecure() const {
  return Connection && Connection->GetIsSecure();
}
