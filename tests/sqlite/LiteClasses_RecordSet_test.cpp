// The SQLite record set: description, block fetching, row reading per data type and the
// widening of fields whose values do not fit, against rows the engine wrote directly.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "LiteTestDb.h"
#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "memdata/MemData_Blob.h"
#include "memdata/NyTimeStamp.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteDataTypeMap.h"

namespace {

using litetest::TRawDb;
using litetest::TTempFolder;

class RecordSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = folder.File("test.db");
    raw = std::make_unique<TRawDb>(file);
    connection = litetest::OpenConnection(file);
  }

  std::unique_ptr<TSQLiteRecordSet> Open(const std::string& sql,
                                         std::function<void(TSQLiteRecordSet&)> setup = {}) {
    auto rs = std::make_unique<TSQLiteRecordSet>();
    rs->SetConnection(connection.get());
    rs->SetSQL(sql);
    if (setup) setup(*rs);
    rs->Open();
    return rs;
  }

  // Every row's values from the first record on.
  static std::vector<std::vector<Variant>> ReadAll(TSQLiteRecordSet& rs) {
    std::vector<std::vector<Variant>> rows;
    rs.SetToBegin();
    for (rs.GetNextRecord(nullptr); !rs.GetEOF(); rs.GetNextRecord(nullptr)) {
      std::vector<Variant> row;
      for (int i = 0; i < rs.FieldDescs->Count(); ++i) {
        Variant v;
        rs.GetFieldAsVariant(rs.FieldDescs->Items(i), ItemRecord(rs.GetCurrentItem()), v);
        row.push_back(v);
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  static std::string Bytes(const Variant& v) {
    if (!VarIsArray(v)) return "<not bytes>";
    const Int32 n = VarArrayHighBound(v, 1) - VarArrayLowBound(v, 1) + 1;
    return std::string(static_cast<const char*>(VarArrayData(v)), size_t(n > 0 ? n : 0));
  }

  TTempFolder folder;
  std::string file;
  std::unique_ptr<TRawDb> raw;
  std::unique_ptr<TSQLiteConnection> connection;
};

TEST_F(RecordSetTest, SelectDescribesAndReadsRows) {
  raw->Exec(
      "CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(10) NOT NULL, price REAL, data BLOB);"
      "INSERT INTO t VALUES(1, 'one', 1.5, x'0102');"
      "INSERT INTO t VALUES(2, 'two', NULL, NULL);");
  auto rs = Open("SELECT id, name AS n, price, data, id * 2 FROM t ORDER BY id");
  ASSERT_EQ(rs->FieldDescs->Count(), 5);
  auto* id = static_cast<TNyFieldDesc*>(rs->FieldByName("id"));
  auto* name = static_cast<TNyFieldDesc*>(rs->FieldByName("n"));
  EXPECT_EQ(id->DataType(), dtInt64);
  EXPECT_TRUE(id->IsKey);
  EXPECT_EQ(id->DBType, liteInteger);
  EXPECT_EQ(name->ActualName, "name");
  EXPECT_TRUE(name->Required);
  ASSERT_NE(name->TableInfo, nullptr);
  EXPECT_EQ(name->TableInfo->GetTableName(), "t");
  EXPECT_EQ(rs->FieldDescs->Items(4)->DataType(), dtInt64);  // from the first row's value

  const auto rows = ReadAll(*rs);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(VarToInt64(rows[0][0]), 1);
  EXPECT_EQ(VarToStr(rows[0][1]), "one");
  EXPECT_DOUBLE_EQ(VarToDouble(rows[0][2]), 1.5);
  EXPECT_EQ(Bytes(rows[0][3]), std::string("\x01\x02", 2));
  EXPECT_EQ(VarToInt64(rows[1][4]), 4);
  EXPECT_TRUE(rows[1][2].IsNull());
  EXPECT_TRUE(rows[1][3].IsNull());
  // Every row read: the statement went with the last one.
  EXPECT_EQ(rs->GetCommand()->GetCursorState(), csInactive);
}

TEST_F(RecordSetTest, StatementWithoutRowsIsRefused) {
  raw->Exec("CREATE TABLE t(a)");
  try {
    Open("INSERT INTO t VALUES(1)");
    FAIL() << "opened";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, SNotRows);
  }
}

}  // namespace
