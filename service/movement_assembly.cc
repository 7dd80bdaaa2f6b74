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

// One pass of the assembly over the period DataInicial..DataFinal: what it
// has written to `streamed` so far, and the observer it tells as it goes.
class AssemblyPass {
 public:
  // `reconnections`: the connection's count of re-establishments when the
  // pass began.
  AssemblyPass(const MovementQueries& q, CalendarDay DataInicial, CalendarDay DataFinal,
               StreamedMovementDocument& streamed, const AssemblyObserver& observer,
               int reconnections)
      : q_(q),
        first_(DataInicial),
        last_(DataFinal),
        streamed_(streamed),
        observer_(observer),
        connection_(q.TBDatas.GetConnection()),
        reconnections_(reconnections) {
    progress_.days = (DataFinal - DataInicial).count() + 1;
  }
  AssemblyPass(const AssemblyPass&) = delete;
  AssemblyPass& operator=(const AssemblyPass&) = delete;

  // One <produto> per (day, product) row of TBDatas, each written to the
  // file as soon as it is filled.
  void WritePairs(const IXMLCentraliza_movimento_loja_dadosMovimento& movimento);
  // One <dadosDia> per day of TBDatasAtendimento with attendances.
  void WriteDays(const IXMLCentraliza_movimento_loja& loja);
  // Completes the file; the summary of what it holds.
  MovementDocumentSummary Finish();

 private:
  // Raises AssemblyInterrupted when the connection was re-established since
  // the pass began.
  void CheckAttachment() const {
    if (connection_.Reconnections() != reconnections_) throw AssemblyInterrupted{};
  }
  // Tells the observer, if any, with the days before `day` done.
  void Tell(CalendarDay day);

  const MovementQueries& q_;
  const CalendarDay first_, last_;
  StreamedMovementDocument& streamed_;
  const AssemblyObserver& observer_;
  const Connection& connection_;
  const int reconnections_;
  MovementDocumentSummary summary_;
  AssemblyProgress progress_;
};

void AssemblyPass::Tell(CalendarDay day) {
  if (!observer_) return;
  progress_.days_done = (day - first_).count();
  progress_.pairs = summary_.pairs;
  progress_.bytes = streamed_.BytesWritten();
  observer_(progress_);
}

// The header (<cabecalho>) of the document made on `today` for the period
// DataInicial..DataFinal, and the store's element with its tax number, from
// the configuration row of TBPadrao; returns the store's element.
IXMLCentraliza_movimento_loja WriteHeader(const MovementQueries& q, const IXMLCentraliza& document,
                                          CalendarDay today, CalendarDay DataInicial,
                                          CalendarDay DataFinal) {
  const IXMLCentraliza_cabecalho cabecalho = document.Get_Cabecalho();
  cabecalho.Set_DataEnvi(FormatarData(today));
  cabecalho.Set_DataInic(FormatarData(DataInicial));
  cabecalho.Set_DataFina(FormatarData(DataFinal));
  cabecalho.Set_CnpjClie(ExtraiNumero(q.TBPadrao.AsText("CGC")));

  const IXMLCentraliza_movimento_loja loja = document.Get_Movimento().Get_Loja();
  loja.Set_CNPJ(ExtraiNumero(q.TBPadrao.AsText("CGC")));
  return loja;
}

// Fills `produto` from the current row of TBDatas: its day and product, the
// sales totals of that pair, its first purchase line and its first
// prescription line, when there are.
void FillPair(const MovementQueries& q,
              const IXMLCentraliza_movimento_loja_dadosMovimento_produto& produto) {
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
}

void AssemblyPass::WritePairs(const IXMLCentraliza_movimento_loja_dadosMovimento& movimento) {
  // To the last row the server delivers: rows the host commits while the
  // walk runs can neither be repeated nor dropped. Each <produto> leaves the
  // document as soon as it is written.
  ReopenForPeriod(q_.TBDatas, first_, last_);
  if (!q_.TBDatas.IsEmpty()) {
    q_.TBDatas.First();
    while (!q_.TBDatas.Eof()) {
      const IXMLCentraliza_movimento_loja_dadosMovimento_produto produto = movimento.Add();
      ReadingRow(q_.TBDatas, true, [&] { FillPair(q_, produto); });
      CheckAttachment();
      streamed_.WriteItems(movimento);
      ++summary_.pairs;
      if (observer_) Tell(q_.TBDatas.AsDateTime("DATA").day);
      Heartbeat();
      q_.TBDatas.Next();
    }
  }
  Tell(last_ + std::chrono::days(1));
}

void AssemblyPass::WriteDays(const IXMLCentraliza_movimento_loja& loja) {
  ReopenForPeriod(q_.TBDatasAtendimento, first_, last_);
  if (q_.TBDatasAtendimento.IsEmpty()) return;
  q_.TBDatasAtendimento.First();
  while (!q_.TBDatasAtendimento.Eof()) {
    ReadingRow(q_.TBDatasAtendimento, false, [&] {
      q_.TBAtendimentos.Close();
      q_.TBAtendimentos.SetDate("DATA", q_.TBDatasAtendimento.AsDateTime("DATA").day);
      q_.TBAtendimentos.Open();
    });
    if (!q_.TBAtendimentos.IsEmpty()) {
      const IXMLCentraliza_movimento_loja_resumo resumo = loja.Get_Resumo();
      const IXMLCentraliza_movimento_loja_resumo_dadosDia dadosDia = resumo.Add();
      dadosDia.Set_Data(FormatarData(q_.TBDatasAtendimento.AsDateTime("DATA")));
      dadosDia.Set_QuantidadeAtendimentos(q_.TBAtendimentos.AsInteger("QUANTIDADE"));
      CheckAttachment();
      streamed_.WriteItems(resumo);
      ++summary_.days;
    }
    Heartbeat();
    q_.TBDatasAtendimento.Next();
  }
}

MovementDocumentSummary AssemblyPass::Finish() {
  CheckAttachment();
  summary_.bytes = streamed_.Finish();
  Tell(last_ + std::chrono::days(1));
  return summary_;
}

// One pass of the assembly into a file emptied first. Raises
// AssemblyInterrupted when the connection's attachment changes under it.
// Sets `file_made` once the file has been created or emptied.
MovementDocumentSummary AssembleOnce(const MovementQueries& q, CalendarDay today,
                                     CalendarDay DataInicial, CalendarDay DataFinal,
                                     const std::filesystem::path& ArquivoXML, bool& file_made,
                                     const AssemblyObserver& observer) {
  const int reconnections = q.TBDatas.GetConnection().Reconnections();
  q.TBPadrao.Open();  // already open: keeps its current row
  StreamedMovementDocument streamed(ArquivoXML);
  file_made = true;
  AssemblyPass pass(q, DataInicial, DataFinal, streamed, observer, reconnections);
  const IXMLCentraliza_movimento_loja loja =
      WriteHeader(q, streamed.Root(), today, DataInicial, DataFinal);
  pass.WritePairs(loja.Get_DadosMovimento());
  pass.WriteDays(loja);
  return pass.Finish();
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
