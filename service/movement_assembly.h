// The assembly of one movement document from the host database: the header,
// the store, one <produto> per day and product that had purchases or sales in
// the period, and the attendances of each such day.
#pragma once

#include "core/types.h"
#include "database/query.h"
#include "document/UXMLVeltramonde.h"
#include "platform/platform.h"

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

// Builds the movement document of the days DataInicial to DataFinal (both
// included), made today (`platform`'s local date, taken once for dataEnvi).
// Every (day, product) row of TBDatas becomes one <produto>, walked to the
// last row the server delivers, with the sales totals of that day and
// product, at most one <dadosCompra> (the first purchase line) and at most
// one <medico> (the first prescription line). Every day of TBDatasAtendimento
// becomes one <dadosDia>. Raises the database's errors unchanged.
IXMLCentraliza BuildMovementDocument(const MovementQueries& q, Platform& platform,
                                     CalendarDay DataInicial, CalendarDay DataFinal);

}  // namespace veltramonde
