/*
 * Builds and reads a movement document as a pugixml tree through light handles, each holding a
 * shared pointer to the document state and one element. The typed getters and setters hand a tag
 * name to XmlNodeHandle, which finds or creates that child and checks or cleans its text. The list
 * classes work on the children with one tag and share a single remembered lookup kept in the
 * document state. The text of the tree is written by AppendNode with its own escaping rules. A
 * handle keeps the whole tree alive, but must not be used once its element has been removed.
 */
#include "document/movement_document_binding.h"

#include <charconv>
#include <limits>
#include <utility>

#include "core/error.h"
#include "platform/codepage.h"

namespace veltramonde {

struct XmlDocumentState {
  pugi::xml_document dom;
  // The item found by the last index lookup. Add appends after it and a
  // lookup further on walks on from it, so filling a list item by item costs
  // one step per item. Insert moves items and forgets it.
  struct {
    // A null node here means that no lookup is remembered.
    pugi::xml_node list;
    // Needed beside `list` because one element can hold two lists: the dadosCompra and medico
    // items are children of the same produto element.
    std::string_view item_tag;
    std::int32_t index = 0;
    pugi::xml_node item;
  } last_item;
};

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// XML 1.0's Char production.
bool IsXmlChar(char32_t c) {
  // U+0000, the surrogates, U+FFFE and U+FFFF fall in the gaps between these ranges.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Appends `text` as character data (or, with `attribute`, as a quoted
// attribute value), escaped so that a reader gets back exactly `text`.
void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
  size_t pos = 0;
  while (pos < text.size()) {
    // The loop relies on this call to move `pos` forward, past invalid bytes too.
    char32_t c = codepage::NextUtf8CodePoint(text, pos);
    if (c == codepage::kInvalidUtf8 || !IsXmlChar(c)) c = kReplacementCharacter;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      // An XML reader turns a bare CR, or a CR LF pair, into one LF. Written as a reference the CR
      // survives: the value CR LF goes out as the reference followed by a raw LF, and is read back
      // as CR LF.
      case '\r':
        out += "&#13;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      // A reader replaces a raw line feed or tab inside an attribute value with a space, so both
      // need references there. In character data they can stand as they are.
      case '\n':
        out += attribute ? "&#10;" : "\n";
        break;
      case '\t':
        out += attribute ? "&#9;" : "\t";
        break;
      default:
        codepage::AppendUtf8(out, c);
    }
  }
}

// Writes an element and its subtree. Comments, processing instructions and
// declarations are not part of a movement document's text and are skipped.
// With `stop`, the writing ends just before the end tag of that element;
// returns true when it got there.
bool AppendNode(std::string& out, pugi::xml_node node, pugi::xml_node stop = pugi::xml_node()) {
  switch (node.type()) {
    case pugi::node_element: {
      out += '<';
      out += node.name();
      for (pugi::xml_attribute attribute : node.attributes()) {
        out += ' ';
        out += attribute.name();
        out += "=\"";
        AppendEscaped(out, attribute.value(), true);
        out += '"';
      }
      // An element without children gets a start and an end tag as well, not the short empty form.
      out += '>';
      for (pugi::xml_node child : node.children()) {
        // Passing true straight up keeps every enclosing element from writing its end tag, so the
        // text stops exactly where `stop` would have closed.
        if (AppendNode(out, child, stop)) return true;
      }
      // Tested after the children, so that the content of `stop` is part of the text. The default
      // `stop` is a null node, which equals no element, and the whole subtree is then written.
      if (node == stop) return true;
      out += "</";
      out += node.name();
      out += '>';
      break;
    }
    case pugi::node_pcdata:
    // A CDATA section comes out as ordinary escaped text, with the same value for a reader.
    case pugi::node_cdata:
      AppendEscaped(out, node.value(), false);
      break;
    default:
      break;
  }
  return false;
}

// The single text of a value element: null when it has no children.
// Anything else (a child element, two texts) is an error naming the element.
pugi::xml_node ValueText(pugi::xml_node element) {
  pugi::xml_node text = element.first_child();
  if (!text) return text;
  // Only plain character data counts: a lone CDATA section or comment is refused like a child
  // element.
  if (text.type() != pugi::node_pcdata || text.next_sibling()) {
    throw Error(std::string("The element \"") + element.name() +
                "\" does not hold a single text value");
  }
  return text;
}

// Being noreturn lets ItemAt end with this call although it has to return a node.
[[noreturn]] void ThrowListIndexError(std::int32_t index, const std::string& what) {
  throw Error("List index out of bounds (" + std::to_string(index) + "): " + what);
}

// `text` with every character that XML 1.0 forbids in a document, and every
// byte that is not part of valid UTF-8, replaced by U+FFFD.
std::string XmlSafeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t c = codepage::NextUtf8CodePoint(text, pos);
    if (c == codepage::kInvalidUtf8 || !IsXmlChar(c)) {
      // U+0000 is replaced here as well, so a stored value holds no NUL at which GetText, reading
      // it as a C string, would stop early.
      codepage::AppendUtf8(out, kReplacementCharacter);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace

// --- XmlNodeHandle ---

XmlNodeHandle::XmlNodeHandle(std::shared_ptr<XmlDocumentState> document, pugi::xml_node element)
    : document_(std::move(document)), element_(element) {}

// Reading has a side effect: a getter that asks for a missing child appends it, empty, and it then
// appears in the written text. Children therefore stand in the order in which they were first read
// or set. The local copy of the handle is needed because appending is not a const operation; it
// refers to the same element.
pugi::xml_node XmlNodeHandle::Child(const char* name) const {
  pugi::xml_node element = element_;
  pugi::xml_node child = element.child(name);
  if (!child) child = element.append_child(name);
  return child;
}

// A missing element and an empty one both give an empty string.
std::string XmlNodeHandle::GetText(const char* name) const {
  const pugi::xml_node text = ValueText(Child(name));
  return text ? std::string(text.value()) : std::string();
}

void XmlNodeHandle::SetText(const char* name, std::string_view value) const {
  pugi::xml_node element = Child(name);
  // Checked before anything is changed, so an element that holds child elements raises Error and
  // keeps its content.
  pugi::xml_node text = ValueText(element);
  const std::string safe = XmlSafeText(value);
  // An empty value is stored as no text node at all, the state for which ValueText returns null.
  // The element itself stays.
  if (safe.empty()) {
    if (text) element.remove_child(text);
    return;
  }
  if (!text) text = element.append_child(pugi::node_pcdata);
  text.set_value(safe.c_str(), safe.size());
}

// Unlike GetText, this has no empty result: a missing or empty element raises Error rather than
// giving 0. The missing element has been created by then, since the text is fetched through
// GetText.
std::uint32_t XmlNodeHandle::GetUInt32(const char* name) const {
  const std::string text = GetText(name);
  std::uint32_t value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  const bool digits_only =
      !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  // A number too large is caught by the error code: 4294967295 is accepted, 4294967296 is out of
  // range. Leading zeros are accepted.
  const auto result = std::from_chars(first, last, value);
  if (!digits_only || result.ec != std::errc() || result.ptr != last) {
    throw Error("\"" + text + "\" is not a valid integer value of the element \"" + name + "\"");
  }
  return value;
}

void XmlNodeHandle::SetUInt32(const char* name, std::uint32_t value) const {
  SetText(name, std::to_string(value));
}

std::string XmlNodeHandle::XML() const {
  std::string text;
  AppendNode(text, element_);
  return text;
}

std::string XmlNodeHandle::XMLBeforeEndOf(const XmlNodeHandle& inner) const {
  std::string text;
  // `inner` may be this element itself or lie at any depth below it. When it is neither,
  // AppendNode has written the whole subtree and returned false, and that text is dropped with the
  // exception.
  if (!AppendNode(text, element_, inner.element_)) {
    throw Error(std::string("The element \"") + inner.element_.name() +
                "\" is not part of the element \"" + element_.name() + "\"");
  }
  return text;
}

// --- XmlItemList ---

XmlItemList::XmlItemList(std::shared_ptr<XmlDocumentState> document, pugi::xml_node element,
                         const char* item_tag)
    : XmlNodeHandle(std::move(document), element), item_tag_(item_tag) {}

// Walks the whole list at each call, so a loop that asks for the count at every step takes
// quadratic time.
std::int32_t XmlItemList::Count() const {
  std::int32_t count = 0;
  for (pugi::xml_node item = DOMNode().child(item_tag_); item;
       item = item.next_sibling(item_tag_)) {
    ++count;
  }
  return count;
}

// Removes only the children with this list's tag: clearing the dadosCompra items of a produto
// leaves its values and its medico items in place. Handles to the removed items must not be used
// afterwards.
void XmlItemList::Clear() const {
  pugi::xml_node element = DOMNode();
  for (pugi::xml_node item = element.child(item_tag_); item;) {
    // Taken before the removal, after which `item` no longer leads to its sibling.
    const pugi::xml_node next = item.next_sibling(item_tag_);
    element.remove_child(item);
    item = next;
  }
  // The last lookup may name a removed item, or a list inside one.
  document()->last_item.list = pugi::xml_node();
}

pugi::xml_node XmlItemList::ItemAt(std::int32_t index) const {
  if (index >= 0) {
    auto& last = document()->last_item;
    std::int32_t position = 0;
    pugi::xml_node item = DOMNode().child(item_tag_);
    // The walk only goes forward, so the remembered item helps when it is at or before `index`.
    // After a lookup of item 3, item 5 is two steps away, while item 2 is searched from the first
    // item again.
    if (last.list == DOMNode() && last.item_tag == item_tag_ && last.index <= index) {
      position = last.index;
      item = last.item;
    }
    for (; item; item = item.next_sibling(item_tag_), ++position) {
      if (position == index) {
        // Stored only on success. The document has one such slot, so a lookup in another list
        // takes it over and the next one here starts from the first item.
        last.list = DOMNode();
        last.item_tag = item_tag_;
        last.index = index;
        last.item = item;
        return item;
      }
    }
  }
  // Reached for a negative index and for one at or past the end.
  ThrowListIndexError(index, "the list of \"" + std::string(item_tag_) + "\" elements holds " +
                                 std::to_string(Count()) + " item(s)");
}

// The remembered lookup can stay, because appending shifts no existing index.
pugi::xml_node XmlItemList::AddItem() const { return DOMNode().append_child(item_tag_); }

// Here `index` counts all children of the element, whatever their tag, while ItemAt counts only
// the items. In a produto whose children are data, codigo and one medico, inserting a medico at 0
// puts it before data, and 2 puts it before the existing medico. An index equal to the number of
// children leaves `before` null and appends.
pugi::xml_node XmlItemList::InsertItem(std::int32_t index) const {
  pugi::xml_node element = DOMNode();
  std::int32_t children = 0;
  pugi::xml_node before;
  for (pugi::xml_node child : element.children()) {
    if (children == index) before = child;
    ++children;
  }
  if (index < 0 || index > children) {
    ThrowListIndexError(index, "a \"" + std::string(item_tag_) +
                                   "\" element can be inserted at 0 to " +
                                   std::to_string(children));
  }
  // Forgotten only once the index has been accepted, because the new item may shift the remembered
  // one.
  document()->last_item.list = pugi::xml_node();
  return before ? element.insert_child_before(item_tag_, before) : element.append_child(item_tag_);
}

// --- dadosCompra, medico and their lists ---

using Produto = TXMLCentraliza_movimento_loja_dadosMovimento_produto;
using DadosCompra = TXMLCentraliza_movimento_loja_dadosMovimento_produto_dadosCompra;
using DadosCompraList = TXMLCentraliza_movimento_loja_dadosMovimento_produto_dadosCompraList;
using Medico = TXMLCentraliza_movimento_loja_dadosMovimento_produto_medico;
using MedicoList = TXMLCentraliza_movimento_loja_dadosMovimento_produto_medicoList;
using DadosMovimento = TXMLCentraliza_movimento_loja_dadosMovimento;
using Resumo = TXMLCentraliza_movimento_loja_resumo;
using DadosDia = TXMLCentraliza_movimento_loja_resumo_dadosDia;

// Quantities and prices are kept as texts and come back unconverted; the date alone goes through
// the integer check.
std::string DadosCompra::Get_QuantidadeCompra() const { return GetText("quantidadeCompra"); }
std::uint32_t DadosCompra::Get_DataNota() const { return GetUInt32("dataNota"); }
std::string DadosCompra::Get_PrecoCompra() const { return GetText("precoCompra"); }
std::string DadosCompra::Get_CNPJdistribuidor() const { return GetText("CNPJdistribuidor"); }
void DadosCompra::Set_QuantidadeCompra(std::string_view value) const {
  SetText("quantidadeCompra", value);
}
void DadosCompra::Set_DataNota(std::uint32_t value) const { SetUInt32("dataNota", value); }
void DadosCompra::Set_PrecoCompra(std::string_view value) const { SetText("precoCompra", value); }
void DadosCompra::Set_CNPJdistribuidor(std::string_view value) const {
  SetText("CNPJdistribuidor", value);
}

std::string Medico::Get_Crm() const { return GetText("crm"); }
std::string Medico::Get_Uf() const { return GetText("uf"); }
std::string Medico::Get_Quantidade() const { return GetText("quantidade"); }
void Medico::Set_Crm(std::string_view value) const { SetText("crm", value); }
void Medico::Set_Uf(std::string_view value) const { SetText("uf", value); }
void Medico::Set_Quantidade(std::string_view value) const { SetText("quantidade", value); }

// This list has no element of its own: its items sit directly in the produto element, among the
// produto's values and the medico items.
DadosCompraList::TXMLCentraliza_movimento_loja_dadosMovimento_produto_dadosCompraList(
    std::shared_ptr<XmlDocumentState> document, pugi::xml_node produto)
    : XmlItemList(std::move(document), produto, "dadosCompra") {}
// The new item goes behind all present children of the produto, so dadosCompra and medico items
// can alternate. Each list still sees its own items in order.
DadosCompra DadosCompraList::Add() const { return DadosCompra(document(), AddItem()); }
DadosCompra DadosCompraList::Insert(std::int32_t index) const {
  return DadosCompra(document(), InsertItem(index));
}
DadosCompra DadosCompraList::Get_Item(std::int32_t index) const {
  return DadosCompra(document(), ItemAt(index));
}

// Shares the produto element with the dadosCompra list; the tag alone keeps the two apart.
MedicoList::TXMLCentraliza_movimento_loja_dadosMovimento_produto_medicoList(
    std::shared_ptr<XmlDocumentState> document, pugi::xml_node produto)
    : XmlItemList(std::move(document), produto, "medico") {}
Medico MedicoList::Add() const { return Medico(document(), AddItem()); }
Medico MedicoList::Insert(std::int32_t index) const {
  return Medico(document(), InsertItem(index));
}
Medico MedicoList::Get_Item(std::int32_t index) const { return Medico(document(), ItemAt(index)); }

// --- produto and dadosMovimento ---

Produto::TXMLCentraliza_movimento_loja_dadosMovimento_produto(
    std::shared_ptr<XmlDocumentState> document, pugi::xml_node element)
    : XmlNodeHandle(document, element),
      FDadosCompra(document, element),
      FMedico(document, element) {}

std::uint32_t Produto::Get_Data() const { return GetUInt32("data"); }
std::string Produto::Get_Codigo() const { return GetText("codigo"); }
std::string Produto::Get_Venda() const { return GetText("venda"); }
std::string Produto::Get_QuantidadeVenda() const { return GetText("quantidadeVenda"); }
std::string Produto::Get_DescontoVenda() const { return GetText("descontoVenda"); }
std::string Produto::Get_EstoqueAtual() const { return GetText("estoqueAtual"); }
void Produto::Set_Data(std::uint32_t value) const { SetUInt32("data", value); }
void Produto::Set_Codigo(std::string_view value) const { SetText("codigo", value); }
void Produto::Set_Venda(std::string_view value) const { SetText("venda", value); }
void Produto::Set_QuantidadeVenda(std::string_view value) const {
  SetText("quantidadeVenda", value);
}
void Produto::Set_DescontoVenda(std::string_view value) const { SetText("descontoVenda", value); }
void Produto::Set_EstoqueAtual(std::string_view value) const { SetText("estoqueAtual", value); }

// Here the list element is dadosMovimento itself. While it holds nothing but produto children, the
// index of Insert and that of Get_Produto mean the same position.
DadosMovimento::TXMLCentraliza_movimento_loja_dadosMovimento(
    std::shared_ptr<XmlDocumentState> document, pugi::xml_node element)
    : XmlItemList(std::move(document), element, "produto") {}
Produto DadosMovimento::Get_Produto(std::int32_t index) const {
  // Each call makes a new handle to the same element, so a change made through one is seen through
  // the others.
  return Produto(document(), ItemAt(index));
}
Produto DadosMovimento::Add() const { return Produto(document(), AddItem()); }
Produto DadosMovimento::Insert(std::int32_t index) const {
  return Produto(document(), InsertItem(index));
}

// --- dadosDia and resumo ---

std::uint32_t DadosDia::Get_Data() const { return GetUInt32("data"); }
std::uint32_t DadosDia::Get_QuantidadeAtendimentos() const {
  return GetUInt32("quantidadeAtendimentos");
}
void DadosDia::Set_Data(std::uint32_t value) const { SetUInt32("data", value); }
void DadosDia::Set_QuantidadeAtendimentos(std::uint32_t value) const {
  SetUInt32("quantidadeAtendimentos", value);
}
void DadosDia::Set_QuantidadeAtendimentos(std::int32_t value) const {
  // A negative count is stored as 0, since the bare cast would turn -1 into 4294967295.
  Set_QuantidadeAtendimentos(static_cast<std::uint32_t>(value < 0 ? 0 : value));
}

Resumo::TXMLCentraliza_movimento_loja_resumo(std::shared_ptr<XmlDocumentState> document,
                                             pugi::xml_node element)
    : XmlItemList(std::move(document), element, "dadosDia") {}
DadosDia Resumo::Get_DadosDia(std::int32_t index) const {
  return DadosDia(document(), ItemAt(index));
}
DadosDia Resumo::Add() const { return DadosDia(document(), AddItem()); }
DadosDia Resumo::Insert(std::int32_t index) const {
  return DadosDia(document(), InsertItem(index));
}

// --- loja, movimento, cabecalho and the root ---

std::string TXMLCentraliza_movimento_loja::Get_CNPJ() const { return GetText("CNPJ"); }
// The first call creates the element. Calling Get_Resumo before this on a new loja therefore
// places resumo ahead of dadosMovimento in the text.
DadosMovimento TXMLCentraliza_movimento_loja::Get_DadosMovimento() const {
  return DadosMovimento(document(), Child("dadosMovimento"));
}
Resumo TXMLCentraliza_movimento_loja::Get_Resumo() const {
  return Resumo(document(), Child("resumo"));
}
void TXMLCentraliza_movimento_loja::Set_CNPJ(std::string_view value) const {
  SetText("CNPJ", value);
}

// There is one loja: later calls find the element that the first one made.
TXMLCentraliza_movimento_loja TXMLCentraliza_movimento::Get_Loja() const {
  return TXMLCentraliza_movimento_loja(document(), Child("loja"));
}

std::uint32_t TXMLCentraliza_cabecalho::Get_DataEnvi() const { return GetUInt32("dataEnvi"); }
std::uint32_t TXMLCentraliza_cabecalho::Get_DataInic() const { return GetUInt32("dataInic"); }
std::uint32_t TXMLCentraliza_cabecalho::Get_DataFina() const { return GetUInt32("dataFina"); }
std::string TXMLCentraliza_cabecalho::Get_CnpjClie() const { return GetText("cnpjClie"); }
void TXMLCentraliza_cabecalho::Set_DataEnvi(std::uint32_t value) const {
  SetUInt32("dataEnvi", value);
}
void TXMLCentraliza_cabecalho::Set_DataInic(std::uint32_t value) const {
  SetUInt32("dataInic", value);
}
void TXMLCentraliza_cabecalho::Set_DataFina(std::uint32_t value) const {
  SetUInt32("dataFina", value);
}
// Kept as text because an integer would lose leading zeros.
void TXMLCentraliza_cabecalho::Set_CnpjClie(std::string_view value) const {
  SetText("cnpjClie", value);
}

TXMLCentraliza_cabecalho TXMLCentraliza::Get_Cabecalho() const {
  return TXMLCentraliza_cabecalho(document(), Child("cabecalho"));
}
TXMLCentraliza_movimento TXMLCentraliza::Get_Movimento() const {
  return TXMLCentraliza_movimento(document(), Child("movimento"));
}

IXMLCentraliza Newcentraliza() {
  auto document = std::make_shared<XmlDocumentState>();
  pugi::xml_node root = document->dom.append_child("centraliza");
  // To pugixml this is an ordinary attribute. The elements below are created with bare names, and
  // a namespace-aware reader places them in this default namespace.
  root.append_attribute("xmlns").set_value(kCentralizaNamespace);
  // Moving the pointer leaves the tree where it is, so `root` stays valid in the returned handle.
  return TXMLCentraliza(std::move(document), root);
}

}  // namespace veltramonde
