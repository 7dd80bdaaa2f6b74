// The types that Firebird 4.0 added, read from a real server: on a 4.0 or
// later test server (VT_FB_VERSION=4.0, see scripts/test-env.sh) every
// case runs; on an older one the suite says it was skipped.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "database/query.h"
#include "testing/database_suite.h"

namespace veltramonde {
namespace {

// MakeDatabase and SetUp test the same condition, a major version of at least 4: below it the
// table TIPOS4 is not created and each test is skipped, so no test body runs without its table.
class ServerTypesTest : public testdb::ConnectedDatabaseSuite<ServerTypesTest> {
 public:
  static std::filesystem::path MakeDatabase() {
    const std::filesystem::path database =
        testdb::CreateTestDatabase(testdb::RunName("server_types"));
    // Made only where the server knows the types; the tests then skip.
    Connection probe(platform_for_probe_);
    // The probe must be pointed at the new database before it connects; its only use is to learn
    // the server's version.
    testdb::PointAt(probe, database);
    probe.Connect();
    const bool four = probe.Server().major >= 4;
    // Disconnected before RunSql works on the same database, so that the probe's attachment is not
    // left open beside it.
    probe.Disconnect();
    if (!four) return database;
    // Row 1 has the largest INT128, row 2 negative values and extreme offsets. Row 3 has the
    // smallest INT128 and nulls elsewhere, so it adds nothing to the sum of N152 and is not found
    // by a condition on TSTZ.
    testdb::RunSql(database,
                   "CREATE TABLE TIPOS4 (ID INTEGER NOT NULL PRIMARY KEY, I128 INT128,"
                   " N384 NUMERIC(38,4), N152 NUMERIC(15,2), D16 DECFLOAT(16), D34 DECFLOAT(34),"
                   " TSTZ TIMESTAMP WITH TIME ZONE, TMTZ TIME WITH TIME ZONE, B BOOLEAN);\n"
                   "COMMIT;\n"
                   "INSERT INTO TIPOS4 VALUES (1, 170141183460469231731687303715884105727,"
                   " 38.4, 9999999999999.99, 12.345, 1.5E+3,"
                   " TIMESTAMP '2024-03-04 10:15:30.1234 America/Sao_Paulo',"
                   " TIME '08:00:00 +05:30', TRUE);\n"
                   "INSERT INTO TIPOS4 VALUES (2, -5, -0.00015, 9999999999999.99, -1E+30, 0,"
                   " TIMESTAMP '2024-03-05 23:59:59 +14:00', TIME '00:00:01 UTC', FALSE);\n"
                   "INSERT INTO TIPOS4 (ID, I128) VALUES (3,"
                   " -170141183460469231731687303715884105728);\n"
                   "COMMIT;\n");
    return database;
  }

 protected:
  void SetUp() override {
    ConnectedDatabaseSuite::SetUp();
    // A fatal failure in the base's SetUp returns only from that function, so it is checked here
    // before connection_ is used.
    if (HasFatalFailure()) return;
    if (connection_.Server().major < 4) {
      GTEST_SKIP() << "the test server is " << Describe(connection_.Server())
                   << ": these types came with Firebird 4.0";
    }
  }

  // Static because MakeDatabase is, and so without a fixture object to hold it; it also outlives
  // the probe connection made with it.
  static inline FakePlatform platform_for_probe_;
};

TEST_F(ServerTypesTest, NumbersReadExactlyOrFailByName) {
  // The inner SELECT has no condition, so SOMA is the sum over the whole table whichever row :ID
  // picks.
  Query query(connection_,
              "SELECT I128, N384, D16, D34, (SELECT SUM(N152) FROM TIPOS4) AS SOMA,"
              " CAST(N384 AS NUMERIC(18,4)) * 1 AS N184 FROM TIPOS4 WHERE ID = :ID");
  struct Case {
    int id;
    const char* column;  // its type on the server
    // The value times 10000: 12.345 is 123450 and 1.5E+3 is 15000000.
    std::int64_t fixed;  // ten-thousandths; 0 with `error`
    const char* error;   // the message, or nullptr
  };
  // SOMA adds 9999999999999.99 twice: 19999999999999.98, or 199999999999999800 ten-thousandths.
  // The -0.00015 of row 2 is -1.5 ten-thousandths and reads as -2. -1E+30 would need -1E+34 of
  // them, while a 64-bit integer ends near 9.2E+18, hence the range error.
  const Case cases[] = {
      {1, "N384", 384000, nullptr},                        // NUMERIC(38,4)
      {2, "N384", -2, nullptr},                            // a tie, to the even one
      {1, "D16", 123450, nullptr},                         // DECFLOAT(16)
      {1, "D34", 15000000, nullptr},                       // DECFLOAT(34), 1.5E+3
      {1, "SOMA", 199999999999999800, nullptr},            // SUM: NUMERIC(38,2)
      {1, "N184", 384000, nullptr},                        // a legacy NUMERIC(18,4)
      {2, "I128", -50000, nullptr},                        // INT128
      {1, "I128", 0, "Field 'I128': value out of range"},  // 2^127 - 1
      {2, "D16", 0, "Field 'D16': value out of range"},    // -1E+30
      {2, "D34", 0, nullptr},
      {3, "I128", 0, "Field 'I128': value out of range"},  // -2^127
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " of row " + std::to_string(c.id));
    // Closed first, so that the next Open runs the statement again with the new ID instead of
    // staying on the former row.
    query.Close();
    query.SetText("ID", std::to_string(c.id));
    query.Open();
    if (c.error == nullptr) {
      EXPECT_EQ(query.AsFixed(c.column).ten_thousandths, c.fixed);
      continue;
    }
    try {
      query.AsFixed(c.column);
      // Reached only when AsFixed returned a value for a number that does not fit.
      ADD_FAILURE() << "expected an error";
    } catch (const Error& error) {
      // rfind from position 0 finds the text only at the very start, so the message must begin
      // with the field's name and the reason but may say more after it.
      EXPECT_EQ(std::string(error.what()).rfind(c.error, 0), 0u) << error.what();
    }
  }
  // The widest values still read exactly as text.
  for (const auto& [id, text] : {std::pair{1, "170141183460469231731687303715884105727"},
                                 std::pair{3, "-170141183460469231731687303715884105728"}}) {
    query.Close();
    query.SetText("ID", std::to_string(id));
    query.Open();
    // The full 39 digits come through because the session has INT128 delivered as text; only the
    // conversion to a fixed number has a limit.
    EXPECT_EQ(query.AsText("I128"), text);
  }
  query.Close();
}

TEST_F(ServerTypesTest, TimesWithTimeZoneReadAsTheWallTimeWritten) {
  Query query(connection_, "SELECT TSTZ, TMTZ, B FROM TIPOS4 WHERE TSTZ > :DATA ORDER BY ID");
  // A date parameter compared with a TIMESTAMP WITH TIME ZONE column.
  CalendarDay day;
  ASSERT_TRUE(ParseIsoDate("2024-03-01", day));
  query.SetDate("DATA", day);
  query.Open();
  // Fatal, since the reads below need a current row.
  ASSERT_FALSE(query.IsEmpty());
  DateTime read = query.AsDateTime("TSTZ");
  EXPECT_EQ(IsoDate(read.day), "2024-03-04");
  // 10:15:30 is 36930 seconds and .1234 is 123400 microseconds. The LL keeps the product,
  // 36930000000, from overflowing an int.
  EXPECT_EQ(read.time_of_day,
            std::chrono::microseconds{(10 * 3600 + 15 * 60 + 30) * 1000000LL + 123400});
  // The offset is ignored: 08:00 at +05:30 stays 8 hours and does not become 02:30 UTC.
  EXPECT_EQ(query.AsDateTime("TMTZ").time_of_day, std::chrono::hours{8});
  EXPECT_EQ(query.AsInteger("B"), 1);
  // Goes to row 2, the last one: row 3 has a null TSTZ, which no comparison selects.
  query.Next();
  read = query.AsDateTime("TSTZ");
  EXPECT_EQ(IsoDate(read.day), "2024-03-05");
  // At +14:00 this moment is 09:59:59 UTC, so a conversion to UTC would show here.
  EXPECT_EQ(read.time_of_day, std::chrono::seconds{23 * 3600 + 59 * 60 + 59});
  EXPECT_EQ(query.AsDateTime("TMTZ").time_of_day, std::chrono::seconds{1});
  EXPECT_EQ(query.AsText("B"), "False");
  query.Close();

  Query now(connection_,
            "SELECT CURRENT_TIMESTAMP AS AGORA, CURRENT_TIME AS HORA FROM RDB$DATABASE");
  now.Open();
  EXPECT_GT(now.AsDateTime("AGORA").day, day);
  // The hour cannot be foretold, so the test is only that reading a CURRENT_TIME does not throw.
  now.AsDateTime("HORA");
  now.Close();
}

}  // namespace
}  // namespace veltramonde
