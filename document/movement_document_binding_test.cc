/*
 * Builds small movement documents through the binding and compares their exact text, the values
 * read back and the error messages. Since children appear in the order of creation, the sequence
 * of Get_X, Add and Set_X calls in a test is itself the input that decides the expected text. The
 * tests share no state: each one, and in table-driven tests nearly always each case, starts from
 * its own Newcentraliza(). Where a state can't be reached through the setters, a test edits the
 * pugixml tree under DOMNode() and then checks how the accessors react.
 */
#include "document/movement_document_binding.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "core/error.h"
#include "testing/process.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

using Produto = TXMLCentraliza_movimento_loja_dadosMovimento_produto;

// The root is written as a start tag and an end tag even when it has no children, never as a
// self-closed tag.
constexpr char kEmptyText[] = R"(<centraliza xmlns="urn:CENTRALIZA-schema"></centraliza>)";

// Checks the text with two readers: pugixml (whose tree is returned for
// reading values back) and xmllint, which also rejects characters that XML
// 1.0 forbids.
pugi::xml_document ParseWellFormed(const std::string& text) {
  // The default parse options of pugixml turn a raw CR or CR LF into LF, so a carriage return
  // survives this reader only if it was written as a character reference. The text is passed as a
  // C string, so a raw NUL in it would cut the document short and fail the parse.
  pugi::xml_document parsed;
  const pugi::xml_parse_result result = parsed.load_string(text.c_str());
  EXPECT_TRUE(result) << result.description() << " in: " << text;

  const testing_support::ScopedTempDir scratch("vt-document-text");
  const std::filesystem::path file = scratch.Path() / "document.xml";
  testing_support::WriteBytes(file, text);
  // With --noout xmllint prints no document, only its complaints, and its exit code is 0 only when
  // the text parsed.
  const testing_support::ProcessResult check =
      testing_support::RunProcess({"xmllint", "--noout", testing_support::HostPath(file)});
  EXPECT_EQ(check.exit_code, 0) << check.output << text;
  // The checks above are EXPECTs, so the tree is returned after a failure too, and a caller may
  // then find values missing from it.
  return parsed;
}

// The root of a new document with one produto, for the tests that need one.
struct ProdutoDocument {
  // root must stay declared before produto, because members are initialized in declaration order
  // and the initializer of produto walks down from root. That walk creates movimento, loja and
  // dadosMovimento on the way, but no cabecalho.
  IXMLCentraliza root = Newcentraliza();
  Produto produto = root.Get_Movimento().Get_Loja().Get_DadosMovimento().Add();

  std::string ProdutoText() const {
    const std::string text = root.XML();
    // Finds the first produto of the document only. A value can't be mistaken for the tag, since
    // "<" in a value is written as "&lt;".
    const size_t start = text.find("<produto>");
    const size_t end = text.find("</produto>");
    // 10 is the length of "</produto>", so the result includes the end tag.
    return text.substr(start, end + 10 - start);
  }
};

TEST(MovementDocumentTest, NewDocumentIsTheRootAlone) {
  const std::string text = Newcentraliza().XML();
  EXPECT_EQ(text, kEmptyText);
  ParseWellFormed(text);
}

// The example document, built in the order in which the assembly fills it.
TEST(MovementDocumentTest, ExampleDocumentComesOutByteForByte) {
  IXMLCentraliza root = Newcentraliza();
  // Taking cabecalho before movimento is what puts it first under the root.
  auto cabecalho = root.Get_Cabecalho();
  cabecalho.Set_DataEnvi(20240306);
  cabecalho.Set_DataInic(20240304);
  cabecalho.Set_DataFina(20240305);
  cabecalho.Set_CnpjClie("00111222000133");
  auto loja = root.Get_Movimento().Get_Loja();
  loja.Set_CNPJ("00111222000133");
  // Creates dadosMovimento at this point, after CNPJ and ahead of resumo, which is first touched
  // in the loop further down.
  auto dados_movimento = loja.Get_DadosMovimento();

  dados_movimento.Add();
  // Fetches the item by index instead of keeping the handle that Add returned, so the lookup after
  // an append is covered as well.
  auto produto = dados_movimento.Get_Produto(0);
  produto.Set_Data(20240304);
  produto.Set_Codigo("7890001");
  produto.Set_Venda("25.90");
  produto.Set_QuantidadeVenda("2.00");
  produto.Set_DescontoVenda("1.30");
  produto.Set_EstoqueAtual("40.00");
  auto compra = produto.Get_DadosCompra().Add();
  // The purchase setters run in a different order from their declaration in the class; the
  // expected text follows the calls.
  compra.Set_DataNota(20240304);
  compra.Set_PrecoCompra("8.33");
  compra.Set_QuantidadeCompra("12.00");
  compra.Set_CNPJdistribuidor("00999888000177");

  dados_movimento.Add();
  // Assigning to the handle makes it refer to the second item; the first produto keeps its values.
  produto = dados_movimento.Get_Produto(1);
  produto.Set_Data(20240305);
  produto.Set_Codigo("4410");
  produto.Set_Venda("12.50");
  produto.Set_QuantidadeVenda("1.00");
  produto.Set_DescontoVenda("0.00");
  produto.Set_EstoqueAtual("3.00");
  auto medico = produto.Get_Medico().Add();
  medico.Set_Crm("54321");
  medico.Set_Uf("SP");
  medico.Set_Quantidade("1.00");

  // The counts are unsigned so that the setter call in the loop picks the uint32 overload; a plain
  // int would pick the int32 one, which has its own test.
  const std::pair<std::uint32_t, std::uint32_t> days[] = {{20240304, 37}, {20240305, 41}};
  for (std::int32_t i = 0; i < 2; ++i) {
    // The first pass creates resumo, the second gets the same element back. Each pass adds one
    // dadosDia, so the item just added has index i.
    auto resumo = loja.Get_Resumo();
    resumo.Add();
    auto dia = resumo.Get_DadosDia(i);
    dia.Set_Data(days[i].first);
    dia.Set_QuantidadeAtendimentos(days[i].second);
  }

  const std::string expected =
      std::string(
          R"(<centraliza xmlns="urn:CENTRALIZA-schema"><cabecalho><dataEnvi>20240306</dataEnvi><dataInic>20240304</dataInic><dataFina>20240305</dataFina><cnpjClie>00111222000133</cnpjClie></cabecalho>)") +
      R"(<movimento><loja><CNPJ>00111222000133</CNPJ><dadosMovimento>)" +
      R"(<produto><data>20240304</data><codigo>7890001</codigo><venda>25.90</venda><quantidadeVenda>2.00</quantidadeVenda><descontoVenda>1.30</descontoVenda><estoqueAtual>40.00</estoqueAtual>)" +
      R"(<dadosCompra><dataNota>20240304</dataNota><precoCompra>8.33</precoCompra><quantidadeCompra>12.00</quantidadeCompra><CNPJdistribuidor>00999888000177</CNPJdistribuidor></dadosCompra></produto>)" +
      R"(<produto><data>20240305</data><codigo>4410</codigo><venda>12.50</venda><quantidadeVenda>1.00</quantidadeVenda><descontoVenda>0.00</descontoVenda><estoqueAtual>3.00</estoqueAtual>)" +
      R"(<medico><crm>54321</crm><uf>SP</uf><quantidade>1.00</quantidade></medico></produto></dadosMovimento>)" +
      R"(<resumo><dadosDia><data>20240304</data><quantidadeAtendimentos>37</quantidadeAtendimentos></dadosDia><dadosDia><data>20240305</data><quantidadeAtendimentos>41</quantidadeAtendimentos></dadosDia></resumo>)" +
      R"(</loja></movimento></centraliza>)";
  EXPECT_EQ(root.XML(), expected);
  ParseWellFormed(root.XML());
}

TEST(MovementDocumentTest, ChildrenAreCreatedOnFirstAccessInThatOrder) {
  IXMLCentraliza root = Newcentraliza();
  // Reading a value that was never set creates its element, empty.
  EXPECT_EQ(root.Get_Movimento().Get_Loja().Get_CNPJ(), "");
  // movimento already exists through the read above, so cabecalho becomes the second child of the
  // root.
  auto cabecalho = root.Get_Cabecalho();
  // A repeated access must find the existing element; equality compares the elements under the
  // handles, so a second cabecalho would fail here.
  EXPECT_EQ(root.Get_Cabecalho(), cabecalho);
  cabecalho.Set_DataFina(20240305);
  cabecalho.Set_DataEnvi(20240306);
  cabecalho.Set_DataFina(20240331);  // a second value keeps the element's place
  // The result is dropped on purpose: the access alone creates the empty dadosMovimento seen in
  // the expected text.
  root.Get_Movimento().Get_Loja().Get_DadosMovimento();

  EXPECT_EQ(
      root.XML(),
      R"(<centraliza xmlns="urn:CENTRALIZA-schema"><movimento><loja><CNPJ></CNPJ>)"
      R"(<dadosMovimento></dadosMovimento></loja></movimento><cabecalho>)"
      R"(<dataFina>20240331</dataFina><dataEnvi>20240306</dataEnvi></cabecalho></centraliza>)");
  EXPECT_EQ(cabecalho.Get_DataFina(), 20240331u);
}

TEST(MovementDocumentTest, PurchaseChildrenFollowTheOrderOfSetting) {
  ProdutoDocument doc;
  auto compra = doc.produto.Get_DadosCompra().Add();
  compra.Set_DataNota(20240304);
  compra.Set_QuantidadeCompra("12.00");
  // precoCompra and CNPJdistribuidor were neither set nor read, so they have no element at all.
  EXPECT_EQ(doc.ProdutoText(),
            "<produto><dadosCompra><dataNota>20240304</dataNota>"
            "<quantidadeCompra>12.00</quantidadeCompra></dadosCompra></produto>");
}

TEST(MovementDocumentTest, HostedListsShareTheProdutoElement) {
  ProdutoDocument doc;
  doc.produto.Set_Data(20240304);
  auto first = doc.produto.Get_DadosCompra().Add();
  doc.produto.Set_Codigo("7");
  auto medico = doc.produto.Get_Medico().Add();
  auto second = doc.produto.Get_DadosCompra().Add();
  // Values are set only after later siblings were appended, which shows that first and second each
  // still refer to their own element.
  first.Set_PrecoCompra("1.00");
  second.Set_PrecoCompra("2.00");
  medico.Set_Uf("SP");

  EXPECT_EQ(doc.ProdutoText(),
            "<produto><data>20240304</data><dadosCompra><precoCompra>1.00</precoCompra>"
            "</dadosCompra><codigo>7</codigo><medico><uf>SP</uf></medico><dadosCompra>"
            "<precoCompra>2.00</precoCompra></dadosCompra></produto>");
  // Each list sees only its own items, in document order.
  EXPECT_EQ(doc.produto.Get_DadosCompra().Count(), 2);
  // produto has five children by now, of which one is a medico; the count must skip the others.
  EXPECT_EQ(doc.produto.Get_Medico().Count(), 1);
  // Item 1 is the fifth child of produto: codigo and medico lie between the two purchases and
  // don't count.
  EXPECT_EQ(doc.produto.Get_DadosCompra().Get_Item(1), second);
  EXPECT_EQ(doc.produto.Get_DadosCompra().Get_Item(1).Get_PrecoCompra(), "2.00");
  EXPECT_EQ(doc.produto.Get_Medico().Get_Item(0), medico);
  // A produto handle taken again from the list sees the same items.
  EXPECT_EQ(doc.root.Get_Movimento()
                .Get_Loja()
                .Get_DadosMovimento()
                .Get_Produto(0)
                .Get_Medico()
                .Get_Item(0)
                .Get_Uf(),
            "SP");
}

TEST(MovementDocumentTest, InsertCountsEveryChildOfTheElement) {
  // index is a position among the three children that produto has before the insertion, so 0 to 3
  // are allowed. For example, 2 lands before codigo, although the medico list itself is still
  // empty, and 3 appends.
  struct Case {
    std::int32_t index;
    const char* expected;
  };
  // produto starts as <data/><dadosCompra/><codigo/>; a medico is inserted.
  const Case cases[] = {
      {0, "<medico></medico><data>1</data><dadosCompra></dadosCompra><codigo>c</codigo>"},
      {2, "<data>1</data><dadosCompra></dadosCompra><medico></medico><codigo>c</codigo>"},
      {3, "<data>1</data><dadosCompra></dadosCompra><codigo>c</codigo><medico></medico>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // A new document per case, so that a medico inserted by an earlier case doesn't shift the
    // positions.
    ProdutoDocument doc;
    doc.produto.Set_Data(1);
    doc.produto.Get_DadosCompra().Add();
    doc.produto.Set_Codigo("c");
    auto medico = doc.produto.Get_Medico().Insert(c.index);
    EXPECT_EQ(doc.ProdutoText(), std::string("<produto>") + c.expected + "</produto>");
    // Whatever child position was used, the new element is the only medico and so has item index
    // 0.
    EXPECT_EQ(doc.produto.Get_Medico().Get_Item(0), medico);
  }

  // The lists with an element of their own insert among its children.
  IXMLCentraliza root = Newcentraliza();
  auto resumo = root.Get_Movimento().Get_Loja().Get_Resumo();
  // The days go in as 2, then 1 in front of it, then 3 at position 2, which equals the number of
  // children and therefore appends. The items then read 1, 2, 3.
  resumo.Add().Set_Data(2);
  resumo.Insert(0).Set_Data(1);
  resumo.Insert(2).Set_Data(3);
  for (std::int32_t i = 0; i < 3; ++i) EXPECT_EQ(resumo.Get_DadosDia(i).Get_Data(), i + 1u);
  auto dados_movimento = root.Get_Movimento().Get_Loja().Get_DadosMovimento();
  dados_movimento.Add().Set_Codigo("b");
  dados_movimento.Insert(0).Set_Codigo("a");
  EXPECT_EQ(dados_movimento.Get_Produto(0).Get_Codigo(), "a");
  EXPECT_EQ(dados_movimento.Count(), 2);
}

TEST(MovementDocumentTest, IndexLookupsFollowEveryChangeOfTheLists) {
  ProdutoDocument doc;
  auto dados_movimento = doc.root.Get_Movimento().Get_Loja().Get_DadosMovimento();
  // Starts at 1 because ProdutoDocument has already added the first item.
  for (int i = 1; i < 5; ++i) dados_movimento.Add();  // five produto items
  for (std::int32_t i = 0; i < 5; ++i) dados_movimento.Get_Produto(i).Set_Codigo(std::to_string(i));
  EXPECT_EQ(dados_movimento.Get_Produto(3).Get_Codigo(), "3");
  EXPECT_EQ(dados_movimento.Get_Produto(1).Get_Codigo(), "1");  // backwards
  // The insertion comes right after lookups by index, so a position remembered from them would now
  // be off by one. The codes become new, 0, 1, 2, 3, 4, which puts "1" at index 2.
  dados_movimento.Insert(0).Set_Codigo("new");
  EXPECT_EQ(dados_movimento.Get_Produto(2).Get_Codigo(), "1");
  EXPECT_EQ(dados_movimento.Get_Produto(0).Get_Codigo(), "new");
  // The list holds six items, so 6 is the first index past its end.
  EXPECT_THROW(dados_movimento.Get_Produto(6), Error);

  // The two lists hosted by one produto, used in turn.
  auto compras = doc.produto.Get_DadosCompra();
  auto medicos = doc.produto.Get_Medico();
  compras.Add().Set_PrecoCompra("c0");
  medicos.Add().Set_Crm("m0");
  compras.Add().Set_PrecoCompra("c1");
  // Both lists sit on the same produto element. A lookup state that knew only the element and not
  // the item name would mix purchases and prescriptions in the alternating calls below.
  EXPECT_EQ(compras.Get_Item(1).Get_PrecoCompra(), "c1");
  EXPECT_EQ(medicos.Get_Item(0).Get_Crm(), "m0");
  EXPECT_THROW(medicos.Get_Item(1), Error);
  // Position 0 is in front of all children of produto, the purchases included, so m0 moves to item
  // index 1 while the indexes of the purchases stay as they were.
  medicos.Insert(0).Set_Crm("m-first");
  EXPECT_EQ(medicos.Get_Item(0).Get_Crm(), "m-first");
  EXPECT_EQ(medicos.Get_Item(1).Get_Crm(), "m0");
  EXPECT_EQ(compras.Get_Item(1).Get_PrecoCompra(), "c1");
}

TEST(MovementDocumentTest, IndexOutsideTheListFailsAndChangesNothing) {
  ProdutoDocument doc;
  doc.produto.Set_Data(1);
  doc.produto.Get_Medico().Add();
  auto resumo = doc.root.Get_Movimento().Get_Loja().Get_Resumo();
  resumo.Add();
  auto dados_movimento = doc.root.Get_Movimento().Get_Loja().Get_DadosMovimento();
  // The snapshot is taken after all the handles, because a first access creates elements and would
  // change the text by itself.
  const std::string before = doc.root.XML();

  struct Case {
    std::function<void()> call;
    const char* message;
  };
  // The two messages count different things: a lookup reports the number of items, an insertion
  // the range of child positions. produto holds data and one medico, so a dadosCompra can go in at
  // 0 to 2 and 3 fails, although the list has no items.
  const Case cases[] = {
      {[&] { dados_movimento.Get_Produto(1); },
       "List index out of bounds (1): the list of \"produto\" elements holds 1 item(s)"},
      {[&] { dados_movimento.Get_Produto(-1); },
       "List index out of bounds (-1): the list of \"produto\" elements holds 1 item(s)"},
      {[&] { resumo.Get_DadosDia(1); },
       "List index out of bounds (1): the list of \"dadosDia\" elements holds 1 item(s)"},
      {[&] { doc.produto.Get_DadosCompra().Get_Item(0); },
       "List index out of bounds (0): the list of \"dadosCompra\" elements holds 0 item(s)"},
      {[&] { doc.produto.Get_Medico().Get_Item(1); },
       "List index out of bounds (1): the list of \"medico\" elements holds 1 item(s)"},
      {[&] { doc.produto.Get_DadosCompra().Insert(3); },
       "List index out of bounds (3): a \"dadosCompra\" element can be inserted at 0 to 2"},
      {[&] { resumo.Insert(-1); },
       "List index out of bounds (-1): a \"dadosDia\" element can be inserted at 0 to 1"},
      {[&] { dados_movimento.Insert(2); },
       "List index out of bounds (2): a \"produto\" element can be inserted at 0 to 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // A failed call must leave no trace, such as an element created before the index was checked.
    EXPECT_EQ(doc.root.XML(), before);
  }
}

TEST(MovementDocumentTest, IntegerGetterRejectsTextThatIsNotItsNumber) {
  struct Case {
    const char* text;
    bool valid;
    std::uint32_t value;
  };
  // The accepted texts are plain digits within 32 unsigned bits: 4294967295 is the largest value
  // and 4294967296 is one too many. Signs and leading spaces are refused instead of skipped.
  const Case cases[] = {
      {"", false, 0},   {"12a", false, 0},
      {"-1", false, 0}, {" 1", false, 0},
      {"+1", false, 0}, {"4294967296", false, 0},
      {"0", true, 0},   {"4294967295", true, 4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    IXMLCentraliza root = Newcentraliza();
    auto dia = root.Get_Movimento().Get_Loja().Get_Resumo().Add();
    // The text is put into the tree directly, since Set_Data can write only valid digits. For the
    // empty case no data element is added, and the getter must fail for that too.
    if (*c.text != '\0') dia.DOMNode().append_child("data").text().set(c.text);
    if (c.valid) {
      EXPECT_EQ(dia.Get_Data(), c.value);
      continue;
    }
    try {
      dia.Get_Data();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("\"") + c.text +
                                           "\" is not a valid integer value of the element "
                                           "\"data\"");
    }
  }
}

TEST(MovementDocumentTest, ValueOfAnElementHoldingMoreThanOneTextIsAnError) {
  ProdutoDocument doc;
  doc.produto.Set_Venda("1.00");
  // This node points into the document of the handle, so the edits below are seen by the
  // accessors.
  pugi::xml_node venda = doc.produto.DOMNode().child("venda");
  venda.append_child("parte");
  // The inner catch checks the message and rethrows, so that EXPECT_THROW still sees the error and
  // also fails when none is raised.
  EXPECT_THROW(
      {
        try {
          doc.produto.Set_Venda("2.00");
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(), "The element \"venda\" does not hold a single text value");
          throw;
        }
      },
      Error);
  EXPECT_THROW(doc.produto.Get_Venda(), Error);

  venda.remove_child("parte");
  // The two adjacent texts would be written together as "1.000", yet the element holds two text
  // nodes, and the setter must refuse it.
  venda.append_child(pugi::node_pcdata).set_value("0");
  EXPECT_THROW(doc.produto.Set_Venda("2.00"), Error);  // two texts
}

TEST(MovementDocumentTest, EmptyValueGivesAnElementWithoutContent) {
  ProdutoDocument doc;
  doc.produto.Set_Codigo("7890001");
  doc.produto.Set_Codigo("");
  // Setting an empty value on an element that doesn't exist yet still creates it.
  doc.produto.Set_Venda("");
  EXPECT_EQ(doc.ProdutoText(), "<produto><codigo></codigo><venda></venda></produto>");
  EXPECT_EQ(doc.produto.Get_Codigo(), "");
  // The old text node must be gone, not merely emptied.
  EXPECT_FALSE(doc.produto.DOMNode().child("codigo").first_child());
}

TEST(MovementDocumentTest, AttendanceCountIsWrittenWhole) {
  struct Case {
    std::int64_t count;
    const char* text;
    std::uint32_t read_back;
  };
  // 300 and 70000 would show a count cut to fewer bits: 300 would become 44 in 8 bits, 70000 would
  // become 4464 in 16. The negative count is written as 0.
  const Case cases[] = {
      {0, "0", 0}, {255, "255", 255}, {300, "300", 300}, {-5, "0", 0}, {70000, "70000", 70000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    IXMLCentraliza root = Newcentraliza();
    auto dia = root.Get_Movimento().Get_Loja().Get_Resumo().Add();
    // The cast selects the int32 overload, the one that handles negative counts; an int64 argument
    // would be ambiguous between the two setters.
    dia.Set_QuantidadeAtendimentos(static_cast<std::int32_t>(c.count));  // as the query gives it
    EXPECT_EQ(dia.DOMNode().child("quantidadeAtendimentos").text().get(), std::string(c.text));
    EXPECT_EQ(dia.Get_QuantidadeAtendimentos(), c.read_back);
  }
}

TEST(MovementDocumentTest, ValuesAreEscapedAndAlwaysWellFormed) {
  // U+FFFD in UTF-8.
  const std::string kReplacement = "\xEF\xBF\xBD";
  struct Case {
    const char* what;
    std::string value;
    std::string written;  // between <codigo> and </codigo>
    std::string read;     // what a reader gets back
  };
  // Bytes that form no valid UTF-8 are replaced one by one, so the overlong form gives two U+FFFD
  // and the surrogate three, while U+FFFE is a correctly encoded character and gives one for its
  // three bytes. The NUL case passes its length, as the string would otherwise end after "a". The
  // letter z after an escape is no hex digit and so ends it.
  const Case cases[] = {
      {"markup characters", "A&B <1>", "A&amp;B &lt;1&gt;", "A&B <1>"},
      {"end of a CDATA section", "]]>", "]]&gt;", "]]>"},
      {"quotes stay", "D'Ávila \"SP\"", "D'Ávila \"SP\"", "D'Ávila \"SP\""},
      {"non-ASCII as characters", "Farmácia São João €", "Farmácia São João €",
       "Farmácia São João €"},
      {"carriage return kept by reference", "a\r\nb\rc", "a&#13;\nb&#13;c", "a\r\nb\rc"},
      {"line feed and TAB as themselves", "a\nb\tc", "a\nb\tc", "a\nb\tc"},
      {"control character", "a\x01z", "a" + kReplacement + "z", "a" + kReplacement + "z"},
      {"NUL", std::string("a\0z", 3), "a" + kReplacement + "z", "a" + kReplacement + "z"},
      {"U+FFFE", "a\xEF\xBF\xBEz", "a" + kReplacement + "z", "a" + kReplacement + "z"},
      {"byte outside UTF-8", "a\xE9z", "a" + kReplacement + "z", "a" + kReplacement + "z"},
      {"truncated sequence at the end", "a\xC3", "a" + kReplacement, "a" + kReplacement},
      {"overlong form", "\xC0\xAF", kReplacement + kReplacement, kReplacement + kReplacement},
      {"surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement,
       kReplacement + kReplacement + kReplacement},
      {"character outside the BMP", "\xF0\x9F\x92\x8A", "\xF0\x9F\x92\x8A", "\xF0\x9F\x92\x8A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProdutoDocument doc;
    doc.produto.Set_Codigo(c.value);
    EXPECT_EQ(doc.ProdutoText(), "<produto><codigo>" + c.written + "</codigo></produto>");
    // The parsed document is kept in a variable because the text read below points into its tree.
    pugi::xml_document parsed = ParseWellFormed(doc.root.XML());
    EXPECT_EQ(
        parsed.first_element_by_path("centraliza/movimento/loja/dadosMovimento/produto/codigo")
            .text()
            .get(),
        c.read);
  }
}

TEST(MovementDocumentTest, AnyHandleKeepsTheDocumentAlive) {
  // The root and the handles in between are temporaries that are gone when the lambda returns, so
  // the reference inside produto is the only one left to keep the document.
  Produto produto = [] {
    return Newcentraliza().Get_Movimento().Get_Loja().Get_DadosMovimento().Add();
  }();
  produto.Set_Codigo("7890001");
  EXPECT_EQ(produto.Get_Codigo(), "7890001");
  // Climbing to the top shows that the ancestors are still there too, not just the produto
  // element.
  EXPECT_EQ(produto.DOMNode().root().first_child().name(), std::string("centraliza"));
}

}  // namespace
}  // namespace veltramonde
