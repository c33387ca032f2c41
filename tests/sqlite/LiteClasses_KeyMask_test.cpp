// Key values found in texts and masked in messages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlite/LiteClasses_KeyMask.h"

namespace {

TEST(LiteKeyMask, ValuesFoundInTexts) {
  struct TCase {
    const char* Text;
    std::vector<AnsiString> Values;
  };
  const TCase cases[] = {
      {"PRAGMA key='abc'", {"abc"}},
      {"pragma main.REKEY = \"it\"\"s\"", {"it\"s"}},
      {"PRAGMA hexkey('0a0b')", {"0a0b"}},
      {"PRAGMA [aux].textrekey=plain; SELECT 1", {"plain"}},
      {"PRAGMA key='unterminated rest", {"unterminated rest"}},
      {"ATTACH 'b.db' AS b KEY 'k2'", {"k2"}},
      {"file:a.db?mode=ro&key=s%20x&hexkey=ff", {"s%20x", "s x", "ff"}},
      {"file:a.db?textkey=t1#frag", {"t1"}},
      {"PRAGMA key 'no-equals'", {"no-equals"}},
      // Not key assignments: no value is taken.
      {"CREATE TABLE t(id, PRIMARY KEY (id))", {}},
      {"PRAGMA keyword = 1", {}},
      {"SELECT monkey=1", {}},
      {"PRAGMA foreign_keys = ON", {}},
  };
  for (const TCase& c : cases) {
    std::vector<AnsiString> values;
    CollectKeyValues(c.Text, values);
    EXPECT_EQ(values, c.Values) << c.Text;
  }
}

TEST(LiteKeyMask, MasksValuesAndSecrets) {
  const std::vector<AnsiString> secrets = {"", "hunter2", "hunter"};
  EXPECT_EQ(MaskKeyText("near \"hunter2\": syntax error", secrets), "near \"***\": syntax error");
  EXPECT_EQ(MaskKeyText("near \"hunter\": syntax error", secrets), "near \"***\": syntax error");
  EXPECT_EQ(MaskKeyText("in PRAGMA key='zz9' near \"zz9\"", {}),
            "in PRAGMA key='***' near \"***\"");
  EXPECT_EQ(MaskKeyText("PRAGMA key=\"it\"\"s\"", {}), "PRAGMA key=\"***\"");
  EXPECT_EQ(MaskKeyText("cannot open file:x.db?key=q1", {}), "cannot open file:x.db?key=***");
  EXPECT_EQ(MaskKeyText("nothing secret", secrets), "nothing secret");
}

// A key is masked where it stands as a value, never as letters of other words: the engine's
// messages under one-letter keys read as they are.
TEST(LiteKeyMask, OnlyWhereTheKeyStandsAsAValue) {
  struct TCase {
    const char* Key;
    const char* Message;
    const char* Masked;
  };
  const TCase cases[] = {
      {"o", "unable to open database file", "unable to open database file"},
      {"k", "database disk image is malformed", "database disk image is malformed"},
      {"e", "near \"SELEC\": syntax error", "near \"SELEC\": syntax error"},
      {"e", "near \"e\": syntax error", "near \"***\": syntax error"},
      {"e", "unrecognized token: \"'e\"", "unrecognized token: \"'***\""},
      {"x", "no such column: x", "no such column: ***"},
      {"x", "(x)", "(***)"},
      // A word between blanks is the message's own.
      {"a", "file is not a database", "file is not a database"},
      {"e", "near \"x\": syntax error", "near \"x\": syntax error"},
      {"s1", "cannot open file:a.db?key=s1&mode=ro", "cannot open file:a.db?key=***&mode=ro"},
      {"k", "(PRAGMA key=k)", "(PRAGMA key=***)"},
      // A key of signs only is a value between delimiters too.
      {"-", "near \"-\": syntax error", "near \"***\": syntax error"},
      {"-", "a-b", "a-b"},
  };
  for (const TCase& c : cases) {
    const std::vector<AnsiString> secrets = {c.Key};
    EXPECT_EQ(MaskKeyText(c.Message, secrets), c.Masked) << c.Key << ": " << c.Message;
  }
  // A key that a message quotes from its statement: masked there, not in the words around.
  EXPECT_EQ(MaskKeyText("in \"PRAGMA key='n'\" near \"n\" in n", {}),
            "in \"PRAGMA key='***'\" near \"***\" in n");
}

}  // namespace
