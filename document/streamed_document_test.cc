/*
 * Compares a file streamed item by item with one written in one go from the same movement, byte
 * for byte. Fill() makes the same binding calls for both documents, and its callback decides
 * whether and when items are flushed, so flushing is the only difference between the two. The last
 * test skips Fill() and edits a value that has already been written, to provoke the Error.
 */
#include "document/streamed_document.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/error.h"
#include "document/document_file.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

using testing_support::ReadBytes;

// A document's movement as an assembly fills it: products with their
// values, purchase and prescription, then the days.
struct Produto {
  std::uint32_t data;
  std::string codigo;
  // The defaults let a case leave the flags out: {20240305, "4410"} is a product with neither
  // purchase nor prescription.
  bool compra = false;
  bool medico = false;
};

struct Movement {
  std::string cnpj;
  std::vector<Produto> produtos;
  std::vector<std::uint32_t> dias;
};

// Fills `root` in the assembly's order; `written` is called after each
// <produto> and each <dadosDia> with the list that holds it.
void Fill(const IXMLCentraliza& root, const Movement& m,
          const std::function<void(const XmlItemList&)>& written) {
  const auto cabecalho = root.Get_Cabecalho();
  cabecalho.Set_DataEnvi(20240306);
  cabecalho.Set_DataInic(20240304);
  cabecalho.Set_DataFina(20240305);
  cabecalho.Set_CnpjClie(m.cnpj);
  const auto loja = root.Get_Movimento().Get_Loja();
  loja.Set_CNPJ(m.cnpj);
  const auto movimento = loja.Get_DadosMovimento();
  for (const Produto& p : m.produtos) {
    const auto produto = movimento.Add();
    produto.Set_Data(p.data);
    produto.Set_Codigo(p.codigo);
    produto.Set_Venda("25.90");
    produto.Set_QuantidadeVenda("");
    produto.Set_DescontoVenda("1.30");
    produto.Set_EstoqueAtual("-0.50");
    if (p.compra) {
      const auto compra = produto.Get_DadosCompra().Add();
      compra.Set_DataNota(p.data);
      compra.Set_PrecoCompra("8.33");
      compra.Set_QuantidadeCompra("12.00");
      compra.Set_CNPJdistribuidor(p.codigo);
    }
    if (p.medico) {
      const auto medico = produto.Get_Medico().Add();
      medico.Set_Crm(p.codigo);
      medico.Set_Uf("SP");
      medico.Set_Quantidade("1.00");
    }
    // Called only once the purchase and prescription are in, because the callback may write the
    // product and remove it from the document.
    written(movimento);
  }
  for (std::uint32_t dia : m.dias) {
    // Fetched inside the loop, so a movement without days never asks for the resumo.
    const auto resumo = loja.Get_Resumo();
    const auto dadosDia = resumo.Add();
    dadosDia.Set_Data(dia);
    dadosDia.Set_QuantidadeAtendimentos(std::int32_t{300});
    written(resumo);
  }
}

class StreamedDocumentTest : public testing::Test {
 protected:
  // Declared before the two paths, which are initialised from it in declaration order.
  testing_support::ScopedTempDir scratch_{"vt-streamed-document"};
  const fs::path whole_ = scratch_.Path() / "whole.xml";
  const fs::path streamed_ = scratch_.Path() / "streamed.xml";
};

TEST_F(StreamedDocumentTest, FileHoldsTheBytesOfTheWholeDocument) {
  // Mixes characters outside ASCII, markup characters, a line break, a tab, a control character
  // and a byte that is not valid UTF-8. The space after \xFF ends the escape; without it the "f"
  // of "fim" would be read as another hex digit.
  const std::string awkward = "Pão & <Mel> – 1€\r\nlinha\ttab\x01\xFF fim";
  struct Case {
    const char* what;
    Movement movement;
  };
  const Case cases[] = {
      {"no movement", {"00111222000133", {}, {}}},
      {"no store digits, days only", {"", {}, {20240304, 20240305}}},
      {"products without days", {"1", {{20240304, "7890001", true, false}}, {}}},
      {"awkward values",
       {awkward,
        {{20240304, awkward, true, true}, {20240304, "", false, true}, {20240305, "4410"}},
        {20240304, 20240305}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const IXMLCentraliza root = Newcentraliza();
    Fill(root, c.movement, [](const XmlItemList&) {});
    WriteDocumentFile(whole_, root.XML());

    // Each case reuses the same path, since the constructor empties the file left by the case
    // before.
    StreamedMovementDocument streamed(streamed_);
    Fill(streamed.Root(), c.movement, [&](const XmlItemList& list) {
      streamed.WriteItems(list);
      EXPECT_EQ(list.Count(), 0);  // written items leave the document
    });
    // The files can be compared only after this call, which writes the closing part of the
    // document.
    const std::uint64_t size = streamed.Finish();
    EXPECT_EQ(ReadBytes(streamed_), ReadBytes(whole_));
    EXPECT_EQ(size, fs::file_size(whole_));
  }
}

TEST_F(StreamedDocumentTest, ItemsWrittenInBatchesAndAnEmptyList) {
  Movement m{"00111222000133", {}, {20240304}};
  // Codes run from "0" to "9", and the even ones carry a purchase.
  for (int i = 0; i < 10; ++i) m.produtos.push_back({20240304, std::to_string(i), i % 2 == 0});
  const IXMLCentraliza root = Newcentraliza();
  Fill(root, m, [](const XmlItemList&) {});
  WriteDocumentFile(whole_, root.XML());

  StreamedMovementDocument streamed(streamed_);
  int filled = 0;
  Fill(streamed.Root(), m, [&](const XmlItemList& list) {
    // The callback runs 11 times, for ten products and one day. Calls 3, 6 and 9 each write a
    // batch of three products; the tenth product and the day are still in the document at the end,
    // so Finish() writes them as part of its text.
    if (++filled % 3 == 0) {
      streamed.WriteItems(list);
      streamed.WriteItems(list);  // nothing left to write
    }
  });
  streamed.Finish();
  EXPECT_EQ(ReadBytes(streamed_), ReadBytes(whole_));
}

// A part already written cannot change: the file would no longer match the
// document.
TEST_F(StreamedDocumentTest, ChangeBeforeWrittenItemsIsAnError) {
  StreamedMovementDocument streamed(streamed_);
  const auto cabecalho = streamed.Root().Get_Cabecalho();
  cabecalho.Set_DataEnvi(20240306);
  const auto loja = streamed.Root().Get_Movimento().Get_Loja();
  const auto movimento = loja.Get_DadosMovimento();
  movimento.Add().Set_Codigo("1");
  streamed.WriteItems(movimento);
  loja.Set_CNPJ("00111222000133");  // after the list: still fine
  movimento.Add().Set_Codigo("2");
  streamed.WriteItems(movimento);
  cabecalho.Set_DataEnvi(20240307);  // already written
  movimento.Add().Set_Codigo("3");
  // The first WriteItems() put 20240306 into the remembered text, so the new text differs from it
  // in the last digit of that date and the prefix comparison throws.
  EXPECT_THROW(streamed.WriteItems(movimento), Error);
}

}  // namespace
}  // namespace veltramonde
