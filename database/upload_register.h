// The upload register: after a movement file reached the receiving server,
// RegistrarEnvio records it in the host database and moves the
// configuration row's last-exported day, so that the next cycle starts the
// day after the period just delivered.
//
// Two writes, each committed on its own, one after the other:
//   1. one row appended to VELTRAMONDE, numbered from GEN_VELTRAMONDE_ID:
//      SEQUENCIAL, DATAENVIO (today), HORAENVIO (the time of day, taken just
//      after), PERIODOINICIAL, PERIODOFINAL and NOMEARQUIVO (the file's bare
//      name, cut to the column's declared length);
//   2. VELTRAMONDEDATABASE of PADRAO set to the period's last day, on the
//      configuration row that TBPadrao holds.
// The register row therefore stays when the second write fails; the
// generator value is spent as soon as it is drawn.
//
// The configuration row is found by the columns of PADRAO's primary key
// among the six columns TBPadrao selects, each compared with the value
// TBPadrao read; with no key column among them, by all six. A column read
// as NULL is tested with IS NULL, and a text column read as NULL also
// matches the empty text (which reads as NULL), so a row holding an empty
// text is still found. Column names in the statements come from that fixed
// list of six only; every value travels as a parameter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/types.h"
#include "database/connection.h"
#include "database/query.h"

namespace veltramonde {

// Whether registering an upload moves the last exported day.
enum class LastExportedDay { kAdvance, kKeep };

// The days the register rows under one file name cover, from the earliest
// first day to the latest last day.
struct RegisteredPeriod {
  CalendarDay first;
  CalendarDay last;
};

// The period of the uploads registered under the file name `name` on the day
// `day` (the day the name holds): the rows sent that day (DATAENVIO) whose
// NOMEARQUIVO is `name` as far as the column holds it (a shorter column
// keeps only the name's first characters, which earlier days' names share).
// The period ends at the latest on the day before `day`: a last day after it
// (a clock that was wrong, a hand edit) is not a day such an upload can
// have held. None when no such row covers a day before `day`.
std::optional<RegisteredPeriod> RegisteredPeriodUnder(Connection& connection,
                                                      const std::string& name, CalendarDay day);

// Records the upload of `ArquivoXML` (the full path of the uploaded file)
// for the period `DataInicial` .. `DataFinal`, and returns the register
// row's number (its SEQUENCIAL).
//
// REQUIRES: `TBPadrao` runs kSqlTBPadrao and is open on the configuration
// row read at the start of the cycle; `TBVeltramonde` runs kSqlTBVeltramonde
// (it is opened here if closed, stays open afterwards, and its rows are not
// read); both are queries of `connection`. `sent_at` is the moment of the
// upload as registered (DATAENVIO, HORAENVIO).
//
// Raises Error (DatabaseError for the server's own failures, such as a
// missing table or generator or a lock conflict) and writes nothing further
// once a step has failed: a failure before the insert leaves the database
// unchanged; a failed insert or update is rolled back, and an update that
// matches other than one row fails with a message naming the statement kind
// and the count.
// With LastExportedDay::kKeep only the register row is written.
// `before_insert`, when given, is told the row's number once it is drawn and
// before the row is written (so that the caller can record which row a
// process killed meanwhile was writing).
std::int32_t RegistrarEnvio(Connection& connection, Query& TBPadrao, Query& TBVeltramonde,
                            const DateTime& sent_at, CalendarDay DataInicial, CalendarDay DataFinal,
                            const std::filesystem::path& ArquivoXML,
                            LastExportedDay last_exported_day = LastExportedDay::kAdvance,
                            const std::function<void(std::int32_t)>& before_insert = {});

// Everything RegistrarEnvio does before it writes, without writing: finds
// how the configuration row is identified, reads the number the register
// row would get (without drawing it) and prepares both writes on the server
// with their values. Returns that number; raises what RegistrarEnvio would
// raise before its first write. The same REQUIREs as RegistrarEnvio.
std::int32_t CheckRegistration(Connection& connection, Query& TBPadrao, Query& TBVeltramonde,
                               const DateTime& sent_at, CalendarDay DataInicial,
                               CalendarDay DataFinal, const std::filesystem::path& ArquivoXML);

// Whether the register holds the row numbered `number`.
bool RegisterHolds(Connection& connection, std::int32_t number);

}  // namespace veltramonde
