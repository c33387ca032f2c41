#pragma once
// Module HxHttp: the HTTP/1.1 client of the security library. THxHttpWebRequest sends one
// request (through a pooled or its own THxSecureConnection, tunnelling through an HTTP proxy
// with CONNECT, following redirects, repeating on 502-504 and answering Digest challenges) and
// returns a THxHttpWebResponse whose head is read and whose body is still on the connection.
// The header collections, the status, verb and scheme-port tables and HttpException live here
// too.
//
// The caller owns the response GetResponse returns; the request and the response both hold a
// reference to the connection. Freeing the response drains its body and gives a reusable
// connection back to its pool. Abort may come from another thread; everything else of one
// request runs on one thread at a time.

#include <array>
#include <atomic>
#include <bitset>
#include <functional>
#include <memory>
#include <string_view>

#include "core/CLRClasses.h"
#include "core/NyTypes.h"
#include "rtl/Classes.h"
#include "rtl/DateUtils.h"
#include "rtl/Streams.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"
#include "security/web/HxSecureConnection.h"

namespace hxhttp {

inline constexpr const char* sprotectedheader =
    "The '%s' header must be modified using the appropriate property or method";
inline constexpr const char* sheadernotfound = "\"%s\" header field is not found";
inline constexpr const char* sunknownprotocol = "Unknown protocol";
inline constexpr const char* sinvalidmessagelength = "Protocol error: message length is invalid";
inline constexpr const char* sinvalidmessage = "Protocol error: message is invalid";
inline constexpr const char* sdatareadingcanceled = "Data reading canceled";
inline constexpr const char* sdatasendingcanceled = "Data sending canceled";
inline constexpr const char* stoomanyheaders = "Protocol error: too many header fields";
inline constexpr const char* sheadtoolarge = "Protocol error: header is too large";
inline constexpr const char* sinvalidchunksize = "Protocol error: chunk size is invalid";
inline constexpr const char* srequestexecuted =
    "The operation is not allowed when the request is executed";
inline constexpr const char* srequestnotexecuted =
    "The operation is not allowed when the request is not executed";
inline constexpr const char* scontentbodyverb = "Cannot send a content-body with the %s verb-type";
inline constexpr const char* scontentlengthrequired =
    "ContentLength must be set for POST or PUT requests";
inline constexpr const char* ssendchunkedrequired =
    "SendChunked must be set when TransferEncoding is set";
inline constexpr const char* sbinarychunked =
    "TransferEncoding can not be 'binary' when SendChunked is set";
inline constexpr const char* srequeststreamrequired =
    "RequestStream must be assigned when SendChunked is set";
inline constexpr const char* srequeststreamnotallowed =
    "RequestStream should not be assigned when SendChunked is set";
inline constexpr const char* sbufferedchunked =
    "Buffered data should not be wrote when SendChunked is set";
inline constexpr const char* swritebufferedchunked =
    "You can not write buffered data when SendChunked is set";
inline constexpr const char* scontentlengthnotwritten =
    "You must write ContentLength bytes to the request buffer before calling GetResponse";
inline constexpr const char* sinsecureredirect =
    "Redirect from a secure to an insecure location is not allowed";

}  // namespace hxhttp

// ---------------------------------------------------------------------------------------------
// Status codes, verbs, schemes

enum THxHttpStatusCode : Byte {
  scAccepted,
  scAlreadyReported,
  scBadGateway,
  scBadRequest,
  scConflict,
  scContinue,
  scCreated,
  scEarlyHints,
  scExpectationFailed,
  scFailedDependency,
  scForbidden,
  scFound,
  scGatewayTimeout,
  scGone,
  scHttpVersionNotSupported,
  scIMUsed,
  scInsufficientStorage,
  scInternalServerError,
  scLengthRequired,
  scLocked,
  scLoopDetected,
  scMethodNotAllowed,
  scMisdirectedRequest,
  scMovedPermanently,
  scMultipleChoices,
  scMultiStatus,
  scNetworkAuthenticationRequired,
  scNoContent,
  scNonAuthoritativeInformation,
  scNotAcceptable,
  scNotExtended,
  scNotFound,
  scNotImplemented,
  scNotModified,
  scOK,
  scPartialContent,
  scPaymentRequired,
  scPermanentRedirect,
  scPreconditionFailed,
  scPreconditionRequired,
  scProcessing,
  scProxyAuthenticationRequired,
  scRedirect,
  scRedirectKeepVerb,
  scRedirectMethod,
  scRequestedRangeNotSatisfiable,
  scRequestEntityTooLarge,
  scRequestHeaderFieldsTooLarge,
  scRequestTimeout,
  scRequestUriTooLong,
  scResetContent,
  scSeeOther,
  scServiceUnavailable,
  scSwitchingProtocols,
  scTemporaryRedirect,
  scTooManyRequests,
  scUnauthorized,
  scUnavailableForLegalReasons,
  scUnprocessableEntity,
  scUnsupportedMediaType,
  scUnused,
  scUpgradeRequired,
  scUseProxy,
  scVariantAlsoNegotiates,
  scUnknown
};
using THxHttpStatusCodes = std::bitset<65>;

extern const std::array<Int32, 65> StatusCodeToNumber;
// The first code whose number is Status; scUnknown when none.
THxHttpStatusCode StatusCodeIndex(Int32 Status);

enum THxRequestMethod : Byte {
  rmGET,
  rmHEAD,
  rmOPTIONS,
  rmPOST,
  rmPUT,
  rmDELETE,
  rmTRACE,
  rmCONNECT,
  rmPATCH
};
extern const std::array<const char*, 9> RequestMethodNames;

enum THxRequestCacheLevel : Byte { clDefault, clNoCacheNoStore, clReload };

extern const std::array<std::pair<const char*, const char*>, 18> SchemeDefaultPorts;
extern const std::array<const char*, 19> ProtectedRequestHeaders;

// ---------------------------------------------------------------------------------------------
// HttpException

class HttpException : public Exception {
  NY_CLASS(HttpException, Exception)
 public:
  explicit HttpException(AnsiString Message) : Exception(std::move(Message)) {}
  HttpException(Int32 Status, AnsiString Message)
      : Exception(std::move(Message)), StatusNumber(Status) {}
  HttpException(THxHttpStatusCode Code, AnsiString Message)
      : Exception(std::move(Message)), StatusNumber(StatusCodeToNumber[Code]) {}
  HttpException(Int32 Status, AnsiString Message, AnsiString Server)
      : Exception(std::move(Message)), StatusNumber(Status), ServerMessage(std::move(Server)) {}
  [[noreturn]] void Raise() const override { throw *this; }
  THxHttpStatusCode StatusCode() const { return StatusCodeIndex(StatusNumber); }

  Int32 StatusNumber = 0;
  AnsiString ServerMessage;
};

// ---------------------------------------------------------------------------------------------
// Header collections

using THxOnCheckNewStrValueEvent =
    std::function<void(const AnsiString& Key, const AnsiString& Value)>;

class THxWebHeaderCollection : public TStrValueStringList {
  NY_CLASS(THxWebHeaderCollection, TStrValueStringList)
 public:
  THxWebHeaderCollection() = default;

  // Key, Separator, Value and CR LF for every item.
  AnsiString GetAsText(std::string_view Separator) const;
  AnsiString GetAsNameValueText() const { return GetAsText("="); }
  void SetAsNameValueText(std::string_view Text);
  // The header block as wire text.
  virtual AnsiString GetText() const { return GetAsText(": "); }

  THxOnCheckNewStrValueEvent OnCheckNewStrValue;
};

class THxHttpWebRequest;
class THxHttpWebResponse;

class THxWebRequestHeaderCollection : public THxWebHeaderCollection {
  NY_CLASS(THxWebRequestHeaderCollection, THxWebHeaderCollection)
 public:
  explicit THxWebRequestHeaderCollection(THxHttpWebRequest* Owner) : Request(Owner) {}
  AnsiString GetText() const override;

 protected:
  void CheckNewStrValue(std::string_view Key, std::string_view Value) override;

 private:
  THxHttpWebRequest* Request;  // not owned
};

class THxWebResponseHeaderCollection : public THxWebHeaderCollection {
  NY_CLASS(THxWebResponseHeaderCollection, THxWebHeaderCollection)
 public:
  explicit THxWebResponseHeaderCollection(THxHttpWebResponse* Owner) : Response(Owner) {}
  THxHttpWebResponse* GetResponse() const { return Response; }

 private:
  THxHttpWebResponse* Response;  // not owned
};

// ---------------------------------------------------------------------------------------------
// Response

using THxAfterReadDataEvent =
    std::function<void(TObject* Sender, Int64 ContentLength, Int64 ReadCount, bool& Cancel)>;

// As a sequential stream, Read gives the body (as Read at offset 0 does) and Write writes
// nothing (S_FALSE).
class THxHttpWebResponse : public TPersistent, public ISequentialStream {
  NY_CLASS(THxHttpWebResponse, TPersistent)
 public:
  THxHttpWebResponse();
  THxHttpWebResponse(const THxHttpWebResponse&) = delete;
  THxHttpWebResponse& operator=(const THxHttpWebResponse&) = delete;
  // Drains the body (errors dropped) and gives a reusable connection back to its pool.
  ~THxHttpWebResponse() override;

  // Reads a new head from the connection.
  void RetrieveHeaders(THxCancellationToken* Token = nullptr);
  // Body bytes; 0 once the body is complete. A chunked read never crosses a chunk.
  Integer Read(void* Buffer, Integer Offset, Integer Count);
  // The whole body as UTF-8 text, or as bytes.
  AnsiString ReadAsString();
  TBytes ReadAsBytes();
  Int32 ReadToStream(TStream* Stream);
  // The first field of Name; Exception "... header field is not found" when absent.
  AnsiString GetResponseHeader(std::string_view Name) const;
  bool HasMoreData(Integer Timeout);
  void Abort();
  void SkipBody();
  HRESULT Read(void* Buffer, UInt32 Count, UInt32* Done) override;
  HRESULT Write(const void* Buffer, UInt32 Count, UInt32* Done) override;

  THxHttpStatusCode StatusCode() const { return StatusCodeIndex(StatusNumber); }
  AnsiString ContentType() const { return Headers.GetValueByKey("Content-Type"); }
  AnsiString ContentEncoding() const { return Headers.GetValueByKey("Content-Encoding"); }
  AnsiString Server() const { return Headers.GetValueByKey("Server"); }
  TDateTime LastModified() const;
  bool IsSecure() const;
  const AnsiString& Location() const { return LocationValue; }
  const AnsiString& Challenge() const { return ChallengeValue; }
  Int32 RetryAfter() const { return RetryAfterValue; }
  Int64 BytesRead() const { return ReadCount; }
  bool IsChunked() const { return Chunked; }
  // Whether the body's end is known without the connection closing, so that the connection
  // can carry another request: never after a failed read or a 101.
  bool IsReusable() const;

  TStringList Cookies;
  THxWebResponseHeaderCollection Headers{this};
  THxRequestMethod Method = rmGET;
  THxVersion ProtocolVersion;
  Int32 StatusNumber = 0;
  AnsiString StatusDescription;
  AnsiString ResponseUri;
  Int64 ContentLength = -1;
  THxAfterReadDataEvent AfterReadData;

  // Limits on what a server may send: header fields (trailers included), bytes of the head,
  // the sum of the chunk sizes.
  Int32 MaxHeaderCount = 256;
  Int32 MaxHeadSize = 65536;
  Int64 MaxChunkedLength = Int64(1) << 56;

 private:
  friend class THxHttpWebResponseHelper;
  friend class THxHttpWebRequest;

  Integer ReadRaw(Byte* Buffer, Integer Count);
  // Raises OperationCanceledException once the connection was aborted.
  void CheckAborted();
  Integer ReadChunked(Byte* Buffer, Integer Count);
  // At a chunk's end: reads the next size line, and the trailers after the last chunk, when
  // they have come whole (waiting up to Timeout for a first byte); answers whether the body
  // goes on or may.
  bool ReadChunkEdge(Integer Timeout);
  // Reads field lines up to an empty one into Headers.
  void ReadFields(THxCancellationToken* Token, Int32& HeadBytes);
  // One status line and its fields.
  void ReadHead(THxCancellationToken* Token);
  // After a chunk-size or trailer line could not be read (E): the connection's failure, or
  // "message length is invalid" when the stream simply ended.
  [[noreturn]] void RaiseCutShort(const SocketException& E);
  TBytes ReadAll();
  // Replaces the connection reference (counting it).
  void AttachConnection(THxSecureConnection* Value);
  void DetachConnection();

  AnsiString LocationValue;
  AnsiString ChallengeValue;
  Int32 RetryAfterValue = 0;
  Int64 ReadCount = 0;
  bool Chunked = false;
  bool ChunkedDone = false;
  // Set when reading the head or the body failed: the connection's framing is lost.
  bool Broken = false;
  // Set once a status line was read in this RetrieveHeaders.
  bool HeadStarted = false;
  TBytes ReadBuffer;
  TRef<THxSecureConnection> Connection;
};

class THxHttpWebResponseHelper {
 public:
  // Takes the response's reference: the response then leaves the connection open when it goes.
  static TRef<THxSecureConnection> TakeConnection(THxHttpWebResponse* Response) {
    return std::move(Response->Connection);
  }
  // Gives the response a reference of its own, as a request does when the answer comes.
  static void GiveConnection(THxHttpWebResponse* Response, TRef<THxSecureConnection> Value) {
    Response->Connection = std::move(Value);
  }
};

// ---------------------------------------------------------------------------------------------
// Request

class THxRequestCachePolicy : public TPersistent {
  NY_CLASS(THxRequestCachePolicy, TPersistent)
 public:
  explicit THxRequestCachePolicy(THxRequestCacheLevel ALevel = clDefault) : Level(ALevel) {}
  void AssignTo(TPersistent* Dest) const override;
  THxRequestCacheLevel Level;
};

using THxBeforeSendDataEvent =
    std::function<void(TObject* Sender, Int64 Offset, Int64 Count, bool& Cancel)>;
using THxOnGetNextChunkDataEvent =
    std::function<void(TObject* Sender, const void*& Data, Int32& Count)>;

// A setter that refuses to run while the request executes.
#define HX_REQUEST_PROPERTY(Type, Name, Default) \
 public:                                         \
  const Type& Get##Name() const {                \
    return F##Name;                              \
  }                                              \
  void Set##Name(const Type& Value) {            \
    CheckNotExecuting();                         \
    F##Name = Value;                             \
  }                                              \
                                                 \
 private:                                        \
  Type F##Name = Default;

// As a sequential stream, Write appends to the request buffer (as WriteBuffer does) and Read
// gives the buffered body from its start: each Read continues where the previous one ended,
// within the first ContentLength bytes when that is set.
class THxHttpWebRequest : public TComponent, public ISequentialStream {
  NY_CLASS(THxHttpWebRequest, TComponent)
 public:
  THxHttpWebRequest();
  explicit THxHttpWebRequest(std::string_view URL);
  ~THxHttpWebRequest() override;

  // The response with its head read, owned by the caller.
  std::unique_ptr<THxHttpWebResponse> GetResponse(THxCancellationToken* Token = nullptr);
  // From any thread: stops the running exchange; every later step raises "Operation canceled".
  void Abort();
  void Disconnect();
  void WriteBuffer(const void* Buffer, Integer Count);
  void WriteBuffer(const TBytes& Buffer, Integer Offset, Integer Count);
  void WriteBuffer(const TBytes& Buffer) {
    WriteBuffer(Buffer, 0, static_cast<Integer>(Buffer.size()));
  }
  void WriteStream(TStream* Stream);
  TBytes GetBuffer() const;
  HRESULT Read(void* Buffer, UInt32 Count, UInt32* Done) override;
  HRESULT Write(const void* Buffer, UInt32 Count, UInt32* Done) override;
  void WriteFormFields(const TStrings& Fields, const Encoding* Enc = nullptr);
  static AnsiString DefaultPortForScheme(std::string_view Scheme);

  void CheckNotExecuting() const;
  bool IsExecuting() const { return static_cast<bool>(Connection); }
  bool IsSecure() const { return Connection && Connection->GetIsSecure(); }
  THxHttpStatusCode StatusCode() const { return LastStatusCode; }
  const AnsiString& StatusDescription() const { return LastStatusDescription; }
  // The target of the request line for the current URL (what Digest signs too).
  AnsiString GetRequestTarget() const;

  HX_REQUEST_PROPERTY(AnsiString, Accept, {})
  HX_REQUEST_PROPERTY(AnsiString, Connection, {})
  HX_REQUEST_PROPERTY(AnsiString, ConnectionGroupName, {})
  HX_REQUEST_PROPERTY(Int64, ContentLength, -1)
  HX_REQUEST_PROPERTY(AnsiString, ContentType, {})
  HX_REQUEST_PROPERTY(TDateTime, Date, 0)
  HX_REQUEST_PROPERTY(AnsiString, Expect, {})
  HX_REQUEST_PROPERTY(AnsiString, From, {})
  HX_REQUEST_PROPERTY(AnsiString, Host, {})
  HX_REQUEST_PROPERTY(TDateTime, IfModifiedSince, 0)
  HX_REQUEST_PROPERTY(THxRequestMethod, Method, rmGET)
  HX_REQUEST_PROPERTY(AnsiString, Range, {})
  HX_REQUEST_PROPERTY(AnsiString, Referer, {})
  HX_REQUEST_PROPERTY(AnsiString, Upgrade, {})
  HX_REQUEST_PROPERTY(AnsiString, UserAgent, {})
  HX_REQUEST_PROPERTY(TIPVersion, IPVersion, ivIPv4)
  HX_REQUEST_PROPERTY(Int32, MaximumAutomaticRedirections, 50)
  HX_REQUEST_PROPERTY(Int32, MaximumAutomaticReconnections, 10)
  HX_REQUEST_PROPERTY(Int32, SendBlockSize, 16384)
  HX_REQUEST_PROPERTY(THxHttpStatusCodes, AllowedStatusCodes, {})
  HX_REQUEST_PROPERTY(bool, AsyncReading, false)
  // A redirect from https: to http: is refused unless this is set.
  HX_REQUEST_PROPERTY(bool, AllowInsecureRedirect, false)

 public:
  const AnsiString& GetRequestUri() const { return FRequestUri; }
  void SetRequestUri(std::string_view Value);
  const AnsiString& GetTransferEncoding() const { return FTransferEncoding; }
  void SetTransferEncoding(std::string_view Value);
  bool GetSendChunked() const { return FSendChunked; }
  void SetSendChunked(bool Value);
  TStream* GetRequestStream() const { return FRequestStream; }
  void SetRequestStream(TStream* Value) {
    CheckNotExecuting();
    FRequestStream = Value;
  }
  bool GetKeepAlive() const { return FKeepAlive; }
  void SetKeepAlive(bool Value);
  Int32 GetReadWriteTimeout() const { return FReadWriteTimeout; }
  void SetReadWriteTimeout(Int32 Value);

  // Owned objects; the setters copy.
  THxRequestCachePolicy& CachePolicy() { return FCachePolicy; }
  TStringList& Cookies() { return FCookies; }
  THxNetworkCredential& Credentials() { return FCredentials; }
  THxWebRequestHeaderCollection& Headers() { return FHeaders; }
  THxVersion& ProtocolVersion() { return FProtocolVersion; }
  THxWebProxy& Proxy() { return FProxy; }
  // TLS settings of https: and wss: requests; the host becomes the name TLS sends and checks.
  THxSSLClientOptions& SSLOptions() { return FSSLOptions; }
  void SetSSLOptions(const THxSSLClientOptions& Value);
  // The TLS session offered for resumption when the request next opens TLS (owned), or null.
  THxSSLSessionInfo* SSLSession() const { return FSSLSession.get(); }
  // A copy of Value (null drops the session).
  void SetSSLSession(const THxSSLSessionInfo* Value);
  // Takes the TLS session of Other's held connection as SSLSession; HttpException
  // srequestnotexecuted when Other holds no connection or its connection runs no TLS.
  void AssignSSLSession(const THxHttpWebRequest& Other);
  void SetCachePolicy(const THxRequestCachePolicy& Value);
  void SetCookies(const TStrings& Value);
  void SetCredentials(const THxNetworkCredential& Value);
  void SetHeaders(const THxWebHeaderCollection& Value);
  void SetProtocolVersion(const THxVersion& Value);
  void SetProxy(const THxWebProxy& Value);

  TNotifyEvent OnConnected;
  TNotifyEvent OnAuthenticationNeeded;
  TNotifyEvent BeforeSendRequest;
  TNotifyEvent AfterSendRequest;
  TNotifyEvent AfterRetrieveHeaders;
  THxBeforeSendDataEvent BeforeSendData;
  THxOnGetNextChunkDataEvent OnGetNextChunkData;

 private:
  friend class THxWebRequestHeaderCollection;
  friend bool ApplyDigestAuthentication(THxHttpWebRequest& Request, const AnsiString& Challenge);

  void UpdateConnectionHeader();
  void ValidateRequestBody() const;
  void CheckAborted();
  void SplitCurrentUrl();
  bool UsesHttpProxy() const;
  void WriteRequestHead(THxCancellationToken* Token);
  void SendRequestBody(THxCancellationToken* Token);
  void SendData(const void* Data, Integer Count, THxCancellationToken* Token);
  void ExecuteRequest(THxHttpWebResponse& Response, THxCancellationToken* Token);
  // Opens the connection of one attempt; true when the head of the request was sent and the
  // response head read.
  void OpenConnection(THxHttpWebResponse& Response, THxCancellationToken* Token);
  // Lets go of the held connection; closes it unless a pool holds it idle.
  void ReleaseConnection(THxHttpWebResponse* Response);
  // Follows Location; false when the redirect is not followed.
  bool ApplyRedirect(THxHttpWebResponse& Response);

 protected:
  // Drops the storage of SSLOptions when that component goes away.
  void Notification(TComponent* Component, TOperation Operation) override;

 private:
  AnsiString FRequestUri;
  AnsiString FTransferEncoding;
  TStream* FRequestStream = nullptr;  // not owned
  bool FSendChunked = false;
  bool FKeepAlive = true;
  Int32 FReadWriteTimeout = 15;
  THxRequestCachePolicy FCachePolicy;
  TStringList FCookies;
  THxNetworkCredential FCredentials;
  THxWebRequestHeaderCollection FHeaders{this};
  THxVersion FProtocolVersion{1, 1};
  THxWebProxy FProxy;
  THxSSLClientOptions FSSLOptions{this};
  std::unique_ptr<THxSSLSessionInfo> FSSLSession;

  void ClearRequestBuffer();

  TBytes RequestBuffer;
  size_t RequestBufferReadPosition = 0;  // of the sequential-stream Read
  Int64 BytesSent = 0;
  AnsiString CurrentUrl;
  AnsiString UrlScheme, UrlHost, UrlPort, UrlPath, UrlDocument, UrlParams, UrlQuery, UrlFragment;
  Int32 EffectivePort = 0;
  TRef<THxSecureConnection> Connection;  // set while executing
  bool ConnectionFromPool = false;
  std::atomic<bool> Aborted{false};
  bool UsedSystemProxy = false;
  // While the request sends its own CONNECT to open a tunnel.
  bool SendingTunnelConnect = false;
  // Set once the request's own bytes went out in this attempt.
  bool RequestWritten = false;
  // Set once the connection of this attempt is open (and tunnelled).
  bool AttemptConnected = false;
  // Credentials-derived fields are not sent after a redirect to another origin.
  bool CredentialsDropped = false;
  THxHttpStatusCode LastStatusCode = scUnknown;
  AnsiString LastStatusDescription;
  mutable TCriticalSection RequestLock;
};

#undef HX_REQUEST_PROPERTY

// Answers a Digest challenge ("WWW-Authenticate" value) with an "Authorization" field in the
// request's collection; false when it cannot be answered.
bool ApplyDigestAuthentication(THxHttpWebRequest& Request, const AnsiString& Challenge);
// The lower-case hexadecimal digest of Text's bytes with the algorithm of a challenge ("MD5",
// "SHA-256", "SHA-512-256", case-insensitive; empty = MD5); empty for any other algorithm.
AnsiString DigestHashHex(std::string_view Algorithm, std::string_view Text);

// Registers the revocation-list downloader of the certificate storages (called at start-up).
void HxHttpInit();
