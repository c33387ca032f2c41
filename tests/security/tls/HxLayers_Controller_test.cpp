// Secure controllers joined back to back in memory over a handshake layer that finishes at
// once: start checks, application data both ways and its records, close_notify, the recorded
// exception, hook failures, time-outs and the 1/n-1 split of implicit-IV CBC records.

#include "security/tls/HxLayers_Controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "security/tls/SecureTestPeers.h"
#include "vio/NyVio.h"

namespace {

using namespace securetest;

// A client and a server controller over two channels.
struct TPair {
  explicit TPair(const THandshakeLayerClass* layer = GcmLayer()) {
    for (THxSecurityOptions* o : {&clientOptions, &serverOptions}) {
      o->CipherSuites = {caRSA_AES_128_GCM_SHA256};
      o->Timeout = 2000;
    }
    serverOptions.ConnectionEnd = ceServer;
    serverOptions.OnCertificateRequest = [](const THxDistinguishedNameList*,
                                            std::vector<THxCertificate*>&) {};
    client = std::make_unique<TSecureController>(&clientOptions, layer);
    server = std::make_unique<TSecureController>(&serverOptions, layer);
    Hook(*client, toServer, toClient, clientDisconnects);
    Hook(*server, toClient, toServer, serverDisconnects);
  }
  void Hook(TSecureController& c, TByteChannel& out, TByteChannel& in, std::atomic<int>& count) {
    c.SetOnSendData([&out](const void* b, Integer o, Integer n) { out.Write(b, o, n); });
    c.SetOnReceiveData([&in](void* b, Integer o, Integer n) { return in.Read(b, o, n); });
    c.SetOnDisconnect([&count](TObject*) { ++count; });
  }
  void Start() {
    client->Start();
    server->Start();
    toServer.TakeWritten();
    toClient.TakeWritten();
  }
  // Receives exactly n bytes on c.
  static TBytes ReceiveAll(TSecureController& c, Integer n) {
    TBytes got(static_cast<size_t>(n));
    Integer at = 0;
    while (at < n) {
      const Integer k = c.Receive(got.data(), at, n - at);
      if (k <= 0) break;
      at += k;
    }
    got.resize(static_cast<size_t>(at));
    return got;
  }

  THxSecurityOptions clientOptions, serverOptions;
  TByteChannel toServer, toClient;
  std::atomic<int> clientDisconnects{0}, serverDisconnects{0};
  std::unique_ptr<TSecureController> client, server;
};

TBytes Pattern(Integer count) {
  TBytes bytes(static_cast<size_t>(count));
  for (Integer i = 0; i < count; ++i) bytes[size_t(i)] = Byte(i * 31 + (i >> 9));
  return bytes;
}

TEST(SecureController, StartChecksHooksAndOptions) {
  struct TCase {
    const char* Name;
    std::function<void(TPair&)> Spoil;
    THxErrorCode Code;
  };
  const TCase cases[] = {
      {"no send hook", [](TPair& p) { p.client->SetOnSendData(nullptr); }, seInvalidInputArgs},
      {"no receive hook", [](TPair& p) { p.client->SetOnReceiveData(nullptr); },
       seInvalidInputArgs},
      {"no protocol", [](TPair& p) { p.clientOptions.Protocols = 0; },
       seNormalConnectionIsNotSupported},
      {"no suite", [](TPair& p) { p.clientOptions.CipherSuites.clear(); },
       seInvalidCipherAlgorithm},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPair pair;
    c.Spoil(pair);
    EXPECT_EQ(ErrorOf([&] { pair.client->Start(); }), c.Code);
    EXPECT_EQ(pair.toServer.Pending(), 0u);  // nothing was sent
  }
  TPair pair;
  pair.serverOptions.OnCertificateRequest = nullptr;
  EXPECT_EQ(ErrorOf([&] { pair.server->Start(); }), seServerCertificateNotSpecified);
  EXPECT_THROW(TSecureController(&pair.clientOptions, nullptr), EHxError);
}

TEST(SecureController, CarriesDataBothWaysInRecords) {
  // Sizes around the 16384-byte record limit; AES-GCM below TLS 1.3 adds an 8-byte explicit
  // nonce and a 16-byte tag to every record (RFC 5288).
  struct TCase {
    Integer Size;
    std::vector<Integer> Records;
  };
  const TCase cases[] = {
      {1, {25}},
      {1000, {1024}},
      {16384, {16408}},
      {16385, {16408, 25}},
      {40000, {16408, 16408, 7256}},
  };
  TPair pair;
  pair.Start();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Size);
    const TBytes data = Pattern(c.Size);
    EXPECT_EQ(pair.client->Send(data.data(), 0, c.Size), c.Size);
    const TBytes wire = pair.toServer.TakeWritten();
    EXPECT_EQ(RecordLengths(wire), c.Records);
    EXPECT_EQ(wire[0], 23);  // application data
    if (c.Size >= 16) {      // not in the clear
      EXPECT_EQ(std::search(wire.begin(), wire.end(), data.begin(), data.begin() + 16), wire.end());
    }
    EXPECT_EQ(TPair::ReceiveAll(*pair.server, c.Size), data);
    // And back, offset into the caller's buffer.
    EXPECT_EQ(pair.server->Send(data.data(), c.Size / 2, c.Size - c.Size / 2), c.Size - c.Size / 2);
    EXPECT_EQ(TPair::ReceiveAll(*pair.client, c.Size - c.Size / 2),
              TBytes(data.begin() + c.Size / 2, data.end()));
  }
  // 0 bytes: one empty record, and nothing for the reader.
  EXPECT_EQ(pair.client->Send(nullptr, 0, 0), 0);
  EXPECT_EQ(RecordLengths(pair.toServer.TakeWritten()), std::vector<Integer>{24});
  EXPECT_EQ(pair.server->GetDataLength(), 0);
  pair.client->Send("xy", 0, 2);
  EXPECT_EQ(TPair::ReceiveAll(*pair.server, 2), (TBytes{'x', 'y'}));
  EXPECT_EQ(pair.clientDisconnects, 0);
  EXPECT_EQ(pair.serverDisconnects, 0);
}

TEST(SecureController, CloseNotifyBothWays) {
  TPair pair;
  pair.Start();
  pair.client->Send("last", 0, 4);
  pair.client->Shutdown();
  // The server reads the data, then the end of the stream; it answers close_notify itself.
  EXPECT_EQ(TPair::ReceiveAll(*pair.server, 4), (TBytes{'l', 'a', 's', 't'}));
  Byte b[8];
  EXPECT_EQ(pair.server->Receive(b, 0, 8), 0);
  EXPECT_TRUE(pair.server->GetClosed());
  EXPECT_EQ(pair.serverDisconnects, 1);
  EXPECT_EQ(pair.client->Receive(b, 0, 8), 0);
  EXPECT_EQ(pair.clientDisconnects, 1);
  // Afterwards: reads give the end again, writes are refused, shutdown does nothing.
  for (TSecureController* c : {pair.client.get(), pair.server.get()}) {
    EXPECT_EQ(c->Receive(b, 0, 8), 0);
    EXPECT_EQ(ErrorOf([&] { c->Send("x", 0, 1); }), seConnectionClosed);
    EXPECT_NO_THROW(c->Shutdown());
    EXPECT_EQ(ErrorOf([&] { c->Renegotiate(); }), seInvalidOperation);
  }
  EXPECT_EQ(pair.clientDisconnects, 1);
  EXPECT_EQ(pair.serverDisconnects, 1);
  // Each side sent exactly one close_notify.
  EXPECT_EQ(RecordLengths(pair.toClient.TakeWritten()).size(), 1u);
}

TEST(SecureController, PeerAlertAndRecordedErrorReachLaterCalls) {
  TPair pair;
  pair.Start();
  TBytes garbage = {23, 3, 3, 0, 30};
  const TBytes body = Pattern(30);
  garbage.insert(garbage.end(), body.begin(), body.end());
  pair.toServer.Write(garbage.data(), 0, Integer(garbage.size()));
  Byte b[16];
  try {
    pair.server->Receive(b, 0, 16);
    ADD_FAILURE() << "no error";
  } catch (const EHxAlertError& e) {
    EXPECT_EQ(e.ErrorCode, seCorruptMessage);
  }
  EXPECT_TRUE(pair.server->GetClosed());
  EXPECT_EQ(pair.serverDisconnects, 1);
  // The recorded copy comes with the next call, once; then the connection is just closed.
  EXPECT_EQ(ErrorOf([&] { pair.server->Send("x", 0, 1); }), seCorruptMessage);
  EXPECT_EQ(ErrorOf([&] { pair.server->Send("x", 0, 1); }), seConnectionClosed);
  EXPECT_EQ(pair.serverDisconnects, 1);
  // The client sees the fatal alert as seFailureAlert.
  EXPECT_EQ(ErrorOf([&] { pair.client->Receive(b, 0, 16); }), seFailureAlert);
  EXPECT_EQ(pair.clientDisconnects, 1);
  EXPECT_EQ(ErrorOf([&] { pair.client->Receive(b, 0, 16); }), seFailureAlert);
  EXPECT_EQ(pair.client->Receive(b, 0, 16), 0);
  EXPECT_EQ(pair.clientDisconnects, 1);
}

TEST(SecureController, FailingSendHookClosesAndRaisesFromSend) {
  TPair pair;
  pair.Start();
  pair.client->SetOnSendData(
      [](const void*, Integer, Integer) -> void { throw SocketException("peer gone", 104); });
  try {
    pair.client->Send("abc", 0, 3);
    ADD_FAILURE() << "no error";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message, "peer gone");
    EXPECT_EQ(e.ErrorCode, 104);
  }
  EXPECT_EQ(pair.clientDisconnects, 1);
  EXPECT_EQ(ErrorOf([&] { pair.client->Send("abc", 0, 3); }), seConnectionClosed);
  EXPECT_EQ(pair.clientDisconnects, 1);
}

TEST(SecureController, FailingSendHookDuringReceiveRaisesLater) {
  // The server's answer to close_notify cannot be written: Receive still reports the end, the
  // next call raises the hook's error.
  TPair pair;
  pair.Start();
  pair.server->SetOnSendData(
      [](const void*, Integer, Integer) -> void { throw SocketException("broken pipe", 32); });
  pair.client->Shutdown();
  Byte b[4];
  EXPECT_EQ(pair.server->Receive(b, 0, 4), 0);
  EXPECT_EQ(pair.serverDisconnects, 1);
  EXPECT_THROW(pair.server->Send("x", 0, 1), SocketException);
  EXPECT_EQ(ErrorOf([&] { pair.server->Send("x", 0, 1); }), seConnectionClosed);
}

TEST(SecureController, TimeOuts) {
  {
    SCOPED_TRACE("reading in the background: nothing arrives");
    TPair pair;
    pair.Start();
    pair.serverOptions.AsyncReading = true;
    pair.serverOptions.Timeout = 50;
    Byte b[100];
    const auto start = std::chrono::steady_clock::now();
    try {
      pair.server->Receive(b, 0, 100);
      ADD_FAILURE() << "no time-out";
    } catch (const SocketException& e) {
      EXPECT_EQ(e.Message, "The reading timed out after 50 milliseconds");
      EXPECT_EQ(e.ErrorCode, 503);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    EXPECT_FALSE(pair.server->GetClosed());
    // Three buffered bytes come at once for a count of 100.
    pair.server->GetReceiveBuffer()->Write("abc", 0, 3);
    EXPECT_EQ(pair.server->Receive(b, 0, 100), 3);
  }
  {
    SCOPED_TRACE("sending while the handshake runs");
    TPair pair;
    pair.serverOptions.BackgroundReading = true;  // Start returns before the hello arrives
    pair.serverOptions.Timeout = 50;
    pair.server->Start();
    EXPECT_EQ(ErrorOf([&] { pair.server->Send("x", 0, 1); }), seTimeoutSession);
    EXPECT_EQ(ErrorOf([&] { pair.server->Shutdown(); }), seInvalidOperation);
    EXPECT_EQ(ErrorOf([&] { pair.server->Renegotiate(); }), seInvalidOperation);
    EXPECT_EQ(pair.toClient.Pending(), 0u);
    // A close releases a sender that waits for the handshake.
    pair.serverOptions.Timeout = 10000;
    std::thread closer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      pair.server->Close(nullptr);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { pair.server->Send("x", 0, 1); }), seTimeoutSession);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    closer.join();
  }
}

TEST(SecureController, DestroyDisconnectsUnlessKept) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    TPair pair;
    pair.Start();
    pair.clientOptions.KeepConnectionOnDestroy = keep;
    pair.client.reset();
    // Close calls the hook, and Disconnect once more since this one does not clear itself.
    EXPECT_EQ(pair.clientDisconnects, keep ? 0 : 2);
  }
  // Disconnect calls a hook that is still set once more, then never again.
  TPair pair;
  pair.Start();
  pair.client->Disconnect();
  EXPECT_EQ(pair.clientDisconnects, 2);
  pair.client->Disconnect();
  pair.client.reset();
  EXPECT_EQ(pair.clientDisconnects, 2);
}

TEST(SecureController, ImplicitIvCbcSplitsTheFirstByte) {
  // Record lengths from the CBC layout of RFC 2246 and 5246: content, a 20-byte HMAC-SHA1 and
  // padding to the 16-byte block; TLS 1.1 and later prefix an explicit 16-byte IV.
  struct TCase {
    const char* Name;
    const THandshakeLayerClass* Layer;
    bool Disable;
    Integer Size;
    std::vector<Integer> Records;
  };
  const TCase cases[] = {
      {"TLS 1.0: 1 and n-1", InstantLayerClass<spTls1, tsAes128CbcSha>(), false, 100, {32, 128}},
      {"TLS 1.0: opted out", InstantLayerClass<spTls1, tsAes128CbcSha>(), true, 100, {128}},
      {"TLS 1.0: one byte", InstantLayerClass<spTls1, tsAes128CbcSha>(), false, 1, {32}},
      {"TLS 1.0: a full record",
       InstantLayerClass<spTls1, tsAes128CbcSha>(),
       false,
       16384,
       {32, 16416}},
      {"SSL 3.0: 1 and n-1", InstantLayerClass<spSsl3, tsAes128CbcSha>(), false, 50, {32, 80}},
      {"TLS 1.1: explicit IV", InstantLayerClass<spTls11, tsAes128CbcSha>(), false, 100, {144}},
      {"TLS 1.0 AEAD", InstantLayerClass<spTls1, tsAes128Gcm>(), false, 100, {124}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPair pair(c.Layer);
    pair.clientOptions.DisableInsertEmptyFragment = c.Disable;
    pair.Start();
    const TBytes data = Pattern(c.Size);
    pair.client->Send(data.data(), 0, c.Size);
    EXPECT_EQ(RecordLengths(pair.toServer.TakeWritten()), c.Records);
    EXPECT_EQ(TPair::ReceiveAll(*pair.server, c.Size), data);
  }
}

TEST(SecureController, RestartRunsANewHandshake) {
  TPair pair;
  pair.Start();
  pair.client->Send("one", 0, 3);
  EXPECT_EQ(TPair::ReceiveAll(*pair.server, 3), (TBytes{'o', 'n', 'e'}));
  pair.toServer.TakeWritten();
  pair.client->Restart();
  pair.server->Restart();
  // The new hello went out in the clear.
  const TBytes wire = pair.toServer.TakeWritten();
  EXPECT_EQ(wire, (TBytes{22, 3, 3, 0, 4, 1, 0, 0, 0}));
  pair.server->Send("two", 0, 3);
  EXPECT_EQ(TPair::ReceiveAll(*pair.client, 3), (TBytes{'t', 'w', 'o'}));
}

TEST(SecureController, RenegotiationIsAskedOnceWhileItIsPending) {
  TPair pair;
  pair.Start();
  auto* layer = static_cast<TInstantHandshakeLayer<spTls12, tsAes128Gcm>*>(
      pair.client->GetRecordLayer()->GetHandshakeLayer());
  pair.client->Renegotiate();
  pair.client->Renegotiate();
  EXPECT_EQ(layer->Renegotiations, 1);
}

TEST(SecureController, ReaderAndWriterThreads) {
  // The server reads on its own thread while the client writes and then shuts down.
  TPair pair;
  pair.Start();
  const Integer total = 300000;
  const TBytes data = Pattern(total);
  TBytes got;
  std::thread reader([&] {
    Byte b[5000];
    for (;;) {
      const Integer n = pair.server->Receive(b, 0, 5000);
      if (n <= 0) break;
      got.insert(got.end(), b, b + n);
    }
  });
  for (Integer at = 0; at < total; at += 7001)
    pair.client->Send(data.data(), at, std::min<Integer>(7001, total - at));
  pair.client->Shutdown();
  reader.join();
  EXPECT_TRUE(got == data);
  EXPECT_EQ(pair.serverDisconnects, 1);
}

}  // namespace
