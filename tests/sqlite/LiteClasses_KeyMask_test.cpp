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
  EXPECT_EQ(MaskKeyText("no such table: hunter2", secrets), "no such table: ***");
  EXPECT_EQ(MaskKeyText("near \"hunter\": syntax error", secrets), "near \"***\": syntax error");
  EXPECT_EQ(MaskKeyText("in PRAGMA key='zz9' here: zz9", {}), "in PRAGMA key='***' here: ***");
  EXPECT_EQ(MaskKeyText("cannot open file:x.db?key=q1", {}), "cannot open file:x.db?key=***");
  EXPECT_EQ(MaskKeyText("nothing secret", secrets), "nothing secret");
}

}  // namespace
