// The test-only fbclient.dll bridge (testing/windows/fbclient_bridge/), as
// the Windows program uses it under Wine: loaded by full path with
// LoadedFunction, against the tests' own Firebird server (the ctest fixture
// firebird_server), in a database that the suite creates and drops.
#include <firebird/Interface.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/library.h"

namespace {

using Firebird::CheckStatusWrapper;
using Firebird::IAttachment;
using Firebird::IMaster;
using Firebird::IMessageMetadata;
using Firebird::IResultSet;
using Firebird::IStatement;
using Firebird::IStatus;
using Firebird::ITransaction;
using Firebird::IXpbBuilder;

// A constant of the tests' servers: the environment's value, otherwise the
// one in scripts/test-env.sh (lines "NAME=${NAME:-value}").
std::string TestSetting(const std::string& name) {
  // A variable set to the empty text counts as missing and falls through to the script.
  if (const char* value = std::getenv(name.c_str()); value != nullptr && *value != '\0') {
    return value;
  }
  std::ifstream constants(VT_TEST_ENV_FILE);
  // For VT_FB_PORT, the line "VT_FB_PORT=${VT_FB_PORT:-1234}" gives "1234". The name goes into the
  // pattern unescaped, so it must be a plain word.
  const std::regex line(name + "=\\$\\{" + name + ":-(.*)\\}");
  std::smatch match;
  for (std::string text; std::getline(constants, text);) {
    // match points into text, which ends with the loop; the return copies the group into a string
    // before that.
    if (std::regex_match(text, match, line)) return match[1];
  }
  ADD_FAILURE() << name << " is neither in the environment nor in " << VT_TEST_ENV_FILE;
  return {};
}

// What the tests use of the bridge: the result of its entry point, and the function that counts
// its proxies, kept to be called again.
struct Bridge {
  IMaster* master = nullptr;
  void (*live_proxies)(std::uint64_t* forward, std::uint64_t* reverse) = nullptr;
};

// Loads the bridge on first use. The initialisation of a local static runs once even when several
// threads arrive together, which the threaded test relies on.
const Bridge& TheBridge() {
  static const Bridge bridge = [] {
    Bridge loaded;
    using Entry = IMaster*();
    // The trailing () calls the entry point right away, so master holds the interface and not the
    // function.
    loaded.master = reinterpret_cast<Entry*>(
        veltramonde::LoadedFunction(VT_FBCLIENT_BRIDGE, "fb_get_master_interface"))();
    loaded.live_proxies = reinterpret_cast<decltype(Bridge::live_proxies)>(
        veltramonde::LoadedFunction(VT_FBCLIENT_BRIDGE, "fbbridge_live_proxies"));
    return loaded;
  }();
  return bridge;
}

IMaster* Master() { return TheBridge().master; }

std::uint64_t LiveForwardProxies() {
  std::uint64_t forward = 0;
  std::uint64_t reverse = 0;
  TheBridge().live_proxies(&forward, &reverse);
  return forward;
}

// A status object of the client with its wrapper, as the service uses them.
class Status {
 public:
  // raw_ is declared before wrapper_ and so is initialised first; the wrapper is built on it and
  // needs it ready.
  Status() : raw_(Master()->getStatus()), wrapper_(raw_) {}
  ~Status() { raw_->dispose(); }
  // A copy would dispose of the same raw_ twice.
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;

  CheckStatusWrapper* operator->() { return &wrapper_; }
  CheckStatusWrapper* get() { return &wrapper_; }
  // Looks at the error bit alone, so a status that holds only warnings has not failed.
  bool Failed() const { return (wrapper_.getState() & IStatus::STATE_ERRORS) != 0; }
  // The client's text for the error held.
  std::string Text() {
    // The buffer starts zeroed and the client is told one byte less than its size, so the text is
    // terminated even when it is cut short.
    char buffer[2048] = {};
    Master()->getUtilInterface()->formatStatus(buffer, sizeof buffer - 1, &wrapper_);
    return buffer;
  }
  // Collects the error codes of the status vector, a run of tagged entries closed by isc_arg_end.
  // An entry takes two words, tag and value, except isc_arg_cstring, which takes three: tag,
  // length and address. So {isc_arg_gds, code, isc_arg_string, text, isc_arg_end} gives one code
  // after two steps of 2; a wrong step would read a value as a tag.
  std::vector<std::intptr_t> Codes() const {
    std::vector<std::intptr_t> codes;
    for (const std::intptr_t* p = wrapper_.getErrors(); p != nullptr && *p != isc_arg_end;) {
      if (p[0] == isc_arg_gds) codes.push_back(p[1]);
      p += p[0] == isc_arg_cstring ? 3 : 2;
    }
    return codes;
  }
  // Searches all the codes, because the specific one a test asks for may follow a more general
  // one.
  bool Has(std::intptr_t code) const {
    const auto codes = Codes();
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  }

 private:
  IStatus* raw_;
  CheckStatusWrapper wrapper_;
};

// The process id keeps runs that overlap apart, and stays the same within one run, so creating,
// attaching and dropping agree on the file.
std::string DatabasePath() {
  return TestSetting("VT_FB_DIR") + "/data/fbclient-bridge-" +
         std::to_string(GetCurrentProcessId()) + ".fdb";
}
std::string DatabaseString() {
  return "127.0.0.1/" + TestSetting("VT_FB_PORT") + ":" + DatabasePath();
}

// An attachment as SYSDBA with `password`, texts in ISO8859_1; nullptr with
// `status` failed when refused.
IAttachment* Attach(Status& status, const std::string& user, const std::string& password,
                    bool create = false) {
  IXpbBuilder* dpb =
      Master()->getUtilInterface()->getXpbBuilder(status.get(), IXpbBuilder::DPB, nullptr, 0);
  dpb->insertString(status.get(), isc_dpb_user_name, user.c_str());
  dpb->insertString(status.get(), isc_dpb_password, password.c_str());
  // Texts then travel as ISO8859_1 bytes, which the escapes such as \xE7 in the inserted and
  // expected rows count on.
  dpb->insertString(status.get(), isc_dpb_lc_ctype, "ISO8859_1");
  dpb->insertInt(status.get(), isc_dpb_sql_dialect, 3);
  Firebird::IProvider* provider = Master()->getDispatcher();
  const std::string database = DatabaseString();
  IAttachment* attachment = create ? provider->createDatabase(status.get(), database.c_str(),
                                                              dpb->getBufferLength(status.get()),
                                                              dpb->getBuffer(status.get()))
                                   : provider->attachDatabase(status.get(), database.c_str(),
                                                              dpb->getBufferLength(status.get()),
                                                              dpb->getBuffer(status.get()));
  // Both go whether or not the attachment was made: the provider is reference-counted and
  // released, the builder is disposed of. One left behind would keep its proxy alive and upset the
  // count in TearDown.
  provider->release();
  dpb->dispose();
  return status.Failed() ? nullptr : attachment;
}

// A failure is recorded but does not stop the caller, who must check for nullptr. The attachment
// is the caller's to end, by Detach or by dropping the database.
IAttachment* AttachAsSysdba(bool create = false) {
  Status status;
  IAttachment* attachment = Attach(status, "SYSDBA", TestSetting("VT_FB_PASSWORD"), create);
  EXPECT_FALSE(status.Failed()) << status.Text();
  return attachment;
}

void Detach(IAttachment* attachment) {
  Status status;
  attachment->detach(status.get());
  EXPECT_FALSE(status.Failed()) << status.Text();
  // A detach that succeeds also gives up the reference; after a failed one it is still held and
  // has to be released here.
  if (status.Failed()) attachment->release();
}

// Runs `sql` in a transaction of its own, committed when it succeeds.
void Execute(IAttachment* attachment, const std::string& sql, Status& status) {
  ITransaction* transaction = attachment->startTransaction(status.get(), 0, nullptr);
  if (status.Failed()) return;
  // Length 0 means that the text ends at its NUL, and 3 is the SQL dialect. The statement has no
  // parameters and returns no row.
  attachment->execute(status.get(), transaction, 0, sql.c_str(), 3, nullptr, nullptr, nullptr,
                      nullptr);
  if (status.Failed()) {
    // The rollback gets a status of its own, so that the statement's error stays in `status` for
    // the caller to examine.
    Status quiet;
    transaction->rollback(quiet.get());
    if (quiet.Failed()) transaction->release();
    return;
  }
  transaction->commit(status.get());
  // As with detach, only a commit that succeeds gives up the transaction. The commit's error stays
  // in `status`.
  if (status.Failed()) transaction->release();
}

// The rows of `sql`, one string per row: its columns joined with "|", NULL
// as "NULL", a number as "<integer>e<scale>", a text as its bytes.
std::vector<std::string> Rows(IAttachment* attachment, const std::string& sql) {
  Status status;
  std::vector<std::string> rows;
  ITransaction* transaction = attachment->startTransaction(status.get(), 0, nullptr);
  IStatement* statement = attachment->prepare(status.get(), transaction, 0, sql.c_str(), 3,
                                              IStatement::PREPARE_PREFETCH_METADATA);
  if (status.Failed()) {
    ADD_FAILURE() << status.Text();
    Status quiet;
    transaction->rollback(quiet.get());
    return rows;
  }
  IMessageMetadata* metadata = statement->getOutputMetadata(status.get());
  // Holds one row in the layout that metadata describes; each fetch overwrites it, so a row is
  // turned into text before the next fetch.
  std::vector<unsigned char> buffer(metadata->getMessageLength(status.get()));
  IResultSet* cursor =
      statement->openCursor(status.get(), transaction, nullptr, nullptr, metadata, 0);
  // The loop ends both at the last row and on an error; the check of status after it tells the two
  // apart.
  while (cursor->fetchNext(status.get(), buffer.data()) == IStatus::RESULT_OK) {
    std::string row;
    for (unsigned i = 0; i < metadata->getCount(status.get()); ++i) {
      if (i > 0) row += "|";
      const unsigned char* value = buffer.data() + metadata->getOffset(status.get(), i);
      // A non-zero indicator means NULL, and the bytes at value then mean nothing, so this is
      // tested before they are read.
      if (*reinterpret_cast<const short*>(buffer.data() +
                                          metadata->getNullOffset(status.get(), i))) {
        row += "NULL";
        continue;
      }
      const int scale = metadata->getScale(status.get(), i);
      // The lowest bit of the type only says that the column may be NULL. Clearing it lets one
      // case serve both forms: 449 becomes 448, SQL_VARYING.
      switch (metadata->getType(status.get(), i) & ~1u) {
        case SQL_VARYING:
          // The value starts with a two-byte length and has no terminator; the text begins after
          // those two bytes.
          row.append(reinterpret_cast<const char*>(value) + 2,
                     *reinterpret_cast<const unsigned short*>(value));
          break;
        case SQL_LONG:
          // The number is the stored integer and scale its power of ten, so they are joined as
          // they are, with no rounding through floating point.
          row += std::to_string(*reinterpret_cast<const std::int32_t*>(value)) + "e" +
                 std::to_string(scale);
          break;
        case SQL_INT64:
          row += std::to_string(*reinterpret_cast<const std::int64_t*>(value)) + "e" +
                 std::to_string(scale);
          break;
        default:
          // A type not handled above appears in the row's text, so the comparison in the test
          // fails visibly.
          row += "?type " + std::to_string(metadata->getType(status.get(), i));
      }
    }
    rows.push_back(row);
  }
  EXPECT_FALSE(status.Failed()) << status.Text();
  // Taken down from the inside out: cursor, then statement, then transaction. Close, free and
  // commit give up their objects when they succeed, while metadata needs its own release;
  // TearDown's count depends on all four.
  cursor->close(status.get());
  metadata->release();
  statement->free(status.get());
  transaction->commit(status.get());
  EXPECT_FALSE(status.Failed()) << status.Text();
  return rows;
}

class FbclientBridgeTest : public testing::Test {
 protected:
  // One database for the suite, with the rows the tests read.
  static void SetUpTestSuite() {
    IAttachment* attachment = AttachAsSysdba(/*create=*/true);
    ASSERT_NE(attachment, nullptr);
    Status status;
    // Each statement commits by itself, so the table exists before the first insert. In
    // "a\xE7\xFA\x63\x61r" the letters c and a are escapes too: written plainly they are
    // hexadecimal digits and would be taken into \xFA.
    for (const char* sql : {
             "create table ITEMS (ID integer not null primary key,"
             " NAME varchar(40) character set ISO8859_1, PRICE numeric(15,2),"
             " RATE numeric(9,4), QUANTITY decimal(18,3))",
             // Texts in ISO8859_1, as the attachment's character set says.
             "insert into ITEMS values (1, 'A\xE7\xE3o', 1234.56, -0.0050, 7)",
             "insert into ITEMS values (2, NULL, NULL, 12.3456, -1234567890123.456)",
             "insert into ITEMS values (3, 'P\xE3o de a\xE7\xFA\x63\x61r', 0.01, NULL, NULL)",
         }) {
      Execute(attachment, sql, status);
      ASSERT_FALSE(status.Failed()) << sql << ": " << status.Text();
    }
    Detach(attachment);
  }
  static void TearDownTestSuite() {
    IAttachment* attachment = AttachAsSysdba();
    if (attachment == nullptr) return;
    Status status;
    // Ends the attachment together with the database, so it is released by hand only after a
    // failure.
    attachment->dropDatabase(status.get());
    EXPECT_FALSE(status.Failed()) << status.Text();
    if (status.Failed()) attachment->release();
  }

  // Every Linux object that a test was handed and released is gone from the
  // bridge with its proxy.
  void SetUp() override { forward_before_ = LiveForwardProxies(); }
  // A higher count than before the test means that something was not released, or that the bridge
  // kept a proxy whose references were gone.
  void TearDown() override {
    if (check_proxies_) {
      EXPECT_EQ(LiveForwardProxies(), forward_before_);
    }
  }

  // Off in the tests of callbacks: the client hands its own status objects
  // to them, which nobody releases; their proxies stay, one per address.
  bool check_proxies_ = true;

 private:
  // Taken anew before each test, so proxies left by earlier tests do not count against this one.
  std::uint64_t forward_before_ = 0;
};

// The service loads the client by its bare name, from the system folder;
// under Wine, WINEDLLPATH makes the bridge that client.
TEST_F(FbclientBridgeTest, TheServiceFindsTheBridgeByItsName) {
  using Entry = IMaster*();
  Entry* by_name = reinterpret_cast<Entry*>(
      veltramonde::LoadedFunction("fbclient.dll", "fb_get_master_interface"));
  // The registry keeps one proxy per Linux object, so equal pointers show that the bare name and
  // the full path led to the same loaded bridge and not to a second copy with its own registry.
  EXPECT_EQ(by_name(), Master());
}

TEST_F(FbclientBridgeTest, RefusedLoginsGiveTheClientsErrorText) {
  struct Case {
    std::string user;
    std::string password;
  };
  // One case has a real user with a password that the "not-" prefix makes wrong, the other an
  // unknown user with a correct password. Both must give the same code and text.
  for (const Case& c : std::vector<Case>{{"SYSDBA", "not-" + TestSetting("VT_FB_PASSWORD")},
                                         {"NO_SUCH_USER", TestSetting("VT_FB_PASSWORD")}}) {
    Status status;
    EXPECT_EQ(Attach(status, c.user, c.password), nullptr) << c.user;
    EXPECT_TRUE(status.Has(isc_login)) << c.user;
    EXPECT_NE(status.Text().find("Your user name and password are not defined"), std::string::npos)
        << status.Text();
  }
}

TEST_F(FbclientBridgeTest, ReadsTextsNullsAndScaledNumerics) {
  IAttachment* attachment = AttachAsSysdba();
  ASSERT_NE(attachment, nullptr);
  // Scales follow the columns: 1234.56 with two decimals is 123456e-2, -0.0050 with four is
  // -50e-4, and 7 with three is 7000e-3. RATE arrives as a 32-bit integer, PRICE and QUANTITY as
  // 64-bit ones.
  EXPECT_EQ(Rows(attachment, "select ID, NAME, PRICE, RATE, QUANTITY from ITEMS order by ID"),
            (std::vector<std::string>{
                "1e0|A\xE7\xE3o|123456e-2|-50e-4|7000e-3",
                "2e0|NULL|NULL|123456e-4|-1234567890123456e-3",
                "3e0|P\xE3o de a\xE7\xFA\x63\x61r|1e-2|NULL|NULL",
            }));
  Detach(attachment);
}

TEST_F(FbclientBridgeTest, StatementErrorsGiveTheirCodesAndText) {
  struct Case {
    const char* sql;
    std::intptr_t code;
    const char* text;
  };
  IAttachment* attachment = AttachAsSysdba();
  ASSERT_NE(attachment, nullptr);
  // The first two statements fail when they are prepared, the third when it runs, as ID 1 is
  // already there. Execute rolls back, so the suite's rows stay as the other tests expect them.
  for (const Case& c : {
           Case{"select X from NO_SUCH_TABLE", isc_dsql_relation_err, "NO_SUCH_TABLE"},
           Case{"select NO_SUCH_COLUMN from ITEMS", isc_dsql_field_err, "NO_SUCH_COLUMN"},
           Case{"insert into ITEMS (ID) values (1)", isc_unique_key_violation, "ITEMS"},
       }) {
    Status status;
    Execute(attachment, c.sql, status);
    EXPECT_TRUE(status.Has(c.code)) << c.sql << ": " << status.Text();
    EXPECT_NE(status.Text().find(c.text), std::string::npos) << status.Text();
  }
  Detach(attachment);
}

// The connection watchdog's way out of a call that waits too long: another
// thread cancels the attachment's running call.
TEST_F(FbclientBridgeTest, CancelOperationFromAnotherThreadStopsALongStatement) {
  struct Case {
    int kind;
    std::intptr_t code;
    bool usable_afterwards;
  };
  // fb_cancel_raise stops the statement and leaves the connection working; fb_cancel_abort breaks
  // the connection, so the waiting call ends with a network read error.
  for (const Case& c : {Case{fb_cancel_raise, isc_cancelled, true},
                        Case{fb_cancel_abort, isc_net_read_err, false}}) {
    IAttachment* attachment = AttachAsSysdba();
    ASSERT_NE(attachment, nullptr);
    std::atomic<bool> done{false};
    // Cancels until the statement has ended, in case the first request
    // comes before the statement runs.
    std::thread canceller([&] {
      while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Looks again after the sleep, so that no cancel is sent once the statement has ended in
        // the meantime.
        if (done) break;
        // The main thread's status is in use by the running statement, so the canceller needs its
        // own.
        Status status;
        attachment->cancelOperation(status.get(), c.kind);
      }
    });
    Status status;
    // Ten billion rounds take far longer than the 300 ms between requests, so the statement is
    // still running when a cancel arrives.
    Execute(attachment,
            "execute block as declare i bigint = 0; begin"
            " while (i < 10000000000) do i = i + 1; end",
            status);
    done = true;
    // The canceller uses attachment, so it must have ended before the attachment is used again,
    // detached or released.
    canceller.join();
    EXPECT_TRUE(status.Has(c.code)) << c.kind << ": " << status.Text();
    if (c.usable_afterwards) {
      EXPECT_EQ(Rows(attachment, "select ID from ITEMS where ID = 1"),
                std::vector<std::string>{"1e0"});
      Detach(attachment);
    } else {
      // Detaching over a broken connection may fail, and that is no failure of the test, so
      // Detach() with its check is not used. The release still lets the proxy go.
      Status detach;
      attachment->detach(detach.get());
      if (detach.Failed()) attachment->release();
    }
  }
}

// Several threads attach, read and detach at once through the one bridge.
TEST_F(FbclientBridgeTest, ThreadsUseTheBridgeAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> good_reads{0};
  // Four threads with five rounds each make the 20 good reads expected below. A thread that cannot
  // attach returns early and leaves the count short.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        IAttachment* attachment = AttachAsSysdba();
        if (attachment == nullptr) return;
        if (Rows(attachment, "select ID from ITEMS order by ID") ==
            std::vector<std::string>{"1e0", "2e0", "3e0"}) {
          ++good_reads;
        }
        Detach(attachment);
      }
    });
  }
  // The threads use good_reads by reference, so all must have ended before it is compared.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good_reads, 20);
}

// Callbacks: objects that the Windows side implements and the client calls.
class VersionLines : public Firebird::IVersionCallbackImpl<VersionLines, CheckStatusWrapper> {
 public:
  // push_back makes a string of the text, so nothing refers to the client's buffer once the call
  // returns.
  void callback(CheckStatusWrapper*, const char* text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

// An IVersionCallback built against headers older than the method: its table
// ends at version 1, then holds a slot that must never be called.
struct OldCallback {
  // The layout of an API table: dummy, version, then one pointer per method. beyond sits in the
  // first method's slot, where a caller that ignored the version would land.
  struct Table {
    void* dummy;
    std::uintptr_t version;
    void (*beyond)(OldCallback*, IStatus*, const char*);
  };
  // Only leaves a mark; the test checks it after the call.
  static void Beyond(OldCallback*, IStatus*, const char*) { called = true; }
  static inline Table the_table{nullptr, 1, &Beyond};
  static inline bool called = false;
  // These two words must stay first and in this order: the bridge finds the table through the
  // pointer that follows the dummy.
  void* dummy = nullptr;
  Table* table = &the_table;
};

TEST_F(FbclientBridgeTest, TheClientCallsObjectsOfTheWindowsSide) {
  check_proxies_ = false;
  IAttachment* attachment = AttachAsSysdba();
  ASSERT_NE(attachment, nullptr);
  Status status;
  VersionLines lines;
  // The bridge wraps lines in a reverse proxy when it crosses to the client, whose calls then
  // arrive in VersionLines::callback, one for each line of version text.
  Master()->getUtilInterface()->getFbVersion(status.get(), attachment, &lines);
  EXPECT_FALSE(status.Failed()) << status.Text();
  ASSERT_FALSE(lines.lines.empty());
  EXPECT_NE(lines.lines.front().find("Firebird"), std::string::npos) << lines.lines.front();
  Detach(attachment);
}

TEST_F(FbclientBridgeTest, AnOlderWindowsObjectIsNotCalledBeyondItsVersion) {
  check_proxies_ = false;
  IAttachment* attachment = AttachAsSysdba();
  ASSERT_NE(attachment, nullptr);
  Status status;
  OldCallback old;
  // The cast is enough because the bridge looks only at the object's two leading words and its
  // table. It reads version 1 there and gives the proxy's table that version too, not the newer
  // one of the headers.
  Master()->getUtilInterface()->getFbVersion(status.get(), attachment,
                                             reinterpret_cast<Firebird::IVersionCallback*>(&old));
  EXPECT_FALSE(OldCallback::called);
  // The refusal has to come back to the caller as an error in status, not merely as a callback
  // that never ran.
  EXPECT_TRUE(status.Has(isc_interface_version_too_old)) << status.Text();
  Detach(attachment);
}

}  // namespace
