#include "service/movement_assembly.h"

#include "core/error.h"
#include "database/connection.h"
#include "document/formatting.h"
#include "document/streamed_document.h"
#include "platform/file.h"
#include "platform/heartbeat.h"

namespace veltramonde {
namespace {

// The connection was re-established while the document was being assembled.
struct AssemblyInterrupted {};

// Closes `query`, gives it the day and the product of the current TBDatas
// row, and opens it again.
void ReopenForPair(Query& query, Query& pairs) {
  query.Close();
  query.SetDate("DATA", pairs.AsDateTime("DATA").day);
  query.SetText("CODIGOPRODUTO", pairs.AsText("CODIGOPRODUTO"));
  query.Open();
}

// Raises `error` again with `context` before its message, keeping its kind.
[[noreturn]] void RaiseWithContext(const std::exception& error, const std::string& context) {
  const std::string message = context + error.what();
  if (dynamic_cast<const ServerNotAnswering*>(&error) != nullptr) throw ServerNotAnswering(message);
  if (const auto* database = dynamic_cast<const DatabaseError*>(&error)) {
    throw DatabaseError(message, database->StatusCodes());
  }
  throw Error(message);
}

// Runs `read`, the reading of what belongs to the current row of `rows`; a
// failure is raised again naming the day (and, with `product`, the product)
// it was reading, so that the operator can find the row. A lost result
// passes unchanged: the document starts again.
template <typename Read>
void ReadingRow(Query& rows, bool product, Read read) {
  try {
    read();
  } catch (const ResultLostError&) {
    throw;
  } catch (const std::exception& error) {
    std::string context = "While reading the movement of ";
    try {
      context += "day " + IsoDate(rows.AsDateTime("DATA").day);
      if (product) context += ", product \"" + rows.AsText("CODIGOPRODUTO") + "\"";
    } catch (const std::exception&) {
      context = "While reading the movement of a day";
    }
    RaiseWithContext(error, context + ": ");
  }
}

void ReopenForPeriod(Query& query, CalendarDay DataInicial, CalendarDay DataFinal) {
  query.Close();
  query.SetDate("DATAINICIAL", DataInicial);
  query.SetDate("DATAFINAL", DataFinal);
  query.Open();
}

// One pass of the assembly into a file emptied first. Raises
// AssemblyInterrupted when the connection's attachment changes under it.
// Sets `file_made` once the file has been created or emptied.
MovementDocumentSummary AssembleOnce(const MovementQueries& q, CalendarDay today,
                                     CalendarDay DataInicial, CalendarDay DataFinal,
                                     const std::filesystem::path& ArquivoXML, bool& file_made,
                                     const AssemblyObserver& observer) {
  const Connection& connection = q.TBDatas.GetConnection();
  const int reconnections = connection.Reconnections();
  const auto check_attachment = [&] {
    if (connection.Reconnections() != reconnections) throw AssemblyInterrupted{};
  };
  MovementDocumentSummary summary;

  q.TBPadrao.Open();  // already open: keeps its current row
  StreamedMovementDocument streamed(ArquivoXML);
  file_made = true;
  AssemblyProgress progress;
  progress.days = (DataFinal - DataInicial).count() + 1;
  // Tells the observer, if any, with the days before `day` done.
  const auto tell = [&](CalendarDay day) {
    progress.days_done = (day - DataInicial).count();
    progress.pairs = summary.pairs;
    progress.bytes = streamed.BytesWritten();
    observer(progress);
  };
  const IXMLCentraliza& document = streamed.Root();

  const IXMLCentraliza_cabecalho cabecalho = document.Get_Cabecalho();
  cabecalho.Set_DataEnvi(FormatarData(today));
  cabecalho.Set_DataInic(FormatarData(DataInicial));
  cabecalho.Set_DataFina(FormatarData(DataFinal));
  cabecalho.Set_CnpjClie(ExtraiNumero(q.TBPadrao.AsText("CGC")));

  const IXMLCentraliza_movimento_loja loja = document.Get_Movimento().Get_Loja();
  loja.Set_CNPJ(ExtraiNumero(q.TBPadrao.AsText("CGC")));
  const IXMLCentraliza_movimento_loja_dadosMovimento movimento = loja.Get_DadosMovimento();

  // One <produto> per (day, product) row, to the last row the server
  // delivers: rows the host commits while the walk runs can neither be
  // repeated nor dropped. Each is written and leaves the document at once.
  ReopenForPeriod(q.TBDatas, DataInicial, DataFinal);
  if (!q.TBDatas.IsEmpty()) {
    q.TBDatas.First();
    while (!q.TBDatas.Eof()) {
      const IXMLCentraliza_movimento_loja_dadosMovimento_produto produto = movimento.Add();
      ReadingRow(q.TBDatas, true, [&] {
        ReopenForPair(q.TBVendas, q.TBDatas);
        ReopenForPair(q.TBCompras, q.TBDatas);
        ReopenForPair(q.TBMedicos, q.TBDatas);

        const std::uint32_t day_number = FormatarData(q.TBDatas.AsDateTime("DATA"));
        produto.Set_Data(day_number);
        produto.Set_Codigo(q.TBDatas.AsText("CODIGOPRODUTO"));
        produto.Set_Venda(FormatarValor(q.TBVendas.AsFixed("VALORVENDA")));
        produto.Set_QuantidadeVenda(FormatarValor(q.TBVendas.AsFixed("QUANTIDADE")));
        produto.Set_DescontoVenda(FormatarValor(q.TBVendas.AsFixed("VALORDESCONTO")));
        produto.Set_EstoqueAtual(FormatarValor(q.TBVendas.AsFixed("ESTOQUEATUAL")));

        if (!q.TBCompras.IsEmpty()) {
          const IXMLCentraliza_movimento_loja_dadosMovimento_produto_dadosCompra compra =
              produto.Get_DadosCompra().Add();
          compra.Set_DataNota(day_number);
          compra.Set_PrecoCompra(FormatarValor(UnitPurchasePrice(
              q.TBCompras.AsFixed("VALORITEMAPOSRATEIO"), q.TBCompras.AsFixed("QUANTIDADE"))));
          compra.Set_QuantidadeCompra(FormatarValor(q.TBCompras.AsFixed("QUANTIDADE")));
          compra.Set_CNPJdistribuidor(ExtraiNumero(q.TBCompras.AsText("CPFCNPJ")));
        }

        if (!q.TBMedicos.IsEmpty()) {
          const IXMLCentraliza_movimento_loja_dadosMovimento_produto_medico medico =
              produto.Get_Medico().Add();
          medico.Set_Crm(q.TBMedicos.AsText("REGPROFISSIONAL"));
          medico.Set_Uf(q.TBMedicos.AsText("UFCONSELHO"));
          medico.Set_Quantidade(FormatarValor(q.TBMedicos.AsFixed("QUANTIDADE")));
        }
      });

      check_attachment();
      streamed.WriteItems(movimento);
      ++summary.pairs;
      if (observer) tell(q.TBDatas.AsDateTime("DATA").day);
      Heartbeat();
      q.TBDatas.Next();
    }
  }
  const CalendarDay after_the_period = DataFinal + std::chrono::days(1);
  if (observer) tell(after_the_period);

  // One <dadosDia> per day with purchases or sales.
  ReopenForPeriod(q.TBDatasAtendimento, DataInicial, DataFinal);
  if (!q.TBDatasAtendimento.IsEmpty()) {
    q.TBDatasAtendimento.First();
    while (!q.TBDatasAtendimento.Eof()) {
      ReadingRow(q.TBDatasAtendimento, false, [&] {
        q.TBAtendimentos.Close();
        q.TBAtendimentos.SetDate("DATA", q.TBDatasAtendimento.AsDateTime("DATA").day);
        q.TBAtendimentos.Open();
      });
      if (!q.TBAtendimentos.IsEmpty()) {
        const IXMLCentraliza_movimento_loja_resumo resumo = loja.Get_Resumo();
        const IXMLCentraliza_movimento_loja_resumo_dadosDia dadosDia = resumo.Add();
        dadosDia.Set_Data(FormatarData(q.TBDatasAtendimento.AsDateTime("DATA")));
        dadosDia.Set_QuantidadeAtendimentos(q.TBAtendimentos.AsInteger("QUANTIDADE"));
        check_attachment();
        streamed.WriteItems(resumo);
        ++summary.days;
      }
      Heartbeat();
      q.TBDatasAtendimento.Next();
    }
  }
  check_attachment();
  summary.bytes = streamed.Finish();
  if (observer) tell(after_the_period);
  return summary;
}

}  // namespace

MovementDocumentSummary WriteMovementDocument(const MovementQueries& q, CalendarDay today,
                                              CalendarDay DataInicial, CalendarDay DataFinal,
                                              const std::filesystem::path& ArquivoXML,
                                              const AssemblyObserver& observer) {
  bool file_made = false;
  try {
    for (int restarts = 0;; ++restarts) {
      try {
        MovementDocumentSummary summary =
            AssembleOnce(q, today, DataInicial, DataFinal, ArquivoXML, file_made, observer);
        summary.restarts = restarts;
        return summary;
      } catch (const AssemblyInterrupted&) {
      } catch (const ResultLostError&) {
      }
      if (restarts == kMaxDocumentRestarts) {
        throw Error("The connection to the database was lost and re-established " +
                    std::to_string(restarts + 1) + " times while the movement document of " +
                    IsoDate(DataInicial) + " to " + IsoDate(DataFinal) +
                    " was being assembled; the document was not made.");
      }
    }
  } catch (...) {
    // Only a file this call made: one it could not create stays as it was,
    // and so does a link that took its place.
    if (file_made) RemoveRegularFile(ArquivoXML);
    throw;
  }
}

}  // namespace veltramonde
