// The movement document built whole in memory and turned into its text at
// once: the reference that the streamed assembly (WriteMovementDocument) is
// compared with. Test support only: its memory grows with the period.
#pragma once

#include "core/types.h"
#include "document/UXMLVeltramonde.h"
#include "platform/platform.h"
#include "service/movement_assembly.h"

namespace veltramonde {

// The document WriteMovementDocument() writes, built as one tree: the same
// queries in the same order, every element kept until the end. Its file is
// WriteDocumentFile(path, document.XML()).
IXMLCentraliza BuildWholeMovementDocument(const MovementQueries& q, Platform& platform,
                                          CalendarDay DataInicial, CalendarDay DataFinal);

}  // namespace veltramonde
