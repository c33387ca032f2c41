// The SQLite connection-string keys against a real TSQLiteConnection: every key and alias,
// enumerations with and without their prefix, the algorithm names, priorities, defaults and the
// secret rows.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TestUtil.h"
#include "access/NyProps.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteConnectionString.h"
#include "sqlite/LiteConsts.h"

namespace {

// Feeds connection strings to a builder whose two callbacks read and write the properties of a
// real connection object, then checks that connection's fields or the text the builder gives back.
// No test connects, so names such as a.db are only property values and no database is needed. The
// fixture is built anew for each test and each row of the key table, so no setting carries over
// between them. Within one test the settings do persist, and several tests apply two strings in a
// row to show what the second resets or leaves. The last test needs no connection and checks the
// algorithm name table alone.
class LiteConnectionStringTest : public ::testing::Test {
 protected:
  // Both callbacks capture this rather than a value, so the builder works on the fixture's own
  // connection and a test may look at either side after a call.
  LiteConnectionStringTest()
      : builder(CreateConnectionStringBuilder<TLiteConnectionStringBuilder>(
            [this](Int32 id) {
              Variant v;
              connection.GetProp(id, v);
              return v;
            },
            [this](Int32 id, const Variant& v) { connection.SetProp(id, v); })) {}

  // Reads by property id, so that one test body can check properties of different types.
  Variant Prop(Int32 id) {
    Variant v;
    connection.GetProp(id, v);
    return v;
  }

  // Declared before the builder on purpose: members are built in this order and destroyed in
  // reverse, so the connection exists for as long as the builder's callbacks can refer to it.
  TSQLiteConnection connection;
  std::unique_ptr<TLiteConnectionStringBuilder> builder;
};

struct TKeyCase {
  const char* Text;
  Int32 Prop;
  // Booleans read as "True" or "False", enumerations as the digits of their ordinal: "Journal
  // Mode=WAL" leaves "4".
  const char* Expected;  // VarToStr of the property afterwards
};

class LiteConnectionStringKeyTest : public LiteConnectionStringTest,
                                    public ::testing::WithParamInterface<TKeyCase> {};

TEST_P(LiteConnectionStringKeyTest, SetsTheProperty) {
  const TKeyCase& c = GetParam();
  builder->SetConnectionString(c.Text);
  EXPECT_EQ(VarToStr(Prop(c.Prop)), c.Expected) << c.Text;
}

// A key and its alias must reach the same property, and enumeration values match with or without
// their prefix and in other letter cases: "jmWAL" and "WAL" both give 4, "aes256" gives 4 and
// "rc4" gives 6. The expected digits are ordinals, so inserting an enumerator before others shifts
// the rows that follow it.
INSTANTIATE_TEST_SUITE_P(
    Keys, LiteConnectionStringKeyTest,
    ::testing::Values(
        TKeyCase{"Direct=False", prDirect, "False"}, TKeyCase{"Database=a.db", prDatabase, "a.db"},
        TKeyCase{"Data Source=b.db", prDatabase, "b.db"}, TKeyCase{"host=c.db", prDatabase, "c.db"},
        TKeyCase{"Encryption Key=k1", prEncryptionKey, "k1"},
        TKeyCase{"EncryptionKey=k2", prEncryptionKey, "k2"},
        TKeyCase{"Password=k3", prEncryptionKey, "k3"}, TKeyCase{"PWD=k4", prEncryptionKey, "k4"},
        TKeyCase{"Encryption Algorithm=aes256", prEncryptionAlgorithm, "4"},
        TKeyCase{"EncryptionAlgorithm=TripleDES", prEncryptionAlgorithm, "0"},
        TKeyCase{"Encryption Algorithm=blowfish", prEncryptionAlgorithm, "1"},
        TKeyCase{"Encryption Algorithm=AES128", prEncryptionAlgorithm, "2"},
        TKeyCase{"Encryption Algorithm=AES192", prEncryptionAlgorithm, "3"},
        TKeyCase{"Encryption Algorithm=CAST128", prEncryptionAlgorithm, "5"},
        TKeyCase{"Encryption Algorithm=rc4", prEncryptionAlgorithm, "6"},
        TKeyCase{"Encryption Algorithm=Default", prEncryptionAlgorithm, "7"},
        TKeyCase{"Force Create Database=true", prForceCreateDatabase, "True"},
        TKeyCase{"ForceCreateDatabase=true", prForceCreateDatabase, "True"},
        TKeyCase{"Client Library=libx.so", prClientLibrary, "libx.so"},
        TKeyCase{"ClientLibrary=liby.so", prClientLibrary, "liby.so"},
        TKeyCase{"Use Unicode=true", prUseUnicode, "True"},
        TKeyCase{"UseUnicode=true", prUseUnicode, "True"},
        TKeyCase{"Integer As LargeInt=true", prIntegerAsLargeInt, "True"},
        TKeyCase{"IntegerAsLargeInt=true", prIntegerAsLargeInt, "True"},
        TKeyCase{"Real As Double=false", prRealAsDouble, "False"},
        TKeyCase{"RealAsDouble=false", prRealAsDouble, "False"},
        TKeyCase{"Enable Shared Cache=true", prEnableSharedCache, "True"},
        TKeyCase{"EnableSharedCache=true", prEnableSharedCache, "True"},
        TKeyCase{"Connect Mode=ReadOnly", prConnectMode, "2"},
        TKeyCase{"ConnectMode=cmReadWrite", prConnectMode, "1"},
        TKeyCase{"Connect Mode=default", prConnectMode, "0"},
        TKeyCase{"Journal Mode=WAL", prJournalMode, "4"},
        TKeyCase{"JournalMode=jmWAL", prJournalMode, "4"},
        TKeyCase{"Journal Mode=delete", prJournalMode, "0"},
        TKeyCase{"Journal Mode=Truncate", prJournalMode, "1"},
        TKeyCase{"Journal Mode=jmPersist", prJournalMode, "2"},
        TKeyCase{"Journal Mode=Memory", prJournalMode, "3"},
        TKeyCase{"Journal Mode=Off", prJournalMode, "5"},
        TKeyCase{"Journal Mode=Default", prJournalMode, "6"},
        TKeyCase{"Locking Mode=Exclusive", prLockingMode, "1"},
        TKeyCase{"LockingMode=lmNormal", prLockingMode, "0"},
        TKeyCase{"Synchronous=Off", prSynchronous, "0"},
        TKeyCase{"Synchronous=smNormal", prSynchronous, "1"},
        TKeyCase{"Synchronous=FULL", prSynchronous, "2"},
        TKeyCase{"Synchronous=smExtra", prSynchronous, "3"}));

TEST_F(LiteConnectionStringTest, DefaultsOfAnEmptyString) {
  // Values that differ from the defaults first, so that the reset shows.
  builder->SetConnectionString("Direct=false;Journal Mode=WAL;Real As Double=false;PWD=x");
  // Names only the database, so whatever the first string set has to return to its default: the
  // journal mode goes from WAL to jmDefault and the key to empty. A string describes the whole
  // configuration, not a change to the current one.
  builder->SetConnectionString("Database=d.db");
  EXPECT_TRUE(connection.Direct);
  EXPECT_EQ(connection.EncryptionAlgorithm, leDefault);
  EXPECT_EQ(connection.EncryptionKey, "");
  EXPECT_EQ(connection.JournalMode, jmDefault);
  EXPECT_EQ(connection.LockingMode, lmNormal);
  EXPECT_EQ(connection.Synchronous, smNormal);
  EXPECT_EQ(connection.ConnectMode, cmDefault);
  EXPECT_TRUE(connection.RealAsDouble);
  EXPECT_FALSE(connection.IntegerAsLargeInt);
  EXPECT_FALSE(connection.UseUnicode);
  EXPECT_FALSE(connection.ForceCreateDatabase);
  EXPECT_FALSE(connection.EnableSharedCache);
}

TEST_F(LiteConnectionStringTest, UnknownEnumerationNamesAreRefused) {
  // "jmWAL" is a valid name, but of another enumeration, so each key must look only among its own
  // names.
  for (const char* text :
       {"Journal Mode=Walrus", "Synchronous=Sometimes", "Connect Mode=jmWAL", "Locking Mode=2x",
        // The algorithm key takes its own names only: a misspelt or prefixed one must not
        // leave the database unencrypted.
        "Encryption Algorithm=AES257", "Encryption Algorithm=leAES256", "Encryption Algorithm="}) {
    const std::string message =
        MessageOf<EConnectionStringError>([&] { builder->SetConnectionString(text); });
    // rfind with position 0 can match only at the start, so this is a test for the message's
    // beginning; the rest of the message may vary.
    EXPECT_EQ(message.rfind("Invalid connection parameter or value", 0), 0u) << text << message;
  }
  // A refused string leaves the previous values.
  builder->SetConnectionString("Encryption Algorithm=RC4");
  // RC4 is set beforehand because it differs from the default: both a partial change and a reset
  // to leDefault would show in the next check.
  EXPECT_THROW(builder->SetConnectionString("Encryption Algorithm=RC5"), EConnectionStringError);
  EXPECT_EQ(connection.EncryptionAlgorithm, leRC4);
}

TEST_F(LiteConnectionStringTest, DirectIsAppliedFirst) {
  // Direct off resets the algorithm; given later in the text, the algorithm still counts.
  builder->SetConnectionString("Encryption Algorithm=AES256;Direct=false");
  // Applied in the order of the text, Direct=false would come second and undo AES256.
  EXPECT_FALSE(connection.Direct);
  EXPECT_EQ(connection.EncryptionAlgorithm, leAES256);
  EXPECT_EQ(builder->GetConnectionString().rfind("Direct=False;", 0), 0u)
      << builder->GetConnectionString();
}

TEST_F(LiteConnectionStringTest, UserIdIsAcceptedAndIgnored) {
  builder->SetConnectionString("User ID=scott;UID=a;Database=x.db");
  EXPECT_EQ(connection.Username, "");
  // The ignored key must not come back in the written string either.
  EXPECT_EQ(builder->GetConnectionString().find("User"), std::string::npos);
}

TEST_F(LiteConnectionStringTest, WritesNamesWithoutPrefixesAndMasksKeys) {
  builder->SetConnectionString(
      "Journal Mode=jmWAL;Encryption Algorithm=cast128;Encryption Key=topsecret;Synchronous=Full");
  const std::string text = builder->GetConnectionString();
  // The written form is the canonical name, not the spelling given: "jmWAL" comes back as "WAL"
  // and "cast128" as "Cast128".
  EXPECT_NE(text.find("Journal Mode=WAL"), std::string::npos) << text;
  EXPECT_NE(text.find("Encryption Algorithm=Cast128"), std::string::npos) << text;
  EXPECT_NE(text.find("Synchronous=Full"), std::string::npos) << text;
  const std::string shown = builder->GetDisplayConnectionString();
  EXPECT_EQ(shown.find("topsecret"), std::string::npos) << shown;
  for (Int32 id : {prEncryptionKey}) EXPECT_TRUE(builder->FindParamById(id)->Secret);
  // MaskSecrets works on the text it is handed, so the aliases must be recognised there too, in
  // either letter case.
  EXPECT_EQ(builder->MaskSecrets("Password=abc;pwd=def").find("abc"), std::string::npos);
}

TEST_F(LiteConnectionStringTest, MasksTheKeyParametersOfADatabaseUri) {
  struct Case {
    const char* Text;
    const char* Shown;
  };
  // The parameter name matches in any letter case and keeps its spelling, as HEXKEY does. Inside
  // quotes a semicolon belongs to the value, so "a;b" is masked whole, up to the fragment. An
  // empty key stays empty, and "monkey" shows that the whole parameter name must match, not its
  // ending.
  const Case cases[] = {
      {"Database=file:a.db?key=s3cret", "Database=file:a.db?key=***"},
      {"Database=file:a.db?mode=rwc&HEXKEY=00ff&cache=shared",
       "Database=file:a.db?mode=rwc&HEXKEY=***&cache=shared"},
      {"Data Source=\"file:a.db?textkey=a;b#frag\";Direct=True",
       "Data Source=\"file:a.db?textkey=***#frag\";Direct=True"},
      {"Database=file:a.db?key=&mode=ro", "Database=file:a.db?key=&mode=ro"},
      // Only the file name's key parameters: the same words elsewhere stay.
      {"Database=key.db;Encryption Key=k", "Database=key.db;Encryption Key=***"},
      {"Database=file:a.db?monkey=1", "Database=file:a.db?monkey=1"},
      {"Encryption Key=\"top;secret\";Database=a.db", "Encryption Key=***;Database=a.db"},
  };
  for (const Case& c : cases) EXPECT_EQ(builder->MaskSecrets(c.Text), c.Shown) << c.Text;
}

TEST_F(LiteConnectionStringTest, UnknownKeyIsRefused) {
  // "Journal" is only the beginning of a known key; keys are not completed.
  EXPECT_THROW(builder->SetConnectionString("Journal=WAL"), EConnectionStringError);
}

TEST(LiteAlgorithmNames, NamesAndValues) {
  const char* names[] = {"TripleDES", "Blowfish", "AES128", "AES192",
                         "AES256",    "Cast128",  "RC4",    "Default"};
  // The position in the list is the algorithm's value, so the order of names matters: AES256
  // stands at 4, as in the key table above.
  for (Int32 i = 0; i < 8; ++i) {
    EXPECT_EQ(AlgorithmToName(i), names[i]);
    EXPECT_EQ(NameToAlgorithm(names[i]), i);
    EXPECT_EQ(NameToAlgorithm(UpperCase(names[i])), i);
  }
  // An unknown name gives -1 instead of raising, so the caller has to check for it; a value
  // outside the table raises in the other direction.
  EXPECT_EQ(NameToAlgorithm("AES"), -1);
  EXPECT_EQ(NameToAlgorithm("leRC4"), -1);
  EXPECT_THROW(AlgorithmToName(8), Exception);
}

}  // namespace
