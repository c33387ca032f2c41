// Secure connections: TSecureConnection pairs joined in memory through their events, and a
// TSecureSocket over a real loopback TCP connection whose peer is a TSecureConnection on the
// accepted socket, for the background receive, the recorded exception, data after shutdown,
// time-outs and the expected server name.

#include "security/tls/HxSecureSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/CLRClasses.h"
#include "security/foundation/HxVioSocket.h"
#include "security/tls/SecureTestPeers.h"
#include "support/Eventually.h"

namespace {

using namespace securetest;

// Turns a prepared connection into the server end. The handler adds no certificate; it is there so
// that the event is defined.
void MakeServer(TCustomSecureConnection& c) {
  THxSecurityOptions& o = c.GetOptions();
  o.ConnectionEnd = ceServer;
  o.OnCertificateRequest = [](const THxDistinguishedNameList*, std::vector<THxCertificate*>&) {};
}

// Both ends get the same layer class, so ConnectionEnd alone decides which role a connection
// plays. A single cipher suite makes the negotiated one predictable, and the five-second limit
// turns a lost wake-up into a failure instead of a hang.
void Prepare(TCustomSecureConnection& c, const THandshakeLayerClass* layer = GcmLayer()) {
  c.GetOptions().CipherSuites = {caRSA_AES_128_GCM_SHA256};
  c.SetHandshakeLayerClass(ceClient, layer);
  c.SetHandshakeLayerClass(ceServer, layer);
  c.SetTimeout(5);
}

// Two event connections back to back.
struct TEventPair {
  // The channels are crossed: what the client sends goes into toServer, which is the server's
  // source, and the reverse for toClient.
  TEventPair() {
    Prepare(client);
    Prepare(server);
    MakeServer(server);
    Join(client, toServer, toClient, clientDisconnects);
    Join(server, toClient, toServer, serverDisconnects);
  }
  static void Join(TSecureConnection& c, TByteChannel& out, TByteChannel& in,
                   std::atomic<int>& count) {
    // The handlers hold references to the channels and the counter, so these have to outlive the
    // connection.
    c.OnSendDataToTarget = [&out](const void* b, Integer o, Integer n) { out.Write(b, o, n); };
    c.OnReceiveDataFromSource = [&in](void* b, Integer o, Integer n) { return in.Read(b, o, n); };
    c.OnDisconnect = [&count](TObject*) { ++count; };
  }
  void ConnectSecure() {
    client.SetIsSecure(true);
    server.SetIsSecure(true);
    // Both ends run on one thread, so the client's Connect must return once its hello is sent,
    // without waiting for an answer. The server then finds the hello in its channel.
    client.Connect(nullptr);
    server.Connect(nullptr);
  }

  // Channels and counters are declared before the connections and therefore destroyed after them,
  // which keeps the handlers' references valid while the connections shut down.
  TByteChannel toServer, toClient;
  std::atomic<int> clientDisconnects{0}, serverDisconnects{0};
  TSecureConnection client, server;
};

TBytes Bytes(const char* text) {
  // strlen leaves out the terminating zero, so sizes match the text that is written.
  return TBytes(text, text + std::strlen(text));
}

TBytes ReadExactly(TCustomSecureConnection& c, Integer n) {
  TBytes got(static_cast<size_t>(n));
  // Shrinks the buffer to the count actually read, so a short read shows up as a difference in
  // size and not as trailing zeros.
  got.resize(static_cast<size_t>(c.ReadAll(got.data(), 0, n)));
  return got;
}

TEST(SecureConnection, TimeoutInSecondsBecomesMilliseconds) {
  struct TCase {
    Integer Seconds;
    Integer Stored;
    Integer Milliseconds;
  };
  // Zero stands for no limit and is stored as the largest Integer. 2147484 seconds would be
  // 2147484000 ms, above 2147483647, and is capped; 2147483 seconds is the largest value that
  // still converts exactly.
  const TCase cases[] = {
      {0, 2147483647, 2147483647},
      {2147484, 2147484, 2147483647},
      {2147483, 2147483, 2147483000},
      {30, 30, 30000},
      {1, 1, 1000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Seconds);
    TSecureConnection connection;
    connection.SetTimeout(c.Seconds);
    EXPECT_EQ(connection.GetTimeout(), c.Stored);
    EXPECT_EQ(connection.GetOptions().Timeout, c.Milliseconds);
  }
}

TEST(SecureConnection, DataBothWaysAndOneDisconnectEach) {
  TEventPair pair;
  pair.ConnectSecure();
  ASSERT_NE(pair.client.GetController(), nullptr);
  EXPECT_EQ(pair.client.GetSessionInfo()->CipherAlgorithm, caRSA_AES_128_GCM_SHA256);
  const TBytes hello = Bytes("hello over TLS");
  // Write reports the number of plain bytes accepted, not the larger size of the protected record.
  EXPECT_EQ(pair.client.Write(hello.data(), 0, Integer(hello.size())), Integer(hello.size()));
  // The bytes on the channel must differ from the plain text. Looking at them does not consume
  // them, as the server's read on the next line shows.
  EXPECT_TRUE(pair.toServer.TakeWritten() != hello);
  EXPECT_EQ(ReadExactly(pair.server, Integer(hello.size())), hello);
  pair.server.Write("back", 0, 4);
  EXPECT_EQ(ReadExactly(pair.client, 4), Bytes("back"));
  EXPECT_EQ(pair.client.GetDataLength(), 0);
  EXPECT_FALSE(pair.client.HasData());

  pair.client.Shutdown();
  pair.client.Close();
  // Shutdown and Close together count as one disconnect; the later Close on the server, after its
  // stream has ended, adds none either.
  EXPECT_EQ(pair.clientDisconnects, 1);
  EXPECT_FALSE(pair.client.GetIsConnected());
  Byte b[4];
  EXPECT_EQ(pair.server.Read(b, 0, 4), 0);  // close_notify: the end of the stream
  EXPECT_EQ(pair.serverDisconnects, 1);
  pair.server.Close();
  EXPECT_EQ(pair.serverDisconnects, 1);
  EXPECT_EQ(pair.server.GetLastException(), nullptr);
}

TEST(SecureConnection, ReconnectingDisconnectsTheOldControllerOnce) {
  TEventPair pair;
  pair.ConnectSecure();
  pair.client.Connect(nullptr);  // a new handshake on a new controller
  // The first controller is given up when the second Connect starts, and its end is reported once.
  EXPECT_EQ(pair.clientDisconnects, 1);
  // The server needs a new handshake too, because the client's new hello is waiting in its channel
  // and the old session no longer matches.
  pair.server.Connect(nullptr);
  pair.client.Write("again", 0, 5);
  EXPECT_EQ(ReadExactly(pair.server, 5), Bytes("again"));
  pair.client.Close();
  // One disconnect for the replaced controller and one for the current one.
  EXPECT_EQ(pair.clientDisconnects, 2);
}

TEST(SecureConnection, SwitchingTlsOn) {
  TEventPair pair;
  // Unconnected: only the flag; the next Connect runs the handshake.
  pair.client.SetIsSecure(true);
  EXPECT_EQ(pair.toServer.Pending(), 0u);
  // Taking the flag back is allowed here because no session exists yet.
  pair.client.SetIsSecure(false);
  // Plain first, then TLS on the connected connection at once.
  pair.client.Connect(nullptr);
  pair.server.Connect(nullptr);
  pair.client.Write("PLAIN", 0, 5);
  EXPECT_EQ(ReadExactly(pair.server, 5), Bytes("PLAIN"));
  // On a connected connection the setter itself starts the handshake, so it can send data and fail
  // as Connect can.
  pair.client.SetIsSecure(true);
  EXPECT_TRUE(pair.client.GetIsSecure());
  // Five bytes of record header and four of message header make up the nine. The count is exact
  // because the server has already read the plain text.
  EXPECT_EQ(pair.toServer.Pending(), 9u);  // the hello record
  pair.server.SetIsSecure(true);
  pair.server.Write("secret", 0, 6);
  // The client sent its hello but has not seen the server's reply. This read therefore has to work
  // through the handshake records before it reaches the data.
  EXPECT_EQ(ReadExactly(pair.client, 6), Bytes("secret"));
}

TEST(SecureConnection, RefusalsBeforeTheHandshake) {
  {
    SCOPED_TRACE("events");
    TSecureConnection c;
    Prepare(c);
    c.SetIsSecure(true);
    try {
      // Missing handlers are found before anything is sent, the sending one first. Defining it
      // moves the error on to the receiving one.
      c.Connect(nullptr);
      ADD_FAILURE();
    } catch (const EHxError& e) {
      EXPECT_EQ(e.ErrorCode, seEventHandlerNotDefined);
      EXPECT_EQ(e.Message, "The OnSendDataToTarget event handler is not defined");
    }
    c.OnSendDataToTarget = [](const void*, Integer, Integer) {};
    try {
      c.Connect(nullptr);
      ADD_FAILURE();
    } catch (const EHxError& e) {
      EXPECT_EQ(e.Message, "The OnReceiveDataFromSource event handler is not defined");
    }
    ASSERT_NE(c.GetLastException(), nullptr);
    EXPECT_EQ(c.GetLastException()->Message,
              "The OnReceiveDataFromSource event handler is not defined");
    // Plain raw operations need their events too.
    c.SetIsSecure(false);
    Byte b[1];
    // Without TLS the handler is looked up when the operation runs, so the error comes from Read
    // and not from a handshake.
    EXPECT_EQ(ErrorOf([&] { c.Read(b, 0, 1); }), seEventHandlerNotDefined);
  }
  {
    SCOPED_TRACE("no handshake layer for the end");
    TEventPair pair;
    pair.client.SetHandshakeLayerClass(ceClient, nullptr);
    // Setting a null class falls back to the registered default. The refusal can be tested only
    // when the program has no default for the client end.
    if (DefaultHandshakeLayerClass(ceClient) == nullptr) {
      pair.client.SetIsSecure(true);
      try {
        pair.client.Connect(nullptr);
        ADD_FAILURE();
      } catch (const EHxError& e) {
        EXPECT_EQ(e.ErrorCode, sePropertyNotDefined);
        EXPECT_EQ(e.Message, "The HandshakeLayerClass property is not defined");
      }
      // A refused Connect must leave no half-built controller behind.
      EXPECT_EQ(pair.client.GetController(), nullptr);
    }
  }
  {
    SCOPED_TRACE("not connected, not secure, cancelled");
    TEventPair pair;
    pair.client.SetIsSecure(true);
    try {
      // The flag is set but nothing is connected. Write must fail here instead of starting a
      // handshake by itself or sending the text unprotected.
      pair.client.Write("x", 0, 1);
      ADD_FAILURE();
    } catch (const SocketException& e) {
      EXPECT_EQ(e.Message, "Socket error");
    }
    EXPECT_EQ(pair.client.GetLastException()->Message, "Socket error");
    EXPECT_EQ(ErrorOf([&] { pair.client.Renegotiate(); }), seConnectionNotSecure);
    THxCancellationToken token;
    token.Cancel();
    EXPECT_THROW(pair.client.Connect(&token), OperationCanceledException);
    // The token is checked before the hello goes out, so the peer sees nothing of a cancelled
    // attempt.
    EXPECT_EQ(pair.toServer.Pending(), 0u);
  }
}

TEST(SecureConnection, FailedHandshakeKeepsTheAlertError) {
  TEventPair pair;
  pair.server.SetIsSecure(true);
  // Not the hello the server expects.
  const TBytes bad = {22, 3, 3, 0, 4, 2, 0, 0, 0};
  pair.toServer.Write(bad.data(), 0, 9);
  try {
    pair.server.Connect(nullptr);
    ADD_FAILURE();
  } catch (const EHxAlertError& e) {
    EXPECT_EQ(e.ErrorCode, seInvalidMessage);
  }
  const Exception* first = pair.server.GetLastException();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(dynamic_cast<const EHxAlertError*>(first), nullptr);
  // The same object comes back on repeated calls, so reading the error does not use it up.
  EXPECT_EQ(pair.server.GetLastException(), first);
  EXPECT_EQ(pair.server.GetController(), nullptr);
  // A handshake that fails still counts as a disconnect, although no session was established.
  EXPECT_EQ(pair.serverDisconnects, 1);
  // The decode_error alert (50) went out in the clear.
  EXPECT_EQ(pair.toClient.TakeWritten(), (TBytes{21, 3, 3, 0, 2, 2, 50}));
  try {
    pair.server.Write("x", 0, 1);
    ADD_FAILURE();
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message, "Socket error");
  }
}

TEST(SecureConnection, PeerGarbageIsRecordedAndDisconnectsOnce) {
  TEventPair pair;
  pair.ConnectSecure();
  // A record header for application data with length 32, followed by 32 filler bytes, 37 in total.
  // The framing is valid, so the failure comes from the record's protection.
  TBytes garbage = {23, 3, 3, 0, 32};
  garbage.resize(37, 0x5a);
  // Written into the client's input channel, the record looks as if the server had sent it.
  pair.toClient.Write(garbage.data(), 0, 37);
  Byte b[8];
  EXPECT_THROW(pair.client.Read(b, 0, 8), EHxAlertError);
  const Exception* last = pair.client.GetLastException();
  ASSERT_NE(last, nullptr);
  // The cast relies on the exception type: Read has just raised an EHxAlertError, and this is its
  // recorded form.
  EXPECT_EQ(static_cast<const EHxError*>(last)->ErrorCode, seCorruptMessage);
  EXPECT_EQ(pair.clientDisconnects, 1);
  EXPECT_FALSE(pair.client.GetIsConnected());
  // The recorded error once more from the controller, then a closed connection.
  try {
    pair.client.GetController()->Send("x", 0, 1);
    ADD_FAILURE();
  } catch (const EHxError& e) {
    EXPECT_EQ(e.ErrorCode, seCorruptMessage);
  }
  // The connection itself now reports a plain socket error, while the controller above still
  // repeats the original cause.
  EXPECT_THROW(pair.client.Write("x", 0, 1), SocketException);
  pair.client.Close();
  EXPECT_EQ(pair.clientDisconnects, 1);
  // The server hears a fatal alert.
  EXPECT_EQ(ErrorOf([&] { pair.server.Read(b, 0, 8); }), seFailureAlert);
}

// ---------------------------------------------------------------------------------------------
// Over loopback TCP

// A listener on 127.0.0.1 and, once accepted, the server peer: a TSecureConnection whose
// records go out through Flush (so that a test decides what leaves together) and whose input
// is read from the accepted socket.
struct TTcpPeer {
  TTcpPeer() {
    listener.SetBindAddress("127.0.0.1");
    listener.Bind();
    listener.Listen(4);
    // No fixed port is given; the one actually bound is read back, so parallel runs do not
    // collide.
    port = listener.GetLocalPort();
  }
  // Takes the waiting TCP connection and runs the server handshake on the calling thread. The
  // client's Connect has to come first, because this reads the hello it sent.
  void Accept() {
    TSocketHandle handle = InvalidSocketHandle;
    TSockAddr address{};
    // The bounded wait keeps a client that did not connect from blocking the test. A failed
    // assertion leaves just this method, not the test that called it.
    ASSERT_TRUE(listener.WaitForData(5000));
    listener.Accept(handle, address);
    vio = listener.CreateAcceptedVio(handle, address);
    vio->SetReceiveTimeout(5);
    Prepare(peer);
    MakeServer(peer);
    // Outgoing records are collected in held and sent at once unless holding is set. A test can so
    // put several records, or extra raw bytes, into one write.
    peer.OnSendDataToTarget = [this](const void* b, Integer o, Integer n) {
      const Byte* p = static_cast<const Byte*>(b) + o;
      held.insert(held.end(), p, p + n);
      if (!holding) Flush();
    };
    peer.OnReceiveDataFromSource = [this](void* b, Integer o, Integer n) {
      return vio->ReadNoWait(b, o, n);
    };
    peer.SetIsSecure(true);
    peer.Connect(nullptr);
  }
  void Flush() {
    if (!held.empty()) vio->Write(held.data(), 0, Integer(held.size()));
    // Clearing after the write prevents records from going out twice; a repeated record would fail
    // in the receiver.
    held.clear();
  }

  TNyVioTcp listener;
  Integer port = 0;
  std::unique_ptr<TNyVioTcp> vio;
  TSecureConnection peer;
  TBytes held;
  bool holding = false;
};

// Returns the client unconnected, so a test can still set handlers, time-out or server name before
// Connect uses them.
std::unique_ptr<TSecureSocket> MakeClient(const AnsiString& host, Integer port, bool background) {
  auto client =
      std::make_unique<TSecureSocket>(nullptr, nullptr, "", host, port, ivIPv4, background);
  Prepare(*client);
  client->SetIsSecure(true);
  return client;
}

TEST(SecureSocket, BackgroundReceiveOverTcp) {
  TTcpPeer server;
  // The counters outlive the client, whose receive thread and end still report to them.
  std::atomic<int> arrivals{0}, disconnects{0};
  auto client = MakeClient("127.0.0.1", server.port, true);
  client->SetOnAsyncReceive([&](TObject*) { ++arrivals; });
  client->SetOnDisconnect([&](TObject*) { ++disconnects; });
  client->Connect(nullptr);
  // Must follow the client's Connect, which has sent the hello this handshake waits for.
  server.Accept();
  EXPECT_TRUE(client->GetIsConnected());
  EXPECT_EQ(client->GetRemotePort(), server.port);
  EXPECT_EQ(client->GetRemoteIP(), "127.0.0.1");

  // Records processed on the receive thread land in the buffer before anyone reads.
  server.peer.Write("first", 0, 5);
  server.peer.Write("second", 0, 6);
  // Eleven bytes, 5 + 6, are counted before the test has called Read, so the receive thread must
  // have decrypted them.
  EXPECT_TRUE(Eventually([&] { return client->GetDataLength() == 11; }));
  // Both records may arrive together and cause a single notification, so an exact count would make
  // the test unstable.
  EXPECT_GE(arrivals, 1);
  EXPECT_TRUE(client->WaitForData(0));
  EXPECT_EQ(ReadExactly(*client, 11), Bytes("firstsecond"));

  // A reader that waits is woken by the background receive.
  TBytes got;
  // 100000 bytes exceed the 16384 that one TLS record can carry, so the reader has to collect at
  // least seven records across several wake-ups.
  std::thread reader([&] { got = ReadExactly(*client, 100000); });
  TBytes big(100000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = Byte(i * 13);
  server.peer.Write(big.data(), 0, 100000);
  // The join also orders the threads: got may be compared only after the reader has finished
  // writing it.
  reader.join();
  EXPECT_TRUE(got == big);

  client->Write("to server", 0, 9);
  EXPECT_EQ(ReadExactly(server.peer, 9), Bytes("to server"));

  // close_notify from the peer: answered, the transport closes once, reads end.
  server.peer.Shutdown();
  EXPECT_TRUE(Eventually([&] { return disconnects == 1; }));
  Byte b[4];
  EXPECT_EQ(client->Read(b, 0, 4), 0);
  EXPECT_FALSE(client->GetIsConnected());
  EXPECT_EQ(server.peer.Read(b, 0, 4), 0);  // the client's answer
  client->Close();
  client.reset();
  // Neither Close nor the destructor reports the end again after the peer's shutdown has done so.
  EXPECT_EQ(disconnects, 1);
}

// A secure session is never switched back to plain text: the switch is refused on the open
// socket, and what is written next still reaches the peer as a protected record.
TEST(SecureSocket, NoSwitchBackToPlainWhileSecure) {
  TTcpPeer server;
  auto client = MakeClient("127.0.0.1", server.port, false);
  client->Connect(nullptr);
  server.Accept();
  client->Write("secure", 0, 6);
  EXPECT_EQ(ReadExactly(server.peer, 6), Bytes("secure"));
  // The refusal must leave the session as it was: the flag stays set, the controller stays in
  // place, and the following write is decrypted by the peer.
  EXPECT_EQ(ErrorOf([&] { client->SetIsSecure(false); }), seInvalidOperation);
  EXPECT_TRUE(client->GetIsSecure());
  EXPECT_NE(client->GetController(), nullptr);
  client->Write("still secure", 0, 12);
  EXPECT_EQ(ReadExactly(server.peer, 12), Bytes("still secure"));
  EXPECT_EQ(server.peer.GetLastException(), nullptr);
  // The same on the peer's side of the session.
  EXPECT_EQ(ErrorOf([&] { server.peer.SetIsSecure(false); }), seInvalidOperation);
  server.peer.Write("back", 0, 4);
  EXPECT_EQ(ReadExactly(*client, 4), Bytes("back"));
  // Once closed, the socket may start plain again.
  client->Close();
  // Close has ended the session, so there is no protection left that the change could drop.
  EXPECT_NO_THROW(client->SetIsSecure(false));
  EXPECT_FALSE(client->GetIsSecure());
}

TEST(SecureSocket, BackgroundErrorsAreRecordedAndRaisedByTheReader) {
  struct TCase {
    const char* Name;
    // Misbehaves as the peer once the handshake is done. A null Message below means that the text
    // is not compared.
    std::function<void(TTcpPeer&)> Peer;
    THxErrorCode Code;
    const char* Message;
  };
  const TCase cases[] = {
      {"garbage record",
       [](TTcpPeer& s) {
         // 5 + 40 bytes written straight to the socket, past the server's TLS code, so they carry
         // no valid protection.
         TBytes garbage = {23, 3, 3, 0, 40};
         garbage.resize(45, 0xa5);
         s.vio->Write(garbage.data(), 0, 45);
       },
       seCorruptMessage, nullptr},
      {"data after close_notify",
       [](TTcpPeer& s) {
         // Holding back makes the close_notify and the late data reach the client in one piece.
         // Sent apart, the client could close after the first and not see the second.
         s.holding = true;
         s.peer.Shutdown();
         // Sends through the controller directly instead of the connection's Write, right after
         // the shutdown.
         s.peer.GetController()->Send("late", 0, 4);
         s.holding = false;
         s.Flush();  // both records in one write
       },
       seDataSentAfterShutdown,
       "Invalid SSL server behaviour - data was sent after the shutdown alert"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTcpPeer server;
    std::atomic<int> disconnects{0};
    auto client = MakeClient("127.0.0.1", server.port, true);
    client->SetOnDisconnect([&](TObject*) { ++disconnects; });
    client->Connect(nullptr);
    server.Accept();
    c.Peer(server);
    // Waiting for the disconnect first ensures that the error arose on the receive thread, before
    // the test reads.
    EXPECT_TRUE(Eventually([&] { return disconnects == 1; }));
    EXPECT_FALSE(client->GetIsConnected());
    // The reader gets the recorded error; afterwards the stream has ended.
    Byte b[8];
    try {
      client->Read(b, 0, 8);
      ADD_FAILURE() << "no error";
    } catch (const EHxError& e) {
      EXPECT_EQ(e.ErrorCode, c.Code);
      if (c.Message) {
        EXPECT_EQ(e.Message, c.Message);
      }
    }
    ASSERT_NE(client->GetLastException(), nullptr);
    EXPECT_EQ(static_cast<const EHxError*>(client->GetLastException())->ErrorCode, c.Code);
    // The recorded error is raised to the reader once. Later reads report the end of the stream,
    // while GetLastException keeps the error.
    EXPECT_EQ(client->Read(b, 0, 8), 0);
    // Writing differs from reading after the failure: it raises instead of returning 0.
    EXPECT_THROW(client->Write("x", 0, 1), SocketException);
    client.reset();
    EXPECT_EQ(disconnects, 1);
  }
}

TEST(SecureSocket, BufferedDataComesBeforeTheRecordedError) {
  TTcpPeer server;
  auto client = MakeClient("127.0.0.1", server.port, true);
  client->Connect(nullptr);
  server.Accept();
  // A good record and a bad one in the same write.
  server.holding = true;
  server.peer.Write("kept", 0, 4);
  TBytes garbage = {23, 3, 3, 0, 30};
  garbage.resize(35, 0x3c);
  // Appended behind the protected record of "kept", so the receive thread meets good data and then
  // the error in the same input.
  server.held.insert(server.held.end(), garbage.begin(), garbage.end());
  server.holding = false;
  server.Flush();
  // Reading starts after the connection is down, which proves that data decrypted before the error
  // is kept for the reader.
  EXPECT_TRUE(Eventually([&] { return !client->GetIsConnected(); }));
  EXPECT_EQ(ReadExactly(*client, 4), Bytes("kept"));
  Byte b[4];
  EXPECT_EQ(ErrorOf([&] { client->Read(b, 0, 4); }), seCorruptMessage);
  // The order for a reader is data, then the error once, then the end of the stream.
  EXPECT_EQ(client->Read(b, 0, 4), 0);
}

TEST(SecureSocket, BackgroundServerTakesTheHandshakeOnItsReceiveThread) {
  TTcpPeer listener;
  auto client = MakeClient("127.0.0.1", listener.port, false);
  client->Connect(nullptr);  // the hello is on its way
  TSocketHandle handle = InvalidSocketHandle;
  TSockAddr address{};
  ASSERT_TRUE(listener.listener.WaitForData(5000));
  listener.listener.Accept(handle, address);
  // The socket takes an already accepted connection; release() gives up the unique_ptr's hold on
  // it.
  TSecureSocket server(listener.listener.CreateAcceptedVio(handle, address).release(), true);
  Prepare(server);
  MakeServer(server);
  // Both flags must be set before SetIsSecure, which starts the handshake at once on a connected
  // socket and picks the reading mode from them.
  server.GetOptions().AsyncReading = true;
  server.GetOptions().BackgroundReading = true;
  server.SetIsSecure(true);  // connected: starts at once, returns before the hello is read
  // A write waits for the handshake that the receive thread completes.
  server.Write("welcome", 0, 7);
  EXPECT_EQ(ReadExactly(*client, 7), Bytes("welcome"));
  client->Write("thanks", 0, 6);
  EXPECT_EQ(ReadExactly(server, 6), Bytes("thanks"));
  EXPECT_EQ(server.GetSessionInfo()->CipherAlgorithm, caRSA_AES_128_GCM_SHA256);
  client->Close();
  Byte b[4];
  EXPECT_EQ(server.Read(b, 0, 4), 0);  // the stream ended without close_notify
  EXPECT_TRUE(Eventually([&] { return !server.GetIsConnected(); }));
}

TEST(SecureSocket, ReadTimesOutWithoutData) {
  TTcpPeer server;
  auto client = MakeClient("127.0.0.1", server.port, true);
  // Replaces the five seconds from Prepare. The limit is given in seconds but appears in the
  // message as 1000 milliseconds.
  client->SetTimeout(1);
  client->Connect(nullptr);
  server.Accept();
  Byte b[8];
  const auto start = std::chrono::steady_clock::now();
  try {
    client->Read(b, 0, 8);
    ADD_FAILURE() << "no time-out";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message, "The reading timed out after 1000 milliseconds");
    EXPECT_EQ(e.ErrorCode, 503);
  }
  // Slightly less than the full second leaves room for timer granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
  // The connection is still usable.
  server.peer.Write("ok", 0, 2);
  EXPECT_EQ(ReadExactly(*client, 2), Bytes("ok"));
}

TEST(SecureSocket, ForegroundReadingOverTcp) {
  TTcpPeer server;
  // Without a receive thread, records are fetched and decrypted by the thread that calls Read.
  auto client = MakeClient("127.0.0.1", server.port, false);
  client->Connect(nullptr);
  server.Accept();
  server.peer.Write("abc", 0, 3);
  EXPECT_EQ(ReadExactly(*client, 3), Bytes("abc"));
  client->Write("xyz", 0, 3);
  EXPECT_EQ(ReadExactly(server.peer, 3), Bytes("xyz"));
  client->Shutdown();
  Byte b[4];
  // The peer takes in the shutdown here, before the client looks for the end of its own stream.
  EXPECT_EQ(server.peer.Read(b, 0, 4), 0);
  EXPECT_EQ(client->Read(b, 0, 4), 0);
}

TEST(SecureSocket, ExpectedServerNameDefaultsToTheHost) {
  SetHostResolver([](const AnsiString& host, int family, TSockAddr& address) {
    if (family != AF_INET || (host != "tls.test" && host != "other.test")) return EAI_NONAME;
    address = TSockAddr{};
    address.In4.sin_family = AF_INET;
    // The address is stored in network byte order, so the host-order constant must be converted.
    address.In4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return 0;
  });
  struct TCase {
    const char* Host;
    const char* Preset;
    const char* Expected;
  };
  const TCase cases[] = {
      {"127.0.0.1", "", "127.0.0.1"},
      {"tls.test", "", "tls.test"},
      {"tls.test", "named.test", "named.test"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Host);
    TTcpPeer server;
    auto client = MakeClient(c.Host, server.port, false);
    // Has to be set before Connect, which fills in the host when the name is empty and leaves a
    // preset one alone.
    client->GetOptions().ServerName = c.Preset;
    client->Connect(nullptr);
    server.Accept();
    EXPECT_EQ(client->GetOptions().ServerName, c.Expected);
  }
  {
    SCOPED_TRACE("a later connection to another host");
    TTcpPeer server;
    auto client = MakeClient("tls.test", server.port, false);
    client->Connect(nullptr);
    server.Accept();
    client->Close();
    // The name filled in by the first Connect must not be taken for a preset one. It follows the
    // new host, or the second server would be checked against tls.test.
    static_cast<TNyVioSocket*>(client->GetVio())->SetHostname("other.test");
    TTcpPeer second;
    static_cast<TNyVioSocket*>(client->GetVio())->SetPort(second.port);
    client->Connect(nullptr);
    second.Accept();
    EXPECT_EQ(client->GetOptions().ServerName, "other.test");
  }
  {
    SCOPED_TRACE("a server expects no name");
    TTcpPeer server;
    auto client = MakeClient("127.0.0.1", server.port, false);
    // The client connects without TLS here, and Connect then leaves ServerName empty. The server
    // need not accept, since a listening socket completes the TCP connection by itself.
    client->SetIsSecure(false);
    client->Connect(nullptr);
    EXPECT_EQ(client->GetOptions().ServerName, "");
  }
  // The resolver is global to the program, so it is reset for the tests that follow.
  SetHostResolver(nullptr);
}

TEST(SecureSocket, PlainSocketAndRefusals) {
  TTcpPeer server;
  auto client = MakeClient("127.0.0.1", server.port, false);
  client->SetIsSecure(false);
  client->Connect(nullptr);
  TSocketHandle handle = InvalidSocketHandle;
  TSockAddr address{};
  ASSERT_TRUE(server.listener.WaitForData(5000));
  server.listener.Accept(handle, address);
  // Accepted by hand, because the peer's Accept method would start a TLS handshake on this plain
  // connection.
  server.vio = server.listener.CreateAcceptedVio(handle, address);
  client->Write("plain", 0, 5);
  Byte b[5];
  EXPECT_EQ(server.vio->Read(b, 0, 5), 5);
  EXPECT_EQ(TBytes(b, b + 5), Bytes("plain"));
  server.vio->Write("back", 0, 4);
  EXPECT_TRUE(client->WaitForData(5000));
  // Four bytes are waiting, but a plain socket reports 1: the value says that data is there, not
  // how much.
  EXPECT_EQ(client->GetDataLength(), 1);
  EXPECT_EQ(ReadExactly(*client, 4), Bytes("back"));
  EXPECT_TRUE(client->SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, 1));
  EXPECT_EQ(ErrorOf([&] { client->Renegotiate(); }), seConnectionNotSecure);
  // The peer's end of the stream reads as 0.
  server.vio->Close();
  EXPECT_EQ(client->Read(b, 0, 5), 0);
  client->Shutdown();  // never raises
  // A null transport is refused by the constructor, so no unusable socket comes into being.
  EXPECT_THROW(TSecureSocket(nullptr, false), EHxError);
  THttpOptions tunnel;
  tunnel.Enabled = true;
  // A registered factory would make the tunnel possible, so the missing one can be tested only
  // when none is set.
  if (!GetHttpTransportFactory()) {
    EXPECT_EQ(ErrorOf([&] { TSecureSocket(&tunnel, nullptr, "", "h", 1, ivIPv4, false); }),
              sePropertyNotDefined);
  }
}

TEST(SecureSocket, CancelledConnect) {
  // The listener is ready, so the connection would succeed; the cancelled token is the sole reason
  // for the failure.
  TTcpPeer server;
  auto client = MakeClient("127.0.0.1", server.port, false);
  THxCancellationToken token;
  token.Cancel();
  try {
    client->Connect(&token);
    ADD_FAILURE();
  } catch (const OperationCanceledException& e) {
    EXPECT_EQ(e.Message, "Operation canceled");
  }
  EXPECT_FALSE(client->GetIsConnected());
  // Cancelling before the start leaves neither an open transport nor a controller.
  EXPECT_EQ(client->GetController(), nullptr);
}

}  // namespace
