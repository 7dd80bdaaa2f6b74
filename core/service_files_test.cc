/*
 * Runs Parse over a table of names, each paired with the kind it must give or with none. Accepted
 * names come first; many of the refused ones are near misses, differing from a real name in a
 * detail such as letter case, an unpadded month or the suffix. No file is created, since Parse
 * looks only at the text.
 */
#include "core/service_files.h"

#include <gtest/gtest.h>

#include <string>

namespace veltramonde::service_files {
namespace {

TEST(ServiceFiles, EveryNameTheServiceWritesAndNoOther) {
  struct Case {
    std::string name;
    std::optional<Kind> kind;
  };
  const Case cases[] = {
      {"Veltramonde.log", Kind::kLog},
      {"Veltramonde.log.lock", Kind::kLogLock},
      {"Veltramonde.lock", Kind::kCycleLock},
      {"Veltramonde.status", Kind::kStatus},
      {"Veltramonde.damaged", Kind::kDamagedCopies},
      {"Movimentacao_Veltramonde_123456780001952024-01-31.xml", Kind::kMovement},
      {"Movimentacao_Veltramonde_2024-01-31.xml", Kind::kMovement},
      {"Veltramonde.status.4242.tmp", Kind::kTemporary},
      {"Veltramonde.damaged.4242.tmp", Kind::kTemporary},
      {"Movimentacao_Veltramonde_123456780001952024-01-31.xml.4242.tmp", Kind::kTemporary},
      {"Veltramonde.log.aB3dE9.tmp", Kind::kTemporary},
      // The shop's and the operator's.
      {"Tarvesk.ini", std::nullopt},
      {"Veltramonde.log.1", std::nullopt},
      {"Veltramonde.log.4242.tmp2", std::nullopt},
      {"Veltramonde.log.abc.tmp", std::nullopt},
      {"Veltramonde.lock.4242.tmp", std::nullopt},
      {"Veltramonde.status.x.tmp", std::nullopt},
      {"Movimentacao_Veltramonde_leiame.txt", std::nullopt},
      {"Movimentacao_Veltramonde_marco.xml", std::nullopt},
      {"Movimentacao_Veltramonde_2024-1-31.xml", std::nullopt},
      {"movimentacao_veltramonde_2024-01-31.xml", std::nullopt},
      {"exported.xml", std::nullopt},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ does not end the loop, so one run can report several wrong rows; the trace says
    // which name each failure belongs to.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parse(c.name), c.kind);
  }
}

}  // namespace
}  // namespace veltramonde::service_files
