// The movement document with arbitrary bytes in every value: the file
// written from its text is well-formed XML 1.0 (pugixml parses it, every
// character is an XML character, every "&" starts a reference) and reads
// back to the values as stored, after the documented replacements: a byte
// that is not UTF-8 or a character XML forbids becomes U+FFFD, and a
// character the ANSI code page cannot hold its closest equivalent or "?".
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document/document_file.h"
#include "document/movement_document_binding.h"
#include "fuzz/fuzz_support.h"
#include "platform/codepage.h"

namespace {

using namespace veltramonde;

bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Every "&" of `text` starts an entity or character reference.
bool ReferencesAreWellFormed(std::string_view text) {
  for (size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
    const std::string_view rest = text.substr(at);
    bool known = false;
    for (std::string_view entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) {
      known = known || rest.starts_with(entity);
    }
    if (known) continue;
    if (!rest.starts_with("&#")) return false;
    const size_t end = rest.find(';');
    if (end == std::string_view::npos || end < 3) return false;
    const bool hex = rest[2] == 'x';
    for (size_t i = hex ? 3 : 2; i < end; ++i) {
      const char c = rest[i];
      const bool digit =
          (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
      if (!digit) return false;
    }
  }
  return true;
}

// What a stored value reads back as from the file: each character outside
// ASCII through the ANSI code page and back (a C1 control character, or a
// control character that the code page's equivalent would hold, reads as
// "?").
std::string ReadBack(std::string_view stored) {
  std::vector<char32_t> code_points;
  fuzzing::Check(fuzzing::DecodeUtf8(stored, code_points), "a stored value is UTF-8",
                 [&] { return std::string(fuzzing::Printable(stored)); });
  std::string expected;
  size_t at = 0;
  for (char32_t c : code_points) {
    const size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    const std::string_view character = stored.substr(at, length);
    at += length;
    if (c < 0x80) {
      expected += character;
      continue;
    }
    if (c <= 0x9F) {  // a C1 control: no character of the code page
      expected += '?';
      continue;
    }
    static std::unordered_map<std::string, std::string> read_back;  // per character
    auto found = read_back.find(std::string(character));
    if (found == read_back.end()) {
      std::string ansi = codepage::Utf8ToAnsi(character);
      for (char& b : ansi) {
        if (static_cast<unsigned char>(b) < 0x20) b = '?';
      }
      found = read_back.emplace(std::string(character), codepage::AnsiToUtf8(ansi)).first;
    }
    expected += found->second;
  }
  return expected;
}

// A stored value as the binding keeps it, from the bytes given: a character
// XML forbids, and each byte that is not part of a UTF-8 character, replaced
// by U+FFFD.
std::string Stored(std::string_view given) {
  std::string stored;
  std::vector<char32_t> one;
  size_t at = 0;
  while (at < given.size()) {
    bool valid = false;
    for (size_t length = 4; length >= 1 && !valid; --length) {
      if (at + length > given.size()) continue;
      const std::string_view candidate = given.substr(at, length);
      if (fuzzing::DecodeUtf8(candidate, one) && one.size() == 1) {
        // A whole character that XML forbids is one U+FFFD.
        stored += IsXmlChar(one[0]) ? std::string(candidate) : std::string("\xEF\xBF\xBD");
        at += length;
        valid = true;
      }
    }
    if (!valid) {
      stored += "\xEF\xBF\xBD";
      ++at;
    }
  }
  return stored;
}

struct Value {
  const char* path;  // element names from the root, "/" between them
  std::string stored;
};

pugi::xml_node Find(pugi::xml_node node, std::string_view path) {
  while (!path.empty() && node) {
    const size_t slash = path.find('/');
    node = node.child(std::string(path.substr(0, slash)).c_str());
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return node;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<Value> values;
  const auto text = [&](const char* path) {
    std::string given = input.ConsumeRandomLengthString(256);
    values.push_back({path, Stored(given)});
    return given;
  };

  IXMLCentraliza root = Newcentraliza();
  auto cabecalho = root.Get_Cabecalho();
  const std::uint32_t day = input.ConsumeIntegral<std::uint32_t>();
  cabecalho.Set_DataEnvi(day);
  cabecalho.Set_CnpjClie(text("cabecalho/cnpjClie"));
  auto loja = root.Get_Movimento().Get_Loja();
  loja.Set_CNPJ(text("movimento/loja/CNPJ"));
  auto produto = loja.Get_DadosMovimento().Add();
  produto.Set_Data(day);
  produto.Set_Codigo(text("movimento/loja/dadosMovimento/produto/codigo"));
  produto.Set_Venda(text("movimento/loja/dadosMovimento/produto/venda"));
  produto.Set_QuantidadeVenda(text("movimento/loja/dadosMovimento/produto/quantidadeVenda"));
  produto.Set_DescontoVenda(text("movimento/loja/dadosMovimento/produto/descontoVenda"));
  produto.Set_EstoqueAtual(text("movimento/loja/dadosMovimento/produto/estoqueAtual"));
  auto compra = produto.Get_DadosCompra().Add();
  compra.Set_DataNota(day);
  compra.Set_PrecoCompra(text("movimento/loja/dadosMovimento/produto/dadosCompra/precoCompra"));
  compra.Set_QuantidadeCompra(
      text("movimento/loja/dadosMovimento/produto/dadosCompra/quantidadeCompra"));
  compra.Set_CNPJdistribuidor(
      text("movimento/loja/dadosMovimento/produto/dadosCompra/CNPJdistribuidor"));
  auto medico = produto.Get_Medico().Add();
  medico.Set_Crm(text("movimento/loja/dadosMovimento/produto/medico/crm"));
  medico.Set_Uf(text("movimento/loja/dadosMovimento/produto/medico/uf"));
  medico.Set_Quantidade(text("movimento/loja/dadosMovimento/produto/medico/quantidade"));
  auto dia = loja.Get_Resumo().Add();
  dia.Set_Data(day);
  dia.Set_QuantidadeAtendimentos(input.ConsumeIntegral<std::int32_t>());

  // The binding keeps what XML can hold as given.
  fuzzing::Check(medico.Get_Quantidade() == values.back().stored, "the binding stores the value",
                 [&] { return std::string(fuzzing::Printable(medico.Get_Quantidade())); });

  const std::filesystem::path file = fuzzing::ScratchDirectory() / "Movimentacao.xml";
  WriteDocumentFile(file, root.XML());
  const std::string bytes = fuzzing::ReadFile(file);
  fuzzing::Check(bytes.ends_with("\r\n"), "the file ends with CR LF");

  // Well-formed XML 1.0.
  const std::string utf8 = codepage::AnsiToUtf8(bytes);
  std::vector<char32_t> code_points;
  fuzzing::Check(fuzzing::DecodeUtf8(utf8, code_points), "the file decodes");
  for (char32_t c : code_points) {
    fuzzing::Check(IsXmlChar(c), "every character is an XML character",
                   [&] { return std::string(fuzzing::Printable(utf8)); });
  }
  fuzzing::Check(ReferencesAreWellFormed(utf8), "every & starts a reference",
                 [&] { return std::string(fuzzing::Printable(utf8)); });
  pugi::xml_document parsed;
  const pugi::xml_parse_result result = parsed.load_buffer(
      utf8.data(), utf8.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  fuzzing::Check(static_cast<bool>(result), "pugixml parses the file", [&] {
    return std::string(std::string(result.description()) + "\n" + fuzzing::Printable(utf8));
  });
  const pugi::xml_node centraliza = parsed.document_element();
  fuzzing::Check(
      std::string_view(centraliza.name()) == "centraliza" &&
          std::string_view(centraliza.attribute("xmlns").value()) == kCentralizaNamespace &&
          !centraliza.next_sibling(),
      "one root, centraliza, in its namespace");

  // Every value reads back.
  for (const Value& value : values) {
    const pugi::xml_node element = Find(centraliza, value.path);
    fuzzing::Check(static_cast<bool>(element), "the element is there",
                   [&] { return std::string(value.path); });
    const std::string read = element.child_value();
    fuzzing::Check(read == ReadBack(value.stored), "the value reads back", [&] {
      return std::string(std::string(value.path) + ": " + fuzzing::Printable(value.stored) +
                         " read as " + fuzzing::Printable(read));
    });
  }
  const std::string day_text = std::to_string(day);
  fuzzing::Check(
      Find(centraliza, "cabecalho/dataEnvi").child_value() == day_text &&
          Find(centraliza, "movimento/loja/resumo/dadosDia/data").child_value() == day_text,
      "the dates read back");
  return 0;
}
