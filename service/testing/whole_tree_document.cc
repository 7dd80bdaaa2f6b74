/*
 * Fills one XML tree from the movement queries and returns it to the caller. The row of TBPadrao
 * supplies the CNPJ for both the header and the store, so that query is opened before anything
 * else. TBDatas then drives the first loop: each of its rows is a day and product pair for which
 * the sales, purchase and doctor queries are reopened. TBDatasAtendimento drives the second loop,
 * which adds the attendance count of each day. Both loops depend on an index that stays in step
 * with the elements added so far.
 */
#include "service/testing/whole_tree_document.h"

#include "document/formatting.h"

namespace veltramonde {
namespace {

// `pairs` must stand on a row, since its DATA and CODIGOPRODUTO become the parameters of `query`.
// Closing first makes the next Open run with the new values, and only the day part of DATA is
// passed on.
void ReopenForPair(Query& query, Query& pairs) {
  query.Close();
  query.SetDate("DATA", pairs.AsDateTime("DATA").day);
  query.SetText("CODIGOPRODUTO", pairs.AsText("CODIGOPRODUTO"));
  query.Open();
}

void ReopenForPeriod(Query& query, CalendarDay DataInicial, CalendarDay DataFinal) {
  query.Close();
  query.SetDate("DATAINICIAL", DataInicial);
  query.SetDate("DATAFINAL", DataFinal);
  query.Open();
}

}  // namespace

IXMLCentraliza BuildWholeMovementDocument(const MovementQueries& q, Platform& platform,
                                          CalendarDay DataInicial, CalendarDay DataFinal) {
  q.TBPadrao.Open();
  IXMLCentraliza documento = Newcentraliza();

  const IXMLCentraliza_cabecalho cabecalho = documento.Get_Cabecalho();
  cabecalho.Set_DataEnvi(FormatarData(platform.Now().day));
  cabecalho.Set_DataInic(FormatarData(DataInicial));
  cabecalho.Set_DataFina(FormatarData(DataFinal));
  cabecalho.Set_CnpjClie(ExtraiNumero(q.TBPadrao.AsText("CGC")));

  const IXMLCentraliza_movimento_loja loja = documento.Get_Movimento().Get_Loja();
  loja.Set_CNPJ(ExtraiNumero(q.TBPadrao.AsText("CGC")));
  const IXMLCentraliza_movimento_loja_dadosMovimento movimento = loja.Get_DadosMovimento();

  ReopenForPeriod(q.TBDatas, DataInicial, DataFinal);
  if (!q.TBDatas.IsEmpty()) {
    q.TBDatas.First();
    // Zero-based position of the product element that movimento.Add() has just appended: the first
    // row adds an element and fetches index 0, the second fetches index 1. It must therefore
    // advance once per row, together with Next().
    std::int32_t indice_produto = 0;
    while (!q.TBDatas.Eof()) {
      movimento.Add();
      ReopenForPair(q.TBVendas, q.TBDatas);
      ReopenForPair(q.TBCompras, q.TBDatas);
      ReopenForPair(q.TBMedicos, q.TBDatas);

      const IXMLCentraliza_movimento_loja_dadosMovimento_produto produto =
          movimento.Get_Produto(indice_produto);
      const std::uint32_t dia = FormatarData(q.TBDatas.AsDateTime("DATA"));
      produto.Set_Data(dia);
      produto.Set_Codigo(q.TBDatas.AsText("CODIGOPRODUTO"));
      produto.Set_Venda(FormatarValor(q.TBVendas.AsFixed("VALORVENDA")));
      produto.Set_QuantidadeVenda(FormatarValor(q.TBVendas.AsFixed("QUANTIDADE")));
      produto.Set_DescontoVenda(FormatarValor(q.TBVendas.AsFixed("VALORDESCONTO")));
      produto.Set_EstoqueAtual(FormatarValor(q.TBVendas.AsFixed("ESTOQUEATUAL")));

      // A pair without a purchase gets no purchase element, while the sales values above are set
      // for every pair. One element at most is added, from the row the query stands on after
      // opening, and its note date is the day of the pair.
      if (!q.TBCompras.IsEmpty()) {
        const auto compra = produto.Get_DadosCompra().Add();
        compra.Set_DataNota(dia);
        compra.Set_PrecoCompra(FormatarValor(UnitPurchasePrice(
            q.TBCompras.AsFixed("VALORITEMAPOSRATEIO"), q.TBCompras.AsFixed("QUANTIDADE"))));
        compra.Set_QuantidadeCompra(FormatarValor(q.TBCompras.AsFixed("QUANTIDADE")));
        compra.Set_CNPJdistribuidor(ExtraiNumero(q.TBCompras.AsText("CPFCNPJ")));
      }
      if (!q.TBMedicos.IsEmpty()) {
        const auto medico = produto.Get_Medico().Add();
        medico.Set_Crm(q.TBMedicos.AsText("REGPROFISSIONAL"));
        medico.Set_Uf(q.TBMedicos.AsText("UFCONSELHO"));
        medico.Set_Quantidade(FormatarValor(q.TBMedicos.AsFixed("QUANTIDADE")));
      }
      q.TBDatas.Next();
      ++indice_produto;
    }
  }

  ReopenForPeriod(q.TBDatasAtendimento, DataInicial, DataFinal);
  if (!q.TBDatasAtendimento.IsEmpty()) {
    q.TBDatasAtendimento.First();
    std::int32_t indice_dia = 0;
    while (!q.TBDatasAtendimento.Eof()) {
      q.TBAtendimentos.Close();
      q.TBAtendimentos.SetDate("DATA", q.TBDatasAtendimento.AsDateTime("DATA").day);
      q.TBAtendimentos.Open();
      // The index moves only when an element was added, so a day without a result leaves no gap:
      // with three days and the second one empty, the first and third take indexes 0 and 1.
      if (!q.TBAtendimentos.IsEmpty()) {
        const IXMLCentraliza_movimento_loja_resumo resumo = loja.Get_Resumo();
        resumo.Add();
        const auto dadosDia = resumo.Get_DadosDia(indice_dia);
        dadosDia.Set_Data(FormatarData(q.TBDatasAtendimento.AsDateTime("DATA")));
        dadosDia.Set_QuantidadeAtendimentos(q.TBAtendimentos.AsInteger("QUANTIDADE"));
        ++indice_dia;
      }
      q.TBDatasAtendimento.Next();
    }
  }
  return documento;
}

}  // namespace veltramonde
