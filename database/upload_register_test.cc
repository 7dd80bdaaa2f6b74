/*
 * Runs the register functions against a real Firebird database and checks what they leave there,
 * mostly by reading it back through testdb. Each test gets its own seeded database from the
 * fixture, may change it with setup SQL, and then calls OpenCycle(), which connects and reads the
 * configuration row. Register() or CheckRegistration() follows, with SQL run in between standing
 * for the host system changing data meanwhile. Parameterised suites cover how the configuration
 * row is found again, what remains after each kind of failure, and that the check fails where the
 * registration would. The one test of RegisteredPeriodUnder connects by itself and needs no
 * configuration row.
 */
#include "database/upload_register.h"

#include <firebird/Interface.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "database/host_queries.h"
#include "platform/testing/fake_platform.h"
#include "testing/test_database.h"

namespace veltramonde {
namespace {

using namespace std::chrono_literals;

// Another user of the host database that has updated the configuration
// rows and not yet committed: it holds their locks until it goes.
class HeldConfigurationUpdate {
 public:
  // Uses Firebird's own client interface instead of Connection, so that the transaction can stay
  // open for as long as the object lives. Nothing here commits.
  explicit HeldConfigurationUpdate(const std::filesystem::path& database)
      : master_(Firebird::fb_get_master_interface()), status_(master_->getStatus()) {
    const testdb::TestServer server = testdb::TestServerCoordinates();
    Firebird::IXpbBuilder* dpb = master_->getUtilInterface()->getXpbBuilder(
        &status_, Firebird::IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&status_, isc_dpb_user_name, server.user.c_str());
    dpb->insertString(&status_, isc_dpb_password, server.password.c_str());
    provider_ = master_->getDispatcher();
    attachment_ =
        provider_->attachDatabase(&status_, testdb::DatabaseString(database).c_str(),
                                  dpb->getBufferLength(&status_), dpb->getBuffer(&status_));
    // The buffer passed to attachDatabase belongs to the builder, so the builder may go only once
    // the attach has returned.
    dpb->dispose();
    transaction_ = attachment_->startTransaction(&status_, 0, nullptr);
    // Setting CGC to itself still writes a new version of each row, which is what takes the locks,
    // while the values stay as they were. The length 0 says that the statement is null-terminated,
    // and 3 is the SQL dialect.
    attachment_->execute(&status_, transaction_, 0, "UPDATE PADRAO SET CGC = CGC", 3, nullptr,
                         nullptr, nullptr, nullptr);
  }
  // An exception leaving a destructor would end the whole test program, so a failing rollback or
  // detach is swallowed. The provider and the status are released outside the try block and
  // therefore go in either case.
  ~HeldConfigurationUpdate() {
    try {
      transaction_->rollback(&status_);
      attachment_->detach(&status_);
    } catch (const Firebird::FbException&) {
    }
    provider_->release();
    status_.dispose();
  }
  // A copy would roll back and release the same handles a second time.
  HeldConfigurationUpdate(const HeldConfigurationUpdate&) = delete;
  HeldConfigurationUpdate& operator=(const HeldConfigurationUpdate&) = delete;

 private:
  Firebird::IMaster* master_;
  // Must stay declared after master_, which supplies the status it wraps. It turns a failed call
  // into an FbException, so the constructor checks no results itself.
  Firebird::ThrowStatusWrapper status_;
  Firebird::IProvider* provider_ = nullptr;
  Firebird::IAttachment* attachment_ = nullptr;
  Firebird::ITransaction* transaction_ = nullptr;
};

// Only the last part of this path is used: RegistrarEnvio takes filename() and never opens the
// file, so it need not exist.
constexpr char kArquivo[] =
    "/var/lib/veltramonde/Movimentacao_Veltramonde_00111222000133_2024-01-22.xml";
constexpr char kNomeArquivo[] = "Movimentacao_Veltramonde_00111222000133_2024-01-22.xml";

// The seeded host database of one test, the cycle's connection and its two
// queries. Setup SQL that changes PADRAO's definition must run before
// OpenCycle(); TBPadrao then reads the configuration row as a cycle does.
class UploadRegisterTest : public ::testing::Test {
 protected:
  // The name of a parameterised test holds a slash, which cannot stay in a file name.
  // UpdateFindsTheRowTheCycleRead/NoKeyAllValues becomes
  // r_UpdateFindsTheRowTheCycleRead_NoKeyAllValues.
  void SetUp() override {
    const std::string name =
        std::string("r_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string file_name;
    // isalnum is undefined for negative values, which a plain char may hold, hence the cast.
    for (char c : name) file_name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    database_ = testdb::CreateSeededDatabase(testdb::RunName(file_name));
  }

  // The fixture's own connection has to be gone before the drop, as Firebird does not drop a
  // database that is still in use by another attachment.
  void TearDown() override {
    connection_.Disconnect();
    testdb::DropTestDatabase(database_);
  }

  // RegistrarEnvio refuses to work unless TBPadrao_ is active. The row read here supplies the old
  // values that the update's condition compares with, so SQL run after this call acts as a
  // concurrent change.
  void OpenCycle() {
    testdb::PointAt(connection_, database_);
    connection_.Connect();
    TBPadrao_.Open();
  }

  // Leaves the last two arguments at their defaults: the last exported day is advanced and no
  // callback is told the number. The sending moment comes from clock_, independently of the period
  // given.
  void Register(CalendarDay first, CalendarDay last) {
    RegistrarEnvio(connection_, TBPadrao_, TBVeltramonde_, clock_.Now(), first, last, kArquivo);
  }

  // Tests index into these rows by column position: 0 is SEQUENCIAL and 3 is PERIODOINICIAL. A
  // change to the select list has to keep to that.
  std::vector<std::vector<std::string>> RegisterRows() {
    return testdb::QueryRows(database_,
                             "SELECT SEQUENCIAL, DATAENVIO, HORAENVIO, PERIODOINICIAL, "
                             "PERIODOFINAL, NOMEARQUIVO FROM VELTRAMONDE ORDER BY SEQUENCIAL");
  }
  // Inside the fixture this name hides the enum LastExportedDay. The day comes back as text in the
  // form 2024-01-21.
  std::string LastExportedDay(int codigo = 1) {
    return testdb::QueryOne(database_, "SELECT VELTRAMONDEDATABASE FROM PADRAO WHERE CODIGO = " +
                                           std::to_string(codigo));
  }

  std::filesystem::path database_;
  // The moment of the upload.
  FakePlatform clock_{{DateTime{MakeDay(2024, 1, 22), 9h + 15min + 8s + 500ms}}};
  // Declared before the two queries because they are built on it; members are destroyed in reverse
  // order, so it also outlives them. It runs on the default platform, and only the upload's moment
  // is faked.
  Connection connection_{Platform::Default()};
  Query TBPadrao_{connection_, kSqlTBPadrao};
  Query TBVeltramonde_{connection_, kSqlTBVeltramonde};
};

// The number is 1 because the seeded generator stands at 0 and drawing adds one. The half second
// appears as .5000 since Firebird keeps times in ten-thousandths of a second.
TEST_F(UploadRegisterTest, RecordsTheUploadThenAdvancesTheLastExportedDay) {
  OpenCycle();
  Register(MakeDay(2024, 1, 1), MakeDay(2024, 1, 21));

  // DATAENVIO and HORAENVIO of the moment given.
  EXPECT_EQ(RegisterRows(),
            (std::vector<std::vector<std::string>>{
                {"1", "2024-01-22", "09:15:08.5000", "2024-01-01", "2024-01-21", kNomeArquivo}}));
  // The seeded day is 2024-02-29, so the day moves backwards here: the update writes the period's
  // last day without comparing it with the old one.
  EXPECT_EQ(LastExportedDay(), "2024-01-21");
  // The fixture never opens this query, so it is RegistrarEnvio that opened it and left it open.
  EXPECT_TRUE(TBVeltramonde_.Active());
}

// TBPadrao_ is not read again between the two calls and still holds the day from before the first
// one. The second update finds the row all the same, because with a primary key the condition
// compares the key and not the day.
TEST_F(UploadRegisterTest, TwoRegistrationsAreNumberedConsecutively) {
  testdb::RunSql(database_, "SET GENERATOR GEN_VELTRAMONDE_ID TO 41;");
  OpenCycle();
  Register(MakeDay(2024, 1, 1), MakeDay(2024, 1, 21));
  Register(MakeDay(2024, 1, 22), MakeDay(2024, 1, 22));

  const auto rows = RegisterRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "42");
  EXPECT_EQ(rows[1][0], "43");
  EXPECT_EQ(rows[1][3], "2024-01-22");
  EXPECT_EQ(LastExportedDay(), "2024-01-22");
}

// The generator is 64 bits wide and SEQUENCIAL is not: the number after the
// column's largest fails the register instead of wrapping to a negative one.
TEST_F(UploadRegisterTest, ANumberBeyondTheColumnRegistersNothing) {
  // One below the largest 32-bit value: the first registration draws 2147483647, which still fits,
  // and the second draws 2147483648, which does not.
  testdb::RunSql(database_, "SET GENERATOR GEN_VELTRAMONDE_ID TO 2147483646;");
  OpenCycle();
  Register(MakeDay(2024, 1, 1), MakeDay(2024, 1, 20));
  try {
    Register(MakeDay(2024, 1, 21), MakeDay(2024, 1, 21));
    // ADD_FAILURE lets the test go on, so the database is still examined below; FAIL would return
    // at once.
    ADD_FAILURE() << "a wrapped number was registered";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("GEN_VELTRAMONDE_ID gave 2147483648"),
              std::string::npos)
        << error.what();
  }

  const auto rows = RegisterRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "2147483647");
  // The day of the first registration. The second one fails while its number is drawn, which comes
  // before both writes.
  EXPECT_EQ(LastExportedDay(), "2024-01-20");
}

TEST_F(UploadRegisterTest, FileNameIsCutToAShorterColumn) {
  // Twenty characters hold only "Movimentacao_Veltram". Firebird raises an error for a text that
  // is too long instead of shortening it, so the cut has to happen before the value is sent.
  testdb::RunSql(database_,
                 "DROP TABLE VELTRAMONDE;\n"
                 "CREATE TABLE VELTRAMONDE (SEQUENCIAL INTEGER NOT NULL PRIMARY KEY,"
                 " DATAENVIO DATE, HORAENVIO TIME, PERIODOINICIAL DATE, PERIODOFINAL DATE,"
                 " NOMEARQUIVO VARCHAR(20));\n");
  OpenCycle();
  Register(MakeDay(2024, 1, 1), MakeDay(2024, 1, 21));

  EXPECT_EQ(testdb::QueryOne(database_, "SELECT NOMEARQUIVO FROM VELTRAMONDE"),
            std::string(kNomeArquivo).substr(0, 20));
  EXPECT_EQ(LastExportedDay(), "2024-01-21");
}

// The uploads a file made today replaces: only the rows sent today under
// today's name (as far as the column holds it), and of their days only
// those up to yesterday.
TEST_F(UploadRegisterTest, RegisteredPeriodUnderTodaysNameIsTodaysUploadsUpToYesterday) {
  // The two names differ only in the day at their end. Cut to 40 characters, both stop at the
  // first digit of the year and become equal, so in the short-column case DATAENVIO alone tells
  // today's row from the earlier ones.
  const std::string today = "Movimentacao_Veltramonde_001112220001332024-03-06.xml";
  const std::string earlier = "Movimentacao_Veltramonde_001112220001332024-03-04.xml";
  struct Case {
    const char* what;
    const char* column;             // NOMEARQUIVO's type
    std::vector<std::string> rows;  // DATAENVIO, PERIODOINICIAL, PERIODOFINAL, NOMEARQUIVO
    const char* expected;           // "FIRST..LAST" or "" for none
  };
  // The day asked about is 2024-03-06, so no period may end after 2024-03-05. Two uploads give the
  // earliest first day and the latest last day, 2024-02-10 to 2024-03-03, although the days
  // between them were in neither. A last day of 2024-03-09 is pulled back to 2024-03-05; where the
  // first day is 2024-03-06, that leaves the end before the start, and the result is none. Without
  // a matching row MIN and MAX are NULL, which also gives none.
  const Case cases[] = {
      {"no row", "VARCHAR(100)", {}, ""},
      {"this morning's upload",
       "VARCHAR(100)",
       {"'2024-03-06', '2024-02-01', '2024-03-05', '" + today + "'"},
       "2024-02-01..2024-03-05"},
      {"two uploads today",
       "VARCHAR(100)",
       {"'2024-03-06', '2024-03-01', '2024-03-03', '" + today + "'",
        "'2024-03-06', '2024-02-10', '2024-02-10', '" + today + "'"},
       "2024-02-10..2024-03-03"},
      {"another day's name",
       "VARCHAR(100)",
       {"'2024-03-04', '2024-03-01', '2024-03-03', '" + earlier + "'"},
       ""},
      {"today's name sent another day",
       "VARCHAR(100)",
       {"'2024-03-05', '2024-03-01', '2024-03-03', '" + today + "'"},
       ""},
      {"a shorter column: earlier days' names cut alike",
       "VARCHAR(40)",
       {"'2024-03-01', '2024-02-01', '2024-02-29', '" + earlier.substr(0, 40) + "'",
        "'2024-03-04', '2024-03-01', '2024-03-03', '" + earlier.substr(0, 40) + "'",
        "'2024-03-06', '2024-03-04', '2024-03-05', '" + today.substr(0, 40) + "'"},
       "2024-03-04..2024-03-05"},
      {"a last day in the future",
       "VARCHAR(100)",
       {"'2024-03-06', '2024-03-04', '2024-03-09', '" + today + "'"},
       "2024-03-04..2024-03-05"},
      {"only days from today on",
       "VARCHAR(100)",
       {"'2024-03-06', '2024-03-06', '2024-03-09', '" + today + "'"},
       ""},
  };
  // Counts on across the cases. The table is made anew for each, so the numbers only need to
  // differ within one case.
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string sql =
        std::string("DROP TABLE VELTRAMONDE;\n") +
        "CREATE TABLE VELTRAMONDE (SEQUENCIAL INTEGER NOT NULL PRIMARY KEY, DATAENVIO DATE,"
        " HORAENVIO TIME, PERIODOINICIAL DATE, PERIODOFINAL DATE, NOMEARQUIVO " +
        c.column + ");\n";
    for (const std::string& row : c.rows) {
      sql +=
          "INSERT INTO VELTRAMONDE (SEQUENCIAL, DATAENVIO, PERIODOINICIAL, PERIODOFINAL,"
          " NOMEARQUIVO) VALUES (" +
          std::to_string(++number) + ", " + row + ");\n";
    }
    // The table is dropped and created again by other SQL, so the connection is closed first and
    // opened again on the new definition.
    connection_.Disconnect();
    testdb::RunSql(database_, sql);
    testdb::PointAt(connection_, database_);
    connection_.Connect();

    const std::optional<RegisteredPeriod> period =
        RegisteredPeriodUnder(connection_, today, MakeDay(2024, 3, 6));

    EXPECT_EQ(period ? IsoDate(period->first) + ".." + IsoDate(period->last) : "", c.expected);
  }
}

// PADRAO as the host system may have it: with or without its key, with
// texts that are empty or NULL, and changed by the host system after the
// cycle read it. A second configuration row, CODIGO 2, must never move.
struct FoundCase {
  const char* name;
  // Without the key, the update's condition falls back to comparing all six columns.
  bool primary_key;
  // The five values after CODIGO. Both rows get the same ones, so CODIGO alone tells them apart.
  const char* row;         // the values of the row the cycle reads
  const char* concurrent;  // SQL run after the cycle read the row
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const FoundCase& c, std::ostream* os) { *os << c.name; }

class ConfigurationRowTest : public UploadRegisterTest,
                             public ::testing::WithParamInterface<FoundCase> {};

TEST_P(ConfigurationRowTest, UpdateFindsTheRowTheCycleRead) {
  const FoundCase& c = GetParam();
  const std::string columns =
      "CODIGO INTEGER NOT NULL, CGC VARCHAR(18), VELTRAMONDEATIVAR CHAR(1),"
      " VELTRAMONDEDATABASE DATE, VELTRAMONDEUSUARIOFTP VARCHAR(50),"
      " VELTRAMONDESENHAFTP VARCHAR(50)";
  const std::string insert =
      "INSERT INTO PADRAO (CODIGO, CGC, VELTRAMONDEATIVAR, VELTRAMONDEDATABASE,"
      " VELTRAMONDEUSUARIOFTP, VELTRAMONDESENHAFTP) VALUES ";
  testdb::RunSql(database_,
                 "DROP TABLE PADRAO;\nCREATE TABLE PADRAO (" + columns +
                     (c.primary_key ? ", CONSTRAINT PK_PADRAO PRIMARY KEY (CODIGO)" : "") + ");\n" +
                     insert + "(1, " + c.row + ");\n" + insert + "(2, " + c.row + ");\n");
  OpenCycle();
  // With two rows in the table, the checks below mean something only if the cycle read the first.
  ASSERT_EQ(TBPadrao_.AsInteger("CODIGO"), 1);
  if (*c.concurrent != '\0') testdb::RunSql(database_, c.concurrent);

  Register(MakeDay(2024, 1, 1), MakeDay(2024, 1, 21));

  EXPECT_EQ(LastExportedDay(1), "2024-01-21");
  EXPECT_NE(LastExportedDay(2), "2024-01-21");
}

// In the first case the host system changes three other columns after the read, and the row is
// still found because only CODIGO is compared. The other two compare every column. There a NULL
// day gives "VELTRAMONDEDATABASE IS NULL", while a text column that reads as empty gives a test
// for both NULL and the empty text, with no parameter in either case.
INSTANTIATE_TEST_SUITE_P(
    , ConfigurationRowTest,
    ::testing::Values(
        FoundCase{"KeyAloneIdentifiesTheRow", true,
                  "'00.111.222/0001-33', 'Y', '2023-12-31', 'veltramonde', 'segredo'",
                  "UPDATE PADRAO SET CGC = '99', VELTRAMONDEUSUARIOFTP = NULL,"
                  " VELTRAMONDEDATABASE = '2023-11-30' WHERE CODIGO = 1;"},
        FoundCase{"NoKeyAllValues", false,
                  "'00.111.222/0001-33', 'Y', '2023-12-31', 'veltramonde', 'segredo  '", ""},
        FoundCase{"NoKeyEmptyTextsAndNulls", false, "'', ' ', NULL, NULL, ''", ""}),
    [](const ::testing::TestParamInfo<FoundCase>& info) { return std::string(info.param.name); });

// Failures: what the database keeps (the register rows, the generator, the
// last-exported day) and the error raised.
struct FailureCase {
  const char* name;
  const char* setup;       // SQL run before the cycle connects
  const char* concurrent;  // SQL run after the cycle read the configuration row
  // Keeps a HeldConfigurationUpdate alive while the registration runs.
  bool hold_configuration_row;
  std::optional<int> register_rows;  // none: the register table is gone
  const char* generator;             // its value afterwards; nullptr: it is gone
  const char* day;                   // VELTRAMONDEDATABASE afterwards
  const char* error;                 // a part of the error's message
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RegisterFailureTest : public UploadRegisterTest,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RegisterFailureTest, LeavesTheDatabaseAsExpected) {
  const FailureCase& c = GetParam();
  if (*c.setup != '\0') testdb::RunSql(database_, c.setup);
  OpenCycle();
  if (*c.concurrent != '\0') testdb::RunSql(database_, c.concurrent);
  // Optional so that the lock can be taken only in the case that wants it and let go before the
  // end of the test. It is let go on this same thread after Register has ended, so a write that
  // waited without limit for the lock would hang here.
  std::optional<HeldConfigurationUpdate> holder;
  if (c.hold_configuration_row) holder.emplace(database_);

  try {
    Register(MakeDay(2024, 3, 1), MakeDay(2024, 3, 4));
    FAIL() << "RegistrarEnvio succeeded";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
  }
  // The holder's update is rolled back before the database is read, so what is seen next is what
  // RegistrarEnvio left.
  holder.reset();

  if (c.register_rows) {
    EXPECT_EQ(testdb::QueryOne(database_, "SELECT COUNT(*) FROM VELTRAMONDE"),
              std::to_string(*c.register_rows));
  }
  if (c.generator != nullptr) {
    // GEN_ID with a step of 0 reads the generator without advancing it.
    EXPECT_EQ(testdb::QueryOne(database_, "SELECT GEN_ID(GEN_VELTRAMONDE_ID, 0) FROM RDB$DATABASE"),
              c.generator);
  }
  // LIST joins the days of all rows with commas, so two rows read "2024-02-29,2024-02-29". There
  // is no condition on CODIGO because one case changes it to 7.
  EXPECT_EQ(testdb::QueryOne(database_,
                             "SELECT CAST(LIST(VELTRAMONDEDATABASE) AS VARCHAR(100)) FROM PADRAO"),
            c.day);
}

// The expected values show how far each case got. In the first three the insert is already
// committed and only the update fails, so one row stays and the generator is at 1. With the number
// taken, the one row is the one from the setup, and the insert fails after the number was spent.
// With the table missing, opening TBVeltramonde fails before a number is drawn, so the generator
// stays at 0.
INSTANTIATE_TEST_SUITE_P(
    , RegisterFailureTest,
    ::testing::Values(
        FailureCase{"LockConflictOnTheConfigurationRow", "", "", true, 1, "1", "2024-02-29",
                    "update conflicts with concurrent update"},
        FailureCase{"ConfigurationRowChangedItsKey", "", "UPDATE PADRAO SET CODIGO = 7;", false, 1,
                    "1", "2024-02-29", "Update affected 0 rows instead of 1"},
        FailureCase{"TwoRowsMatchWithoutAKey",
                    "ALTER TABLE PADRAO DROP CONSTRAINT PK_PADRAO;\n"
                    "INSERT INTO PADRAO (CODIGO, CGC, VELTRAMONDEATIVAR, VELTRAMONDEDATABASE,"
                    " VELTRAMONDEUSUARIOFTP, VELTRAMONDESENHAFTP) SELECT CODIGO, CGC,"
                    " VELTRAMONDEATIVAR, VELTRAMONDEDATABASE, VELTRAMONDEUSUARIOFTP,"
                    " VELTRAMONDESENHAFTP FROM PADRAO;",
                    "", false, 1, "1", "2024-02-29,2024-02-29",
                    "Update affected 2 rows instead of 1"},
        FailureCase{"RegisterNumberAlreadyTaken",
                    "INSERT INTO VELTRAMONDE (SEQUENCIAL, NOMEARQUIVO) VALUES (1, 'outro');", "",
                    false, 1, "1", "2024-02-29", "PK_VELTRAMONDE"},
        FailureCase{"GeneratorMissing", "DROP GENERATOR GEN_VELTRAMONDE_ID;", "", false, 0, nullptr,
                    "2024-02-29", "GEN_VELTRAMONDE_ID"},
        FailureCase{"RegisterTableMissing", "DROP TABLE VELTRAMONDE;", "", false, std::nullopt, "0",
                    "2024-02-29", "VELTRAMONDE"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The check before a registration prepares both writes and reads the next
// number without drawing it: nothing changes, and the registration that
// follows gets that number.
TEST_F(UploadRegisterTest, TheCheckChangesNothingAndForeseesTheNumber) {
  // With the generator at 41 the check must answer 42 and leave it at 41. Had the check drawn the
  // number, the registration at the end would get 43.
  testdb::RunSql(database_, "SET GENERATOR GEN_VELTRAMONDE_ID TO 41;");
  OpenCycle();
  EXPECT_EQ(CheckRegistration(connection_, TBPadrao_, TBVeltramonde_, clock_.Now(),
                              MakeDay(2024, 1, 1), MakeDay(2024, 1, 21), kArquivo),
            42);
  EXPECT_TRUE(RegisterRows().empty());
  EXPECT_EQ(testdb::QueryOne(database_, "SELECT GEN_ID(GEN_VELTRAMONDE_ID, 0) FROM RDB$DATABASE"),
            "41");
  EXPECT_EQ(LastExportedDay(), "2024-02-29");
  Register(MakeDay(2024, 1, 1), MakeDay(2024, 1, 21));
  EXPECT_EQ(RegisterRows().at(0).at(0), "42");
}

// What would fail a registration before its first write fails the check,
// with the same message.
struct CheckFailureCase {
  const char* name;
  const char* setup;
  const char* error;  // a part of the error's message
};

void PrintTo(const CheckFailureCase& c, std::ostream* os) { *os << c.name; }

class CheckRegistrationTest : public UploadRegisterTest,
                              public ::testing::WithParamInterface<CheckFailureCase> {};

TEST_P(CheckRegistrationTest, FailsAsTheRegistrationWould) {
  const CheckFailureCase& c = GetParam();
  testdb::RunSql(database_, c.setup);
  OpenCycle();
  // Stays empty if the check raises nothing, and then the search for the expected text fails, so a
  // check that wrongly succeeds is caught too.
  std::string check_error;
  try {
    CheckRegistration(connection_, TBPadrao_, TBVeltramonde_, clock_.Now(), MakeDay(2024, 3, 1),
                      MakeDay(2024, 3, 4), kArquivo);
  } catch (const Error& error) {
    check_error = error.what();
  }
  EXPECT_NE(check_error.find(c.error), std::string::npos) << check_error;
  // Run on the same database straight after the check, which has changed nothing that could let
  // the registration through.
  EXPECT_THROW(Register(MakeDay(2024, 3, 1), MakeDay(2024, 3, 4)), Error);
  EXPECT_EQ(LastExportedDay(), "2024-02-29");
}

// The generator starts one higher than in the register's own overflow test, so the very first
// number, 2147483648, is already too large. A missing column is noticed without writing because
// the check prepares the insert, which names HORAENVIO, on the server.
INSTANTIATE_TEST_SUITE_P(
    , CheckRegistrationTest,
    ::testing::Values(
        CheckFailureCase{"GeneratorMissing", "DROP GENERATOR GEN_VELTRAMONDE_ID;",
                         "GEN_VELTRAMONDE_ID"},
        CheckFailureCase{"RegisterColumnMissing", "ALTER TABLE VELTRAMONDE DROP HORAENVIO;",
                         "HORAENVIO"},
        CheckFailureCase{"GeneratorBeyondTheColumn",
                         "SET GENERATOR GEN_VELTRAMONDE_ID TO 2147483647;", "2147483648"}),
    [](const ::testing::TestParamInfo<CheckFailureCase>& info) {
      // GoogleTest allows only letters, digits and underscores in these names.
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace veltramonde
