#include "service/movement_assembly.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "database/host_queries.h"
#include "platform/testing/fake_platform.h"
#include "testing/database_suite.h"

namespace veltramonde {
namespace {

class AssemblyTest : public testdb::ConnectedDatabaseSuite<AssemblyTest> {
 public:
  static std::filesystem::path MakeDatabase() {
    return testdb::CreateSeededDatabase(testdb::RunName("assembly"));
  }

 protected:
  AssemblyTest() { platform_.PinClock(DateTime{MakeDay(2024, 3, 6), std::chrono::hours{9}}); }

  void SetUp() override {
    ConnectedDatabaseSuite::SetUp();
    if (HasFatalFailure()) return;
    padrao_.Open();
  }

  // The document's <produto> elements by "day code", each as its text.
  static std::map<std::string, std::string> ProductsByKey(const IXMLCentraliza& documento) {
    std::map<std::string, std::string> result;
    const auto movimento = documento.Get_Movimento().Get_Loja().Get_DadosMovimento();
    for (std::int32_t i = 0; i < movimento.Count(); ++i) {
      const auto produto = movimento.Get_Produto(i);
      std::ostringstream text;
      produto.DOMNode().print(text, "", pugi::format_raw);
      result[std::to_string(produto.Get_Data()) + " " + produto.Get_Codigo()] = text.str();
    }
    return result;
  }

  IXMLCentraliza Build(CalendarDay first, CalendarDay last) {
    const MovementQueries queries{
        padrao_, datas_, vendas_, compras_, medicos_, datas_atendimento_, atendimentos_};
    return BuildMovementDocument(queries, platform_, first, last);
  }

  Query padrao_{connection_, kSqlTBPadrao};
  Query datas_{connection_, kSqlTBDatas};
  Query vendas_{connection_, kSqlTBVendas};
  Query compras_{connection_, kSqlTBCompras};
  Query medicos_{connection_, kSqlTBMedicos};
  Query datas_atendimento_{connection_, kSqlTBDatasAtendimento};
  Query atendimentos_{connection_, kSqlTBAtendimentos};
};

TEST_F(AssemblyTest, EveryDayAndProductOfThePeriodWithItsFirstPurchaseAndPrescription) {
  const IXMLCentraliza documento = Build(MakeDay(2024, 3, 1), MakeDay(2024, 3, 5));
  const std::string text = documento.XML();

  EXPECT_EQ(text.substr(0, text.find("<dadosMovimento>")),
            "<centraliza xmlns=\"urn:CENTRALIZA-schema\"><cabecalho><dataEnvi>20240306</dataEnvi>"
            "<dataInic>20240301</dataInic><dataFina>20240305</dataFina>"
            "<cnpjClie>00111222000133</cnpjClie></cabecalho><movimento><loja>"
            "<CNPJ>00111222000133</CNPJ>");

  const std::map<std::string, std::string> expected = {
      {"20240301 7896714200012",
       "<produto><data>20240301</data><codigo>7896714200012</codigo><venda>10.50</venda>"
       "<quantidadeVenda>3.00</quantidadeVenda><descontoVenda>0.50</descontoVenda>"
       "<estoqueAtual>120.00</estoqueAtual><dadosCompra><dataNota>20240301</dataNota>"
       "<precoCompra>3.55</precoCompra><quantidadeCompra>10.00</quantidadeCompra>"
       "<CNPJdistribuidor>11222333000144</CNPJdistribuidor></dadosCompra></produto>"},
      {"20240301 7896181911431", ""},
      {"20240301 7891058017392", ""},
      {"20240302 7891058017392",
       "<produto><data>20240302</data><codigo>7891058017392</codigo><venda>0.00</venda>"
       "<quantidadeVenda>0.00</quantidadeVenda><descontoVenda>0.00</descontoVenda>"
       "<estoqueAtual>0.00</estoqueAtual><dadosCompra><dataNota>20240302</dataNota>"
       "<precoCompra>15.01</precoCompra><quantidadeCompra>12.00</quantidadeCompra>"
       "<CNPJdistribuidor>55666777000188</CNPJdistribuidor></dadosCompra></produto>"},
      {"20240302 7891010974602", ""},
      {"20240303 7896714200012", ""},
      {"20240303 7896181911431",
       "<produto><data>20240303</data><codigo>7896181911431</codigo><venda>36.80</venda>"
       "<quantidadeVenda>2.00</quantidadeVenda><descontoVenda>0.00</descontoVenda>"
       "<estoqueAtual>18.00</estoqueAtual><medico><crm>123456</crm><uf>SP</uf>"
       "<quantidade>1.00</quantidade></medico></produto>"},
      {"20240303 7891010974602", ""},
      {"20240304 7896714200012", ""},
      {"20240304 AVULSO01",
       "<produto><data>20240304</data><codigo>AVULSO01</codigo><venda>4.99</venda>"
       "<quantidadeVenda>1.00</quantidadeVenda><descontoVenda>0.00</descontoVenda>"
       "<estoqueAtual>0.00</estoqueAtual></produto>"},
  };
  const std::map<std::string, std::string> actual = ProductsByKey(documento);
  ASSERT_EQ(actual.size(), expected.size()) << text;
  for (const auto& [key, produto] : expected) {
    ASSERT_TRUE(actual.count(key)) << key << " missing from " << text;
    if (!produto.empty()) {
      EXPECT_EQ(actual.at(key), produto) << key;
    }
  }

  EXPECT_NE(text.find("</dadosMovimento><resumo>"
                      "<dadosDia><data>20240301</data><quantidadeAtendimentos>2"
                      "</quantidadeAtendimentos></dadosDia>"
                      "<dadosDia><data>20240302</data><quantidadeAtendimentos>0"
                      "</quantidadeAtendimentos></dadosDia>"
                      "<dadosDia><data>20240303</data><quantidadeAtendimentos>3"
                      "</quantidadeAtendimentos></dadosDia>"
                      "<dadosDia><data>20240304</data><quantidadeAtendimentos>1"
                      "</quantidadeAtendimentos></dadosDia></resumo></loja></movimento>"
                      "</centraliza>"),
            std::string::npos)
      << text;
}

TEST_F(AssemblyTest, APeriodWithoutMovementHasAnEmptyListAndNoSummary) {
  const IXMLCentraliza documento = Build(MakeDay(2024, 1, 10), MakeDay(2024, 1, 20));
  EXPECT_EQ(documento.XML(),
            "<centraliza xmlns=\"urn:CENTRALIZA-schema\"><cabecalho><dataEnvi>20240306</dataEnvi>"
            "<dataInic>20240110</dataInic><dataFina>20240120</dataFina>"
            "<cnpjClie>00111222000133</cnpjClie></cabecalho><movimento><loja>"
            "<CNPJ>00111222000133</CNPJ><dadosMovimento></dadosMovimento></loja></movimento>"
            "</centraliza>");
}

}  // namespace
}  // namespace veltramonde
