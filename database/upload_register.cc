#include "database/upload_register.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "database/schema_queries.h"
#include "database/write_statement.h"

namespace veltramonde {
namespace {

// The columns that TBPadrao selects: the only names the row condition of the
// update may use.
constexpr std::array<std::string_view, 6> kPadraoColumns = {"CODIGO",
                                                            "CGC",
                                                            "VELTRAMONDEATIVAR",
                                                            "VELTRAMONDEDATABASE",
                                                            "VELTRAMONDEUSUARIOFTP",
                                                            "VELTRAMONDESENHAFTP"};

// How a column's value is read from TBPadrao and sent back as a parameter.
enum class ValueKind {
  kText,        // CHAR, VARCHAR
  kInteger,     // SMALLINT, INTEGER without decimals
  kExactText,   // BIGINT or a scaled NUMERIC/DECIMAL, carried as decimal text
  kDateTime,    // DATE, TIME, TIMESTAMP
  kUnsupported  // anything else cannot identify a row
};

// RDB$FIELDS.RDB$FIELD_TYPE codes.
ValueKind KindOf(int field_type, int scale) {
  switch (field_type) {
    case 14:  // CHAR
    case 37:  // VARCHAR
    case 40:  // CSTRING
      return ValueKind::kText;
    case 7:  // SMALLINT
    case 8:  // INTEGER
      return scale == 0 ? ValueKind::kInteger : ValueKind::kExactText;
    case 16:  // BIGINT
    case 24:  // DECFLOAT(16)
    case 25:  // DECFLOAT(34)
    case 26:  // INT128, NUMERIC(38,s)
      return ValueKind::kExactText;
    case 12:  // DATE
    case 13:  // TIME
    case 35:  // TIMESTAMP
    case 28:  // TIME WITH TIME ZONE
    case 29:  // TIMESTAMP WITH TIME ZONE
      return ValueKind::kDateTime;
    default:
      return ValueKind::kUnsupported;
  }
}

// The value kind of each column of PADRAO, by name, from the system tables.
std::map<std::string, ValueKind> PadraoColumnKinds(Connection& connection) {
  Query query(connection,
              "SELECT R.RDB$FIELD_NAME AS NOME, F.RDB$FIELD_TYPE AS TIPO,\n"
              "       F.RDB$FIELD_SCALE AS ESCALA\n"
              "FROM RDB$RELATION_FIELDS R\n"
              "INNER JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE\n"
              "WHERE R.RDB$RELATION_NAME = :TABELA");
  query.SetText("TABELA", "PADRAO");
  query.Open();
  std::map<std::string, ValueKind> kinds;
  if (!query.IsEmpty()) {
    for (query.First(); !query.Eof(); query.Next()) {
      kinds[query.AsText("NOME")] = KindOf(query.AsInteger("TIPO"), query.AsInteger("ESCALA"));
    }
  }
  query.Close();
  return kinds;
}

// The row condition of the update of PADRAO and the values it compares
// with, taken from TBPadrao's current row.
struct RowCondition {
  std::string sql;
  std::vector<std::function<void(WriteStatement&)>> bind;
};

RowCondition ConfigurationRowCondition(Connection& connection, const Query& TBPadrao) {
  const std::vector<std::string> key = PrimaryKeyColumns(connection, "PADRAO");
  std::vector<std::string_view> columns;
  for (std::string_view column : kPadraoColumns) {
    if (std::find(key.begin(), key.end(), column) != key.end()) columns.push_back(column);
  }
  if (columns.empty()) columns.assign(kPadraoColumns.begin(), kPadraoColumns.end());

  const std::map<std::string, ValueKind> kinds = PadraoColumnKinds(connection);
  RowCondition condition;
  for (std::string_view column_view : columns) {
    const std::string column(column_view);
    const auto found = kinds.find(column);
    if (found == kinds.end()) {
      throw Error("Table PADRAO has no column " + column +
                  "; the configuration row cannot be identified");
    }
    const ValueKind kind = found->second;
    if (kind == ValueKind::kUnsupported) {
      throw Error("Column " + column +
                  " of table PADRAO has a type that cannot identify the configuration row");
    }
    if (!condition.sql.empty()) condition.sql += "\nAND ";
    // Every type reads as the empty text when NULL; a text column also
    // reads so when it holds the empty text, which IS NULL alone misses.
    if (TBPadrao.AsText(column).empty()) {
      condition.sql += kind == ValueKind::kText ? "(" + column + " IS NULL OR " + column + " = '')"
                                                : column + " IS NULL";
      continue;
    }
    const std::string parameter = "ANTERIOR_" + column;
    condition.sql += column + " = :" + parameter;
    switch (kind) {
      case ValueKind::kText:
      case ValueKind::kExactText:
        condition.bind.push_back([parameter, value = TBPadrao.AsText(column)](WriteStatement& s) {
          s.SetText(parameter, value);
        });
        break;
      case ValueKind::kInteger:
        condition.bind.push_back([parameter, value = TBPadrao.AsInteger(column)](
                                     WriteStatement& s) { s.SetInteger(parameter, value); });
        break;
      case ValueKind::kDateTime:
        condition.bind.push_back([parameter, value = TBPadrao.AsDateTime(column)](
                                     WriteStatement& s) { s.SetDateTime(parameter, value); });
        break;
      case ValueKind::kUnsupported:
        break;
    }
  }
  return condition;
}

}  // namespace

std::optional<RegisteredPeriod> RegisteredPeriodUnder(Connection& connection,
                                                      const std::string& name, CalendarDay day) {
  Query registered(connection,
                   "SELECT MIN(PERIODOINICIAL) AS PRIMEIRO, MAX(PERIODOFINAL) AS ULTIMO\n"
                   "FROM VELTRAMONDE\n"
                   "WHERE NOMEARQUIVO = :NOMEARQUIVO AND CAST(DATAENVIO AS DATE) = :DATAENVIO");
  registered.SetText("NOMEARQUIVO", name);
  registered.SetDate("DATAENVIO", day);
  registered.Open();
  std::optional<RegisteredPeriod> period;
  if (!registered.AsText("PRIMEIRO").empty() && !registered.AsText("ULTIMO").empty()) {
    period = RegisteredPeriod{registered.AsDateTime("PRIMEIRO").day,
                              registered.AsDateTime("ULTIMO").day};
  }
  registered.Close();
  // Never past the day before the name's day.
  const CalendarDay yesterday = day - std::chrono::days{1};
  if (period && period->last > yesterday) period->last = yesterday;
  if (period && yesterday < period->first) period.reset();
  return period;
}

bool RegisterHolds(Connection& connection, std::int32_t number) {
  Query row(connection,
            "SELECT COUNT(*) AS LINHAS FROM VELTRAMONDE WHERE SEQUENCIAL = :SEQUENCIAL");
  row.SetText("SEQUENCIAL", std::to_string(number));
  row.Open();
  const bool holds = row.AsInteger("LINHAS") > 0;
  row.Close();
  return holds;
}

namespace {

// The two writes of a registration with their values, prepared on the
// server only when run.
struct RegistrationWrites {
  RegistrationWrites(Connection& connection, const RowCondition& condition)
      : insert(connection,
               "INSERT INTO VELTRAMONDE (SEQUENCIAL, DATAENVIO, HORAENVIO, "
               "PERIODOINICIAL, PERIODOFINAL, NOMEARQUIVO)\n"
               "VALUES (:SEQUENCIAL, :DATAENVIO, :HORAENVIO, :PERIODOINICIAL, "
               ":PERIODOFINAL, :NOMEARQUIVO)"),
        update(connection, "UPDATE PADRAO SET VELTRAMONDEDATABASE = :VELTRAMONDEDATABASE\nWHERE " +
                               condition.sql) {
    for (const auto& bind : condition.bind) bind(update);
  }

  void SetValues(std::int32_t sequencial, const DateTime& sent_at, CalendarDay DataInicial,
                 CalendarDay DataFinal, const std::filesystem::path& ArquivoXML) {
    insert.SetInteger("SEQUENCIAL", sequencial);
    insert.SetDate("DATAENVIO", sent_at.day);
    insert.SetTime("HORAENVIO", sent_at.time_of_day);
    insert.SetDate("PERIODOINICIAL", DataInicial);
    insert.SetDate("PERIODOFINAL", DataFinal);
    insert.SetText("NOMEARQUIVO", ArquivoXML.filename().string());
    update.SetDate("VELTRAMONDEDATABASE", DataFinal);
  }

  WriteStatement insert;
  WriteStatement update;
};

void RequireConfigurationRow(const Query& TBPadrao) {
  if (!TBPadrao.Active()) {
    throw Error("The configuration row of table PADRAO is not open; the upload is not registered");
  }
}

}  // namespace

std::int32_t RegistrarEnvio(Connection& connection, Query& TBPadrao, Query& TBVeltramonde,
                            const DateTime& sent_at, CalendarDay DataInicial, CalendarDay DataFinal,
                            const std::filesystem::path& ArquivoXML,
                            LastExportedDay last_exported_day,
                            const std::function<void(std::int32_t)>& before_insert) {
  RequireConfigurationRow(TBPadrao);
  TBVeltramonde.Open();

  // The configuration row is identified before anything is written, as the
  // host system's query learns its table's key when it is opened.
  RegistrationWrites writes(connection, ConfigurationRowCondition(connection, TBPadrao));
  const std::int32_t sequencial = AutoIncremento(connection, "GEN_VELTRAMONDE_ID");
  writes.SetValues(sequencial, sent_at, DataInicial, DataFinal, ArquivoXML);
  if (before_insert) before_insert(sequencial);
  writes.insert.Execute();
  if (last_exported_day == LastExportedDay::kKeep) return sequencial;
  writes.update.Execute();
  return sequencial;
}

std::int32_t CheckRegistration(Connection& connection, Query& TBPadrao, Query& TBVeltramonde,
                               const DateTime& sent_at, CalendarDay DataInicial,
                               CalendarDay DataFinal, const std::filesystem::path& ArquivoXML) {
  RequireConfigurationRow(TBPadrao);
  TBVeltramonde.Open();
  RegistrationWrites writes(connection, ConfigurationRowCondition(connection, TBPadrao));
  const std::int32_t sequencial = NextAutoIncremento(connection, "GEN_VELTRAMONDE_ID");
  writes.SetValues(sequencial, sent_at, DataInicial, DataFinal, ArquivoXML);
  writes.insert.Prepare();
  writes.update.Prepare();
  return sequencial;
}

}  // namespace veltramonde
