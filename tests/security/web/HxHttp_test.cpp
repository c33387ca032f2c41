// The HTTP client against scripted loopback peers and Python's http.server: exact request
// bytes, response framing, redirects and their credential rules, repeats, Digest, the proxy
// tunnel, pooling and abort.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "HttpTestServer.h"
#include "PythonServerProcess.h"
#include "security/foundation/HxUtils.h"
#include "security/web/HxHttp.h"

namespace {

using hxtest::HttpReply;
using hxtest::HttpTestServer;
using hxtest::Ok;
using namespace std::chrono_literals;

std::string Body(THxHttpWebRequest& request) {
  auto response = request.GetResponse();
  return response->ReadAsString();
}

std::string HeadOf(const std::string& request) {
  return request.substr(0, request.find("\r\n\r\n") + 4);
}

// ---------------------------------------------------------------------------------------------
// Request bytes

TEST(HttpRequestBytes, DefaultGetIsMinimal) {
  HttpTestServer server([](const std::string&, int, int) { return Ok("x"); });
  THxHttpWebRequest request(server.Url("/a b/c?q=1#frag"));
  EXPECT_EQ(Body(request), "x");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0],
            "GET /a%20b/c?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                "\r\nConnection: keep-alive\r\n\r\n");
}

TEST(HttpRequestBytes, FieldOrderCookiesAndBody) {
  HttpTestServer server([](const std::string&, int, int) { return Ok(""); });
  THxHttpWebRequest request(server.Url("/post"));
  request.SetMethod(rmPOST);
  request.SetUserAgent("agent/1");
  request.SetAccept("text/plain");
  request.SetContentType("application/x-www-form-urlencoded");
  request.Credentials().UserName = "Aladdin";
  request.Credentials().Password = "open sesame";
  request.Cookies().Add("a=1");
  request.Cookies().Add("b=x y");
  request.Headers().Add("X-Custom", "v");
  TStringList form;
  form.Add("name=J\xC3\xA9r\xC3\xB4me");
  form.Add("q=a&b");
  request.WriteFormFields(form);
  request.SetContentLength(static_cast<Int64>(request.GetBuffer().size()));
  Body(request);
  ASSERT_EQ(server.Requests().size(), 1u);
  // Basic value from RFC 7617; form text as urllib.parse.urlencode writes it.
  EXPECT_EQ(server.Requests()[0],
            "POST /post HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                "\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
                "Connection: keep-alive\r\nAccept: text/plain\r\nCookie: a=1;\"b=x y\"\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 29\r\n"
                "X-Custom: v\r\nUser-Agent: agent/1\r\n\r\nname=J%C3%A9r%C3%B4me&q=a%26b");
}

TEST(HttpRequestBytes, ChunkedBodyFromStream) {
  HttpTestServer server([](const std::string&, int, int) { return Ok(""); });
  THxHttpWebRequest request(server.Url());
  request.SetMethod(rmPUT);
  request.SetSendChunked(true);
  TMemoryStream stream;
  const std::string data(31, 'z');
  stream.WriteBuffer(data.data(), static_cast<Int64>(data.size()));
  stream.SetPosition(0);
  request.SetRequestStream(&stream);
  request.SetSendBlockSize(26);
  Body(request);
  const std::string sent = server.Requests().at(0);
  EXPECT_NE(sent.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_EQ(sent.substr(sent.find("\r\n\r\n") + 4),
            "1A\r\n" + std::string(26, 'z') + "\r\n5\r\nzzzzz\r\n0\r\n\r\n");
}

// Reads through the interface in pieces of size until a read gives nothing.
std::string ReadSequential(ISequentialStream& stream, UInt32 size) {
  std::string out;
  for (int guard = 0; guard < 1000; ++guard) {
    char piece[64];
    UInt32 done = 12345;
    EXPECT_EQ(stream.Read(piece, size, &done), S_OK);
    if (done == 0) return out;
    EXPECT_LE(done, size);
    out.append(piece, done);
  }
  ADD_FAILURE() << "the reads never end";
  return out;
}

TEST(HttpSequentialStream, RequestBufferWrittenAndReadInSequence) {
  HttpTestServer server([](const std::string&, int, int) { return Ok("abcdefghijklmnopqrstu"); });
  THxHttpWebRequest request(server.Url());
  ISequentialStream& stream = request;
  UInt32 done = 0;
  EXPECT_EQ(stream.Write("hello ", 6, &done), S_OK);
  EXPECT_EQ(done, 6u);
  request.WriteBuffer("world", 5);
  EXPECT_EQ(stream.Write("!!", 2, nullptr), S_OK);
  EXPECT_EQ(ReadSequential(stream, 4), "hello world!!");
  // Within ContentLength, and from the start again once the buffer is new.
  request.SetMethod(rmPOST);
  request.SetContentLength(11);
  request.Disconnect();
  EXPECT_EQ(ReadSequential(stream, 4), "");
  stream.Write("hello world, and more", 21, nullptr);
  EXPECT_EQ(ReadSequential(stream, 3), "hello world");
  EXPECT_EQ(Body(request), "abcdefghijklmnopqrstu");
  EXPECT_EQ(server.Requests().at(0).substr(server.Requests()[0].find("\r\n\r\n") + 4),
            "hello world");
  THxHttpWebRequest chunked(server.Url());
  chunked.SetSendChunked(true);
  EXPECT_THROW(static_cast<ISequentialStream&>(chunked).Write("x", 1, &done), HttpException);
  EXPECT_EQ(done, 0u);
}

TEST(HttpSequentialStream, ResponseBodyReadInSequence) {
  const std::string body = "0123456789abcdefghijklmnopqrstuvwxyz";
  struct Case {
    const char* name;
    std::string reply;
  };
  const Case cases[] = {
      {"length", Ok(body).bytes},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n01234\r\n1F\r\n" +
                      body.substr(5) + "\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server([&c](const std::string&, int, int) { return HttpReply{c.reply, false}; });
    THxHttpWebRequest request(server.Url());
    auto response = request.GetResponse();
    ISequentialStream& stream = *response;
    UInt32 done = 7;
    EXPECT_EQ(stream.Write("x", 1, &done), S_FALSE);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(ReadSequential(stream, 7), body);
  }
}

TEST(HttpRequestBytes, BodyChecksFailBeforeConnecting) {
  struct Case {
    THxRequestMethod method;
    Int64 length;
    int buffered;
    const char* message;
  };
  const Case cases[] = {
      {rmGET, 0, 0, "Cannot send a content-body with the GET verb-type"},
      {rmPOST, -1, 0, hxhttp::scontentlengthrequired},
      {rmPOST, 10, 4, hxhttp::scontentlengthnotwritten},
  };
  for (const Case& c : cases) {
    THxHttpWebRequest request("http://127.0.0.1:1/");
    request.SetMethod(c.method);
    request.SetContentLength(c.length);
    request.WriteBuffer(TBytes(static_cast<size_t>(c.buffered), 'a'));
    try {
      request.GetResponse();
      ADD_FAILURE() << c.message;
    } catch (const HttpException& e) {
      EXPECT_EQ(e.Message, c.message);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Response framing

struct FramingCase {
  const char* name;
  std::string reply;
  bool close;
  std::string body;          // expected body, when error is empty
  std::string error;         // expected message
  std::string trailerValue;  // "X-Trailer" after the body
};

class HttpResponseFraming : public testing::TestWithParam<FramingCase> {};

TEST_P(HttpResponseFraming, ReadsOrRejects) {
  const FramingCase& c = GetParam();
  HttpTestServer server([&](const std::string&, int, int) { return HttpReply{c.reply, c.close}; });
  THxHttpWebRequest request(server.Url());
  try {
    auto response = request.GetResponse();
    const std::string body = response->ReadAsString();
    EXPECT_TRUE(c.error.empty()) << "read " << body;
    EXPECT_EQ(body, c.body);
    if (!c.trailerValue.empty()) {
      EXPECT_EQ(response->GetResponseHeader("X-Trailer"), c.trailerValue);
    }
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, c.error);
  }
}

const std::string LongField = "X-Long: " + std::string(70000, 'a') + "\r\n";

std::string ManyFields() {
  std::string s;
  for (int i = 0; i < 300; ++i) s += "X-F" + std::to_string(i) + ": v\r\n";
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpResponseFraming,
    testing::Values(
        FramingCase{"ChunkedWithExtensionAndTrailer",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n"
                    "1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nX-Trailer: t1\r\n\r\n",
                    false, "helloabcdefghijklmnopqrstuvwxyz", "", "t1"},
        FramingCase{
            "GzipThenChunked",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
            false, "abc", "", ""},
        FramingCase{"CloseDelimited", "HTTP/1.0 200 OK\r\n\r\nuntil the end", true, "until the end",
                    "", ""},
        FramingCase{"IdentityIgnoresLength",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 3\r\n\r\n"
                    "longer than three",
                    true, "longer than three", "", ""},
        FramingCase{"LowerCasePrefixNoReason", "http/1.1 200\r\nContent-Length: 2\r\n\r\nok", false,
                    "ok", "", ""},
        FramingCase{"UnknownProtocol", "ICY 200 OK\r\n\r\n", true, "", hxhttp::sunknownprotocol,
                    ""},
        FramingCase{"ChunkWithoutCrLf",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n",
                    true, "", hxhttp::sinvalidmessage, ""},
        FramingCase{"ChunkSizeNotHex",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true, "",
                    hxhttp::sinvalidchunksize, ""},
        FramingCase{"ChunkSizeTooLarge",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFF\r\n",
                    true, "", hxhttp::sinvalidchunksize, ""},
        FramingCase{"ChunkedEndsEarly",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nshort", true, "",
                    hxhttp::sinvalidmessagelength, ""},
        FramingCase{"FixedLengthEndsEarly", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort",
                    true, "", hxhttp::sinvalidmessagelength, ""},
        FramingCase{"TooManyFields", "HTTP/1.1 200 OK\r\n" + ManyFields() + "\r\n", true, "",
                    hxhttp::stoomanyheaders, ""},
        FramingCase{"HeadTooLarge", "HTTP/1.1 200 OK\r\n" + LongField + "\r\n", true, "",
                    hxhttp::sheadtoolarge, ""},
        // Interim answers are passed over: the final one is the response.
        FramingCase{"ContinueThenFinal",
                    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                    false, "ok", "", ""},
        FramingCase{"SeveralInterimAnswers",
                    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
                    "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
                    "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nfin",
                    false, "fin", "", ""},
        // RFC 9112 6.3: a Content-Length that is not one decimal number makes the framing
        // unknown; a list of one value repeated is that value.
        FramingCase{"NegativeLength", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc", true, "",
                    hxhttp::sinvalidmessagelength, ""},
        FramingCase{"OverflowingLength",
                    "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nabc", true,
                    "", hxhttp::sinvalidmessagelength, ""},
        FramingCase{"LengthNotANumber", "HTTP/1.1 200 OK\r\nContent-Length: 3x\r\n\r\nabc", true,
                    "", hxhttp::sinvalidmessagelength, ""},
        FramingCase{"DifferentLengths",
                    "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde", true,
                    "", hxhttp::sinvalidmessagelength, ""},
        FramingCase{"DifferentLengthsInAList",
                    "HTTP/1.1 200 OK\r\nContent-Length: 3, 5\r\n\r\nabcde", true, "",
                    hxhttp::sinvalidmessagelength, ""},
        FramingCase{"EqualLengths",
                    "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3, 3\r\n\r\nabc",
                    false, "abc", "", ""},
        FramingCase{"HugeStatus", "HTTP/1.1 99999999999999999999 OK\r\n\r\n", true, "",
                    hxhttp::sinvalidmessage, ""},
        FramingCase{"StatusNotDigits", "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n", true, "",
                    hxhttp::sinvalidmessage, ""},
        FramingCase{"ChunkedStopsAtASizeLine",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", true, "",
                    hxhttp::sinvalidmessagelength, ""}),
    [](const testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

TEST(HttpResponse, StatusLineCookiesAndHeadKeepsConnection) {
  HttpTestServer server([](const std::string& request, int, int) {
    if (request.starts_with("HEAD"))
      return HttpReply{
          "HTTP/1.1 200 Fine Thanks\r\nContent-Length: 99\r\nSet-Cookie: s=1; Path=/\r\n"
          "Set-Cookie: t=2\r\n\r\n",
          false};
    return Ok("after");
  });
  THxHttpWebRequest head(server.Url());
  head.SetMethod(rmHEAD);
  head.SetConnectionGroupName("head-test");
  {
    auto response = head.GetResponse();
    EXPECT_EQ(response->StatusNumber, 200);
    EXPECT_EQ(response->StatusDescription, "Fine Thanks");
    EXPECT_EQ(response->ProtocolVersion.ToString(), "1.1");
    ASSERT_EQ(response->Cookies.Count(), 2);
    EXPECT_EQ(response->Cookies.Strings(0), "s=1");
    EXPECT_EQ(response->Cookies.Strings(1), "Path=/");
    EXPECT_EQ(response->ReadAsString(), "");  // a HEAD answer has no body
  }
  THxHttpWebRequest get(server.Url());
  get.SetConnectionGroupName("head-test");
  EXPECT_EQ(Body(get), "after");
  EXPECT_EQ(server.Connections(), 1);
}

// A body that has been read to its end has no more data, whatever its framing; a response that
// carries no body has none from the start. The reader asks for exactly the body's size, so a
// chunked body's last chunk is still unread when it asks.
TEST(HttpResponse, HasMoreDataEndsWithTheBody) {
  struct Case {
    const char* name;
    THxRequestMethod method;
    std::string reply;
    std::string body;
  };
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const Case cases[] = {
      {"length", rmGET, Ok("0123456789").bytes, "0123456789"},
      {"chunked", rmGET, chunked + "4\r\n0123\r\n6\r\n456789\r\n0\r\n\r\n", "0123456789"},
      {"chunked with trailers", rmGET,
       chunked + "a\r\n0123456789\r\n0;x=1\r\nX-Trailer: t\r\nX-Other: u\r\n\r\n", "0123456789"},
      {"empty chunked", rmGET, chunked + "0\r\n\r\n", ""},
      {"head", rmHEAD, "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n", ""},
      {"head of chunked", rmHEAD, chunked, ""},
      {"204", rmGET, "HTTP/1.1 204 No Content\r\n\r\n", ""},
      {"304", rmGET, "HTTP/1.1 304 Not Modified\r\nContent-Length: 50\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server([&c](const std::string&, int, int) { return HttpReply{c.reply, false}; });
    THxHttpWebRequest request(server.Url());
    request.SetMethod(c.method);
    THxHttpStatusCodes allowed;
    allowed.set(scNotModified);
    request.SetAllowedStatusCodes(allowed);
    auto response = request.GetResponse();
    EXPECT_EQ(response->HasMoreData(0), !c.body.empty());
    std::string body(c.body.size(), '\0');
    Integer got = 0;
    while (got < static_cast<Integer>(body.size())) {
      const Integer n = response->Read(body.data(), got, static_cast<Integer>(body.size()) - got);
      ASSERT_GT(n, 0);
      got += n;
    }
    EXPECT_EQ(body, c.body);
    EXPECT_FALSE(response->HasMoreData(0));
    EXPECT_FALSE(response->HasMoreData(100));
    EXPECT_EQ(response->ReadAsString(), "");
    if (c.name == std::string("chunked with trailers")) {
      EXPECT_EQ(response->GetResponseHeader("X-Other"), "u");
    }
  }
}

// A chunked body whose end has not come yet goes on; asking does not wait for it.
TEST(HttpResponse, HasMoreDataWhileTheLastChunkIsOnItsWay) {
  std::promise<void> release;
  auto released = release.get_future().share();
  hxtest::Fd listener = hxtest::Listen();
  const int port = hxtest::PortOf(listener.Get());
  std::thread peer([&] {
    hxtest::Fd fd = hxtest::AcceptOne(listener.Get());
    hxtest::ReadUntil(fd.Get(), "\r\n\r\n");
    hxtest::SendAll(fd.Get(),
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T");
    released.wait_for(5s);
    hxtest::SendAll(fd.Get(), "railer: t\r\n\r\n");
  });
  THxHttpWebRequest request("http://127.0.0.1:" + std::to_string(port) + "/");
  auto response = request.GetResponse();
  char body[3];
  EXPECT_EQ(response->Read(body, 0, 3), 3);  // the peer is joined below whatever comes
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(response->HasMoreData(0));
  EXPECT_TRUE(response->HasMoreData(50));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  release.set_value();
  EXPECT_EQ(response->ReadAsString(), "");
  EXPECT_FALSE(response->HasMoreData(0));
  EXPECT_EQ(response->GetResponseHeader("X-Trailer"), "t");
  peer.join();
}

// ---------------------------------------------------------------------------------------------
// Redirects

TEST(HttpRedirect, EveryCodeWithRelativeLocation) {
  for (int code : {301, 302, 303, 307, 308}) {
    HttpTestServer server([code](const std::string& request, int, int) {
      if (request.find(" /dir/start ") != std::string::npos)
        return HttpReply{"HTTP/1.1 " + std::to_string(code) +
                             " Moved\r\nLocation: next?x=1\r\nContent-Length: 0\r\n\r\n",
                         false};
      return Ok(request.substr(0, request.find(' ')));
    });
    THxHttpWebRequest request(server.Url("/dir/start"));
    request.SetMethod(rmPOST);
    request.SetContentLength(4);
    request.WriteBuffer(TBytes{'b', 'o', 'd', 'y'});
    auto response = request.GetResponse();
    // 303 fetches the new resource; the others keep the verb and the body.
    EXPECT_EQ(response->ReadAsString(), code == 303 ? "GET" : "POST") << code;
    EXPECT_EQ(response->ResponseUri, server.Url("/dir/next?x=1"));
    const std::string second = server.Requests().at(1);
    EXPECT_TRUE(second.find("/dir/next?x=1 HTTP/1.1") != std::string::npos) << second;
    EXPECT_EQ(second.find("Content-Length") == std::string::npos, code == 303) << second;
  }
}

TEST(HttpRedirect, OtherOriginGetsNoCredentials) {
  HttpTestServer target([](const std::string&, int, int) { return Ok("there"); });
  HttpTestServer origin([&](const std::string&, int, int) {
    return HttpReply{"HTTP/1.1 302 Found\r\nLocation: " + target.Url("/t") +
                         "\r\nSet-Cookie: sid=secret\r\nContent-Length: 0\r\n\r\n",
                     false};
  });
  THxHttpWebRequest request(origin.Url("/s"));
  request.Credentials().UserName = "u";
  request.Credentials().Password = "p";
  request.Cookies().Add("c=1");
  request.SetHost("origin.example");
  request.Headers().Add("Authorization", "Bearer abc");
  EXPECT_EQ(Body(request), "there");
  const std::string first = origin.Requests().at(0);
  EXPECT_NE(first.find("Authorization: Basic"), std::string::npos);
  const std::string sent = target.Requests().at(0);
  for (const char* leak : {"Authorization", "Cookie", "secret", "origin.example"})
    EXPECT_EQ(sent.find(leak), std::string::npos) << leak << " in " << sent;
  EXPECT_NE(sent.find("Host: 127.0.0.1:" + std::to_string(target.Port())), std::string::npos);
}

TEST(HttpRedirect, RefusedForms) {
  struct Case {
    std::string reply;
    Int32 status;
  };
  const Case cases[] = {
      {"HTTP/1.1 305 Use Proxy\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n", 305},
      {"HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n", 302},
  };
  for (const Case& c : cases) {
    HttpTestServer server([&](const std::string&, int, int) { return HttpReply{c.reply, false}; });
    THxHttpWebRequest request(server.Url("/loop"));
    try {
      request.GetResponse();
      ADD_FAILURE() << c.status;
    } catch (const HttpException& e) {
      EXPECT_EQ(e.StatusNumber, c.status);
    }
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

TEST(HttpRedirect, LimitEndsTheChain) {
  HttpTestServer server([](const std::string&, int n, int) {
    return HttpReply{
        "HTTP/1.1 307 Again\r\nLocation: /r" + std::to_string(n) + "\r\nContent-Length: 0\r\n\r\n",
        false};
  });
  THxHttpWebRequest request(server.Url("/start"));
  request.SetMaximumAutomaticRedirections(3);
  EXPECT_THROW(request.GetResponse(), HttpException);
  EXPECT_EQ(server.Requests().size(), 4u);
}

// ---------------------------------------------------------------------------------------------
// Repeats

TEST(HttpRepeat, RetryAfterAndGatewayErrors) {
  HttpTestServer server([](const std::string&, int n, int) {
    if (n == 0)
      return HttpReply{"HTTP/1.1 503 Busy\r\nRetry-After: 1\r\nContent-Length: 0\r\n\r\n", false};
    if (n == 1) return HttpReply{"HTTP/1.1 504 Slow\r\nContent-Length: 0\r\n\r\n", false};
    return Ok("done");
  });
  THxHttpWebRequest request(server.Url());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Body(request), "done");
  // One second for Retry-After, then two for the second repetition.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
  EXPECT_EQ(server.Requests().size(), 3u);
}

TEST(HttpRepeat, FailsAtOnceWhenNotRepeatable) {
  struct Case {
    std::string reply;
    THxRequestMethod method;
  };
  const Case cases[] = {
      {"HTTP/1.1 503 Busy\r\nRetry-After: 20\r\nContent-Length: 0\r\n\r\n", rmGET},
      {"HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n", rmGET},
      {"HTTP/1.1 502 Bad\r\nContent-Length: 0\r\n\r\n", rmPOST},
  };
  for (const Case& c : cases) {
    HttpTestServer server([&](const std::string&, int, int) { return HttpReply{c.reply, false}; });
    THxHttpWebRequest request(server.Url());
    request.SetMethod(c.method);
    if (c.method == rmPOST) request.SetContentLength(0);
    EXPECT_THROW(request.GetResponse(), HttpException);
    EXPECT_EQ(server.Requests().size(), 1u) << c.reply;
  }
}

// ---------------------------------------------------------------------------------------------
// Status handling

TEST(HttpStatus, AllowedCodesAndServerMessage) {
  HttpTestServer server([](const std::string&, int, int) {
    return HttpReply{"HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing", false};
  });
  {
    THxHttpWebRequest request(server.Url());
    try {
      request.GetResponse();
      ADD_FAILURE();
    } catch (const HttpException& e) {
      EXPECT_EQ(e.StatusNumber, 404);
      EXPECT_EQ(e.Message, "Not Found");
      EXPECT_EQ(e.ServerMessage, "missing");
    }
    EXPECT_EQ(request.StatusCode(), scNotFound);
  }
  THxHttpWebRequest request(server.Url());
  THxHttpStatusCodes allowed;
  allowed.set(scNotFound);
  request.SetAllowedStatusCodes(allowed);
  auto response = request.GetResponse();
  EXPECT_EQ(response->StatusNumber, 404);
  EXPECT_EQ(response->ReadAsString(), "missing");
  EXPECT_THROW(request.SetMethod(rmPOST), HttpException);
  request.Disconnect();
  EXPECT_NO_THROW(request.SetMethod(rmPOST));
}

// The error of a request made on another thread, copied there and raised here, is still the
// HTTP error with its status and the server's text.
TEST(HttpStatus, CopiedExceptionKeepsStatusAndServerMessage) {
  HttpTestServer server([](const std::string&, int, int) {
    return HttpReply{"HTTP/1.1 409 Taken\r\nContent-Length: 5\r\n\r\nlater", false};
  });
  std::unique_ptr<Exception> copy;
  std::thread([&] {
    THxHttpWebRequest request(server.Url());
    try {
      request.GetResponse();
    } catch (const Exception& e) {
      copy = CopyException(&e);
    }
  }).join();
  ASSERT_TRUE(copy);
  try {
    copy->Raise();
  } catch (const HttpException& e) {
    EXPECT_EQ(e.StatusNumber, 409);
    EXPECT_EQ(e.StatusCode(), scConflict);
    EXPECT_EQ(e.Message, "Taken");
    EXPECT_EQ(e.ServerMessage, "later");
    return;
  } catch (const Exception& e) {
    ADD_FAILURE() << "copied as " << e.ClassName() << ": " << e.Message;
  }
}

// ---------------------------------------------------------------------------------------------
// Digest against Python's http.server, checked there with hashlib

TEST(HttpDigest, AnsweredAsHashlibComputes) {
  if (!RunShell(std::string(hxtest::Python()) +
                " -c 'import hashlib; hashlib.new(\"sha512_256\")' 2>/dev/null")
           .Ok())
    GTEST_SKIP() << "python3 with sha512_256 not available";
  struct Case {
    const char* algorithm;
    bool userhash;
  };
  for (const Case& c : {Case{"MD5", false}, Case{"SHA-256", true}, Case{"SHA-512-256", false}}) {
    // It serves until its input closes.
    hxtest::TServerProcess server("fixtures/digest_server.py", nullptr,
                                  {c.algorithm, c.userhash ? "1" : "0"});
    const int port = server.Port();
    ASSERT_NE(port, 0);
    THxHttpWebRequest request("http://127.0.0.1:" + std::to_string(port) + "/dir/index.html?a=1");
    request.Credentials().UserName = "Mufasa";
    request.Credentials().Password = "Circle of Life";
    try {
      EXPECT_EQ(Body(request), "welcome") << c.algorithm;
    } catch (const HttpException& e) {
      ADD_FAILURE() << c.algorithm << ": " << e.StatusNumber << " " << e.ServerMessage;
    }
  }
}

// A challenge without the server's nonce gets no answer: the 401 stands.
TEST(HttpDigest, ChallengeWithoutNonceIsRefused) {
  HttpTestServer server([](const std::string&, int, int) {
    return HttpReply{
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", qop=\"auth\"\r\n"
        "Content-Length: 0\r\n\r\n",
        false};
  });
  THxHttpWebRequest request(server.Url());
  request.Credentials().UserName = "u";
  request.Credentials().Password = "p";
  try {
    request.GetResponse();
    ADD_FAILURE() << "no error";
  } catch (const HttpException& e) {
    EXPECT_EQ(e.StatusNumber, 401);
  }
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(HttpDigest, HashKnownAnswers) {
  // hashlib.new(name, b"abc").hexdigest()
  EXPECT_EQ(DigestHashHex("md5", "abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(DigestHashHex("SHA-256", "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(DigestHashHex("SHA-512-256", "abc"),
            "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23");
  EXPECT_EQ(DigestHashHex("MD5-sess", "abc"), "");
}

TEST(HttpDigest, UnanswerableChallenges) {
  THxHttpWebRequest request("http://h/");
  request.Credentials().UserName = "u";
  for (const char* challenge :
       {"Basic realm=\"x\"", "Digest", "Digest realm=\"r\", nonce=\"n\"",
        "Digest realm=\"r\", qop=auth", "Digest realm=\"r\", nonce=\"\", qop=auth",
        "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int,auth\"",
        "Digest realm=\"r\", nonce=\"n\", qop=auth, algorithm=MD5-sess"})
    EXPECT_FALSE(ApplyDigestAuthentication(request, challenge)) << challenge;
}

// ---------------------------------------------------------------------------------------------
// Proxy tunnel

TEST(HttpProxy, ConnectCarriesProxyFieldsOnly) {
  HttpTestServer proxy([](const std::string& request, int, int) {
    if (request.starts_with("CONNECT")) {
      if (request.find("Proxy-Authorization: Basic dXNlcjpwYXNz\r\n") == std::string::npos)
        return HttpReply{"HTTP/1.1 407 Proxy Auth\r\nContent-Length: 0\r\n\r\n", true};
      return HttpReply{"HTTP/1.1 200 Connection established\r\n\r\n", false};
    }
    return Ok("through");
  });
  {
    THxHttpWebRequest request("http://origin.test:81/x");
    request.Proxy().Address = "127.0.0.1";
    request.Proxy().Port = proxy.Port();
    try {
      request.GetResponse();
      ADD_FAILURE();
    } catch (const HttpException& e) {
      EXPECT_EQ(e.StatusNumber, 407);
    }
  }
  THxHttpWebRequest request("http://origin.test:81/x");
  request.Proxy().Address = "127.0.0.1";
  request.Proxy().Port = proxy.Port();
  request.Proxy().GetCredentials().UserName = "user";
  request.Proxy().GetCredentials().Password = "pass";
  EXPECT_EQ(Body(request), "through");
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(HeadOf(requests[1]),
            "CONNECT origin.test:81 HTTP/1.1\r\nHost: origin.test:81\r\n"
            "Proxy-Connection: keep-alive\r\nPort: 81\r\n"
            "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
  EXPECT_EQ(requests[2],
            "GET /x HTTP/1.1\r\nHost: origin.test:81\r\nConnection: keep-alive\r\n\r\n");
}

// A SOCKS5 proxy that is also the origin behind its tunnel: it reads the greeting, the
// credentials when it asks for them (method 2), the connect request, answers with reply, and
// then, after a successful reply, serves one HTTP request.
struct Socks5Origin {
  int method = 0;
  std::string reply = hxtest::Str({5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x91});
  std::string greeting, auth, request, http;
};

void RunSocks5Origin(int fd, Socks5Origin& s) {
  using namespace hxtest;
  s.greeting = ReadExactly(fd, 2);
  if (s.greeting.size() < 2) return;
  s.greeting += ReadExactly(fd, Byte(s.greeting[1]));
  SendAll(fd, Str({5, s.method}));
  if (s.method == 2) {
    s.auth = ReadExactly(fd, 2);
    if (s.auth.size() < 2) return;
    s.auth += ReadExactly(fd, Byte(s.auth[1]) + 1);
    s.auth += ReadExactly(fd, Byte(s.auth.back()));
    SendAll(fd, Str({1, 0}));
  }
  s.request = ReadExactly(fd, 10);  // an IPv4 target
  SendAll(fd, s.reply);
  if (s.reply[1] != 0) return;
  s.http = ReadUntil(fd, "\r\n\r\n");
  SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\ntunnel!");
  ReadAll(fd, 1000);
}

// The proxy's credentials go into the SOCKS negotiation only; the request inside the tunnel is
// the one a direct connection would carry.
TEST(HttpProxy, Socks5CarriesTheRequest) {
  using hxtest::Str;
  struct Case {
    const char* user;
    int method;
    std::string greeting, auth;
  };
  const Case cases[] = {
      {"", 0, Str({5, 1, 0}), ""},
      {"user", 2, Str({5, 2, 0, 2}), Str({1, 4}) + "user" + Str({4}) + "pass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    Socks5Origin script;
    script.method = c.method;
    hxtest::ScriptedPeer proxy([&script](int fd) { RunSocks5Origin(fd, script); });
    {
      THxHttpWebRequest request("http://10.0.0.7:8081/path?q=1");
      request.Proxy().Address = "127.0.0.1";
      request.Proxy().Port = proxy.Port();
      request.Proxy().SocksVersion = svSocks5;
      request.Proxy().GetCredentials().UserName = c.user;
      request.Proxy().GetCredentials().Password = *c.user ? "pass" : "";
      EXPECT_EQ(Body(request), "tunnel!");
    }
    EXPECT_TRUE(proxy.Finish());
    EXPECT_EQ(script.greeting, c.greeting);
    EXPECT_EQ(script.auth, c.auth);
    EXPECT_EQ(script.request, Str({5, 1, 0, 1, 10, 0, 0, 7, 0x1F, 0x91}));
    EXPECT_EQ(script.http,
              "GET /path?q=1 HTTP/1.1\r\nHost: 10.0.0.7:8081\r\nConnection: keep-alive\r\n\r\n");
  }
  // A refused tunnel fails the request with the proxy's reply code.
  Socks5Origin script;
  script.reply = Str({5, 5, 0, 1, 0, 0, 0, 0, 0, 0});
  hxtest::ScriptedPeer proxy([&script](int fd) { RunSocks5Origin(fd, script); });
  THxHttpWebRequest request("http://10.0.0.7:8081/");
  request.Proxy().Address = "127.0.0.1";
  request.Proxy().Port = proxy.Port();
  request.Proxy().SocksVersion = svSocks5;
  try {
    request.GetResponse();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Socks access denided [5]");
  }
  EXPECT_TRUE(proxy.Finish());
  EXPECT_TRUE(script.http.empty());
}

// ---------------------------------------------------------------------------------------------
// Time limits

// A raw peer: accepts connections, reads each request's head, sends first at once and then
// drip in pieces of piece bytes pause apart, and keeps the connection open until it goes.
// Stop counts every connection made to it, those still waiting to be accepted too.
class DripPeer {
 public:
  DripPeer(std::string first, std::string drip, size_t piece, std::chrono::milliseconds pause)
      : listener_(hxtest::Listen()),
        first_(std::move(first)),
        drip_(std::move(drip)),
        piece_(piece),
        pause_(pause) {
    port_ = hxtest::PortOf(listener_.Get());
    thread_ = std::thread([this] { Run(); });
  }
  ~DripPeer() { Stop(); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int Stop() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
      while (hxtest::WaitReadable(listener_.Get(), 0)) {
        hxtest::Fd fd(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (fd.Get() < 0) break;
        ++connections_;
      }
    }
    return connections_;
  }

 private:
  void Run() {
    while (!stop_) {
      if (!hxtest::WaitReadable(listener_.Get(), 20)) continue;
      hxtest::Fd fd(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (fd.Get() < 0) continue;
      ++connections_;
      hxtest::ReadUntil(fd.Get(), "\r\n\r\n");
      hxtest::SendAll(fd.Get(), first_);
      for (size_t pos = 0; pos < drip_.size() && !stop_; pos += piece_) {
        const size_t n = std::min(piece_, drip_.size() - pos);
        if (send(fd.Get(), drip_.data() + pos, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
        std::this_thread::sleep_for(pause_);
      }
      open_.push_back(std::move(fd));
    }
  }

  hxtest::Fd listener_;
  int port_ = 0;
  std::string first_, drip_;
  size_t piece_;
  std::chrono::milliseconds pause_;
  std::atomic<bool> stop_{false};
  int connections_ = 0;  // the peer's thread's until it is joined
  std::vector<hxtest::Fd> open_;
  std::thread thread_;
};

// What GetResponse and reading the body to its end come to: "body ..." or the exception's class
// and message.
std::string Outcome(THxHttpWebRequest& request) {
  try {
    auto response = request.GetResponse();
    return "body " + std::string(response->ReadAsString());
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + std::string(e.Message);
  }
}

// With a 1 s limit: the head (interim answers included) must come within it however it is
// paced; the body only has to keep coming, a read at a time; a body that stops is a time-out,
// never a shorter body. A time-out on a pooled connection is not tried again.
TEST(HttpTimeLimits, HeadHasADeadlineBodyReadsHaveTheirs) {
  const std::string timedOut = "SocketException: The reading timed out after 1000 milliseconds";
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Padding: " + std::string(40, 'p') + "\r\n\r\nok";
  std::string interim;
  for (int i = 0; i < 10; ++i) interim += "HTTP/1.1 102 Processing\r\n\r\n";
  struct Case {
    const char* name;
    std::string first, drip;
    size_t piece;
    int pauseMs;
    bool pooled;
    std::string outcome;
  };
  const Case cases[] = {
      {"dripped head", "", head, 1, 100, false, timedOut},
      {"dripped head, pooled", "", head, 1, 100, true, timedOut},
      {"interim answers one by one", "", interim + head, 28, 300, false, timedOut},
      {"dripped body", "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n", "0123456789abcdef", 1, 100,
       false, "body 0123456789abcdef"},
      {"body until close stops", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc", "", 1, 0, false,
       timedOut},
      {"fixed-length body stops", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "", 1, 0,
       false, timedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DripPeer peer(c.first, c.drip, c.piece, std::chrono::milliseconds(c.pauseMs));
    THxHttpWebRequest request(peer.Url());
    request.SetReadWriteTimeout(1);
    if (c.pooled) request.SetConnectionGroupName(std::string("time-limits ") + c.name);
    std::string outcome;
    const auto took = hxtest::Timed([&] { outcome = Outcome(request); });
    EXPECT_EQ(outcome, c.outcome);
    if (c.outcome == timedOut) {
      EXPECT_GE(took, 900ms);
      // The limit and a margin for a loaded machine, well below the time the peer takes.
      EXPECT_LT(took, 4000ms);
    }
    request.Disconnect();
    EXPECT_EQ(peer.Stop(), 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Errors from the user's side

TEST(HttpErrors, SayWhatHappened) {
  const int closedPort = hxtest::FreePort();
  struct Case {
    const char* name;
    std::string reply;
    std::string outcome;  // a prefix of the outcome
  };
  const Case cases[] = {
      {"empty reply", "", "SocketException: Socket closed. Cannot receive data"},
      {"head cut short", "HTTP/1.1 200 OK\r\nContent-Le",
       "HttpException: Protocol error: message is invalid"},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort",
       "HttpException: Protocol error: message length is invalid"},
      {"redirect to a closed port",
       "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(closedPort) +
           "/\r\nContent-Length: 0\r\n\r\n",
       "SocketException: Cannot connect to server on host '127.0.0.1':\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server([&](const std::string&, int, int) { return HttpReply{c.reply, true}; });
    THxHttpWebRequest request(server.Url());
    const std::string outcome = Outcome(request);
    EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome) << outcome;
  }
}

// ---------------------------------------------------------------------------------------------
// Pool and abort

TEST(HttpPool, KeptAliveRequestsShareOneConnection) {
  HttpTestServer server([](const std::string&, int n, int) { return Ok("r" + std::to_string(n)); });
  for (int i = 0; i < 3; ++i) {
    THxHttpWebRequest request(server.Url());
    request.SetConnectionGroupName("pool-reuse");
    EXPECT_EQ(Body(request), "r" + std::to_string(i));
  }
  EXPECT_EQ(server.Connections(), 1);
  // A connection its server closed is not handed out again.
  HttpTestServer closing([](const std::string&, int, int) {
    return HttpReply{Ok("c").bytes, true};
  });
  for (int i = 0; i < 2; ++i) {
    THxHttpWebRequest request(closing.Url());
    request.SetMethod(rmPOST);
    request.SetContentLength(0);
    request.SetConnectionGroupName("pool-stale");
    EXPECT_EQ(Body(request), "c");
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(closing.Connections(), 2);
}

// A connection whose answer could not be read to a known end is never handed out again; one
// whose interim answers were passed over carries the next request's own answer.
TEST(HttpPool, BrokenFramingIsNotReused) {
  struct Case {
    const char* name;
    std::string first;
    int connections;
  };
  const Case cases[] = {
      // Nothing is left over on the connection, so nothing shows that it is out of step.
      {"chunk without CRLF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY", 2},
      {"different lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde", 2},
      {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", 2},
      {"interim answer", "HTTP/1.1 100 Continue\r\n\r\n" + Ok("first").bytes, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server([&](const std::string&, int n, int) {
      return n == 0 ? HttpReply{c.first, false} : Ok("second");
    });
    const std::string group = std::string("pool-broken ") + c.name;
    {
      THxHttpWebRequest request(server.Url());
      request.SetConnectionGroupName(group);
      try {
        request.GetResponse()->ReadAsString();
      } catch (const Exception&) {
        // The failure itself is the framing tables' business.
      }
    }
    THxHttpWebRequest request(server.Url());
    request.SetConnectionGroupName(group);
    EXPECT_EQ(Body(request), "second");
    EXPECT_EQ(server.Connections(), c.connections);
  }
}

TEST(HttpPool, FailedConnectGivesItsSlotBack) {
  const int port = hxtest::FreePort();
  THxSecureConnectionParameters params;
  params.HostName = "127.0.0.1";
  params.Port = port;
  params.MaxPoolSize = 1;
  params.ConnectionGroupName = "pool-failed-connect";
  for (int i = 0; i < 3; ++i) {
    auto attempt = std::async(std::launch::async, [&] {
      THxSecureConnection* c = THxConnectionPoolManager::GetConnection(params);
      c->AddRef();
      EXPECT_THROW(c->Connect(), Exception);
      c->Close();
      c->Release();
    });
    ASSERT_EQ(attempt.wait_for(5s), std::future_status::ready) << "attempt " << i << " waits";
  }
}

// An aborted pooled connection still gives its slot back when its owner lets it go.
TEST(HttpPool, AbortedConnectionGivesItsSlotBack) {
  hxtest::Fd listener = hxtest::Listen();
  THxSecureConnectionParameters params;
  params.HostName = "127.0.0.1";
  params.Port = hxtest::PortOf(listener.Get());
  params.MaxPoolSize = 1;
  params.ConnectionGroupName = "pool-aborted";
  for (int i = 0; i < 3; ++i) {
    auto attempt = std::async(std::launch::async, [&] {
      THxSecureConnection* c = THxConnectionPoolManager::GetConnection(params);
      c->AddRef();
      c->Connect();
      hxtest::Fd peer = hxtest::AcceptOne(listener.Get());
      std::thread aborter([c] { c->Abort(); });
      aborter.join();
      EXPECT_TRUE(c->GetAborted());
      c->Close();
      c->Release();
    });
    ASSERT_EQ(attempt.wait_for(5s), std::future_status::ready) << "attempt " << i << " waits";
  }
}

TEST(HttpAbort, FromAnotherThreadMidBody) {
  std::promise<void> release;
  auto released = release.get_future().share();
  // A raw peer sends half a body and then nothing.
  hxtest::Fd listener = hxtest::Listen();
  const int port = hxtest::PortOf(listener.Get());
  std::thread peer([&] {
    hxtest::Fd fd = hxtest::AcceptOne(listener.Get());
    hxtest::ReadUntil(fd.Get(), "\r\n\r\n");
    hxtest::SendAll(fd.Get(), "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\npartial");
    released.wait_for(5s);
  });
  THxHttpWebRequest request("http://127.0.0.1:" + std::to_string(port) + "/");
  auto response = request.GetResponse();
  std::thread aborter([&] {
    std::this_thread::sleep_for(200ms);
    request.Abort();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_ANY_THROW(response->ReadAsString());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  aborter.join();
  EXPECT_THROW(request.GetResponse(), OperationCanceledException);
  release.set_value();
  peer.join();
}

// The peer answers this much (or nothing) and then keeps the connection open, sending nothing
// more; the reader is blocked in recv when the abort comes from another thread. The abort
// returns at once and the reader fails with the abort, never with a body that looks complete.
TEST(HttpAbort, WakesAReaderBlockedWithNothingComing) {
  struct Case {
    const char* name;
    const char* reply;
    bool inHead;
  };
  const Case cases[] = {
      {"no answer yet", "", true},
      {"part of the head", "HTTP/1.1 200 OK\r\nContent-Le", true},
      {"fixed length", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial", false},
      {"until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\npartial", false},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\npartial\r\n", false},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      hxtest::Fd listener = hxtest::Listen();
      std::promise<void> release;
      auto released = release.get_future().share();
      std::thread peer([&] {
        hxtest::Fd fd = hxtest::AcceptOne(listener.Get());
        hxtest::ReadUntil(fd.Get(), "\r\n\r\n");
        if (*c.reply) hxtest::SendAll(fd.Get(), c.reply);
        released.wait_for(5s);
      });
      THxHttpWebRequest request(
          "http://127.0.0.1:" + std::to_string(hxtest::PortOf(listener.Get())) + "/");
      std::atomic<bool> reading{false};
      std::chrono::steady_clock::duration abortTook{};
      std::thread aborter([&] {
        while (!reading) std::this_thread::yield();
        std::this_thread::sleep_for(100ms + round * 30ms);
        const auto begin = std::chrono::steady_clock::now();
        request.Abort();
        abortTook = std::chrono::steady_clock::now() - begin;
      });
      const auto start = std::chrono::steady_clock::now();
      std::string outcome = "no failure";
      try {
        if (c.inHead) reading = true;
        auto response = request.GetResponse();
        if (c.inHead) ADD_FAILURE() << "the head was read";
        reading = true;
        outcome = "body " + response->ReadAsString();
      } catch (const OperationCanceledException& e) {
        outcome = std::string(e.Message);
      } catch (const Exception& e) {
        outcome = std::string(e.ClassName()) + ": " + std::string(e.Message);
      }
      reading = true;
      aborter.join();
      EXPECT_EQ(outcome, "Operation canceled");
      EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
      EXPECT_LT(abortTook, 1s);
      release.set_value();
      peer.join();
    }
  }
}

}  // namespace
