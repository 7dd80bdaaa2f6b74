// TXMLCentraliza (IXMLCentraliza) and its node types: the movement document,
// the XML document the service uploads to the receiving server, and the
// typed binding through which it is built.
//
// A document is made by Newcentraliza(), filled through the Get_X/Set_X
// accessors of its nodes, and turned into its text by TXMLCentraliza::XML().
//
// Handles. Every node type is a small handle: a pugi::xml_node plus a shared
// reference to the document that owns it. Copying a handle copies the
// reference, not the element; two handles over the same element compare equal.
// Any handle keeps the whole document alive, so nodes stay usable after the
// root handle is gone. Handles behave like pointers: a const handle still
// changes the document it points into. The interface names of the document
// (IXMLCentraliza, ...) are aliases of the handle types.
//
// Element order. Every element of the document is in the namespace
// "urn:CENTRALIZA-schema", declared once on the root. A single child element
// is created on first access (by its Get_X, or by reading or writing its value)
// and appended as the last child of its parent, so the order of children is
// the order of creation. Add appends; Insert places an item at a position of
// the element's whole child list.
//
// Values. A value setter makes its element hold exactly one text (or nothing,
// for the empty text). Integers are written as decimal digits. Texts are held
// as UTF-8; a character that XML 1.0 forbids in a document (a control
// character other than TAB, LF and CR, U+FFFE, U+FFFF, or a byte that is not
// part of valid UTF-8) is stored as U+FFFD, so the text of a document is
// well-formed whatever the values hold. A getter returns the value as stored.
//
// Errors (all veltramonde::Error, the document is unchanged):
//  - an item index outside the list ("list index" error);
//  - an integer getter on an element whose text is empty or not a number in
//    the accessor's range (conversion error);
//  - a value getter or setter on an element that holds anything other than
//    nothing or a single text, such as a child element (naming the element).
//
// Not thread-safe: a document and its handles are used by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace veltramonde {

// The namespace of every element of a movement document.
inline constexpr const char* kCentralizaNamespace = "urn:CENTRALIZA-schema";

// The document object under a movement document: the DOM tree and the
// binding's lookup state. Only the binding makes one (Newcentraliza).
struct XmlDocumentState;

// What every node handle of the binding shares: the element and the document
// that owns it, with the lookups and value conversions of the accessors.
class XmlNodeHandle {
 public:
  XmlNodeHandle(std::shared_ptr<XmlDocumentState> document, pugi::xml_node element);

  // The element under the handle, for reading the tree directly. The tree is
  // changed only through the binding.
  pugi::xml_node DOMNode() const { return element_; }

  friend bool operator==(const XmlNodeHandle& a, const XmlNodeHandle& b) {
    return a.element_ == b.element_;
  }

  // The text of this element and everything below it, written as
  // TXMLCentraliza::XML() writes the whole document.
  std::string XML() const;
  // The text of this element up to, not including, the end tag of `inner`,
  // an element below it (or this element itself). Raises Error when `inner`
  // is not below it.
  std::string XMLBeforeEndOf(const XmlNodeHandle& inner) const;

 protected:
  // The child element `name` of this element; created and appended as the
  // last child when there is none.
  pugi::xml_node Child(const char* name) const;

  std::string GetText(const char* name) const;
  void SetText(const char* name, std::string_view value) const;
  std::uint32_t GetUInt32(const char* name) const;
  void SetUInt32(const char* name, std::uint32_t value) const;

  const std::shared_ptr<XmlDocumentState>& document() const { return document_; }

 private:
  std::shared_ptr<XmlDocumentState> document_;
  pugi::xml_node element_;
};

// A list of item elements named `item_tag` among the children of one element.
// Indexes count from 0. Item indexes count the items only; Insert positions
// count every child of the element.
class XmlItemList : public XmlNodeHandle {
 public:
  XmlItemList(std::shared_ptr<XmlDocumentState> document, pugi::xml_node element,
              const char* item_tag);

  // The element name of the items.
  const char* ItemTag() const { return item_tag_; }
  // The number of items.
  std::int32_t Count() const;
  // Removes every item from the list (and from the document). Handles to
  // the removed items must not be used any more.
  void Clear() const;

 protected:
  // The item at `index`; a list index error when index is not in 0..Count()-1.
  pugi::xml_node ItemAt(std::int32_t index) const;
  // A new item appended as the last child of the element.
  pugi::xml_node AddItem() const;
  // A new item placed at `index` of the element's child list (0 to the number
  // of children; that number appends). A list index error otherwise.
  pugi::xml_node InsertItem(std::int32_t index) const;

 private:
  const char* item_tag_;
};

// <dadosCompra>: the first purchase line of a day and product.
class TXMLCentraliza_movimento_loja_dadosMovimento_produto_dadosCompra : public XmlNodeHandle {
 public:
  using XmlNodeHandle::XmlNodeHandle;

  std::string Get_QuantidadeCompra() const;
  std::uint32_t Get_DataNota() const;
  std::string Get_PrecoCompra() const;
  std::string Get_CNPJdistribuidor() const;
  void Set_QuantidadeCompra(std::string_view value) const;
  void Set_DataNota(std::uint32_t value) const;
  void Set_PrecoCompra(std::string_view value) const;
  void Set_CNPJdistribuidor(std::string_view value) const;
};

// <medico>: the first controlled-drug prescription line of a day and product.
class TXMLCentraliza_movimento_loja_dadosMovimento_produto_medico : public XmlNodeHandle {
 public:
  using XmlNodeHandle::XmlNodeHandle;

  std::string Get_Crm() const;
  std::string Get_Uf() const;
  std::string Get_Quantidade() const;
  void Set_Crm(std::string_view value) const;
  void Set_Uf(std::string_view value) const;
  void Set_Quantidade(std::string_view value) const;
};

// The <dadosCompra> children of one <produto>. The list has no element of its
// own: it shares the produto element and sees only its dadosCompra children.
class TXMLCentraliza_movimento_loja_dadosMovimento_produto_dadosCompraList : public XmlItemList {
 public:
  TXMLCentraliza_movimento_loja_dadosMovimento_produto_dadosCompraList(
      std::shared_ptr<XmlDocumentState> document, pugi::xml_node produto);

  TXMLCentraliza_movimento_loja_dadosMovimento_produto_dadosCompra Add() const;
  TXMLCentraliza_movimento_loja_dadosMovimento_produto_dadosCompra Insert(std::int32_t index) const;
  TXMLCentraliza_movimento_loja_dadosMovimento_produto_dadosCompra Get_Item(
      std::int32_t index) const;
};

// The <medico> children of one <produto>, hosted like the dadosCompra list.
class TXMLCentraliza_movimento_loja_dadosMovimento_produto_medicoList : public XmlItemList {
 public:
  TXMLCentraliza_movimento_loja_dadosMovimento_produto_medicoList(
      std::shared_ptr<XmlDocumentState> document, pugi::xml_node produto);

  TXMLCentraliza_movimento_loja_dadosMovimento_produto_medico Add() const;
  TXMLCentraliza_movimento_loja_dadosMovimento_produto_medico Insert(std::int32_t index) const;
  TXMLCentraliza_movimento_loja_dadosMovimento_produto_medico Get_Item(std::int32_t index) const;
};

// <produto>: the movement of one product on one day.
class TXMLCentraliza_movimento_loja_dadosMovimento_produto : public XmlNodeHandle {
 public:
  TXMLCentraliza_movimento_loja_dadosMovimento_produto(std::shared_ptr<XmlDocumentState> document,
                                                       pugi::xml_node element);

  std::uint32_t Get_Data() const;
  std::string Get_Codigo() const;
  std::string Get_Venda() const;
  std::string Get_QuantidadeVenda() const;
  std::string Get_DescontoVenda() const;
  std::string Get_EstoqueAtual() const;
  // The two hosted lists; taking them creates no element.
  TXMLCentraliza_movimento_loja_dadosMovimento_produto_dadosCompraList Get_DadosCompra() const {
    return FDadosCompra;
  }
  TXMLCentraliza_movimento_loja_dadosMovimento_produto_medicoList Get_Medico() const {
    return FMedico;
  }
  void Set_Data(std::uint32_t value) const;
  void Set_Codigo(std::string_view value) const;
  void Set_Venda(std::string_view value) const;
  void Set_QuantidadeVenda(std::string_view value) const;
  void Set_DescontoVenda(std::string_view value) const;
  void Set_EstoqueAtual(std::string_view value) const;

 private:
  TXMLCentraliza_movimento_loja_dadosMovimento_produto_dadosCompraList FDadosCompra;
  TXMLCentraliza_movimento_loja_dadosMovimento_produto_medicoList FMedico;
};

// <dadosMovimento>: the list of <produto> items.
class TXMLCentraliza_movimento_loja_dadosMovimento : public XmlItemList {
 public:
  TXMLCentraliza_movimento_loja_dadosMovimento(std::shared_ptr<XmlDocumentState> document,
                                               pugi::xml_node element);

  TXMLCentraliza_movimento_loja_dadosMovimento_produto Get_Produto(std::int32_t index) const;
  TXMLCentraliza_movimento_loja_dadosMovimento_produto Add() const;
  TXMLCentraliza_movimento_loja_dadosMovimento_produto Insert(std::int32_t index) const;
};

// <dadosDia>: the attendances of one day.
class TXMLCentraliza_movimento_loja_resumo_dadosDia : public XmlNodeHandle {
 public:
  using XmlNodeHandle::XmlNodeHandle;

  std::uint32_t Get_Data() const;
  // The number of attendances (distinct sales) of the day, as written.
  std::uint32_t Get_QuantidadeAtendimentos() const;
  void Set_Data(std::uint32_t value) const;
  void Set_QuantidadeAtendimentos(std::uint32_t value) const;
  // The count as the database delivers it; a negative count is written as 0.
  void Set_QuantidadeAtendimentos(std::int32_t value) const;
};

// <resumo>: the list of <dadosDia> items.
class TXMLCentraliza_movimento_loja_resumo : public XmlItemList {
 public:
  TXMLCentraliza_movimento_loja_resumo(std::shared_ptr<XmlDocumentState> document,
                                       pugi::xml_node element);

  TXMLCentraliza_movimento_loja_resumo_dadosDia Get_DadosDia(std::int32_t index) const;
  TXMLCentraliza_movimento_loja_resumo_dadosDia Add() const;
  TXMLCentraliza_movimento_loja_resumo_dadosDia Insert(std::int32_t index) const;
};

// <loja>: the store and its movement.
class TXMLCentraliza_movimento_loja : public XmlNodeHandle {
 public:
  using XmlNodeHandle::XmlNodeHandle;

  std::string Get_CNPJ() const;
  TXMLCentraliza_movimento_loja_dadosMovimento Get_DadosMovimento() const;
  TXMLCentraliza_movimento_loja_resumo Get_Resumo() const;
  void Set_CNPJ(std::string_view value) const;
};

// <movimento>
class TXMLCentraliza_movimento : public XmlNodeHandle {
 public:
  using XmlNodeHandle::XmlNodeHandle;

  TXMLCentraliza_movimento_loja Get_Loja() const;
};

// <cabecalho>: the sending day, the period and the store's tax number.
class TXMLCentraliza_cabecalho : public XmlNodeHandle {
 public:
  using XmlNodeHandle::XmlNodeHandle;

  std::uint32_t Get_DataEnvi() const;
  std::uint32_t Get_DataInic() const;
  std::uint32_t Get_DataFina() const;
  std::string Get_CnpjClie() const;
  void Set_DataEnvi(std::uint32_t value) const;
  void Set_DataInic(std::uint32_t value) const;
  void Set_DataFina(std::uint32_t value) const;
  void Set_CnpjClie(std::string_view value) const;
};

// <centraliza>: the root of a movement document.
class TXMLCentraliza : public XmlNodeHandle {
 public:
  using XmlNodeHandle::XmlNodeHandle;

  TXMLCentraliza_cabecalho Get_Cabecalho() const;
  TXMLCentraliza_movimento Get_Movimento() const;

  // The text of the document: the root element and everything below it, on
  // one line, without an XML declaration and without whitespace between
  // tags. An element without content is written as its start tag followed
  // by its end tag ("<dadosMovimento></dadosMovimento>"), so the text always
  // ends with "</centraliza>". In values "&", "<" and ">" are written as "&amp;",
  // "&lt;" and "&gt;", a carriage return as "&#13;" (so that a reader keeps
  // it), a line feed and a TAB as themselves, and characters outside ASCII
  // as themselves (UTF-8). The text reflects the elements created so far.
  std::string XML() const { return XmlNodeHandle::XML(); }
};

using IXMLCentraliza = TXMLCentraliza;
using IXMLCentraliza_cabecalho = TXMLCentraliza_cabecalho;
using IXMLCentraliza_movimento = TXMLCentraliza_movimento;
using IXMLCentraliza_movimento_loja = TXMLCentraliza_movimento_loja;
using IXMLCentraliza_movimento_loja_dadosMovimento = TXMLCentraliza_movimento_loja_dadosMovimento;
using IXMLCentraliza_movimento_loja_dadosMovimento_produto =
    TXMLCentraliza_movimento_loja_dadosMovimento_produto;
using IXMLCentraliza_movimento_loja_dadosMovimento_produto_dadosCompra =
    TXMLCentraliza_movimento_loja_dadosMovimento_produto_dadosCompra;
using IXMLCentraliza_movimento_loja_dadosMovimento_produto_dadosCompraList =
    TXMLCentraliza_movimento_loja_dadosMovimento_produto_dadosCompraList;
using IXMLCentraliza_movimento_loja_dadosMovimento_produto_medico =
    TXMLCentraliza_movimento_loja_dadosMovimento_produto_medico;
using IXMLCentraliza_movimento_loja_dadosMovimento_produto_medicoList =
    TXMLCentraliza_movimento_loja_dadosMovimento_produto_medicoList;
using IXMLCentraliza_movimento_loja_resumo = TXMLCentraliza_movimento_loja_resumo;
using IXMLCentraliza_movimento_loja_resumo_dadosDia = TXMLCentraliza_movimento_loja_resumo_dadosDia;

// A new, empty movement document: the root element <centraliza> with its
// namespace declaration and no children.
IXMLCentraliza Newcentraliza();

}  // namespace veltramonde
