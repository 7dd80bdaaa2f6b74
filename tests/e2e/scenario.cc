/*
 * Turns case files into Scenario objects and supplies the text helpers that go with them.
 * ScenarioFiles picks the paths, ReadScenario parses one of them into a map from section name to
 * text, and Section and Lines read that map without changing it. Placeholders stay in the map as
 * written, since replacing them is a separate step, done by Expand. LogMessages stands apart and
 * cuts a log's text into messages.
 */
#include "tests/e2e/scenario.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace veltramonde::e2e {

std::string Scenario::Section(const std::string& section) const {
  const auto found = sections.find(section);
  return found == sections.end() ? std::string() : found->second;
}

std::vector<std::string> Scenario::Lines(const std::string& section) const {
  std::vector<std::string> lines;
  std::istringstream text(Section(section));
  for (std::string line; std::getline(text, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

namespace {

// Whether `name` is a section that the scenarios know (see scenario.h): a
// misspelt one would otherwise check nothing.
bool KnownSection(const std::string& name) {
  static const std::set<std::string> kKnown = {
      "about",  "systems", "clock",       "command", "exit-code",    "runs",     "parallel",
      "sequence", "status-file", "setup", "status",  "journal",      "output",   "whole-output",
      "terminal", "settings", "host",     "document", "written-file", "log",     "register",
      "last-exported", "kept", "absent",  "owner",   "receiver"};
  if (kKnown.count(name) != 0) return true;
  // "received NAME", one for each file the receiver must hold.
  return name.rfind("received ", 0) == 0 && name.size() > 9;
}

}  // namespace

Scenario ReadScenario(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the case file " + file.string());
  Scenario scenario;
  scenario.name = file.stem().string();
  std::string current;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.rfind("@@ ", 0) == 0) {
      current = line.substr(3);
      if (!KnownSection(current)) {
        throw std::runtime_error(file.string() + ":" + std::to_string(number) +
                                 ": no section is called \"" + current + "\"");
      }
      if (scenario.Has(current)) {
        throw std::runtime_error(file.string() + ":" + std::to_string(number) + ": the section \"" +
                                 current + "\" appears twice");
      }
      // Creates the entry even when no text follows, so Has sees an empty section such as
      // "terminal" and a second header of that name is caught.
      scenario.sections[current];
      continue;
    }
    // KnownSection refuses an empty name, so an empty `current` means no header has come yet.
    if (current.empty()) {
      if (line.empty() || line[0] == '#') continue;
      throw std::runtime_error(file.string() + ":" + std::to_string(number) +
                               ": text before the first \"@@ section\" line");
    }
    // After the first header a "#" line is ordinary section text.
    scenario.sections[current] += line + "\n";
  }
  // A section's text ends without its last line break.
  for (auto& [name, text] : scenario.sections) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
  }
  return scenario;
}

std::vector<std::filesystem::path> ScenarioFiles(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().extension() == ".case") files.push_back(entry.path());
  }
  // directory_iterator promises no order; sorting keeps the list the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

std::string Expand(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    const std::string token = "${" + key + "}";
    // The search resumes after the inserted value, so a value that contains its own token cannot
    // loop forever. With FTP_PORT = 2121, "port ${FTP_PORT}" matches at 5, 11 characters become 4,
    // and the search goes on at 9.
    for (std::size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size())) {
      text.replace(at, token.size(), value);
    }
  }
  return text;
}

std::vector<std::string> LogMessages(const std::string& log_text) {
  // Every entry is an empty line, then "DD/MM/YYYY HH:mm:ss - message"; a
  // message may span lines.
  static const std::regex kStamp(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d - )");
  std::string text = log_text;
  if (text.rfind("\r\n", 0) == 0) text.erase(0, 2);
  std::vector<std::string> messages;
  while (!text.empty()) {
    // The first CR LF ends an entry's last line and the second is the empty line that opens the
    // next entry. The last entry has no such pair, so it takes the rest of the text and loses its
    // own CR LF below.
    const std::size_t end = text.find("\r\n\r\n");
    std::string entry = text.substr(0, end);
    text = end == std::string::npos ? std::string() : text.substr(end + 4);
    if (entry.size() >= 2 && entry.compare(entry.size() - 2, 2, "\r\n") == 0) {
      entry.resize(entry.size() - 2);
    }
    std::smatch stamp;
    if (std::regex_search(entry, stamp, kStamp)) {
      messages.push_back(entry.substr(stamp.length(0)));
    } else {
      messages.push_back("<not a log entry> " + entry);
    }
  }
  return messages;
}

}  // namespace veltramonde::e2e
