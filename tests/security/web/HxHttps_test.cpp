// HTTPS through the TLS client against Python's ssl-wrapped http.server on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "PythonServerProcess.h"
#include "TestUtil.h"
#include "security/web/HxHttp.h"

namespace {

class Https : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (HaveOpenSSL()) server = new hxtest::TServerProcess("https_server.py", "ssl");
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    if (!server || server->Port() == 0) GTEST_SKIP() << "no python3 ssl or openssl";
  }
  static std::string Url(const std::string& path) { return "https://" + server->Base() + path; }
  // A request that accepts the server's self-signed certificate.
  static void Trust(THxHttpWebRequest& request) {
    request.SSLOptions().TrustServerCertificate = true;
  }
  static std::string Get(const std::string& path, const std::string& group = {}) {
    THxHttpWebRequest request(Url(path));
    Trust(request);
    request.SetConnectionGroupName(group);
    return request.GetResponse()->ReadAsString();
  }
  static int Accepted() { return std::stoi(Get("/count", "count")); }
  static hxtest::TServerProcess* server;
};

hxtest::TServerProcess* Https::server = nullptr;

TEST_F(Https, GetPostAndChunkedAnswers) {
  THxHttpWebRequest get(Url("/hello"));
  Trust(get);
  auto response = get.GetResponse();
  EXPECT_TRUE(get.IsSecure());
  EXPECT_EQ(response->ReadAsString(), "hello over tls");
  response.reset();

  THxHttpWebRequest post(Url("/echo"));
  Trust(post);
  post.SetMethod(rmPOST);
  const std::string body(70000, 'b');
  post.WriteBuffer(body.data(), static_cast<Integer>(body.size()));
  post.SetContentLength(static_cast<Int64>(body.size()));
  EXPECT_EQ(post.GetResponse()->ReadAsString(), "got:" + body);

  EXPECT_EQ(Get("/chunked"), "first,second," + std::string(5000, 'x'));
}

TEST_F(Https, KeepAliveReusesOneTlsConnection) {
  const int before = Accepted();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get("/hello", "reuse"), "hello over tls");
  // The three requests and the count itself each add one connection unless pooled.
  EXPECT_EQ(Accepted() - before, 1);
}

TEST_F(Https, OtherTlsSettingsNeverShareAPooledConnection) {
  const int before = Accepted();
  EXPECT_EQ(Get("/hello", "split"), "hello over tls");
  THxHttpWebRequest other(Url("/hello"));
  Trust(other);
  other.SetConnectionGroupName("split");
  other.SSLOptions().IgnoreServerCertificateValidity = true;
  EXPECT_EQ(other.GetResponse()->ReadAsString(), "hello over tls");
  EXPECT_EQ(Get("/hello", "split"), "hello over tls");
  EXPECT_EQ(Accepted() - before, 2);
}

// A request offered the session of an earlier one resumes it: the server says so. The session
// is one of the server's tickets, which it takes again after the connection it came from ended.
TEST_F(Https, OfferedSessionIsResumed) {
  for (const THxSSLProtocol protocol : {spTls13, spTls12}) {
    SCOPED_TRACE(protocol == spTls13 ? "TLS 1.3" : "TLS 1.2");
    THxHttpWebRequest first(Url("/reused"));
    Trust(first);
    first.SSLOptions().Protocols = ProtocolBit(protocol);
    // A TLS 1.2 client gets a ticket only when it asks for one; without, the session lives in
    // the server's cache only as long as its connection stays open.
    first.SSLOptions().UseSecureSessionResumption = true;
    EXPECT_EQ(first.GetResponse()->ReadAsString(), "0");

    THxHttpWebRequest second(Url("/reused"));
    Trust(second);
    EXPECT_EQ(second.SSLSession(), nullptr);
    second.AssignSSLSession(first);
    ASSERT_NE(second.SSLSession(), nullptr);
    EXPECT_EQ(second.SSLSession()->Protocol, protocol);
    EXPECT_EQ(second.GetResponse()->ReadAsString(), "1");

    // The session travels as a copy too, and outlives the request it came from.
    THxHttpWebRequest third(Url("/reused"));
    Trust(third);
    third.SetSSLSession(second.SSLSession());
    second.Disconnect();
    first.Disconnect();
    EXPECT_EQ(third.GetResponse()->ReadAsString(), "1");
    // Without an offer a new session is made.
    THxHttpWebRequest fresh(Url("/reused"));
    Trust(fresh);
    fresh.SSLOptions().Protocols = ProtocolBit(protocol);
    EXPECT_EQ(fresh.GetResponse()->ReadAsString(), "0");
  }
}

TEST_F(Https, SessionOnlyFromAnExecutedTlsRequest) {
  THxHttpWebRequest idle(Url("/hello"));
  THxHttpWebRequest request(Url("/hello"));
  EXPECT_EQ(MessageOf([&] { request.AssignSSLSession(idle); }),
            "The operation is not allowed when the request is not executed");
  THxHttpWebRequest executing(Url("/hello"));
  Trust(executing);
  executing.GetResponse();
  EXPECT_THROW(executing.SetSSLSession(nullptr), HttpException);
  request.AssignSSLSession(executing);
  EXPECT_NE(request.SSLSession(), nullptr);
  request.SetSSLSession(nullptr);
  EXPECT_EQ(request.SSLSession(), nullptr);
}

// A head sent a record at a time must still come within the limit, whether the TLS client
// reads in the background (a request made with its URL) or on the caller's thread.
TEST_F(Https, DrippedHeadEndsWithinTheLimit) {
  for (const bool background : {true, false}) {
    SCOPED_TRACE(background ? "background reading" : "reading on the caller's thread");
    std::unique_ptr<THxHttpWebRequest> request;
    if (background) {
      request = std::make_unique<THxHttpWebRequest>(Url("/drip-head"));
    } else {
      request = std::make_unique<THxHttpWebRequest>();
      request->SetRequestUri(Url("/drip-head"));
    }
    EXPECT_EQ(request->GetAsyncReading(), background);
    Trust(*request);
    request->SetReadWriteTimeout(1);
    std::string outcome = "no error";
    const auto start = std::chrono::steady_clock::now();
    try {
      request->GetResponse();
    } catch (const Exception& e) {
      outcome = std::string(e.ClassName()) + ": " + std::string(e.Message);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome, "SocketException: The reading timed out after 1000 milliseconds");
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(4000));
  }
}

// A body that ends with the connection is whole when the server closes, with or without
// close_notify.
TEST_F(Https, BodyUntilCloseEndsWithTheConnection) {
  for (const bool notify : {true, false}) {
    SCOPED_TRACE(notify ? "close_notify" : "no close_notify");
    THxHttpWebRequest request(Url("/until-close"));
    Trust(request);
    if (notify) request.Headers().Add("X-Close-Notify", "1");
    EXPECT_EQ(request.GetResponse()->ReadAsString(), "to the end");
  }
}

TEST_F(Https, UntrustedCertificateRefusedByDefault) {
  THxHttpWebRequest request(Url("/hello"));
  EXPECT_ANY_THROW(request.GetResponse());
  EXPECT_FALSE(request.IsExecuting());
}

TEST_F(Https, RedirectToPlainHttpNeedsPermission) {
  struct Case {
    bool allow;
    const char* body;
  };
  for (const Case& c : {Case{false, nullptr}, Case{true, "plain"}}) {
    THxHttpWebRequest request(Url("/to-http"));
    Trust(request);
    request.SetAllowInsecureRedirect(c.allow);
    if (c.body)
      EXPECT_EQ(request.GetResponse()->ReadAsString(), c.body);
    else
      EXPECT_ANY_THROW(request.GetResponse());
  }
}

TEST(HttpsOptions, StorageRemovalClearsTheReference) {
  auto request = std::make_unique<THxHttpWebRequest>();
  auto storage = std::make_unique<THxMemoryStorage>();
  request->SSLOptions().SetStorage(storage.get());
  storage.reset();
  EXPECT_EQ(request->SSLOptions().GetStorage(), nullptr);
}

}  // namespace
