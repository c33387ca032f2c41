// The handshake layer: reassembly and the ordering rule, the transcript, ChangeCipherSpec by
// role and protocol, key changes, the alert levels both ways, the close_notify states, KeyUpdate,
// version selection, Finished with the renegotiation verify data, and the peer certificate
// checks on chains made by the openssl command line.

#include <gtest/gtest.h>
#include <time.h>

#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "security/keys/ChainTestUtil.h"
#include "security/tls/HandshakeTestUtil.h"
#include "security/tls/HxLayers_CertificateChain.h"
#include "security/tls/TrustStoreSwap.h"

// Drives a THandshakeLayer through TLayerRig and checks what comes out on both sides. A test puts
// the layer into a state, often with SetLastMessageType, pushes record payloads in with Feed and
// takes the written bytes with Drain, which AlertOf reduces to an alert's level and code. In
// between, the recording layer keeps the types, bodies and transcript lengths it saw, while the
// rig's service counts cipher suites and secret updates. Messages are merely recorded unless a
// test points OnMessage at a real handler such as ProcessKeyUpdate or ProcessCertificate. The
// certificate tests do so through a fixture that swaps the trust store for one holding the test
// root.
NY_HANDSHAKE_LAYER_CLASS_IMPL(TRecordingLayer, THandshakeLayer)

namespace {

// HandshakeBytes puts a 4-byte header, the type and a 24-bit length, before the body, so these
// messages are 7, 44, 34, 16 and 4 bytes long. The bodies are filler: the recording layer does not
// parse them, and distinct bytes make a mix-up visible in the transcript.
const TBytes kServerHello = HandshakeBytes(2, {3, 3, 9});
const TBytes kCertificate = HandshakeBytes(11, TBytes(40, 0xCE));
const TBytes kKeyExchange = HandshakeBytes(12, TBytes(30, 0x5E));
const TBytes kFinished = HandshakeBytes(20, TBytes(12, 0xF1));
const TBytes kHelloRequest = HandshakeBytes(0, {});

// The largest size_t, meaning "up to the end". Slice compares with it before adding, since from +
// kRest would wrap around.
constexpr size_t kRest = size_t(-1);

// Copies count bytes starting at from and shortens a count that runs past the end, so loops can
// ask for full 16384-byte pieces and get a shorter last one. The start must not lie beyond the
// end, or the subtraction wraps.
TBytes Slice(const TBytes& b, size_t from, size_t count = kRest) {
  if (count == kRest || from + count > b.size()) count = b.size() - from;
  return TBytes(b.begin() + Integer(from), b.begin() + Integer(from + count));
}

// ---------------------------------------------------------------------------------------------
// Reassembly and order

struct TReassemblyCase {
  const char* Name;
  // Each entry is the payload of one record and goes in with one Feed call. Records before the
  // last have to succeed.
  std::vector<TBytes> Records;
  // The types expected in processing order. A refused message must not appear here, while those
  // processed before it in the same record do.
  std::vector<THxHandshakeType> Processed;
  // The exact bytes expected in the transcript, headers included.
  TBytes Transcript;
  // Also the offset in kKeyExchange at which the test resumes, so a case with pending bytes has to
  // end in the start of that message.
  Integer PendingAfter;  // bytes left for the next record
  THxErrorCode Error;    // of the last record
};

// In the three-record case the Certificate's 44 bytes arrive as 3, 20 and 21, so the first record
// does not even complete the 4-byte header; the 5 bytes behind it are the header and one body byte
// of the next message. The refusals show the ordering rule: a ServerHello may neither follow
// another message in its record nor be completed from pending bytes, while a Finished may follow
// another message but may not be completed from pending bytes.
const TReassemblyCase kReassembly[] = {
    {"two messages in one record",
     {Concat({kServerHello, kCertificate})},
     {htServerHello, htCertificate},
     Concat({kServerHello, kCertificate}),
     0,
     seSuccess},
    {"one message over three records, a partial one behind it",
     {Slice(kCertificate, 0, 3), Slice(kCertificate, 3, 20),
      Concat({Slice(kCertificate, 23), Slice(kKeyExchange, 0, 5)})},
     {htCertificate},
     kCertificate,
     5,
     seSuccess},
    {"the partial one completed by the next record",
     {Concat({kCertificate, Slice(kKeyExchange, 0, 5)}), Slice(kKeyExchange, 5)},
     {htCertificate, htServerKeyExchange},
     Concat({kCertificate, kKeyExchange}),
     0,
     seSuccess},
    {"a ServerHello in the middle of a record",
     {Concat({kCertificate, kServerHello})},
     {htCertificate},
     kCertificate,
     0,
     seUnexpectedPacketType},
    {"a ServerHello completed from pending bytes",
     {Slice(kServerHello, 0, 2), Slice(kServerHello, 2)},
     {},
     {},
     0,
     seUnexpectedPacketType},
    {"a Finished completed from pending bytes",
     {Slice(kFinished, 0, 6), Slice(kFinished, 6)},
     {},
     {},
     0,
     seUnexpectedPacketType},
    {"a Finished behind another message of the record",
     {Concat({kCertificate, kFinished})},
     {htCertificate, htFinished},
     Concat({kCertificate, kFinished}),
     0,
     seSuccess},
    {"a HelloRequest stays out of the transcript",
     {Concat({kHelloRequest, kCertificate})},
     {htHelloRequest, htCertificate},
     kCertificate,
     0,
     seSuccess},
    {"a KeyUpdate stays out of the transcript",
     {HandshakeBytes(24, {0})},
     {htKeyUpdate},
     {},
     0,
     seSuccess},
    {"a type only the engine uses", {HandshakeBytes(201, {})}, {}, {}, 0, seUnexpectedPacketType},
    {"a message_hash from the wire",
     {HandshakeBytes(254, TBytes(32, 0))},
     {},
     {},
     0,
     seUnexpectedPacketType},
};

TEST(HandshakeLayer, Reassembly) {
  for (const TReassemblyCase& c : kReassembly) {
    SCOPED_TRACE(c.Name);
    TLayerRig rig;
    THxErrorCode error = seSuccess;
    for (size_t i = 0; i < c.Records.size(); ++i) {
      // The status is checked inside the lambda because a throwing Feed returns none; ErrorOf then
      // supplies the code.
      error = ErrorOf([&] { EXPECT_EQ(rig.Feed(c.Records[i]), ssOK); });
      if (i + 1 < c.Records.size()) {
        // An error in an earlier record would otherwise be overwritten by the next result and go
        // unnoticed.
        ASSERT_EQ(error, seSuccess);
      }
    }
    EXPECT_EQ(error, c.Error);
    EXPECT_EQ(rig.hs->Types, c.Processed);
    // After has to agree with Types: a message whose processing began was also carried through to
    // its end.
    EXPECT_EQ(rig.hs->After, c.Processed);
    const TBytes& t = rig.service->GetTranscript();
    // The comparison stops at GetTranscriptLength(), which says how much of the returned buffer is
    // transcript.
    EXPECT_EQ(TBytes(t.begin(), t.begin() + rig.service->GetTranscriptLength()), c.Transcript);
    if (c.Error != seSuccess) {
      EXPECT_EQ(AlertOf(rig.Drain()), (TBytes{2, 10}));  // unexpected_message
      continue;
    }
    // A case may process nothing, and back() on an empty vector is undefined.
    if (!c.Processed.empty()) {
      EXPECT_EQ(rig.hs->GetLastMessageType(), c.Processed.back());
    }
    // What stays pending completes with the rest of its message.
    if (c.PendingAfter > 0) {
      ASSERT_EQ(error, seSuccess);
      // With 5 bytes pending, the remaining 29 of the 34-byte message are fed. If the layer had
      // lost or repeated a pending byte, the type or the body below would differ.
      rig.Feed(Slice(kKeyExchange, size_t(c.PendingAfter)));
      EXPECT_EQ(rig.hs->Types.back(), htServerKeyExchange);
      // Bodies hold the message without its 4-byte header, hence the slice from 4.
      EXPECT_EQ(rig.hs->Bodies.back(), Slice(kKeyExchange, 4));
    }
  }
}

// While a message is handled, the transcript must end just before it, because the verify data of a
// Finished covers the messages preceding it. For these three the lengths seen are 0, 7 and 7 + 44
// = 51.
TEST(HandshakeLayer, MessagesSeeTheTranscriptWithoutThemselves) {
  TLayerRig rig;
  rig.Feed(Concat({kServerHello, kCertificate, kKeyExchange}));
  EXPECT_EQ(rig.hs->TranscriptBefore,
            (std::vector<Integer>{0, Integer(kServerHello.size()),
                                  Integer(kServerHello.size() + kCertificate.size())}));
  EXPECT_EQ(rig.hs->Bodies[1], Slice(kCertificate, 4));
}

TEST(HandshakeLayer, LargeMessageGrowsTheReassemblyBuffer) {
  TLayerRig rig;
  // With its header the message has 70004 bytes, which makes four records of 16384 and a last one
  // of 4468. No single record could hold it.
  const TBytes big = HandshakeBytes(11, TBytes(70000, 0xAB));
  for (size_t at = 0; at < big.size(); at += 16384)
    EXPECT_EQ(ErrorOf([&] { rig.Feed(Slice(big, at, 16384)); }), seSuccess);
  // Exactly one message: the partial records must not be handed on before the body is complete.
  ASSERT_EQ(rig.hs->Types.size(), 1u);
  EXPECT_EQ(rig.hs->Bodies[0].size(), 70000u);
  // A handshake record without content is an error even when no message is pending. It is answered
  // with decode_error (50).
  EXPECT_EQ(ErrorOf([&] { rig.Feed({}); }), seInvalidMessage);
  EXPECT_EQ(AlertOf(rig.Drain()), (TBytes{2, 50}));
}

// A message as large as we take arrives whole; one byte more is refused when its header comes,
// whatever it claims to be.
TEST(HandshakeLayer, MessageSizeLimit) {
  // The limit applies to the body length given in the header; the 4 header bytes come on top of
  // it.
  const Integer most = THandshakeLayer::MaxHandshakeMessageSize;
  TLayerRig rig;
  const TBytes largest = HandshakeBytes(11, TBytes(size_t(most), 0xAB));
  for (size_t at = 0; at < largest.size(); at += 16384)
    ASSERT_EQ(ErrorOf([&] { rig.Feed(Slice(largest, at, 16384)); }), seSuccess);
  ASSERT_EQ(rig.hs->Types.size(), 1u);
  EXPECT_EQ(rig.hs->Bodies[0].size(), size_t(most));
  // A Certificate, a ClientHello and an unassigned type give the same error, so the size has to be
  // checked before the type is looked at.
  for (Byte type : {Byte(11), Byte(1), Byte(99)}) {
    SCOPED_TRACE(int(type));
    TLayerRig over;
    // The length is 24 bits, high byte first; each Byte cast keeps the low 8 bits of the shifted
    // value.
    const TBytes header = {type, Byte((most + 1) >> 16), Byte((most + 1) >> 8), Byte(most + 1)};
    EXPECT_EQ(ErrorOf([&] {
                // Just 100 body bytes follow the header. The refusal therefore rests on the
                // claimed length and does not wait for, or make room for, the rest.
                over.Feed(Concat({header, TBytes(100, 0)}));
              }),
              seInvalidMessageLength);
    // Code 47 is illegal_parameter.
    EXPECT_EQ(AlertOf(over.Drain()), (TBytes{2, 47}));
    EXPECT_TRUE(over.hs->Types.empty());
  }
}

// ---------------------------------------------------------------------------------------------
// ChangeCipherSpec

TEST(HandshakeLayer, ChangeCipherSpecContent) {
  // The content has to be exactly one byte of value 1. A wrong value, an extra byte and an empty
  // record are refused alike, with decode_error (50).
  const struct {
    TBytes content;
    THxErrorCode error;
  } cases[] = {{{1}, seSuccess},
               {{2}, seInvalidMessage},
               {{1, 1}, seInvalidMessage},
               {{}, seInvalidMessage}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.content));
    TLayerRig rig;
    // Puts the handshake where a ChangeCipherSpec is due, so that the content alone decides the
    // outcome.
    rig.hs->SetLastMessageType(htServerHelloDone);
    EXPECT_EQ(ErrorOf([&] { rig.Feed(c.content, ctChangeCipherSpec); }), c.error);
    if (c.error != seSuccess) {
      EXPECT_EQ(AlertOf(rig.Drain()), (TBytes{2, 50}));
      // A malformed message must not switch the read keys.
      EXPECT_FALSE(rig.record->HasReadProtection());
    }
  }
}

// One situation in which the peer's ChangeCipherSpec arrives, and whether the layer has to take
// it.
struct TCcsCase {
  THxSSLProtocol Protocol;
  THxSSLConnectionEnd End;
  bool Resumed;
  // Whether the peer has shown a certificate. On a server this moves the expected predecessor from
  // ClientKeyExchange to CertificateVerify.
  bool PeerCertificate;
  // The message the layer saw last before the ChangeCipherSpec.
  THxHandshakeType Last;
  bool Accepted;
};

// Up to TLS 1.2 the message is valid at one point of the flow. A server takes it after ClientHello
// when resuming, otherwise after ClientKeyExchange, or after CertificateVerify if the client sent
// a certificate. A client takes it after ServerHello when resuming, otherwise after
// ServerHelloDone, and in both flows after NewSessionTicket. A second one in a row is refused. In
// TLS 1.3 it is tolerated right after the hello, but not after Finished or before anything has
// arrived.
const TCcsCase kCcsCases[] = {
    {spTls12, ceServer, true, false, htClientHello, true},
    {spTls12, ceServer, true, false, htClientKeyExchange, false},
    {spTls12, ceServer, false, true, htCertificateVerify, true},
    {spTls12, ceServer, false, true, htClientKeyExchange, false},
    {spTls12, ceServer, false, false, htClientKeyExchange, true},
    {spTls12, ceServer, false, false, htClientHello, false},
    {spTls12, ceClient, true, false, htServerHello, true},
    {spTls12, ceClient, true, false, htNewSessionTicket, true},
    {spTls12, ceClient, true, false, htServerHelloDone, false},
    {spTls12, ceClient, false, false, htServerHelloDone, true},
    {spTls12, ceClient, false, false, htNewSessionTicket, true},
    {spTls12, ceClient, false, false, htServerHello, false},
    {spTls12, ceClient, false, false, htChangeCipherSpec, false},
    {spTls1, ceClient, false, false, htServerHelloDone, true},
    {spTls13, ceClient, false, false, htServerHello, true},
    {spTls13, ceServer, false, false, htClientHello, true},
    {spTls13, ceClient, false, false, htFinished, false},
    {spTls13, ceServer, false, false, htNothing, false},
};

TEST(HandshakeLayer, ChangeCipherSpecAcceptance) {
  for (const TCcsCase& c : kCcsCases) {
    SCOPED_TRACE(testing::Message() << "protocol " << int(c.Protocol) << " end " << int(c.End)
                                    << " resumed " << c.Resumed << " last " << int(c.Last));
    TLayerRig rig(c.Protocol, c.End);
    rig.hs->Resumed = c.Resumed;
    // An empty certificate object will do here, because what counts is that one is present, not
    // what it contains.
    if (c.PeerCertificate) rig.hs->SetPeerCertificate(std::make_shared<THxCertificate>());
    rig.hs->SetLastMessageType(c.Last);
    const THxErrorCode error =
        ErrorOf([&] { EXPECT_EQ(rig.Feed({1}, ctChangeCipherSpec), ssMessageIncomplete); });
    if (!c.Accepted) {
      EXPECT_EQ(error, seUnexpectedPacketType);
      EXPECT_EQ(AlertOf(rig.Drain()), (TBytes{2, 10}));
      // Accepting it early would install read keys before the key exchange is done, so a refusal
      // has to leave the read side unprotected.
      EXPECT_FALSE(rig.record->HasReadProtection());
      continue;
    }
    EXPECT_EQ(error, seSuccess);
    EXPECT_TRUE(rig.Drain().empty());
    if (c.Protocol == spTls13) {
      // The compatibility message changes nothing.
      EXPECT_FALSE(rig.record->HasReadProtection());
      EXPECT_EQ(rig.hs->GetLastMessageType(), c.Last);
      EXPECT_EQ(rig.service->SuitesMade, 0);
    } else {
      // Receiving switches the read direction alone; the write direction waits for this side's own
      // ChangeCipherSpec.
      EXPECT_TRUE(rig.record->HasReadProtection());
      EXPECT_FALSE(rig.record->HasWriteProtection());
      EXPECT_EQ(rig.hs->GetLastMessageType(), htChangeCipherSpec);
      // The suite is nevertheless built once for both directions. The write half is kept for the
      // later send.
      EXPECT_EQ(rig.service->Parts, std::vector<TCipherPart>{cpBoth});
    }
  }
}

TEST(HandshakeLayer, ChangeCipherSpecBothWaysThenANewHandshake) {
  TLayerRig rig(spTls12, ceClient);
  rig.hs->SendChangeCipherSpec();
  const TBytes sent = rig.Drain();
  // A record header (type 20, version 3.3, length 1) and the single content byte 1.
  EXPECT_EQ(sent, (TBytes{20, 3, 3, 0, 1, 1}));
  EXPECT_TRUE(rig.record->HasWriteProtection());
  EXPECT_TRUE(rig.hs->ChangeCipherSpecSent);
  // Sending again would switch the write keys a second time; ChangeCipherSpecSent prevents that.
  rig.hs->SendChangeCipherSpec();  // once per handshake
  EXPECT_TRUE(rig.Drain().empty());
  // In a full handshake the client accepts the server's ChangeCipherSpec after a NewSessionTicket,
  // so the next line is in order.
  rig.hs->SetLastMessageType(htNewSessionTicket);
  rig.Feed({1}, ctChangeCipherSpec);
  EXPECT_TRUE(rig.record->HasReadProtection());
  // One suite served both directions and is gone once both are installed.
  EXPECT_EQ(rig.service->SuitesMade, 1);
  EXPECT_FALSE(rig.hs->HasPendingCipherSuite());

  // The Finished ends the handshake; a renegotiation builds a suite of its own.
  rig.hs->SendFinished();
  EXPECT_TRUE(rig.hs->HandshakeFinished);
  // The flag has to be cleared here, or the next handshake's SendChangeCipherSpec would do
  // nothing.
  EXPECT_FALSE(rig.hs->ChangeCipherSpecSent);
  // Discards the Finished record, so that the last check sees the new ChangeCipherSpec alone.
  rig.Drain();
  rig.hs->SendChangeCipherSpec();
  EXPECT_EQ(rig.service->SuitesMade, 2);
  EXPECT_FALSE(rig.Drain().empty());
}

// TLS 1.3 sends this message for compatibility alone. Its keys change through ChangeCipher, so no
// suite may be made and the write side stays as it was.
TEST(HandshakeLayer, TLS13ChangeCipherSpecIsPlainAndKeyless) {
  TLayerRig rig(spTls13, ceClient);
  rig.hs->SendChangeCipherSpec();
  EXPECT_EQ(rig.Drain(), (TBytes{20, 3, 3, 0, 1, 1}));
  EXPECT_FALSE(rig.record->HasWriteProtection());
  EXPECT_EQ(rig.service->SuitesMade, 0);
}

// cpLocal stands for the write direction and cpRemote for the read direction. TLS 1.3 moves them
// separately, so each call must build a suite for just the part asked for and leave the other
// direction alone.
TEST(HandshakeLayer, ChangeCipherMovesTheParts) {
  const struct {
    TCipherPart part;
    bool write, read;
  } cases[] = {{cpLocal, true, false}, {cpRemote, false, true}, {cpBoth, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.part));
    TLayerRig rig(spTls13);
    rig.hs->ChangeCipher(c.part);
    EXPECT_EQ(rig.record->HasWriteProtection(), c.write);
    EXPECT_EQ(rig.record->HasReadProtection(), c.read);
    EXPECT_EQ(rig.service->Parts, std::vector<TCipherPart>{c.part});
  }
}

// ---------------------------------------------------------------------------------------------
// Alerts and closing

TEST(HandshakeLayer, AlertLevelsSent) {
  // Level 1 is a warning, 2 is fatal. The one difference between the protocols is
  // no_renegotiation: a warning in TLS 1.2, but fatal in TLS 1.3, where close_notify and
  // user_canceled alone keep level 1.
  const struct {
    THxAlertDescription description;
    Byte tls12Level, tls13Level;
  } cases[] = {
      {adCloseNotify, 1, 1},
      {adUserCanceled, 1, 1},
      {adNoRenegotiation, 1, 2},
      {adBadCertificate, 2, 2},
      {adUnsupportedCertificate, 2, 2},
      {adCertificateRevoked, 2, 2},
      {adCertificateExpired, 2, 2},
      {adCertificateUnknown, 2, 2},
      {adUnexpectedMessage, 2, 2},
      {adHandshakeFailure, 2, 2},
      {adDecodeError, 2, 2},
      {adProtocolVersion, 2, 2},
      {adCertificateRequired, 2, 2},
      {adNoApplicationProtocol, 2, 2},
  };
  for (const auto& c : cases) {
    for (THxSSLProtocol protocol : {spTls12, spTls13}) {
      SCOPED_TRACE(testing::Message() << int(c.description) << " protocol " << int(protocol));
      TLayerRig rig(protocol);
      // Caught by hand rather than through ErrorOf because the exception type matters too: it has
      // to be EHxAlertError, carrying the code passed in and not one derived from the alert.
      try {
        rig.hs->SendAlertAndRaise(c.description, seInvalidMessage);
        ADD_FAILURE() << "no exception";
      } catch (const EHxAlertError& e) {
        EXPECT_EQ(e.ErrorCode, seInvalidMessage);
      }
      const Byte level = protocol == spTls13 ? c.tls13Level : c.tls12Level;
      EXPECT_EQ(AlertOf(rig.Drain()),
                (TBytes{level, THxLayersHelper::GetAlertDescriptionCode(c.description)}));
    }
  }
}

TEST(HandshakeLayer, AlertsReceived) {
  // In TLS 1.2 the level decides, so a warning bad_certificate is ignored. In TLS 1.3 the
  // description decides: the same bytes {1, 42} end the connection, and of the alerts tried here
  // just user_canceled and close_notify do not. An alert that is not two bytes long is a malformed
  // message.
  const struct {
    const char* name;
    THxSSLProtocol protocol;
    TBytes alert;
    THxErrorCode error;
    THxSSLStatus status;
  } cases[] = {
      {"fatal handshake_failure", spTls12, {2, 40}, seFailureAlert, ssOK},
      {"fatal in TLS 1.3", spTls13, {2, 40}, seFailureAlert, ssOK},
      {"warning no_renegotiation", spTls12, {1, 100}, seSuccess, ssOK},
      {"warning bad_certificate", spTls12, {1, 42}, seSuccess, ssOK},
      {"warning bad_certificate in TLS 1.3", spTls13, {1, 42}, seFailureAlert, ssOK},
      {"warning no_renegotiation in TLS 1.3", spTls13, {1, 100}, seFailureAlert, ssOK},
      {"user_canceled in TLS 1.3", spTls13, {1, 90}, seSuccess, ssOK},
      {"close_notify in TLS 1.3", spTls13, {1, 0}, seSuccess, ssShuttedDown},
      {"three bytes", spTls12, {1, 0, 0}, seInvalidMessage, ssOK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TLayerRig rig(c.protocol);
    THxSSLStatus status = ssOK;
    std::string message;
    THxErrorCode error = seSuccess;
    bool alertError = false;
    // EHxAlertError marks an error this side has reported to the peer with an alert. An alert
    // received from the peer has to surface as a different EHxError, so the two are told apart
    // here.
    try {
      status = rig.Feed(c.alert, ctAlert);
    } catch (const EHxAlertError& e) {
      alertError = true;
      error = e.ErrorCode;
    } catch (const EHxError& e) {
      error = e.ErrorCode;
      message = e.Message;
    }
    EXPECT_EQ(error, c.error);
    if (c.error == seFailureAlert) {
      EXPECT_FALSE(alertError);
      // The number in brackets is the received description code, for example 40 for
      // handshake_failure.
      EXPECT_EQ(message, "The other side has sent a failure alert: [" +
                             std::to_string(int(c.alert[1])) + "]");
      EXPECT_TRUE(rig.Drain().empty());  // never answered
    } else if (c.error == seSuccess) {
      EXPECT_EQ(status, c.status);
    } else {
      EXPECT_TRUE(alertError);
      EXPECT_EQ(AlertOf(rig.Drain()), (TBytes{2, 50}));
    }
  }
}

TEST(HandshakeLayer, CloseNotifyStates) {
  enum TEvent { kOwnClose, kReceived };
  // The closing state is kept in the last message type. Each side sends close_notify once:
  // receiving one answers it unless ours is already out, and closing after the peer did completes
  // the shutdown. In the two states where ours has been sent, closing again changes nothing and
  // writes nothing.
  const struct {
    THxHandshakeType from;
    TEvent event;
    THxHandshakeType to;
    bool sends;
  } cases[] = {
      {htFinished, kOwnClose, htShuttdownSent, true},
      {htNothing, kReceived, htShuttedDown, true},
      {htShuttdownSent, kReceived, htShuttedDown, false},
      {htShuttdownRecv, kOwnClose, htShuttedDown, true},
      {htShuttdownSent, kOwnClose, htShuttdownSent, false},
      {htShuttedDown, kOwnClose, htShuttedDown, false},
      {htShuttedDown, kReceived, htShuttedDown, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.from) << " event " << int(c.event));
    TLayerRig rig;
    // Setting the last message type is enough to enter the state; no earlier traffic is needed.
    rig.hs->SetLastMessageType(c.from);
    if (c.event == kOwnClose)
      rig.hs->SendCloseNotify();
    else
      EXPECT_EQ(rig.Feed({1, 0}, ctAlert), ssShuttedDown);
    EXPECT_EQ(rig.hs->GetLastMessageType(), c.to);
    // When nothing was written, AlertOf gives empty bytes, which is what the cases without a send
    // expect.
    EXPECT_EQ(AlertOf(rig.Drain()), c.sends ? TBytes({1, 0}) : TBytes());
  }
}

// Both close_notify alerts are under way before either arrives. Each side then receives one while
// its own is already sent, so neither may answer, or there would be an alert too many.
TEST(HandshakeLayer, BothSidesClosingAtOnce) {
  TLayerRig a(spTls12, ceClient), b(spTls12, ceServer);
  a.hs->SendCloseNotify();
  b.hs->SendCloseNotify();
  const TBytes fromA = a.Drain(), fromB = b.Drain();
  EXPECT_EQ(AlertOf(fromA), (TBytes{1, 0}));
  EXPECT_EQ(AlertOf(fromB), (TBytes{1, 0}));
  // Feed takes the payload and the content type separately, so the 5-byte record header is cut off
  // the peer's output.
  EXPECT_EQ(a.Feed(Slice(fromB, 5), ctAlert), ssShuttedDown);
  EXPECT_EQ(b.Feed(Slice(fromA, 5), ctAlert), ssShuttedDown);
  EXPECT_TRUE(a.Drain().empty());
  EXPECT_TRUE(b.Drain().empty());
  EXPECT_EQ(a.hs->GetLastMessageType(), htShuttedDown);
  EXPECT_EQ(b.hs->GetLastMessageType(), htShuttedDown);
}

// ---------------------------------------------------------------------------------------------
// KeyUpdate and renegotiation

TEST(HandshakeLayer, ProcessKeyUpdate) {
  // The body is one byte: 0 announces the peer's new keys, 1 also asks for ours. Another value is
  // illegal_parameter (47), a wrong length decode_error (50).
  const struct {
    TBytes body;
    THxErrorCode error;
    Byte alert;
    bool requested;
  } cases[] = {{{0}, seSuccess, 0, false},
               {{1}, seSuccess, 0, true},
               {{2}, seInvalidMessage, 47, false},
               {{}, seInvalidMessage, 50, false},
               {{1, 0}, seInvalidMessage, 50, false}};
  for (THxSSLConnectionEnd end : {ceClient, ceServer}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "end " << int(end) << " body " << testing::PrintToString(c.body));
      TLayerRig rig(spTls13, end);
      // Set beforehand so that the test can see the peer's KeyUpdate clear it.
      rig.hs->RenegotiationPending = true;
      // The recording layer would otherwise merely note the message; this hands it to the code
      // under test.
      rig.hs->OnMessage = [&](THandshakeMessage& m) { rig.hs->ProcessKeyUpdate(m); };
      EXPECT_EQ(ErrorOf([&] { rig.Feed(HandshakeBytes(24, c.body)); }), c.error);
      if (c.error != seSuccess) {
        EXPECT_EQ(AlertOf(rig.Drain()), (TBytes{2, c.alert}));
        // The keys may not move until the body has been checked.
        EXPECT_FALSE(rig.record->HasReadProtection());
        continue;
      }
      EXPECT_FALSE(rig.hs->RenegotiationPending);
      EXPECT_EQ(rig.hs->KeyUpdateRequested, c.requested);
      // The peer's secret moves on; the own stays.
      EXPECT_EQ(rig.service->ServerUpdates, end == ceClient ? 1 : 0);
      EXPECT_EQ(rig.service->ClientUpdates, end == ceServer ? 1 : 0);
      EXPECT_TRUE(rig.record->HasReadProtection());
      EXPECT_FALSE(rig.record->HasWriteProtection());
      // KeyUpdate is not part of the handshake transcript, so the length stays 0.
      EXPECT_EQ(rig.service->GetTranscriptLength(), 0);
    }
  }
}

TEST(HandshakeLayer, SendKeyUpdateAndRenegotiationRequests) {
  TLayerRig rig(spTls13, ceServer);
  // Requests made during a handshake are ignored, as the TLS 1.2 half below shows, so the rig has
  // to leave it first.
  rig.hs->SetInHandshake(false);
  rig.hs->RequestRenegotiation();
  EXPECT_TRUE(rig.hs->RenegotiationPending);
  // A handshake record of 5 bytes: type 24, length 1, and the value 1 asking the peer to update as
  // well. It goes out before the new write keys are installed, because the peer needs it to know
  // that they change.
  EXPECT_EQ(rig.Drain(), (TBytes{22, 3, 3, 0, 5, 24, 0, 0, 1, 1}));
  // In TLS 1.3 a renegotiation request becomes a KeyUpdate, and the server advances its own secret
  // for the records that follow.
  EXPECT_EQ(rig.service->ServerUpdates, 1);
  EXPECT_TRUE(rig.record->HasWriteProtection());
  EXPECT_EQ(rig.service->GetTranscriptLength(), 0);
  rig.hs->RequestRenegotiation();  // still pending: nothing
  EXPECT_TRUE(rig.Drain().empty());

  // Up to TLS 1.2 the request starts a real renegotiation, which the rig counts.
  TLayerRig old(spTls12, ceClient);
  old.hs->RequestRenegotiation();  // in a handshake: nothing
  EXPECT_EQ(old.hs->Renegotiations, 0);
  old.hs->SetInHandshake(false);
  old.hs->RequestRenegotiation();
  EXPECT_EQ(old.hs->Renegotiations, 1);
}

// ---------------------------------------------------------------------------------------------
// Version selection, Finished, small helpers

TEST(HandshakeLayer, SelectProtocol) {
  // The requested version must be among the allowed ones. Once the protocol is fixed, the current
  // version alone is accepted, even if another is allowed.
  const struct {
    const char* name;
    THxSSLProtocols allowed;
    bool fixed;
    THxSSLProtocol requested;
    bool accepted;
  } cases[] = {
      {"allowed switch", ProtocolBit(spTls12) | ProtocolBit(spTls13), false, spTls13, true},
      {"the current one", ProtocolBit(spTls12), false, spTls12, true},
      {"not allowed", ProtocolBit(spTls12) | ProtocolBit(spTls13), false, spTls11, false},
      {"fixed, another", ProtocolBit(spTls12) | ProtocolBit(spTls13), true, spTls13, false},
      {"fixed, the same", ProtocolBit(spTls12) | ProtocolBit(spTls13), true, spTls12, true},
      {"SSL 3.0, allowed", ProtocolBit(spSsl3) | ProtocolBit(spTls12), false, spSsl3, true},
      {"SSL 3.0, not allowed", ProtocolBit(spTls1) | ProtocolBit(spTls12), false, spSsl3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TLayerRig rig(spTls12, ceClient);
    rig.options.Protocols = c.allowed;
    rig.hs->ProtocolFixed = c.fixed;
    // Gives the service a transcript and a master secret before the switch, so that a loss of
    // either would show below.
    rig.service->UpdateTranscript(kCertificate.data(), Integer(kCertificate.size()));
    rig.service->SetMasterSecret(TBytes(48, 7));
    const THxErrorCode error = ErrorOf([&] { rig.hs->SelectProtocol(c.requested); });
    if (!c.accepted) {
      EXPECT_EQ(error, seNotAgreeOnProtocol);
      // Code 70 is protocol_version. The protocol must still be the old one afterwards.
      EXPECT_EQ(AlertOf(rig.Drain()), (TBytes{2, 70}));
      EXPECT_EQ(rig.hs->GetProtocol(), spTls12);
      continue;
    }
    EXPECT_EQ(error, seSuccess);
    EXPECT_EQ(rig.hs->GetProtocol(), c.requested);
    EXPECT_EQ(rig.hs->GetSessionInfo().Protocol, c.requested);
    // What was written before the switch is kept.
    THandshakeProtocolService* service = rig.hs->GetProtocolService();
    // Read through the service the layer holds now, not through rig.service, since selecting a
    // version may change which one is in use.
    EXPECT_EQ(TBytes(service->GetTranscript().begin(),
                     service->GetTranscript().begin() + service->GetTranscriptLength()),
              kCertificate);
    EXPECT_EQ(service->GetMasterSecret(), TBytes(48, 7));
  }
}

// Secure renegotiation binds a new handshake to the previous one through the verify data of its
// Finished messages. SendFinished therefore has to store the data in the field of the sending
// role: the client's in the client extension, the server's in the server extension.
TEST(HandshakeLayer, FinishedKeepsTheRenegotiationVerifyData) {
  for (THxSSLConnectionEnd end : {ceClient, ceServer}) {
    SCOPED_TRACE(int(end));
    TTLSHelloExtensions client, server;
    auto* clientInfo = client.FindOrAdd<TTLSRenegotiationIndicationExtension>();
    auto* serverInfo = server.FindOrAdd<TTLSRenegotiationIndicationExtension>();
    TLayerRig rig(spTls12, end, [&](THxSecurityOptions& o) {
      o.ClientHelloExtensions = &client;
      o.ServerHelloExtensions = &server;
    });
    // Set by hand instead of sending a ChangeCipherSpec, so the Finished goes out unprotected and
    // its bytes can be compared.
    rig.hs->ChangeCipherSpecSent = true;
    rig.hs->SendFinished();
    TBytes verify;
    // The rig's service is expected to produce the 12 bytes F0 to FB as verify data.
    for (Byte i = 0; i < 12; ++i) verify.push_back(Byte(0xF0 + i));
    // The record length 16 is the 4-byte handshake header plus the 12 bytes of verify data.
    EXPECT_EQ(rig.Drain(), Concat({{22, 3, 3, 0, 16}, HandshakeBytes(20, verify)}));
    EXPECT_EQ(end == ceClient ? clientInfo->ClientVerifyData : serverInfo->ServerVerifyData,
              verify);
    // The peer's value is not known yet, so its field must stay empty.
    EXPECT_TRUE(
        (end == ceClient ? serverInfo->ServerVerifyData : clientInfo->ClientVerifyData).empty());
    // The own Finished joins the transcript whole, header included.
    EXPECT_EQ(rig.service->GetTranscriptLength(), 16);
    EXPECT_TRUE(rig.hs->HandshakeFinished);
    EXPECT_FALSE(rig.hs->ChangeCipherSpecSent);
  }
}

// The time is the local date and time counted as if it were UTC.
UInt32 LocalUnixTime() {
  const time_t now = std::time(nullptr);
  tm local{};
  // localtime_r also fills tm_gmtoff, the seconds east of UTC. One hour east, the result is 3600
  // above the Unix time.
  localtime_r(&now, &local);
  return UInt32(now + local.tm_gmtoff);
}

TEST(HandshakeLayer, GenerateRandomStartsWithTheTime) {
  // The time is taken before and after the call, so a second that ticks over in between does not
  // fail the test.
  const UInt32 before = LocalUnixTime();
  const TBytes r = THandshakeLayer::GenerateRandom();
  const UInt32 after = LocalUnixTime();
  ASSERT_EQ(r.size(), 4u);
  // The four bytes are the time with the high byte first.
  const UInt32 t = (UInt32(r[0]) << 24) | (UInt32(r[1]) << 16) | (UInt32(r[2]) << 8) | r[3];
  EXPECT_LE(before, t);
  EXPECT_GE(after, t);
}

TEST(HandshakeLayer, PostHandshakeAuthNeedsTLS13AndTheOffer) {
  // Of the four combinations one allows it: the client offered the extension and TLS 1.3 was
  // chosen.
  for (THxSSLProtocol protocol : {spTls12, spTls13}) {
    for (bool offered : {false, true}) {
      TTLSHelloExtensions client;
      if (offered) client.FindOrAdd<TTLSPostHandshakeAuthExtension>();
      TLayerRig rig(protocol, ceServer,
                    [&](THxSecurityOptions& o) { o.ClientHelloExtensions = &client; });
      EXPECT_EQ(rig.hs->IsPostHandshakeAuthAllowed(), offered && protocol == spTls13);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The peer's certificate

// A Certificate body of the given DER certificates.
TBytes CertificateBody(const std::vector<TBytes>& ders) {
  // Each certificate is preceded by its 24-bit length and the whole list by another. Certificates
  // of 800 and 900 bytes give a list of 803 + 903 = 1706 bytes, a prefix of {0, 6, 170} and a body
  // of 1709. No certificates give {0, 0, 0}. There are no per-certificate extensions, which fits
  // TLS 1.2, the version these tests use.
  TBytes list;
  for (const TBytes& d : ders)
    list = Concat({list, {Byte(d.size() >> 16), Byte(d.size() >> 8), Byte(d.size())}, d});
  return Concat({{Byte(list.size() >> 16), Byte(list.size() >> 8), Byte(list.size())}, list});
}

TBytes Der(const std::string& name) {
  return Chain(name)->GetRawData();
}

// Fixture for the certificate tests. While a test runs, the trust store holds just the test root,
// so the outcome does not depend on what the machine trusts.
class PeerCertificateTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    REQUIRE_CHAINS();
    auto store = std::make_unique<THxMemoryStorage>();
    auto root = Chain("root");
    root->SetName("root");
    store->GetCertificates().Add(std::move(root));
    // The swap takes ownership of the store and is built in place.
    trust_.emplace(std::move(store));
  }
  void TearDown() override {
    // Ends the swap before the base class cleans up. On an empty optional reset() does nothing, so
    // this also holds if SetUp stopped early.
    trust_.reset();
    TempFolderTest::TearDown();
  }
  // Processes the Certificate message on a fresh rig; the error code (seSuccess when none).
  THxErrorCode Process(TLayerRig& rig, const TBytes& body) {
    // The hook is set anew on each call, so a test may send several Certificate messages through
    // one rig.
    rig.hs->OnMessage = [&](THandshakeMessage& m) { rig.hs->ProcessCertificate(m); };
    return ErrorOf([&] { rig.Feed(HandshakeBytes(11, body)); });
  }

  // Optional because the swap begins in SetUp and must end in TearDown, not with the lifetime of
  // the fixture object.
  std::optional<TTrustStoreSwap> trust_;
};

TEST_F(PeerCertificateTest, ClientChecksTheServerChain) {
  const TBytes inter = Der("inter");
  TBytes badSignature = Der("expired");
  // The signature is the last field of a DER certificate. Flipping one bit of the last byte keeps
  // the structure readable and spoils the signature alone.
  badSignature.back() ^= 0x01;
  // The last case shows that ignoring validity waives the dates and nothing more: the same expired
  // certificate with a damaged signature is still refused.
  const struct {
    const char* name;
    TBytes leaf;
    const char* sni;
    bool ignoreValidity;
    THxErrorCode error;
  } cases[] = {
      {"valid", Der("leaf"), "www.example.test", false, seSuccess},
      {"another host", Der("leaf"), "other.example.test", false, seInvalidSubjectName},
      {"expired", Der("expired"), "expired.example.test", false, seCertNotValidityPeriod},
      {"expired, validity ignored", Der("expired"), "expired.example.test", true, seSuccess},
      {"expired with a bad signature, validity ignored", badSignature, "expired.example.test", true,
       seCertSignatureNotValid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTLSHelloExtensions client;
    client.FindOrAdd<TTLSServerNameExtension>()->HostNames.Add(c.sni);
    TLayerRig rig(spTls12, ceClient, [&](THxSecurityOptions& o) {
      o.ClientHelloExtensions = &client;
      o.IgnoreServerCertificateValidity = c.ignoreValidity;
    });
    // The peer sends the leaf first and then its issuer; the root comes from the swapped trust
    // store.
    EXPECT_EQ(Process(rig, CertificateBody({c.leaf, inter})), c.error);
    // The certificate is stored even when it is refused, so the caller can still look at what the
    // peer showed.
    ASSERT_NE(rig.hs->GetPeerCertificate(), nullptr);
    EXPECT_EQ(rig.hs->GetPeerCertificate()->GetRawData(), c.leaf);
    EXPECT_EQ(rig.hs->GetSessionInfo().PeerCertificate.get(), rig.hs->GetPeerCertificate());
    // The test never sets ServerName; the layer takes it from the server name extension of its own
    // hello.
    EXPECT_EQ(rig.options.ServerName, c.sni);
    if (c.error == seSuccess)
      EXPECT_TRUE(rig.Drain().empty());
    else
      EXPECT_EQ(AlertOf(rig.Drain()), (TBytes{2, 42}));  // bad_certificate, fatal
  }
}

TEST_F(PeerCertificateTest, ServerChecksClientAuthenticationAndNoHostName) {
  // A client's certificate must allow client authentication, which "leaf" does not. The extension
  // names the server, so a server must not hold the client's certificate against that name:
  // "clientonly" passes, and ServerName stays empty.
  const struct {
    const char* leaf;
    THxErrorCode error;
  } cases[] = {{"clientonly", seSuccess}, {"leaf", seCertKeyUsageNotValid}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leaf);
    TTLSHelloExtensions client;
    client.FindOrAdd<TTLSServerNameExtension>()->HostNames.Add("www.example.test");
    TLayerRig rig(spTls12, ceServer,
                  [&](THxSecurityOptions& o) { o.ClientHelloExtensions = &client; });
    EXPECT_EQ(Process(rig, CertificateBody({Der(c.leaf), Der("inter")})), c.error);
    EXPECT_EQ(rig.options.ServerName, "");
  }
}

TEST_F(PeerCertificateTest, TrustAndTheVerificationHook) {
  const TBytes body = CertificateBody({Der("other")});  // anchored in no trusted root
  // Mode 0 uses the defaults, mode 1 trusts the certificate through the option, and mode 2 lets
  // the hook call off the verification. The same body is refused in the first and accepted in the
  // other two.
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    TLayerRig rig(spTls12, ceClient, [&](THxSecurityOptions& o) {
      o.ServerName = "other.example.test";
      if (mode == 1) o.TrustServerCertificate = true;
      if (mode == 2) o.OnNeedVerifyCertificate = [](bool& need) { need = false; };
    });
    EXPECT_EQ(Process(rig, body), mode == 0 ? seCertNotTrusted : seSuccess);
  }
}

TEST_F(PeerCertificateTest, EmptyList) {
  TLayerRig client(spTls12, ceClient);
  // A server has to show a certificate, so an empty list is an error for the client, sent as
  // decode_error (50).
  EXPECT_EQ(Process(client, CertificateBody({})), sePeerCertificateNotReceived);
  EXPECT_EQ(AlertOf(client.Drain()), (TBytes{2, 50}));

  // A client may answer a certificate request with an empty list. The server leaves the decision
  // to the validation callback: status 0 accepts the missing certificate, any other status refuses
  // it.
  for (THxCertificateStatusSet answer : {THxCertificateStatusSet(0), StatusBit(csOtherError)}) {
    int calls = 0;
    TLayerRig server(spTls12, ceServer, [&](THxSecurityOptions& o) {
      o.OnRemoteCertificateValidation = [&](TObject* sender, THxCertificate* cert,
                                            const std::vector<THxCertificate*>& list,
                                            THxCertificateStatusSet& status) {
        ++calls;
        EXPECT_NE(sender, nullptr);
        // The callback has to cope with a null certificate and an empty list; this is how it
        // learns that the client sent none.
        EXPECT_EQ(cert, nullptr);
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(status, 0);
        status = answer;
      };
    });
    EXPECT_EQ(Process(server, CertificateBody({})), answer ? seCertificateNotValid : seSuccess);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(server.hs->GetPeerCertificate(), nullptr);
  }
}

// RSA keys below 2048 bits are refused before the chain is checked, with a message giving the
// minimum in force; IgnoreServerCertificateInsecurity lowers it to 1024, and trusting the
// certificate lowers nothing.
TEST_F(PeerCertificateTest, ShortRSAKeysRefusedBeforeTheChain) {
  std::map<int, TBytes> ders;
  // The sizes lie on both sides of the two minimums, 1024 and 2048.
  for (int bits : {1023, 1024, 2047, 2048}) {
    const std::string name = "rsa" + std::to_string(bits);
    // Self-signed certificates, so once the key is accepted the chain check still fails for lack
    // of trust. That tells the two checks apart.
    ASSERT_TRUE(RunCommand("openssl req -x509 -newkey rsa:" + std::to_string(bits) +
                           " -nodes -keyout '" + Path(name + ".key") +
                           "' -subj /CN=short.example.test -days 30 -outform DER -out '" +
                           Path(name + ".der") + "'"));
    ders[bits] = ReadFileBytes(Path(name + ".der"));
  }
  // The messages are compared as whole strings, so the spelling here has to match the layer's text
  // exactly.
  const char* const least2048 = "The pulic key length should be at least 2048 bits";
  const char* const least1024 = "The pulic key length should be at least 1024 bits";
  struct {
    int bits;
    bool relaxed, trusted;
    THxErrorCode error;
    const char* message;  // for a refusal of the key
  } cases[] = {
      {1023, false, false, seErrorPublicKeyLength, least2048},
      {1023, true, false, seErrorPublicKeyLength, least1024},
      {1024, false, false, seErrorPublicKeyLength, least2048},
      {1024, false, true, seErrorPublicKeyLength, least2048},
      {2047, false, false, seErrorPublicKeyLength, least2048},
      {1024, true, false, seCertNotTrusted, nullptr},  // self-signed, past the key check
      {2048, false, false, seCertNotTrusted, nullptr},
      {2048, false, true, seSuccess, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + (c.relaxed ? " relaxed" : "") +
                 (c.trusted ? " trusted" : ""));
    // Counts calls of the validation callback, to show whether processing got as far as the chain
    // check.
    int checks = 0;
    TLayerRig rig(spTls12, ceClient, [&](THxSecurityOptions& o) {
      o.ServerName = "short.example.test";
      o.IgnoreServerCertificateInsecurity = c.relaxed;
      o.TrustServerCertificate = c.trusted;
      o.OnRemoteCertificateValidation = [&](TObject*, THxCertificate*,
                                            const std::vector<THxCertificate*>&,
                                            THxCertificateStatusSet&) { ++checks; };
    });
    // Does the work of Process by hand, because ErrorOf would give the code without the message
    // text.
    rig.hs->OnMessage = [&](THandshakeMessage& m) { rig.hs->ProcessCertificate(m); };
    THxErrorCode error = seSuccess;
    std::string message;
    try {
      rig.Feed(HandshakeBytes(11, CertificateBody({ders[c.bits]})));
    } catch (const EHxError& e) {
      error = e.ErrorCode;
      message = std::string(e.Message);
    }
    EXPECT_EQ(error, c.error) << message;
    if (c.message) {
      EXPECT_EQ(message, c.message);
      EXPECT_EQ(AlertOf(rig.Drain()), (TBytes{2, 71}));  // insufficient_security
      // No call at all: the key was refused before the certificate reached validation.
      EXPECT_EQ(checks, 0);
    } else {
      // Past the key check the callback is asked once, but a trusted certificate is accepted
      // without asking. The callback leaves the status alone, so seCertNotTrusted stands for the
      // untrusted ones.
      EXPECT_EQ(checks, c.trusted ? 0 : 1);
    }
  }
}

// An issuer's RSA or DSA key under 2048 bits in the received chain is refused with
// bad_certificate, unless the check is relaxed.
TEST_F(PeerCertificateTest, ShortIssuerKeysRefused) {
  // A new DSA key needs a parameter file, which the "dsa:" argument below names.
  ASSERT_TRUE(RunCommand("openssl dsaparam -out '" + Path("dsa.param") + "' 1024"));
  const std::string cnf = Path("ca.cnf");
  {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // openssl reads it. The ca section makes a certificate able to sign others; the leaf section
    // carries the host name the client expects.
    std::ofstream(cnf) << "[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=x\n"
                          "[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign\n"
                          "[leaf]\nbasicConstraints=critical,CA:FALSE\n"
                          "subjectAltName=DNS:short.example.test\n";
  }
  struct {
    const char* name;
    // The value for openssl's -newkey option, which decides the issuer's key alone.
    std::string key;
    bool refused;
  } cases[] = {
      {"RSA 1024", "rsa:1024", true},
      {"DSA 1024", "dsa:'" + Path("dsa.param") + "'", true},
      {"RSA 2048", "rsa:2048", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share these file names and each overwrites the last one's files, so a case has to
    // generate and use them within its own turn.
    const std::string ca = Path("ca.pem"), caKey = Path("ca.key"), leaf = Path("leaf.der");
    ASSERT_TRUE(RunCommand("openssl req -x509 -newkey " + c.key + " -nodes -keyout '" + caKey +
                           "' -subj /CN=Short-CA -days 30 -config '" + cnf +
                           "' -extensions ca -out '" + ca + "'"));
    // The issuer is needed twice: as PEM to sign the leaf and as DER for the Certificate message.
    ASSERT_TRUE(
        RunCommand("openssl x509 -in '" + ca + "' -outform DER -out '" + Path("ca.der") + "'"));
    // The leaf's own key has 2048 bits in each case, so a key length error can come from the
    // issuer alone.
    ASSERT_TRUE(RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" +
                           Path("leaf.key") + "' -subj /CN=short.example.test -days 30 -config '" +
                           cnf + "' -extensions leaf -CA '" + ca + "' -CAkey '" + caKey +
                           "' -outform DER -out '" + leaf + "'"));
    for (bool relaxed : {false, true}) {
      SCOPED_TRACE(relaxed ? "relaxed" : "by default");
      TLayerRig rig(spTls12, ceClient, [&](THxSecurityOptions& o) {
        o.ServerName = "short.example.test";
        o.IgnoreServerCertificateInsecurity = relaxed;
      });
      const THxErrorCode error =
          Process(rig, CertificateBody({ReadFileBytes(leaf), ReadFileBytes(Path("ca.der"))}));
      if (c.refused && !relaxed) {
        EXPECT_EQ(error, seErrorPublicKeyLength);
        // An issuer's short key is reported as a bad certificate, unlike the leaf's own short key,
        // which gives insufficient_security (71).
        EXPECT_EQ(AlertOf(rig.Drain()), (TBytes{2, 42}));  // bad_certificate
      } else {
        EXPECT_NE(error, seErrorPublicKeyLength);  // on to the chain check (not trusted here)
      }
    }
  }
}

// The identity is the last Certificate's: an empty one after a full one leaves none, in the
// layer and in the session.
// A pointer to the peer certificate of an earlier handshake stays valid (and that handshake's)
// while the layer lives; the same certificate shown again is the same object.
TEST_F(PeerCertificateTest, EarlierCertificatesStayValid) {
  TLayerRig server(spTls12, ceServer, [&](THxSecurityOptions& o) {
    o.TrustServerCertificate = true;
    // The callback leaves the status as it receives it, so the result is the layer's own.
    o.OnRemoteCertificateValidation = [](TObject*, THxCertificate*,
                                         const std::vector<THxCertificate*>&,
                                         THxCertificateStatusSet&) {};
  });
  const TBytes leaf = Der("leaf"), other = Der("clientonly");
  ASSERT_EQ(Process(server, CertificateBody({leaf})), seSuccess);
  // A plain pointer on purpose: the test holds no share in the object, so the layer itself must
  // keep it alive once another certificate takes its place.
  const THxCertificate* first = server.hs->GetSessionInfo().PeerCertificate.get();
  ASSERT_NE(first, nullptr);
  // Two different certificates alternate, so the first one is replaced, shown again and replaced
  // once more.
  for (const TBytes* shown : {&other, &leaf, &other}) {
    ASSERT_EQ(Process(server, CertificateBody({*shown})), seSuccess);
    EXPECT_EQ(server.hs->GetPeerCertificate()->GetRawData(), *shown);
    // Reads through the old pointer: the object must neither be freed nor be refilled with the
    // certificate just shown.
    EXPECT_EQ(first->GetRawData(), leaf);
    EXPECT_EQ(first->GetSubject(), "leaf.example.test");
  }
  ASSERT_EQ(Process(server, CertificateBody({leaf})), seSuccess);
  // Compares addresses, not contents: the layer has to find the object it kept instead of making a
  // second one.
  EXPECT_EQ(server.hs->GetPeerCertificate(), first);
  EXPECT_EQ(server.hs->GetSessionInfo().PeerCertificate.get(), first);
}

TEST_F(PeerCertificateTest, EmptyListReplacesAnEarlierCertificate) {
  TLayerRig server(spTls12, ceServer, [&](THxSecurityOptions& o) {
    o.TrustServerCertificate = true;
    o.OnRemoteCertificateValidation = [](TObject*, THxCertificate*,
                                         const std::vector<THxCertificate*>&,
                                         THxCertificateStatusSet&) {};
  });
  EXPECT_EQ(Process(server, CertificateBody({Der("leaf")})), seSuccess);
  ASSERT_NE(server.hs->GetPeerCertificate(), nullptr);
  EXPECT_NE(server.hs->GetSessionInfo().PeerCertificate, nullptr);
  // The empty list is accepted here, so clearing the identity is part of a successful message and
  // not a side effect of an error. Otherwise the session would go on naming a client that has just
  // declined to identify itself.
  EXPECT_EQ(Process(server, CertificateBody({})), seSuccess);
  EXPECT_EQ(server.hs->GetPeerCertificate(), nullptr);
  EXPECT_EQ(server.hs->GetSessionInfo().PeerCertificate, nullptr);
}

}  // namespace
