// The assembly of one movement document from the host database: the header,
// the store, one <produto> per day and product that had purchases or sales in
// the period, and the attendances of each such day, written to its file as
// it is assembled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/types.h"
#include "database/query.h"

namespace veltramonde {

// The query objects the assembly reads, all on one connection. TBPadrao is
// open on the configuration row; the others are closed, given their
// parameters and opened again as the assembly needs them, and are left open.
struct MovementQueries {
  Query& TBPadrao;
  Query& TBDatas;
  Query& TBVendas;
  Query& TBCompras;
  Query& TBMedicos;
  Query& TBDatasAtendimento;
  Query& TBAtendimentos;
};

// What one written movement document holds.
struct MovementDocumentSummary {
  std::int64_t pairs = 0;   // <produto> elements: (day, product) pairs
  std::int64_t days = 0;    // <dadosDia> elements
  std::uint64_t bytes = 0;  // the size of the file
  int restarts = 0;         // walks started again after a reconnection
};

// How far the assembly has come, as it tells an AssemblyObserver.
struct AssemblyProgress {
  std::int64_t days_done = 0;  // days of the period whose <produto> are all written
  std::int64_t days = 0;       // the days of the period
  std::int64_t pairs = 0;      // <produto> elements written so far
  std::uint64_t bytes = 0;     // bytes that reached the file so far (it writes 64 KiB at once)
};

// Told the assembly's progress as it goes (an operator's progress line).
using AssemblyObserver = std::function<void(const AssemblyProgress&)>;

// How many times the assembly starts the document again from the beginning
// after the database connection was re-established under it, before it
// gives up.
inline constexpr int kMaxDocumentRestarts = 3;

// Writes the movement document of the days DataInicial to DataFinal (both
// included), made on `today` (its dataEnvi),
// to the file `ArquivoXML`, replacing a regular file of that name (a link or
// anything else there is refused and left as it is): the document's text as
// lines ended by CR LF in the ANSI code page (WriteDocumentFile).
// Every (day, product) row of TBDatas becomes one <produto>, walked to the
// last row the server delivers, with the sales totals of that day and
// product, at most one <dadosCompra> (the first purchase line) and at most
// one <medico> (the first prescription line). Every day of TBDatasAtendimento
// becomes one <dadosDia>.
//
// Each <produto> is written as soon as it is filled and no walked row is
// kept, so the memory used does not depend on the length of the period.
//
// When the connection is re-established while the document is being
// assembled, what was read may no longer fit together (the host may have
// committed rows in between): the file is emptied and the document is
// assembled again from the beginning, up to kMaxDocumentRestarts times; one
// more loss raises Error. Raises the database's and the file's errors
// unchanged. On any error after the file was created, the file is removed.
//
// `observer`, when given, is told the progress after each <produto> written
// (the days before that pair's day count as done), once all are written
// (every day done), and when the file is complete (the summary's pairs and
// bytes); a pass started again starts again from nothing. What it raises
// fails the document. Without one, nothing of this is counted.
MovementDocumentSummary WriteMovementDocument(const MovementQueries& q, CalendarDay today,
                                              CalendarDay DataInicial, CalendarDay DataFinal,
                                              const std::filesystem::path& ArquivoXML,
                                              const AssemblyObserver& observer = {});

}  // namespace veltramonde
