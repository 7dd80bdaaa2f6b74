// The statements of the service's eight query objects over the host
// database, exactly as the host system's export runs them (lines joined with
// "\n", leading blanks kept). Each is named after its query object.
//
// Parameters: kSqlTBDatas and kSqlTBDatasAtendimento take DATAINICIAL and
// DATAFINAL (dates, each used twice); kSqlTBVendas, kSqlTBCompras and
// kSqlTBMedicos take DATA (date) and CODIGOPRODUTO (text of size 20);
// kSqlTBAtendimentos takes DATA. kSqlTBPadrao and kSqlTBVeltramonde take none.
#pragma once

#include <string>

namespace veltramonde {

extern const std::string kSqlTBPadrao;
extern const std::string kSqlTBDatas;
extern const std::string kSqlTBVendas;
extern const std::string kSqlTBCompras;
extern const std::string kSqlTBAtendimentos;
extern const std::string kSqlTBMedicos;
extern const std::string kSqlTBDatasAtendimento;
extern const std::string kSqlTBVeltramonde;

}  // namespace veltramonde
