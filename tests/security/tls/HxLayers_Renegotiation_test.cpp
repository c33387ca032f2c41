// A TLS 1.2 renegotiation between our client and our server on loopback, the server showing
// another certificate the second time: data written right after Renegotiate() waits for the new
// handshake and arrives, and the peer certificate of the first handshake, kept by the caller as
// a plain pointer, still reads as that certificate afterwards (run under the ASan build, a freed
// one would be reported).

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "security/foundation/HxVioTcp.h"
#include "security/tls/HxLayers_Handshake.h"
#include "security/tls/HxSecureSocket.h"
#include "security/tls/TlsTestKeys.h"

namespace {

const TTestKeySet& Keys() {
  static const TTestKeySet keys("hx-reneg", [](TTestKeySet& k) {
    const std::string p256 = "-newkey ec -pkeyopt ec_paramgen_curve:P-256";
    return k.SelfSigned("first", p256, "localhost") && k.SelfSigned("second", p256, "localhost");
  });
  return keys;
}

constexpr THxSSLCipherAlgorithm kSuite = caECDHE_ECDSA_AES_128_GCM_SHA256;

std::string ReadExactly(TCustomSecureConnection& c, Integer count) {
  std::string got(size_t(count), '\0');
  got.resize(size_t(c.ReadAll(got.data(), 0, count)));
  return got;
}

// Our server for one client: each handshake shows the next of its certificates; it echoes what
// it reads until the client closes. Error holds what ended it otherwise.
class TEchoServer {
 public:
  TEchoServer() {
    listener_.SetBindAddress("127.0.0.1");
    listener_.Bind();
    listener_.Listen(2);
    Port = listener_.GetLocalPort();
    first_ = Keys().Load("first", true);
    second_ = Keys().Load("second", true);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TEchoServer() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  Integer Port = 0;
  std::string Error;
  std::atomic<int> Handshakes{0};

 private:
  void Serve() {
    try {
      if (!listener_.WaitForData(10000)) throw Exception("no client");
      TSocketHandle handle = InvalidSocketHandle;
      TSockAddr address{};
      listener_.Accept(handle, address);
      TSecureSocket socket(listener_.CreateAcceptedVio(handle, address).release(), true);
      socket.SetTimeout(10);
      TTLSHelloExtensions hello, serverHello;
      THxSecurityOptions& o = socket.GetOptions();
      o.ConnectionEnd = ceServer;
      o.Protocols = ProtocolBit(spTls12);
      o.CipherSuites = {kSuite};
      o.ClientHelloExtensions = &hello;
      o.ServerHelloExtensions = &serverHello;
      o.AllowClientRenegotiation = true;
      o.AfterClientHelloMessage = [this](TObject*, bool&) { ++Handshakes; };
      o.OnCertificateRequest = [this](const THxDistinguishedNameList*,
                                      std::vector<THxCertificate*>& list) {
        list.push_back(Handshakes <= 1 ? first_.get() : second_.get());
      };
      socket.SetIsSecure(true);
      char buffer[256];
      for (;;) {
        const Integer n = socket.Read(buffer, 0, sizeof buffer);
        if (n <= 0) break;
        socket.Write(buffer, 0, n);
      }
      socket.Close();
    } catch (const Exception& e) {
      Error = std::string(e.Message);
    }
  }

  TNyVioTcp listener_;
  std::unique_ptr<THxCertificate> first_, second_;
  std::thread thread_;
};

TEST(Renegotiation, DataWaitsForItAndTheFirstPeerCertificateStays) {
  if (!HaveOpenSSL()) GTEST_SKIP() << "openssl is not installed: no certificates to use";
  ASSERT_TRUE(Keys().Ok) << "openssl could not make the test certificates";
  const TBytes firstDer = Keys().Load("first")->GetRawData();
  const TBytes secondDer = Keys().Load("second")->GetRawData();
  // Background: the client's records are read on the transport's receive thread; otherwise the
  // write itself takes the server's answer to the renegotiation.
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "reading in the background" : "reading inline");
    TEchoServer server;
    TTLSHelloExtensions hello, serverHello;
    TSecureSocket client(nullptr, nullptr, "", "127.0.0.1", server.Port, ivIPv4, background);
    client.SetTimeout(10);
    THxSecurityOptions& o = client.GetOptions();
    o.Protocols = ProtocolBit(spTls12);
    o.CipherSuites = {kSuite};
    o.ClientHelloExtensions = &hello;
    o.ServerHelloExtensions = &serverHello;
    o.ServerName = "localhost";
    o.TrustSelfSignedCertificate = true;
    hello.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    hello.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
    hello.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    client.SetIsSecure(true);
    ASSERT_NO_THROW(client.Connect(nullptr));
    client.Write("one", 0, 3);
    EXPECT_EQ(ReadExactly(client, 3), "one");

    const THxCertificate* kept = client.GetSessionInfo()->PeerCertificate.get();
    ASSERT_NE(kept, nullptr);
    const THxDistinguishedName& keptSubject = kept->GetSubjectName();
    EXPECT_EQ(kept->GetRawData(), firstDer);

    client.Renegotiate();
    ASSERT_NO_THROW(client.Write("two", 0, 3));
    EXPECT_EQ(ReadExactly(client, 3), "two");
    EXPECT_EQ(server.Handshakes, 2);
    ASSERT_NE(client.GetSessionInfo()->PeerCertificate, nullptr);
    EXPECT_EQ(client.GetSessionInfo()->PeerCertificate->GetRawData(), secondDer);
    // What the caller kept is the first handshake's certificate, whole.
    EXPECT_EQ(kept->GetRawData(), firstDer);
    EXPECT_EQ(keptSubject.GetValueByName("2.5.4.3"), "localhost");

    client.Shutdown();
    client.Close();
    server.Join();
    EXPECT_EQ(server.Error, "");
  }
}

}  // namespace
