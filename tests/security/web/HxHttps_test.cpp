// HTTPS through the TLS client against Python's ssl-wrapped http.server on loopback.

#include <gtest/gtest.h>

#include <string>

#include "PythonServerProcess.h"
#include "security/web/HxHttp.h"

namespace {

class Https : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::system("openssl version >/dev/null 2>&1") == 0)
      server = new hxtest::TServerProcess("https_server.py", "ssl");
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
