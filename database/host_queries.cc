/*
 * Holds the SELECT statements run on the host system's tables, as texts put together once when the
 * program starts. Values enter through named parameters: the date lists take a period, DATAINICIAL
 * to DATAFINAL, and yield columns named like the DATA and CODIGOPRODUTO parameters of the per-day
 * queries. Filters repeated between the texts have to be changed together.
 */
#include "database/host_queries.h"

#include <initializer_list>

namespace veltramonde {

namespace {

// Puts a line break between the lines and none at the end: {"A", "B"} gives "A\nB".
std::string Lines(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) {
    if (!text.empty()) text += "\n";
    text += line;
  }
  return text;
}

}  // namespace

const std::string kSqlTBPadrao = Lines({
    "SELECT CODIGO",
    "     , CGC",
    "     , VELTRAMONDEATIVAR",
    "     , VELTRAMONDEDATABASE",
    "     , VELTRAMONDEUSUARIOFTP",
    "     , VELTRAMONDESENHAFTP",
    "FROM PADRAO",
});

// UNION ALL keeps repeats and the outer DISTINCT removes them, so a product both bought and sold
// on one day gives one row. BETWEEN includes both end dates.
const std::string kSqlTBDatas = Lines({
    "SELECT DISTINCT DATA, CODIGOPRODUTO FROM (",
    "SELECT N.DATA, I.CODIGOPRODUTO FROM NOTASENTRADASESAIDAS N",
    "INNER JOIN ITENSENTRADASESAIDAS I ON N.SEQUENCIAL = I.SEQNOTAFISCAL",
    "WHERE N.DATA BETWEEN :DATAINICIAL AND :DATAFINAL",
    "AND ((I.CFOP BETWEEN 1000 AND 1126) or (I.CFOP BETWEEN 2000 AND 2122))",
    "UNION ALL",
    "SELECT DATA, CODIGOPRODUTO FROM VENDAS V",
    "WHERE V.DATA BETWEEN :DATAINICIAL AND :DATAFINAL",
    "AND V.CANCELAMENTO IS NULL",
    ")",
    "ORDER BY DATA",
});

// The LEFT JOIN keeps sales whose product is not in PRODUTOS, with a null ESTOQUEATUAL. Because of
// the GROUP BY, a day without sales gives no row rather than zero sums.
const std::string kSqlTBVendas = Lines({
    "SELECT P.ESTOQUEATUAL",
    "     , SUM(V.QUANTIDADE) AS QUANTIDADE",
    "     , SUM(V.PRECOTOTAL) AS VALORVENDA",
    "     , SUM(V.DESCONTO) AS VALORDESCONTO",
    "FROM VENDAS_CONVERTIDA_FP V",
    "LEFT JOIN PRODUTOS P ON V.CODIGOPRODUTO = P.CODIGO",
    "WHERE V.DATA = :DATA",
    "AND V.CODIGOPRODUTO = :CODIGOPRODUTO",
    "GROUP BY P.ESTOQUEATUAL",
});

// One row per purchased item, not summed. The CFOP ranges match those in kSqlTBDatas, which lists
// the days and products to ask for.
const std::string kSqlTBCompras = Lines({
    "SELECT N.CPFCNPJ",
    "     , I.QUANTIDADE",
    "     , I.VALORITEMAPOSRATEIO",
    "FROM NOTASENTRADASESAIDAS N",
    "INNER JOIN ITENSENTRADASESAIDAS I ON N.SEQUENCIAL = I.SEQNOTAFISCAL",
    "WHERE N.DATA = :DATA",
    "AND I.CODIGOPRODUTO = :CODIGOPRODUTO",
    "AND ((I.CFOP BETWEEN 1000 AND 1126) or (I.CFOP BETWEEN 2000 AND 2122))",
});

// DISTINCT counts a sale of several rows once; with no GROUP BY there is one row even when nothing
// was sold, holding 0.
const std::string kSqlTBAtendimentos = Lines({
    "SELECT COUNT(DISTINCT VENDA) AS QUANTIDADE",
    "FROM VENDAS",
    "WHERE DATA = :DATA",
    "AND CANCELAMENTO IS NULL",
});

const std::string kSqlTBMedicos = Lines({
    "SELECT S.REGPROFISSIONAL",
    "     , S.UFCONSELHO",
    "     , I.QUANTIDADE",
    "FROM SAIDACONTROLADOS S",
    "INNER JOIN ITENSSAIDACONTROLADOS I ON S.SEQUENCIAL = I.SEQUENCIALSAIDA",
    "WHERE S.DATAVENDA = :DATA",
    "AND I.CODIGOPRODUTO = :CODIGOPRODUTO",
});

// The same sources and filters as kSqlTBDatas without the product, so a day appears once however
// many products moved.
const std::string kSqlTBDatasAtendimento = Lines({
    "SELECT DISTINCT DATA FROM (",
    "SELECT N.DATA FROM NOTASENTRADASESAIDAS N",
    "INNER JOIN ITENSENTRADASESAIDAS I ON N.SEQUENCIAL = I.SEQNOTAFISCAL",
    "WHERE N.DATA BETWEEN :DATAINICIAL AND :DATAFINAL",
    "AND ((I.CFOP BETWEEN 1000 AND 1126) or (I.CFOP BETWEEN 2000 AND 2122))",
    "UNION ALL",
    "SELECT DATA FROM VENDAS V",
    "WHERE V.DATA BETWEEN :DATAINICIAL AND :DATAFINAL",
    "AND V.CANCELAMENTO IS NULL",
    ")",
    "ORDER BY DATA",
});

const std::string kSqlTBVeltramonde = Lines({
    "SELECT SEQUENCIAL",
    "     , DATAENVIO",
    "     , HORAENVIO",
    "     , PERIODOINICIAL",
    "     , PERIODOFINAL",
    "     , NOMEARQUIVO ",
    "FROM VELTRAMONDE",
});

}  // namespace veltramonde
