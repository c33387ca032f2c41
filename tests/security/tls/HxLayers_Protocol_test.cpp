// The handshake protocol service's own part: the transcript, the master secret derivation, the
// TLS 1.0/1.1 certificate, CertificateRequest and signature bodies (the signatures checked by
// the openssl command line), NewSessionTicket, and sealed tickets with a clock seam for the key
// rollover (the ticket format opened by the openssl command line too).

#include <gtest/gtest.h>

#include <cstdio>

#include "core/NyFunctions_General.h"
#include "security/keys/ChainTestUtil.h"
#include "security/tls/HandshakeTestUtil.h"
#include "support/TempFolder.h"

namespace {

// A clock the test moves, and ticket keys that read it.
struct TFakeClock {
  // Declared before Keys, so it already has its value should the keys read the clock while they
  // are being built.
  UInt32 Now = 1800000000;
  // The lambda holds the address of this object, so a TFakeClock has to stay where it was built;
  // moving Now is then enough to move the time the keys see.
  THxTicketKeys Keys{[this] { return Now; }};
};

// A server-side service with fake-clock ticket keys and a session ready to seal. Seal and Open go
// through the same service, so a test can change the clock, the bytes or the options between the
// two calls.
struct TTicketRig {
  // The lifetime is in seconds. It goes in through the options callback, so it is set while the
  // rig is built and not afterwards.
  explicit TTicketRig(THxSSLProtocol protocol = spTls12, Integer lifetime = 600)
      : rig(protocol, ceServer, [&](THxSecurityOptions& o) { o.TicketLifetime = lifetime; }) {
    // The service gets a plain pointer into clock, which must outlive it. This is why clock is
    // declared before rig: members are destroyed in reverse order, so the service goes first.
    rig.service->TicketKeys = &clock.Keys;
    session.Protocol = protocol;
    session.CipherAlgorithm =
        protocol == spTls13 ? caAES_128_GCM_SHA256 : caECDHE_RSA_AES_128_GCM_SHA256;
    session.SessionID.assign(32, 0x51);
    TBytes secret(48);
    // Since 7 is odd, the 48 values all differ modulo 256 (1, 8, 15 and so on, the last being 330
    // - 256 = 74). A shifted or reordered secret therefore can't compare equal.
    for (size_t i = 0; i < secret.size(); ++i) secret[i] = Byte(i * 7 + 1);
    session.SetMasterSecret(secret);
  }
  // Sealing also changes the session: its TicketCounter goes up by one, so two calls don't work
  // from the same state.
  std::unique_ptr<THxNewSessionTicketExt> Seal() { return rig.service->SealTicket(session); }
  // Opens Bytes into a fresh session; the ticket object is left in Opened.
  bool Open(const TBytes& bytes, UInt32 obfuscatedAge = 0) {
    // A new session and a new ticket object for each call, so what a test finds after a refusal
    // can't be left over from an earlier success.
    opened = std::make_unique<THxSSLSessionInfo>();
    ticket = std::make_unique<THxNewSessionTicket>();
    ticket->Ticket = bytes;
    ticket->Lifetime = obfuscatedAge;
    return rig.service->UnsealTicket(*ticket, *opened);
  }

  // Has to stay ahead of rig, whose service points at the keys in here.
  TFakeClock clock;
  TLayerRig rig;
  THxSSLSessionInfo session;
  std::unique_ptr<THxSSLSessionInfo> opened;
  std::unique_ptr<THxNewSessionTicket> ticket;
};

// A pair lasts 86400 seconds inclusive and is replaced at 86401. After a rollover two names can be
// looked up, the current one and the one before it.
TEST(TicketKeys, RollOverDailyAndKeepThePreviousPair) {
  TFakeClock clock;
  TBytes name1, key1, name2, key2;
  clock.Keys.GetTicketKeys(name1, key1);
  ASSERT_EQ(name1.size(), 16u);
  ASSERT_EQ(key1.size(), 16u);
  clock.Now += 86400;
  clock.Keys.GetTicketKeys(name2, key2);
  EXPECT_EQ(name2, name1);  // a day exactly is still the same pair
  clock.Now += 1;
  clock.Keys.GetTicketKeys(name2, key2);
  EXPECT_NE(name2, name1);
  EXPECT_NE(key2, key1);
  EXPECT_EQ(clock.Keys.FindTicketKey(name1), key1);
  EXPECT_EQ(clock.Keys.FindTicketKey(name2), key2);
  // A name that is not held gives an empty key, not an error. The next line asks with the first 15
  // bytes of a valid name, which must not match as a prefix.
  EXPECT_TRUE(clock.Keys.FindTicketKey(TBytes(16, 0)).empty());
  EXPECT_TRUE(clock.Keys.FindTicketKey(TBytes(name2.begin(), name2.begin() + 15)).empty());

  // A clock set back renews the pair; the oldest one is forgotten.
  clock.Now -= 10;
  // The time is now 10 seconds before the second pair was made, which counts as a reason to renew.
  // The second pair moves to the previous place and pushes out the first.
  TBytes name3, key3;
  clock.Keys.GetTicketKeys(name3, key3);
  EXPECT_NE(name3, name2);
  EXPECT_EQ(clock.Keys.FindTicketKey(name2), key2);
  EXPECT_TRUE(clock.Keys.FindTicketKey(name1).empty());
}

// Pins the ticket byte for byte: 16 bytes of key name, 16 of IV, 128 of AES-128-CBC ciphertext and
// a 32-byte HMAC-SHA-256, 192 in total. A change of layout makes tickets that are already with
// clients unreadable.
TEST(SealedTicket, LayoutOpenedByOpenSSL) {
  REQUIRE_OPENSSL();
  TTicketRig t;
  // Both bytes are nonzero, so the nonce check below shows which part of the counter is used: the
  // nonce ends in 0x34 and the 0x12 does not appear in it.
  t.session.TicketCounter = 0x1234;
  const auto sealed = t.Seal();
  ASSERT_EQ(sealed->Ticket.size(), 192u);
  EXPECT_EQ(sealed->Lifetime, 600u);
  EXPECT_EQ(sealed->CreationTime, t.clock.Now);
  EXPECT_EQ(sealed->Nonce, (TBytes{0, 0, 0, 0, 0, 0, 0, 0x34}));
  EXPECT_EQ(t.session.TicketCounter, 0x1235u);
  TBytes name, key;
  t.clock.Keys.GetTicketKeys(name, key);
  const TBytes& b = sealed->Ticket;
  EXPECT_EQ(TBytes(b.begin(), b.begin() + 16), name);

  const TTempFolder folder("hx-ticket");
  ASSERT_TRUE(folder.Ok());
  const std::string dir = folder.Dir().string();
  // The MAC covers the first 160 bytes, so name and IV are protected along with the ciphertext;
  // the cipher file starts after them at 32.
  WriteFileBytes(dir + "/signed", TBytes(b.begin(), b.begin() + 160));
  WriteFileBytes(dir + "/cipher", TBytes(b.begin() + 32, b.begin() + 160));
  std::string mac;
  // The 16-byte key from GetTicketKeys serves both as the HMAC key here and as the AES key in the
  // decryption below.
  ASSERT_TRUE(RunCommand("openssl dgst -sha256 -mac HMAC -macopt hexkey:" +
                             std::string(BytesToHex(key)) + " -r " + dir + "/signed",
                         &mac));
  // With -r the output begins with the digest, 64 hex digits for 32 bytes, followed by the file
  // name, which is cut off here.
  EXPECT_EQ(mac.substr(0, 64), std::string(BytesToHex(TBytes(b.begin() + 160, b.end()))));
  // With -nopad openssl neither checks nor strips padding, so the full 128 bytes come back and the
  // size check below holds for the whole block.
  ASSERT_TRUE(RunCommand("openssl enc -d -aes-128-cbc -nopad -K " + std::string(BytesToHex(key)) +
                         " -iv " + std::string(BytesToHex(TBytes(b.begin() + 16, b.begin() + 32))) +
                         " -in " + dir + "/cipher -out " + dir + "/plain"));
  const TBytes plain = ReadFileBytes(dir + "/plain");
  ASSERT_EQ(plain.size(), 128u);
  // The creation time and the age add are stored little-endian, unlike the cipher suite further
  // down, which is big-endian.
  const auto le32 = [&](size_t at) {
    return UInt32(plain[at]) | (UInt32(plain[at + 1]) << 8) | (UInt32(plain[at + 2]) << 16) |
           (UInt32(plain[at + 3]) << 24);
  };
  EXPECT_EQ(le32(0), t.clock.Now);
  EXPECT_EQ(le32(4), sealed->AgeAdd);
  // The plaintext runs: time at 0, age add at 4, nonce at 8, protocol at 16, suite at 17, session
  // id length at 20 and the id at 21, then the secret's length at 53 (21 + 32) and the secret at
  // 54. It ends at 102; the 26 bytes after that are not checked.
  EXPECT_EQ(TBytes(plain.begin() + 8, plain.begin() + 16), sealed->Nonce);
  EXPECT_EQ(plain[16], spTls12);
  EXPECT_EQ((plain[17] << 8) | plain[18], 0xC02F);  // ECDHE_RSA_WITH_AES_128_GCM_SHA256
  EXPECT_EQ(plain[19], 0);
  EXPECT_EQ(plain[20], 32);
  EXPECT_EQ(TBytes(plain.begin() + 21, plain.begin() + 53), t.session.SessionID);
  EXPECT_EQ(plain[53], 48);
  EXPECT_EQ(TBytes(plain.begin() + 54, plain.begin() + 102), t.session.GetMasterSecret());
}

TEST(SealedTicket, OpensIntoTheSession) {
  TTicketRig t;
  const auto sealed = t.Seal();
  // One second inside the 600 second lifetime, so the ticket is old but still good.
  t.clock.Now += 599;
  ASSERT_TRUE(t.Open(sealed->Ticket));
  EXPECT_EQ(t.opened->Protocol, spTls12);
  EXPECT_EQ(t.opened->CipherAlgorithm, caECDHE_RSA_AES_128_GCM_SHA256);
  EXPECT_EQ(t.opened->SessionID, t.session.SessionID);
  EXPECT_EQ(t.opened->GetMasterSecret(), t.session.GetMasterSecret());
  // Opening splits its results: the nonce goes into the session, while the creation time and age
  // add go into the ticket object.
  EXPECT_EQ(t.opened->TicketNonce, sealed->Nonce);
  EXPECT_EQ(t.ticket->CreationTime, sealed->CreationTime);
  EXPECT_EQ(t.ticket->AgeAdd, sealed->AgeAdd);
}

TEST(SealedTicket, RefusedTickets) {
  const struct {
    const char* name;
    // Runs between sealing and opening. It can alter the bytes, the clock or both, so one table
    // covers damaged tickets and expired ones.
    std::function<void(TTicketRig&, TBytes&)> change;
    bool accepted;
  } cases[] = {
      {"untouched", [](TTicketRig&, TBytes&) {}, true},
      {"last byte flipped", [](TTicketRig&, TBytes& b) { b.back() ^= 1; }, false},
      {"a cipher byte flipped", [](TTicketRig&, TBytes& b) { b[100] ^= 0x80; }, false},
      {"191 bytes", [](TTicketRig&, TBytes& b) { b.pop_back(); }, false},
      {"unknown key name", [](TTicketRig&, TBytes& b) { b[0] ^= 1; }, false},
      {"empty", [](TTicketRig&, TBytes& b) { b.clear(); }, false},
      {"lifetime over", [](TTicketRig& t, TBytes&) { t.clock.Now += 601; }, false},
      {"lifetime just reached", [](TTicketRig& t, TBytes&) { t.clock.Now += 600; }, true},
      {"made in the future", [](TTicketRig& t, TBytes&) { t.clock.Now -= 1; }, false},
      {"two rollovers later",
       [](TTicketRig& t, TBytes&) {
         TBytes n, k;
         // 86401 seconds is one past a key pair's day, so the GetTicketKeys call after each jump
         // renews the pair. Two renewals push out the pair that sealed the ticket, since one
         // previous pair is kept.
         t.clock.Now += 86401;
         t.clock.Keys.GetTicketKeys(n, k);
         t.clock.Now += 86401;
         t.clock.Keys.GetTicketKeys(n, k);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTicketRig t;
    TBytes bytes = t.Seal()->Ticket;
    c.change(t, bytes);
    EXPECT_EQ(t.Open(bytes), c.accepted);
    if (!c.accepted) {
      // A refused ticket must not leave key material in the session, or a caller could go on with
      // a secret from a ticket that did not pass.
      EXPECT_TRUE(t.opened->GetMasterSecret().empty());
    }
  }
}

// Sealing raises no error for such a session; the refusal comes on opening. The bytes and the
// clock are untouched, so neither the MAC nor the age can be the reason.
TEST(SealedTicket, SessionWithoutMasterSecretIsRefused) {
  TTicketRig t;
  t.session.SetMasterSecret({});
  t.session.SessionID.clear();
  EXPECT_FALSE(t.Open(t.Seal()->Ticket));
}

TEST(SealedTicket, PreviousKeyStillOpens) {
  // Seven days of lifetime, so that age does not interfere: the first ticket is 3600 + 86401 =
  // 90001 seconds old when it is opened, well inside 604800.
  TTicketRig t(spTls12, 604800);
  const auto first = t.Seal();
  t.clock.Now += 3600;
  const auto second = t.Seal();
  // The first 16 bytes are the key name, so comparing them shows whether two tickets were sealed
  // under the same pair.
  EXPECT_EQ(TBytes(first->Ticket.begin(), first->Ticket.begin() + 16),
            TBytes(second->Ticket.begin(), second->Ticket.begin() + 16));
  t.clock.Now += 86401;
  const auto third = t.Seal();
  EXPECT_NE(TBytes(first->Ticket.begin(), first->Ticket.begin() + 16),
            TBytes(third->Ticket.begin(), third->Ticket.begin() + 16));
  EXPECT_TRUE(t.Open(first->Ticket));
  EXPECT_TRUE(t.Open(third->Ticket));
}

// In TLS 1.3 the age the client claims counts too. The clock stands still here, so by the creation
// time the ticket is 0 seconds old, and the 600001 ms case is refused for its claimed age alone.
// The limit is inclusive: 600 seconds are 600000 ms.
TEST(SealedTicket, TLS13ObfuscatedAge) {
  const struct {
    const char* name;
    UInt32 ageMs;
    bool accepted;
  } cases[] = {
      {"young", 5000, true},
      {"the lifetime in milliseconds", 600000, true},
      {"beyond the lifetime, though made just now", 600001, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTicketRig t(spTls13);
    const auto sealed = t.Seal();
    EXPECT_EQ(t.Open(sealed->Ticket, UInt32(c.ageMs + sealed->AgeAdd)), c.accepted);
  }
}

TEST(SealedTicket, TLS13AgeWrapsModulo2To32) {
  // The event path lets the test choose the age add.
  TTicketRig t(spTls13);
  // The handler takes the place of decryption, so the ticket bytes passed to Open below don't
  // matter. It sets no master secret, and the ticket is accepted even so.
  t.rig.options.OnDecodeTicket = [&](TObject*, THxNewSessionTicket& ticket, THxSSLSessionInfo&,
                                     bool& success) {
    ticket.CreationTime = t.clock.Now - 5;
    ticket.AgeAdd = 0xFFFFFF00u;
    success = true;
  };
  // Adding 0xFFFFFF00 is the same as subtracting 256, so the client sends 5000 - 256 = 4744.
  // Taking the age add off modulo 2^32 must give 5000 again, not a huge or negative age.
  EXPECT_TRUE(t.Open(TBytes(10, 1), 5000 - 0x100));  // 0xFFFFFF00 + 5000 mod 2^32
  EXPECT_FALSE(t.Open(TBytes(10, 1), 0xFFFFFEFFu));  // an age of 2^32 - 1 ms
  // Sends 599745, which comes back as 600001, one millisecond over the lifetime.
  EXPECT_FALSE(t.Open(TBytes(10, 1), 600001 - 0x100));
}

TEST(SealedTicket, DecodeEventStillChecksTheAge) {
  // Fresh, exactly at the 600 second lifetime, and one second past it.
  for (UInt32 age : {0u, 600u, 601u}) {
    SCOPED_TRACE(age);
    TTicketRig t;
    bool answer = true;
    // answer and age are captured by reference, so changing answer further down changes what the
    // same handler reports on the second Open.
    t.rig.options.OnDecodeTicket = [&](TObject* service, THxNewSessionTicket& ticket,
                                       THxSSLSessionInfo& session, bool& success) {
      EXPECT_EQ(service, t.rig.service);
      ticket.CreationTime = t.clock.Now - age;
      session.SetMasterSecret(TBytes(48, 9));
      success = answer;
    };
    // The handler says yes for the three ages, yet 601 is refused: a handler's success does not
    // replace the lifetime check. With answer false the ticket is refused whatever its age.
    EXPECT_EQ(t.Open(TBytes(5, 5)), age <= 600);
    answer = false;
    EXPECT_FALSE(t.Open(TBytes(5, 5)));
  }
}

TEST(SealedTicket, EventsAndKeyNames) {
  TTicketRig t;
  t.rig.options.OnGetTicketNameAndPassword = [](TBytes& name, TBytes& key) {
    // One byte short of the 16 the ticket layout reserves for the name. Sealing must fail here,
    // since a shorter name would shift the fields behind it.
    name.assign(15, 1);
    key.assign(16, 2);
  };
  EXPECT_EQ(ErrorOf([&] { t.Seal(); }), seInternalError);

  t.rig.options.OnGetTicketNameAndPassword = [](TBytes& name, TBytes& key) {
    name.assign(16, 1);
    key.assign(16, 2);
  };
  const auto sealed = t.Seal();
  EXPECT_EQ(TBytes(sealed->Ticket.begin(), sealed->Ticket.begin() + 16), TBytes(16, 1));
  int asked = 0;
  // A handler reports an unknown name by leaving key empty, and Open then returns false. asked
  // counts the calls: one for each of the two Open calls below.
  t.rig.options.OnGetPasswordByTicketName = [&](const THxNewSessionTicket& ticket, TBytes& key) {
    ++asked;
    if (ticket.Ticket[0] == 1) key.assign(16, 2);
  };
  EXPECT_TRUE(t.Open(sealed->Ticket));
  TBytes other = sealed->Ticket;
  other[0] = 3;
  EXPECT_FALSE(t.Open(other));
  EXPECT_EQ(asked, 2);

  bool created = false;
  t.rig.options.OnCreateNewSessionTicket = [&](TObject*, THxSSLSessionInfo&,
                                               THxNewSessionTicket& ticket) {
    created = true;
    // A ticket made by this handler is used as it stands: three bytes, with no key name,
    // encryption or MAC added, although the name and key handler is still set.
    ticket.Ticket = {1, 2, 3};
  };
  EXPECT_EQ(t.Seal()->Ticket, (TBytes{1, 2, 3}));
  EXPECT_TRUE(created);
}

TEST(SealedTicket, LifetimeAnnounced) {
  // Seven days, 604800 seconds, is the most that is announced. Ten days (864000) are cut down to
  // it, and 600 passes unchanged.
  for (auto [configured, announced] : {std::pair{600, 600u}, std::pair{864000, 604800u}}) {
    SCOPED_TRACE(configured);
    TTicketRig t(spTls12, configured);
    // The cut shows in the options themselves, so a reader of TicketLifetime sees the same number
    // the client is told.
    EXPECT_EQ(t.rig.options.TicketLifetime, Integer(announced));
    THandshakeMessage m;
    m.Reset(htNewSessionTicket);
    t.rig.service->WriteNewSessionTicket(m, t.session);
    m.ReadOffset = m.BodyOffset;
    // The body is a 4-byte lifetime, a 2-byte ticket length and the ticket, with nothing after it.
    EXPECT_EQ(m.ReadUInt32(), announced);
    EXPECT_EQ(m.ReadUInt16(), 192);
    EXPECT_EQ(m.RestCount(), 192);
  }
}

TEST(SealedTicket, NewSessionTicketAndAcceptTicket) {
  TTicketRig server;
  server.rig.service->SetMasterSecret(TBytes(48, 0x33));
  THandshakeMessage m;
  m.Reset(htNewSessionTicket);
  server.rig.service->WriteNewSessionTicket(m, server.session);
  // Writing the message first stores the service's master secret in the session, replacing the
  // pattern set by TTicketRig, so the ticket seals the secret of the current handshake.
  EXPECT_EQ(server.session.GetMasterSecret(), TBytes(48, 0x33));
  m.WriteHeader();

  // The client stores what it received.
  TLayerRig client(spTls12, ceClient);
  // The client can't read the secret out of the ticket, so it must already have it from the
  // handshake. ReadNewSessionTicket stores that secret next to the ticket, ready for a later
  // resumption.
  client.service->SetMasterSecret(TBytes(48, 0x33));
  THxSSLSessionInfo kept;
  client.service->ReadNewSessionTicket(m, kept);
  ASSERT_EQ(kept.Tickets.Count(), 1);
  EXPECT_EQ(kept.Tickets.Items(0)->Lifetime, 600u);
  EXPECT_EQ(kept.Tickets.Items(0)->Ticket.size(), 192u);
  EXPECT_EQ(kept.GetMasterSecret(), TBytes(48, 0x33));

  // The server resumes from it.
  TTLSHelloExtensions hello;
  hello.FindOrAdd<TTLSSessionTicketExtension>()->Ticket = kept.Tickets.Items(0)->Ticket;
  THandshakeMessage clientHello;
  THxSSLSessionInfo resumed;
  // Starts at a value that is neither of the expected results, so the 0 below, and the -1 for a
  // refusal, must have been written by AcceptTicket.
  Integer index = 5;
  server.rig.service->ClearHandshakeData();
  EXPECT_TRUE(server.rig.service->AcceptTicket(clientHello, hello, resumed, index));
  EXPECT_EQ(index, 0);
  // On success the secret from the ticket is also in the service, not just in the session passed
  // in.
  EXPECT_EQ(server.rig.service->GetMasterSecret(), TBytes(48, 0x33));

  // No ticket, an empty ticket, a bad one: no resumption and no error.
  for (int variant = 0; variant < 3; ++variant) {
    // Variant 0 has no ticket extension, 1 has one with an empty ticket, and 2 has 200 bytes of 7,
    // which is no ticket this server sealed. In these cases the handshake has to be able to go on
    // as a full one.
    TTLSHelloExtensions other;
    if (variant > 0)
      other.FindOrAdd<TTLSSessionTicketExtension>()->Ticket = TBytes(variant == 2 ? 200 : 0, 7);
    THxSSLSessionInfo s;
    EXPECT_FALSE(server.rig.service->AcceptTicket(clientHello, other, s, index));
    EXPECT_EQ(index, -1);
  }

  // A malformed NewSessionTicket is a decode_error; an empty ticket is not kept.
  TLayerRig bad(spTls12, ceClient);
  THandshakeMessage shortBody;
  shortBody.Reset(htNewSessionTicket);
  shortBody.WriteUInt32(600);
  // Announces five ticket bytes where one follows.
  shortBody.WriteUInt16(5);
  shortBody.WriteUInt8(1);
  THxSSLSessionInfo none;
  EXPECT_EQ(ErrorOf([&] { bad.service->ReadNewSessionTicket(shortBody, none); }), seInvalidMessage);
  // Level 2 is fatal and 50 is decode_error.
  EXPECT_EQ(AlertOf(bad.Drain()), (TBytes{2, 50}));
  THandshakeMessage empty;
  empty.Reset(htNewSessionTicket);
  empty.WriteUInt32(600);
  empty.WriteUInt16(0);
  bad.service->ReadNewSessionTicket(empty, none);
  EXPECT_EQ(none.Tickets.Count(), 0);
}

// ---------------------------------------------------------------------------------------------
// Transcript and master secret

TEST(ProtocolService, TranscriptGrowth) {
  // Each message is 4 header bytes plus 1996, so 2000 in the transcript. Eight of them (16000) fit
  // the first 16384 bytes; the ninth makes 18000 and the buffer has to grow.
  TLayerRig rig;
  THandshakeMessage m;
  std::vector<size_t> sizes;
  for (int i = 0; i < 10; ++i) {
    m.Reset(htCertificate);
    m.WriteBytes(TBytes(1996, Byte(i)));
    m.WriteHeader();
    rig.service->UpdateTranscript(m);
    sizes.push_back(rig.service->GetTranscript().size());
  }
  // GetTranscript returns the buffer with its spare room, 24576 bytes at the end, so its size is
  // not the amount of data. Code that hashes the transcript must go by GetTranscriptLength.
  EXPECT_EQ(rig.service->GetTranscriptLength(), 20000);
  EXPECT_EQ(sizes.front(), 16384u);
  EXPECT_EQ(sizes.back(), 24576u);
  // The last byte of the tenth message, which shows that the data sits where the length says after
  // the growth.
  EXPECT_EQ(rig.service->GetTranscript()[19999], 9);
}

// The rig's service records the secret, label and seed it is asked to derive from and gives back a
// known result, 48 bytes of 0x4D. The test thus checks what goes into the derivation, not the PRF
// itself.
TEST(ProtocolService, DeriveMasterSecret) {
  // SHA-256("abc"), FIPS 180-2.
  const TBytes abcHash =
      HexToBytes("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const struct {
    const char* name;
    bool extended;
    bool ticketExtension;
    bool sessionId;
    // Whether the session info holds the master secret afterwards. It does in the cases with a
    // ticket extension or a session id, where the session can be resumed; with neither it stays
    // empty.
    bool kept;
  } cases[] = {
      {"extended, ticket offered", true, true, false, true},
      {"plain, session id", false, false, true, true},
      {"plain, neither", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTLSHelloExtensions server;
    if (c.ticketExtension) server.FindOrAdd<TTLSSessionTicketExtension>();
    // The options take a pointer to server, which is declared first and so outlives the rig.
    TLayerRig rig(spTls12, ceClient,
                  [&](THxSecurityOptions& o) { o.ServerHelloExtensions = &server; });
    rig.hs->ExtendedMasterSecret = c.extended;
    if (c.sessionId) rig.hs->GetSessionInfo().SessionID = {1, 2, 3};
    // The transcript is just the three bytes "abc", so the hash used as the extended seed is a
    // published test value.
    rig.service->UpdateTranscript(reinterpret_cast<const Byte*>("abc"), 3);
    rig.service->DeriveMasterSecret(TBytes(48, 0x70));
    EXPECT_EQ(rig.service->SeenSecret, TBytes(48, 0x70));
    EXPECT_EQ(rig.service->SeenLabel, c.extended ? "extended master secret" : "master secret");
    // The extended secret is bound to the handshake so far through the transcript hash; the plain
    // one depends on the two hello randoms alone.
    EXPECT_EQ(rig.service->SeenSeed, c.extended ? abcHash : rig.hs->GetHelloRandoms());
    EXPECT_EQ(rig.hs->GetSessionInfo().GetMasterSecret(), c.kept ? TBytes(48, 0x4D) : TBytes{});
  }
}

// ---------------------------------------------------------------------------------------------
// Certificate and CertificateRequest bodies

TEST(ProtocolService, CertificateRequestBodies) {
  // A body is a count, that many certificate type bytes, a 2-byte length of the CA list, and names
  // that each have a 2-byte length. {2, 2, 65, 0, 0} is thus two types, 2 and 65, and an empty
  // list.
  const struct {
    const char* name;
    TBytes body;
    // Null means that no type we can answer, 1 or 64, was asked for. That differs from an empty
    // list, which means a usable type without any limit on the CA, so callers must tell the two
    // apart.
    bool nil;
    int names;
  } cases[] = {
      {"types 2 and 65 only", {2, 2, 65, 0, 0}, true, 0},
      {"type 64, no CA list", {1, 64}, false, 0},
      {"type 64, an empty CA list", {1, 64, 0, 0}, false, 0},
      {"type 1, one name",
       Concat({{1, 1, 0, 18, 0, 16}, HexToBytes("300e310c300a06035504030c03616263")}), false, 1},
      {"a zero entry ends the list", {1, 1, 0, 4, 0, 0, 0, 0}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TLayerRig rig;
    THandshakeMessage m;
    m.Reset(htCertificateRequest);
    m.WriteBytes(c.body);
    std::unique_ptr<THxDistinguishedNameList> names;
    EXPECT_EQ(ErrorOf([&] { names = rig.service->ReadCertificateRequest(m); }), seSuccess);
    EXPECT_EQ(names == nullptr, c.nil);
    if (names) {
      ASSERT_EQ(names->Count(), c.names);
      if (c.names) {
        EXPECT_EQ(names->GetDistinguishedName(0)->GetValueByName("CN"), "abc");
      }
    }
  }
  // In order: no type count; three types announced and one present; a list of 9 bytes with 2 left;
  // a name of 3 bytes with 2 left; and a DER octet string where a name's sequence should be.
  const TBytes malformed[] = {
      {},
      {3, 1},
      {1, 64, 0, 9, 0, 2},
      {1, 64, 0, 4, 0, 3, 0x30, 0},
      {1, 64, 0, 4, 0, 2, 0x04, 0x00},  // not a name
  };
  for (const TBytes& body : malformed) {
    SCOPED_TRACE(testing::PrintToString(body));
    TLayerRig rig;
    THandshakeMessage m;
    m.Reset(htCertificateRequest);
    m.WriteBytes(body);
    EXPECT_EQ(ErrorOf([&] { rig.service->ReadCertificateRequest(m); }), seInvalidMessage);
    EXPECT_EQ(AlertOf(rig.Drain()), (TBytes{2, 50}));
  }
}

TEST(ProtocolService, CertificateRequestRoundTrip) {
  THxDistinguishedNameList names;
  for (const char* hex : {"300e310c300a06035504030c03616263", "300e310c300a06035504030c03646566"}) {
    auto n = std::make_unique<THxDistinguishedName>();
    const TBytes der = HexToBytes(hex);
    n->DecodeBuffer(der, 0, Integer(der.size()));
    names.Add(std::move(n));
  }
  TLayerRig rig;
  THandshakeMessage m;
  m.Reset(htCertificateRequest);
  rig.service->WriteCertificateRequest(m, &names);
  // Types 1 and 64 are offered, then a list of 36 bytes, which is two names of 2 + 16 each, in the
  // order they were added.
  EXPECT_EQ(TBytes(m.Data().begin() + m.BodyOffset, m.Data().begin() + m.DataEnd),
            Concat({{2, 1, 64, 0, 36, 0, 16},
                    HexToBytes("300e310c300a06035504030c03616263"),
                    {0, 16},
                    HexToBytes("300e310c300a06035504030c03646566")}));
  const auto read = rig.service->ReadCertificateRequest(m);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->Count(), 2);
  EXPECT_TRUE(read->GetDistinguishedName(1)->IsEqual(*names.GetDistinguishedName(1)));
  m.Reset(htCertificateRequest);
  rig.service->WriteCertificateRequest(m, nullptr);
  // A null list is allowed and still writes the list length: one count byte, two types and two
  // zero bytes.
  EXPECT_EQ(m.DataEnd - m.BodyOffset, 5);
}

TEST(ProtocolService, CertificateListBodies) {
  REQUIRE_CHAINS();
  TCertSet certs;
  std::vector<THxCertificate*> list = certs.List({"leaf", "inter"});
  TLayerRig rig;
  THandshakeMessage m;
  m.Reset(htCertificate);
  rig.service->WriteCertificateList(m, &list);
  const Integer leafSize = Integer(list[0]->GetRawData().size());
  const Integer interSize = Integer(list[1]->GetRawData().size());
  // A 3-byte length for the whole list, then a 3-byte length before each certificate.
  EXPECT_EQ(m.DataEnd - m.BodyOffset, 3 + 3 + leafSize + 3 + interSize);
  TCertificateMessageList read;
  rig.service->ReadCertificateList(m, read);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0]->GetRawData(), list[0]->GetRawData());
  EXPECT_EQ(read[1]->GetRawData(), list[1]->GetRawData());
  // A received certificate is named after its place in the message, counted from 0, so the leaf is
  // "0".
  EXPECT_EQ(read[0]->GetName(), "0");
  EXPECT_EQ(read[1]->GetName(), "1");

  m.Reset(htCertificate);
  rig.service->WriteCertificateList(m, nullptr);
  // No certificates is a valid message: just the 3-byte list length.
  EXPECT_EQ(m.DataEnd - m.BodyOffset, 3);

  const TBytes der = list[0]->GetRawData();
  const Byte n0 = Byte(der.size() >> 16), n1 = Byte(der.size() >> 8), n2 = Byte(der.size());
  // The correct list length for a single certificate: its DER plus the 3-byte entry length.
  const Integer all = Integer(der.size()) + 3;
  const TBytes malformed[] = {
      {0, 0},                                              // no list length
      Concat({{0, 0, Byte(all + 1)}, {n0, n1, n2}, der}),  // list past the body
      Concat({{Byte(all >> 16), Byte(all >> 8), Byte(all)}, {n0, n1, Byte(n2 + 1)}, der}),
      Concat({{Byte(all >> 16), Byte(all >> 8), Byte(all - 1)}, {n0, n1, n2}, der}),
      Concat({{0, 0, 5}, {0, 0, 2, 0x30, 0x00}}),  // not a certificate
      Concat({{0, 0, 3}, {0, 0, 0}}),              // an empty entry
  };
  for (const TBytes& body : malformed) {
    // A new rig for each body, so the alert that is drained belongs to this body and not to an
    // earlier one.
    TLayerRig bad;
    THandshakeMessage b;
    b.Reset(htCertificate);
    b.WriteBytes(body);
    TCertificateMessageList got;
    EXPECT_EQ(ErrorOf([&] { bad.service->ReadCertificateList(b, got); }), seInvalidMessage);
    EXPECT_EQ(AlertOf(bad.Drain()), (TBytes{2, 50}));
  }
}

// ---------------------------------------------------------------------------------------------
// The TLS 1.0/1.1 signatures, checked by the openssl command line

class LegacySignatureTest : public TempFolderTest {
 protected:
  // A self-signed certificate of the key openssl makes with Algorithm options, its private key
  // attached.
  std::unique_ptr<THxCertificate> MakeCertificate(const std::string& keyOptions) {
    // The file names are fixed, so each call overwrites the key and certificate of the one before.
    // OpenSSLVerifies therefore checks against the certificate made last.
    if (!RunCommand("openssl req -x509 " + keyOptions + " -nodes -keyout '" + Path("key.pem") +
                    "' -subj /CN=sig.example.test -days 30 -out '" + Path("cert.pem") + "'"))
      return nullptr;
    RunCommand("openssl pkey -in '" + Path("key.pem") + "' -pubout -out '" + Path("pub.pem") + "'");
    auto cert = LoadCertificate(Path("cert.pem"));
    auto key = std::make_unique<THxKey>();
    key->ImportFromBytes(ReadFileBytes(Path("key.pem")));
    // Signing uses the private key, which the PEM certificate does not contain, so it is attached
    // here.
    cert->SetPrivateKey(std::move(key));
    return cert;
  }
  // Whether openssl accepts Signature over the raw Data with the public key.
  bool OpenSSLVerifies(const TBytes& data, const TBytes& signature) {
    WriteFileBytes(Path("data"), data);
    WriteFileBytes(Path("sig"), signature);
    std::string out;
    // pkeyutl does not hash its input, so data has to be the digest itself. For RSA it then
    // expects the bare digest in the PKCS #1 padding, with no hash identifier, which is the form
    // TLS 1.0 and 1.1 use.
    RunCommand("openssl pkeyutl -verify -pubin -inkey '" + Path("pub.pem") + "' -in '" +
                   Path("data") + "' -sigfile '" + Path("sig") + "'",
               &out);
    // The verdict is taken from the printed text, so a command that fails to run counts as not
    // verified.
    return out.find("Signature Verified Successfully") != std::string::npos;
  }
  // A name other than "md5" gives SHA-1.
  static TBytes Digest(const std::string& algorithm, const TBytes& data) {
    auto h = CipherFactory::CreateHash(algorithm == "md5" ? haMD5 : haSHA1);
    h->HashCore(data.data(), 0, Integer(data.size()));
    return h->HashFinal();
  }
};

TEST_F(LegacySignatureTest, CertificateVerifyAndServerParams) {
  REQUIRE_OPENSSL();
  const TBytes md5Abc = HexToBytes("900150983cd24fb0d6963f7d28e17f72");           // RFC 1321
  const TBytes sha1Abc = HexToBytes("a9993e364706816aba3e25717850c26c9cd0d89d");  // FIPS 180
  const struct {
    const char* name;
    const char* keyOptions;
    bool ec;
  } keys[] = {{"RSA", "-newkey rsa:2048", false},
              {"ECDSA P-256", "-newkey ec -pkeyopt ec_paramgen_curve:P-256", true}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.name);
    auto cert = MakeCertificate(k.keyOptions);
    ASSERT_NE(cert, nullptr);
    TLayerRig rig(spTls1, ceClient);
    rig.service->UpdateTranscript(reinterpret_cast<const Byte*>("abc"), 3);
    // 36 bytes: 16 of MD5 followed by 20 of SHA-1.
    EXPECT_EQ(rig.service->LegacyDigest(reinterpret_cast<const Byte*>("abc"), 3),
              Concat({md5Abc, sha1Abc}));

    // CertificateVerify: RSA signs MD5 || SHA-1 of the transcript, ECDSA its SHA-1.
    THandshakeMessage m;
    m.Reset(htCertificateVerify);
    rig.service->SignCertificateVerify(m, cert.get());
    m.WriteHeader();
    // The body starts with a 2-byte signature length, which is skipped here.
    const TBytes signature(m.Data().begin() + m.BodyOffset + 2, m.Data().begin() + m.DataEnd);
    EXPECT_TRUE(OpenSSLVerifies(k.ec ? sha1Abc : Concat({md5Abc, sha1Abc}), signature));
    m.ReadOffset = m.BodyOffset;
    EXPECT_EQ(ErrorOf([&] { rig.service->VerifyCertificateVerify(m, cert.get()); }), seSuccess);
    // Changes the last byte of the signature and leaves its length intact, so the message still
    // parses and the failure is the signature check itself.
    m.Data()[size_t(m.DataEnd - 1)] ^= 1;
    m.ReadOffset = m.BodyOffset;
    EXPECT_EQ(ErrorOf([&] { rig.service->VerifyCertificateVerify(m, cert.get()); }),
              seHashVerificationNotCorrespond);
    // Alert 51 is decrypt_error, which TLS uses for a signature that does not verify, as opposed
    // to 50 for a message that can't be parsed.
    EXPECT_EQ(AlertOf(rig.Drain()), (TBytes{2, 51}));

    // ServerKeyExchange: the hello randoms, then the parameters written so far.
    THandshakeMessage p;
    p.Reset(htServerKeyExchange);
    p.WriteBytes({3, 0, 23, 1, 4});
    // Signs what the body holds at this point and appends the signature, so the parameters have to
    // be written completely before this call.
    rig.service->SignServerParams(p, cert.get());
    // The hello randoms come first in the signed data, which ties the parameters to this handshake
    // and keeps an old signature from being replayed in another.
    const TBytes signedData = Concat({rig.hs->GetHelloRandoms(), {3, 0, 23, 1, 4}});
    const TBytes sha1 = Digest("sha1", signedData);
    // Skips the 5 parameter bytes and the 2-byte signature length.
    const TBytes params(p.Data().begin() + p.BodyOffset + 7, p.Data().begin() + p.DataEnd);
    EXPECT_TRUE(OpenSSLVerifies(k.ec ? sha1 : Concat({Digest("md5", signedData), sha1}), params));
    // VerifyServerParams takes the bytes between the start of the body and ReadOffset as the
    // signed parameters and reads the signature from there, so ReadOffset must stand right behind
    // the 5 parameters.
    p.ReadOffset = p.BodyOffset + 5;
    EXPECT_EQ(ErrorOf([&] { rig.service->VerifyServerParams(p, cert.get()); }), seSuccess);
    p.Data()[size_t(p.BodyOffset + 4)] ^= 1;  // a parameter changed on the way
    p.ReadOffset = p.BodyOffset + 5;
    EXPECT_EQ(ErrorOf([&] { rig.service->VerifyServerParams(p, cert.get()); }),
              seHashVerificationNotCorrespond);
    rig.Drain();
  }
}

TEST(ProtocolService, SignaturesWithoutCertificate) {
  TLayerRig rig(spTls1);
  THandshakeMessage m;
  m.Reset(htCertificateVerify);
  // Signing without a certificate is a mistake by the local caller, so it raises an error and
  // sends nothing to the peer, unlike the three cases below.
  EXPECT_EQ(ErrorOf([&] { rig.service->SignCertificateVerify(m, nullptr); }), seInvalidInputArgs);
  EXPECT_TRUE(rig.Drain().empty());
  const struct {
    std::function<void()> call;
    THxErrorCode code;
  } cases[] = {
      {[&] { rig.service->VerifyCertificateVerify(m, nullptr); }, seServerCertificateNotReceived},
      {[&] { rig.service->SignServerParams(m, nullptr); }, seServerCertificateNotSpecified},
      {[&] { rig.service->VerifyServerParams(m, nullptr); }, seServerCertificateNotReceived},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf(c.call), c.code);
    // A fatal alert 40, handshake_failure. Draining here also empties the output, so the next case
    // sees its own alert.
    EXPECT_EQ(AlertOf(rig.Drain()), (TBytes{2, 40}));
  }
}

}  // namespace
