/*
 * Checks which modes and silent flags the parser gives for accepted arguments, and that it throws
 * Error for refused ones. Both tests walk a table of argument lists, so a new case is one more
 * row.
 */
#include "service/command_line.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace veltramonde {
namespace {

TEST(CommandLine, SwitchesTakeDashOrSlashInAnyCase) {
  struct Case {
    std::vector<std::string> arguments;
    ProgramMode mode;
    bool silent;
  };
  // The first and last rows pin the default: with no arguments, or with the silent flag alone, the
  // mode stays kService.
  const Case cases[] = {
      {{}, ProgramMode::kService, false},
      {{"-INSTALL"}, ProgramMode::kInstall, false},
      {{"/install", "/Silent"}, ProgramMode::kInstall, true},
      {{"-SILENT", "-uninstall"}, ProgramMode::kUninstall, true},
      {{"/UnInstall"}, ProgramMode::kUninstall, false},
      {{"-run"}, ProgramMode::kRun, false},
      {{"/ONCE"}, ProgramMode::kOnce, false},
      {{"-help"}, ProgramMode::kHelp, false},
      {{"-Version"}, ProgramMode::kVersion, false},
      {{"-silent"}, ProgramMode::kService, true},
  };
  for (const Case& c : cases) {
    const CommandLine parsed = ParseCommandLine(c.arguments);
    // The arguments are printed on a mismatch because the line number is the same for every row.
    EXPECT_EQ(parsed.mode, c.mode) << testing::PrintToString(c.arguments);
    EXPECT_EQ(parsed.silent, c.silent) << testing::PrintToString(c.arguments);
  }
}

TEST(CommandLine, RefusesWhatItDoesNotKnow) {
  // "extra" is refused as a text without a leading - or /, because -once takes no values that
  // could absorb it.
  const std::vector<std::vector<std::string>> cases = {
      {"install"},            // no leading - or /
      {"-instal"},            // unknown
      {"-"},                  // nothing after the dash
      {"--install"},          // one dash only
      {"-install", "-once"},  // two things to do
      {"-once", "extra"},
  };
  for (const auto& arguments : cases) {
    EXPECT_THROW(ParseCommandLine(arguments), Error) << testing::PrintToString(arguments);
  }
}

}  // namespace
}  // namespace veltramonde
