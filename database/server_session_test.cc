/*
 * Tests the parsing of the server's information answer and the choice of session requests without
 * any server. InfoAnswer builds the bytes that a server would send, ParseServerInfo reads them,
 * and the result goes through SessionTypeRequests or Describe. Complete answers cover engine
 * versions from 2.5 to 6.0, and cut ones must read as unknown.
 */
#include "database/server_session.h"

#include <firebird/Interface.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltramonde {
namespace {

// The answer of getInfo to kServerInfoItems, as a server of `text` with the
// given on-disk structure gives it.
std::vector<unsigned char> InfoAnswer(const std::string& text, int ods_major, int ods_minor) {
  std::vector<unsigned char> answer;
  // Appends one item in the layout the parser expects: the code, the data's length with its low
  // byte first, then the data.
  const auto item = [&](unsigned char code, const std::vector<unsigned char>& data) {
    answer.push_back(code);
    answer.push_back(static_cast<unsigned char>(data.size() & 0xff));
    answer.push_back(static_cast<unsigned char>(data.size() >> 8));
    answer.insert(answer.end(), data.begin(), data.end());
  };
  // The leading 2 is the number of texts. Each length is a single byte, so a text must stay below
  // 256 characters.
  std::vector<unsigned char> versions = {2, static_cast<unsigned char>(text.size())};
  versions.insert(versions.end(), text.begin(), text.end());
  // A second text that also holds a version; the tests comparing version.text would fail if the
  // parser took this one instead of the first.
  const std::string remote = text + "/tcp (host)/P17:C";
  versions.push_back(static_cast<unsigned char>(remote.size()));
  versions.insert(versions.end(), remote.begin(), remote.end());
  item(isc_info_firebird_version, versions);
  item(isc_info_ods_version, {static_cast<unsigned char>(ods_major), 0, 0, 0});
  item(isc_info_ods_minor_version, {static_cast<unsigned char>(ods_minor), 0, 0, 0});
  answer.push_back(isc_info_end);
  return answer;
}

TEST(ServerSession, VersionsReadAndTheTypesAskedForAsText) {
  // major and minor are what must be read from the text, with 0 for a text that has no "N.N".
  struct Case {
    std::string text;
    int ods_major, ods_minor;
    int major, minor;
    bool asks;  // for the 4.0 types as text
  };
  const Case cases[] = {
      {"WI-V2.5.9.27139 Firebird 2.5", 11, 2, 2, 5, false},
      {"LI-V3.0.11.33703 Firebird 3.0", 12, 0, 3, 0, false},
      {"LI-V4.0.5.3140 Firebird 4.0", 13, 0, 4, 0, true},
      {"WI-V5.0.1.1469 Firebird 5.0", 13, 1, 5, 0, true},
      {"LI-T6.0.0.1 Firebird 6.0 Initial", 14, 0, 6, 0, true},
      // No engine version in the text: the database's structure decides.
      {"Firebird", 13, 0, 0, 0, true},
      {"Firebird", 12, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<unsigned char> answer = InfoAnswer(c.text, c.ods_major, c.ods_minor);
    const ServerVersion version =
        ParseServerInfo(answer.data(), static_cast<unsigned>(answer.size()));
    EXPECT_EQ(version.text, c.text);
    EXPECT_EQ(version.major, c.major);
    EXPECT_EQ(version.minor, c.minor);
    EXPECT_EQ(version.ods_major, c.ods_major);
    EXPECT_EQ(version.ods_minor, c.ods_minor);
    // With "Firebird" as text the major version is 0 and the structure decides: ODS 13 asks, ODS
    // 12 does not.
    EXPECT_EQ(!SessionTypeRequests(version).empty(), c.asks);
  }
}

TEST(ServerSession, ACutOrEmptyAnswerReadsAsUnknown) {
  std::vector<unsigned char> answer = InfoAnswer("LI-V4.0.5.3140 Firebird 4.0", 13, 0);
  // Lengths 0 and 1 are too short for an item's header. Length 3 holds just the header and length
  // 10 only 7 of the 74 data bytes it announces, so the item is dropped whole.
  for (unsigned length : {0u, 1u, 3u, 10u}) {
    const ServerVersion version = ParseServerInfo(answer.data(), length);
    EXPECT_EQ(version.major, 0) << length;
  }
  // The mark alone, without a length, as when nothing fitted the buffer.
  const unsigned char truncated[] = {isc_info_truncated};
  EXPECT_EQ(ParseServerInfo(truncated, 1).text, "");
  // With neither text nor structure known, no brackets and no ODS part are added.
  EXPECT_EQ(Describe(ServerVersion{}), "Firebird of unknown version");
  EXPECT_EQ(Describe(ParseServerInfo(answer.data(), static_cast<unsigned>(answer.size()))),
            "Firebird 4.0 (LI-V4.0.5.3140 Firebird 4.0), ODS 13.0");
}

}  // namespace
}  // namespace veltramonde
