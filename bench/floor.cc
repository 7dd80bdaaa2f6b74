// bench_floor: the two floors the export is measured against.
//
//   bench_floor pairs DATABASE FIRST LAST
//     The export's statement sequence issued by the leanest client loop the
//     Firebird OO API allows: the same eight statements prepared once, the
//     (day, product) walk with its count statement, the three detail
//     statements for every pair and the attendance count for every day,
//     every row fetched and discarded. No document, no conversions.
//   bench_floor set DATABASE FIRST LAST
//     One set-based statement computing the same sums for the whole period
//     on the server, timed from execute to its single row.
//
// DATABASE is "HOST/PORT:PATH"; FIRST and LAST are YYYY-MM-DD; SYSDBA's
// password comes from $VT_FB_PASSWORD. Both print "name=value" lines:
// pairs, days, statements, the totals of the sales sums (ten-thousandths),
// the pairs with a purchase row and with a prescription row, the sum of the
// attendance counts, and seconds (the loop's or the statement's own time).
// The two modes print the same totals for the same database and period.
#include <firebird/Interface.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "database/host_queries.h"

namespace {

using Firebird::IAttachment;
using Firebird::IMessageMetadata;
using Firebird::IResultSet;
using Firebird::IStatement;
using Firebird::ITransaction;
using Firebird::ThrowStatusWrapper;

Firebird::IMaster* const master = Firebird::fb_get_master_interface();

// The statement with its ":NAME" parameters as "?", as the OO API takes them.
std::string Positional(const std::string& sql) {
  return std::regex_replace(sql, std::regex(":[A-Z_]+"), "?");
}

// The count statement the export runs beside the pair walk.
std::string CountOf(const std::string& sql) {
  return "SELECT COUNT(*) FROM (\n" + sql.substr(0, sql.rfind('\n')) + "\n) A";
}

// The period's sums, computed from the pair walk or by one statement.
const char* const kSetBased = R"(
WITH PARES AS (
  SELECT DISTINCT DATA, CODIGOPRODUTO FROM (
    SELECT N.DATA, I.CODIGOPRODUTO FROM NOTASENTRADASESAIDAS N
    INNER JOIN ITENSENTRADASESAIDAS I ON N.SEQUENCIAL = I.SEQNOTAFISCAL
    WHERE N.DATA BETWEEN ? AND ?
    AND ((I.CFOP BETWEEN 1000 AND 1126) OR (I.CFOP BETWEEN 2000 AND 2122))
    UNION ALL
    SELECT DATA, CODIGOPRODUTO FROM VENDAS V
    WHERE V.DATA BETWEEN ? AND ? AND V.CANCELAMENTO IS NULL)),
VENDIDO AS (
  SELECT V.DATA, V.CODIGOPRODUTO, SUM(V.QUANTIDADE) QUANTIDADE, SUM(V.PRECOTOTAL) VALORVENDA,
         SUM(V.DESCONTO) VALORDESCONTO
  FROM VENDAS_CONVERTIDA_FP V WHERE V.DATA BETWEEN ? AND ?
  GROUP BY V.DATA, V.CODIGOPRODUTO),
COMPRADO AS (
  SELECT DISTINCT N.DATA, I.CODIGOPRODUTO FROM NOTASENTRADASESAIDAS N
  INNER JOIN ITENSENTRADASESAIDAS I ON N.SEQUENCIAL = I.SEQNOTAFISCAL
  WHERE N.DATA BETWEEN ? AND ?
  AND ((I.CFOP BETWEEN 1000 AND 1126) OR (I.CFOP BETWEEN 2000 AND 2122))),
RECEITADO AS (
  SELECT DISTINCT S.DATAVENDA, I.CODIGOPRODUTO FROM SAIDACONTROLADOS S
  INNER JOIN ITENSSAIDACONTROLADOS I ON S.SEQUENCIAL = I.SEQUENCIALSAIDA
  WHERE S.DATAVENDA BETWEEN ? AND ?),
DIAS AS (SELECT DISTINCT DATA FROM PARES)
SELECT (SELECT COUNT(*) FROM PARES) PARES,
       (SELECT COUNT(*) FROM DIAS) DIAS,
       (SELECT SUM(COALESCE(V.QUANTIDADE, 0) + COALESCE(V.VALORVENDA, 0)
                   + COALESCE(V.VALORDESCONTO, 0) + COALESCE(P.ESTOQUEATUAL, 0))
        FROM PARES X INNER JOIN VENDIDO V
          ON V.DATA = X.DATA AND V.CODIGOPRODUTO = X.CODIGOPRODUTO
        LEFT JOIN PRODUTOS P ON P.CODIGO = X.CODIGOPRODUTO) VENDAS,
       (SELECT COUNT(*) FROM PARES X INNER JOIN COMPRADO C
          ON C.DATA = X.DATA AND C.CODIGOPRODUTO = X.CODIGOPRODUTO) COMPRAS,
       (SELECT COUNT(*) FROM PARES X INNER JOIN RECEITADO R
          ON R.DATAVENDA = X.DATA AND R.CODIGOPRODUTO = X.CODIGOPRODUTO) RECEITAS,
       (SELECT SUM((SELECT COUNT(DISTINCT VENDA) FROM VENDAS
                    WHERE DATA = D.DATA AND CANCELAMENTO IS NULL)) FROM DIAS D) ATENDIMENTOS
FROM RDB$DATABASE)";

struct Totals {
  std::int64_t pairs = 0;
  std::int64_t days = 0;
  std::int64_t statements = 0;
  std::int64_t sales = 0;  // ten-thousandths
  std::int64_t purchases = 0;
  std::int64_t prescriptions = 0;
  std::int64_t attendances = 0;
  double seconds = 0;

  void Print() const {
    std::printf(
        "pairs=%lld\ndays=%lld\nstatements=%lld\nsales=%lld\npurchases=%lld\n"
        "prescriptions=%lld\nattendances=%lld\nseconds=%.3f\n",
        static_cast<long long>(pairs), static_cast<long long>(days),
        static_cast<long long>(statements), static_cast<long long>(sales),
        static_cast<long long>(purchases), static_cast<long long>(prescriptions),
        static_cast<long long>(attendances), seconds);
  }
};

// One message in the format the server described: a statement's parameters
// or its row.
class Message {
 public:
  Message(ThrowStatusWrapper& status, IMessageMetadata* metadata)
      : status_(status), metadata_(metadata), data_(metadata->getMessageLength(&status)) {}
  ~Message() { metadata_->release(); }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  IMessageMetadata* Metadata() const { return metadata_; }
  unsigned char* Data() { return data_.data(); }

  unsigned Count() const { return metadata_->getCount(&status_); }

  // Field `index`, a DATE, set to `date`.
  void SetDate(unsigned index, ISC_DATE date) {
    std::memcpy(At(index), &date, sizeof date);
    SetNull(index, false);
  }

  // Field `to` takes the value of field `from` of `source` (same type).
  void Copy(unsigned to, const Message& source, unsigned from) {
    std::memcpy(At(to), source.At(from), metadata_->getLength(&status_, to));
    SetNull(to, source.IsNull(from));
  }

  // Field `index` as a scaled 64-bit integer (0 when NULL).
  std::int64_t Int64(unsigned index) const {
    if (IsNull(index)) return 0;
    if ((metadata_->getType(&status_, index) & ~1u) == SQL_LONG) {
      std::int32_t value;
      std::memcpy(&value, At(index), sizeof value);
      return value;
    }
    std::int64_t value;
    std::memcpy(&value, At(index), sizeof value);
    return value;
  }

 private:
  unsigned char* At(unsigned index) { return data_.data() + metadata_->getOffset(&status_, index); }
  const unsigned char* At(unsigned index) const {
    return data_.data() + metadata_->getOffset(&status_, index);
  }
  bool IsNull(unsigned index) const {
    std::int16_t flag;
    std::memcpy(&flag, data_.data() + metadata_->getNullOffset(&status_, index), sizeof flag);
    return flag != 0;
  }
  void SetNull(unsigned index, bool null) {
    const std::int16_t flag = null ? -1 : 0;
    std::memcpy(data_.data() + metadata_->getNullOffset(&status_, index), &flag, sizeof flag);
  }

  ThrowStatusWrapper& status_;
  IMessageMetadata* metadata_;
  std::vector<unsigned char> data_;
};

// A statement prepared once with its parameter and row messages.
class Statement {
 public:
  Statement(ThrowStatusWrapper& status, IAttachment* attachment, ITransaction* transaction,
            const std::string& sql)
      : status_(status),
        statement_(attachment->prepare(&status, transaction, 0, sql.c_str(), 3,
                                       IStatement::PREPARE_PREFETCH_METADATA)),
        input(status, statement_->getInputMetadata(&status)),
        row(status, statement_->getOutputMetadata(&status)) {}
  ~Statement() { statement_->release(); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  IResultSet* Open(ITransaction* transaction) {
    return statement_->openCursor(&status_, transaction, input.Metadata(), input.Data(),
                                  row.Metadata(), 0);
  }
  bool Fetch(IResultSet* cursor) {
    return cursor->fetchNext(&status_, row.Data()) == Firebird::IStatus::RESULT_OK;
  }

  // Runs the statement and fetches every row; `first` sees the first row,
  // if any. Returns the number of rows.
  template <typename OnFirst>
  int Run(ITransaction* transaction, OnFirst first) {
    IResultSet* cursor = Open(transaction);
    int rows = 0;
    while (Fetch(cursor)) {
      if (rows++ == 0) first(row);
    }
    cursor->close(&status_);
    return rows;
  }

 private:
  ThrowStatusWrapper& status_;
  IStatement* statement_;

 public:
  Message input;
  Message row;
};

ISC_DATE ParseDay(const char* text) {
  unsigned year = 0, month = 0, day = 0;
  if (std::sscanf(text, "%u-%u-%u", &year, &month, &day) != 3) {
    std::fprintf(stderr, "bench_floor: not a day: %s\n", text);
    std::exit(2);
  }
  return master->getUtilInterface()->encodeDate(year, month, day);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The period's first and last day in a period statement's parameters:
// DATAINICIAL and DATAFINAL, each twice, alternating.
void SetPeriod(Message& input, ISC_DATE first, ISC_DATE last) {
  for (unsigned i = 0; i < input.Count(); ++i) input.SetDate(i, i % 2 == 0 ? first : last);
}

Totals PerPair(ThrowStatusWrapper& status, IAttachment* attachment, ITransaction* transaction,
               ISC_DATE first, ISC_DATE last) {
  using namespace veltramonde;
  Statement datas(status, attachment, transaction, Positional(kSqlTBDatas));
  Statement count(status, attachment, transaction, Positional(CountOf(kSqlTBDatas)));
  Statement vendas(status, attachment, transaction, Positional(kSqlTBVendas));
  Statement compras(status, attachment, transaction, Positional(kSqlTBCompras));
  Statement medicos(status, attachment, transaction, Positional(kSqlTBMedicos));
  Statement datas_atendimento(status, attachment, transaction, Positional(kSqlTBDatasAtendimento));
  Statement atendimentos(status, attachment, transaction, Positional(kSqlTBAtendimentos));
  SetPeriod(datas.input, first, last);
  SetPeriod(count.input, first, last);
  SetPeriod(datas_atendimento.input, first, last);

  Totals totals;
  const auto none = [](const Message&) {};
  const auto start = std::chrono::steady_clock::now();
  IResultSet* walk = datas.Open(transaction);
  ++totals.statements;
  bool more = datas.Fetch(walk);
  if (more) {
    count.Run(transaction, none);
    ++totals.statements;
  }
  while (more) {
    for (Statement* detail : {&vendas, &compras, &medicos}) {
      detail->input.Copy(0, datas.row, 0);  // DATA
      detail->input.Copy(1, datas.row, 1);  // CODIGOPRODUTO
    }
    vendas.Run(transaction, [&](const Message& row) {
      for (unsigned i = 0; i < 4; ++i) totals.sales += row.Int64(i);
    });
    if (compras.Run(transaction, none) > 0) ++totals.purchases;
    if (medicos.Run(transaction, none) > 0) ++totals.prescriptions;
    totals.statements += 3;
    ++totals.pairs;
    more = datas.Fetch(walk);
  }
  walk->close(&status);

  IResultSet* days = datas_atendimento.Open(transaction);
  ++totals.statements;
  while (datas_atendimento.Fetch(days)) {
    atendimentos.input.Copy(0, datas_atendimento.row, 0);
    atendimentos.Run(transaction, [&](const Message& row) { totals.attendances += row.Int64(0); });
    ++totals.statements;
    ++totals.days;
  }
  days->close(&status);
  totals.seconds = SecondsSince(start);
  return totals;
}

Totals SetBased(ThrowStatusWrapper& status, IAttachment* attachment, ITransaction* transaction,
                ISC_DATE first, ISC_DATE last) {
  Statement sums(status, attachment, transaction, kSetBased);
  SetPeriod(sums.input, first, last);
  Totals totals;
  const auto start = std::chrono::steady_clock::now();
  sums.Run(transaction, [&](const Message& row) {
    totals.pairs = row.Int64(0);
    totals.days = row.Int64(1);
    totals.sales = row.Int64(2);
    totals.purchases = row.Int64(3);
    totals.prescriptions = row.Int64(4);
    totals.attendances = row.Int64(5);
  });
  totals.seconds = SecondsSince(start);
  totals.statements = 1;
  return totals;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[1], "pairs") != 0 && std::strcmp(argv[1], "set") != 0)) {
    std::fprintf(stderr, "usage: bench_floor pairs|set HOST/PORT:PATH FIRST LAST\n");
    return 2;
  }
  const char* password = std::getenv("VT_FB_PASSWORD");
  ThrowStatusWrapper status(master->getStatus());
  try {
    Firebird::IXpbBuilder* dpb =
        master->getUtilInterface()->getXpbBuilder(&status, Firebird::IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&status, isc_dpb_user_name, "SYSDBA");
    dpb->insertString(&status, isc_dpb_password, password ? password : "masterkey");
    dpb->insertString(&status, isc_dpb_lc_ctype, "ISO8859_1");
    IAttachment* attachment = master->getDispatcher()->attachDatabase(
        &status, argv[2], dpb->getBufferLength(&status), dpb->getBuffer(&status));
    dpb->dispose();
    // The export's read-only transaction: read committed, record version, no wait.
    const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                 isc_tpb_rec_version, isc_tpb_nowait};
    ITransaction* transaction = attachment->startTransaction(&status, sizeof tpb, tpb);
    const ISC_DATE first = ParseDay(argv[3]);
    const ISC_DATE last = ParseDay(argv[4]);
    const Totals totals = std::strcmp(argv[1], "pairs") == 0
                              ? PerPair(status, attachment, transaction, first, last)
                              : SetBased(status, attachment, transaction, first, last);
    transaction->commit(&status);
    attachment->detach(&status);
    totals.Print();
  } catch (const Firebird::FbException& error) {
    char text[1024];
    master->getUtilInterface()->formatStatus(text, sizeof text, error.getStatus());
    std::fprintf(stderr, "bench_floor: %s\n", text);
    return 1;
  }
  status.dispose();
  return 0;
}
