// The settings reader's cases: file bytes, the name they are stored under,
// the value asked for and the value the host system's Windows programs get
// for it. Shared by the reader's own test and by the Windows test that
// checks the table against the Windows call itself.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace veltramonde::settings_cases {

// Supplies a table that the two tests loop over, one independent lookup per row. A row's bytes are
// written under its name into a numbered directory of its own, FindSettingsFile locates the file
// there and ReadSetting looks up the section and key. The reader's own test compares the answer
// with the row's expected value; the Windows test compares it with what the Windows call returns
// for the same file.
struct SettingsCase {
  // Printed by SCOPED_TRACE when a row fails, and also matched by its exact text in
  // WineDifferences() of the Windows test: reword one of the labels listed there and its row is
  // compared for equality again.
  const char* what;
  // With no file the reader's test still expects the default, while the Windows test skips the
  // row. On a case-sensitive file system, a name in another case makes FindSettingsFile search the
  // directory.
  std::string file_name;  // the name on disk; empty: no file at all
  // Written in binary, so CRLF and NUL bytes reach the reader unchanged. Content with a NUL inside
  // needs an explicit length, since a plain literal converts only up to its first NUL.
  std::string content;    // the file's bytes
  std::string section;
  std::string key;
  // UTF-8, as ReadSetting returns it. An empty text here means the key was found with nothing in
  // its value, which differs from an absent key.
  std::string expected;  // with the default "padrão"
};

inline std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Builds a new vector on each call. A row with unmarked, non-ASCII UTF-8 must ask for something
// those characters affect, because the Windows test requires the two answers to differ for such
// content.
inline std::vector<SettingsCase> Cases() {
  // FF FE marks little-endian text, so the body is encoded with the same false that ReadText
  // passes when decoding it. The zero bytes this puts beside ASCII characters end no value, as
  // decoding comes before FinishValue looks for a NUL.
  const std::string utf16 =
      "\xFF\xFE" + codepage::Utf8ToUtf16("[Tarvesk]\r\nServidor=São Paulo\r\n", false);
  // The limit rows sit around 2047 units: 2045 "x" and "é" make 2046, and the next character needs
  // two more, 2048, so it is dropped whole. For "[Tarvesk]]" the last "]" closes the header,
  // leaving the name "Tarvesk]", which does not match. "Farm\xE1" and "cia" are separate literals
  // because a hex escape would take the "c" as another digit.
  return {
      {"no file", "", "", "Tarvesk", "Servidor", "padrão"},
      {"plain", "Tarvesk.ini", "[Tarvesk]\nServidor=srv01\n", "Tarvesk", "Servidor", "srv01"},
      {"names without regard to case", "Tarvesk.ini", "[TARVESK]\nSERVIDOR=srv01\n", "tarvesk",
       "servidor", "srv01"},
      {"accented names without regard to case", "Tarvesk.ini", "[Configuração]\nÍndice=1\n",
       "CONFIGURAÇÃO", "íNDICE", "1"},
      {"blanks around names and value", "Tarvesk.ini",
       "  [ Tarvesk ]  \n \t Servidor \t =   srv 01  \t\n", "Tarvesk", "Servidor", "srv 01"},
      {"file name without regard to case", "TARVESK.INI", "[Tarvesk]\nServidor=srv01\n", "Tarvesk",
       "Servidor", "srv01"},
      {"double quotes removed, blanks inside kept", "Tarvesk.ini",
       "[Tarvesk]\nServidor= \"  srv01 \" \n", "Tarvesk", "Servidor", "  srv01 "},
      {"single quotes removed", "Tarvesk.ini", "[Tarvesk]\nServidor='srv01'\n", "Tarvesk",
       "Servidor", "srv01"},
      {"only one pair of quotes removed", "Tarvesk.ini", "[Tarvesk]\nServidor=\"\"srv\"\"\n",
       "Tarvesk", "Servidor", "\"srv\""},
      {"quotes that do not match kept", "Tarvesk.ini", "[Tarvesk]\nServidor=\"srv01'\n", "Tarvesk",
       "Servidor", "\"srv01'"},
      {"a lone quote kept", "Tarvesk.ini", "[Tarvesk]\nServidor=\"\n", "Tarvesk", "Servidor", "\""},
      {"empty quotes give the empty text", "Tarvesk.ini", "[Tarvesk]\nServidor=\"\"\n", "Tarvesk",
       "Servidor", ""},
      {"empty value gives the empty text", "Tarvesk.ini", "[Tarvesk]\nServidor=\nCaminho=x\n",
       "Tarvesk", "Servidor", ""},
      {"absent key", "Tarvesk.ini", "[Tarvesk]\nCaminho=x\n", "Tarvesk", "Servidor", "padrão"},
      {"absent section", "Tarvesk.ini", "[Outra]\nServidor=x\n", "Tarvesk", "Servidor", "padrão"},
      {"key of another section", "Tarvesk.ini", "[Outra]\nServidor=x\n[Tarvesk]\nCaminho=y\n",
       "Tarvesk", "Servidor", "padrão"},
      {"key before any section", "Tarvesk.ini", "Servidor=x\n[Tarvesk]\nCaminho=y\n", "Tarvesk",
       "Servidor", "padrão"},
      {"first of two keys wins", "Tarvesk.ini", "[Tarvesk]\nServidor=a\nservidor=b\n", "Tarvesk",
       "Servidor", "a"},
      {"first of two sections wins", "Tarvesk.ini",
       "[Tarvesk]\nCaminho=a\n[Outra]\n[tarvesk]\nServidor=b\n", "Tarvesk", "Servidor", "padrão"},
      {"comment lines", "Tarvesk.ini", "[Tarvesk]\n;Servidor=a\n  ; x\nServidor=b\n", "Tarvesk",
       "Servidor", "b"},
      {"a line without = is no key", "Tarvesk.ini", "[Tarvesk]\nServidor\nServidor=b\n", "Tarvesk",
       "Servidor", "b"},
      {"a header without ] is no section", "Tarvesk.ini", "[Tarvesk\nServidor=b\n", "Tarvesk",
       "Servidor", "padrão"},
      {"= inside the value", "Tarvesk.ini", "[Tarvesk]\nCaminho=C:\\a=b\\X.FDB\n", "Tarvesk",
       "Caminho", "C:\\a=b\\X.FDB"},
      {"byte-order mark and CRLF", "Tarvesk.ini",
       "\xEF\xBB\xBF[Tarvesk]\r\nServidor=srv01\r\nCaminho=x\r\n", "Tarvesk", "Servidor", "srv01"},
      {"UTF-8 text", "Tarvesk.ini", "[Tarvesk]\nCaminho=/dados/Farmácia/TARVESK.FDB\n", "Tarvesk",
       "Caminho", "/dados/Farmácia/TARVESK.FDB"},
      {"ANSI text", "Tarvesk.ini",
       "[Tarvesk]\nCaminho=C:\\Farm\xE1"
       "cia\\TARVESK.FDB\n",
       "Tarvesk", "Caminho", "C:\\Farmácia\\TARVESK.FDB"},
      {"UTF-16 text with its mark", "Tarvesk.ini", utf16, "Tarvesk", "Servidor", "São Paulo"},
      {"a long value is cut to 2047 characters", "Tarvesk.ini",
       "[Tarvesk]\nCaminho=" + Repeat('x', 3000) + "\n", "Tarvesk", "Caminho", Repeat('x', 2047)},
      {"quotes removed before the cut", "Tarvesk.ini",
       "[Tarvesk]\nCaminho=\"" + Repeat('x', 2047) + "\"\n", "Tarvesk", "Caminho",
       Repeat('x', 2047)},
      {"the cut counts UTF-16 units and splits no character", "Tarvesk.ini",
       "[Tarvesk]\nCaminho=" + Repeat('x', 2045) + "é\xF0\x9F\x98\x80\n", "Tarvesk", "Caminho",
       Repeat('x', 2045) + "é"},
      {"UTF-8 mark and one ANSI line: UTF-8, the bad byte replaced", "Tarvesk.ini",
       "\xEF\xBB\xBF[Tarvesk]\r\nCaminho=C:\\Farmácia\\X.FDB\r\nSenhaPrincipal=p\xE1s\r\n",
       "Tarvesk", "Caminho", "C:\\Farmácia\\X.FDB"},
      {"UTF-8 mark and one ANSI line: the ANSI line", "Tarvesk.ini",
       "\xEF\xBB\xBF[Tarvesk]\r\nCaminho=C:\\Farmácia\r\nSenhaPrincipal=p\xE1s\r\n", "Tarvesk",
       "SenhaPrincipal", "p\uFFFDs"},
      {"a NUL ends the value", "Tarvesk.ini",
       "[Veltramonde]\r\nPortaFTP=21" + std::string(64, '\0'), "Veltramonde", "PortaFTP", "21"},
      {"blanks and quotes before a NUL", "Tarvesk.ini",
       std::string("[Tarvesk]\nServidor= 'srv01' \0x'\n", 32), "Tarvesk", "Servidor", "srv01"},
      {"text after the ] of a header", "Tarvesk.ini", "[Tarvesk] ; principal\nServidor=a\n",
       "Tarvesk", "Servidor", "a"},
      {"a header names its section up to the last ]", "Tarvesk.ini",
       "[Tarvesk] ; servidor [principal]\nServidor=a\n", "Tarvesk", "Servidor", "padrão"},
      {"a header ending in ]]", "Tarvesk.ini", "[Tarvesk]]\nServidor=a\n", "Tarvesk", "Servidor",
       "padrão"},
      // Found by fuzzing: a lead byte above F4 is no UTF-8, under the mark or not.
      {"no UTF-8 beyond U+10FFFF under the UTF-8 mark", "Tarvesk.ini",
       "\xEF\xBB\xBF[Tarvesk]\nCaminho=a\xF5\xA4\xAB\x9E\n", "Tarvesk", "Caminho",
       "a\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"no UTF-8 beyond U+10FFFF without a mark is Windows-1252", "Tarvesk.ini",
       "[Tarvesk]\nCaminho=a\xF5\n", "Tarvesk", "Caminho", "a\u00F5"},
  };
}

}  // namespace veltramonde::settings_cases
