// Which of the three raster filter builds this is. Each program is built from
// the same sources with TARSEL_VARIANT set to 1 (rastertoorvik, variant A),
// 2 (rastertoselda, variant B, full paper table) or 3 (rastertoteklo,
// variant B, five-row paper table).
#pragma once

#ifndef TARSEL_VARIANT
#error "TARSEL_VARIANT must be defined (1 orvik, 2 selda, 3 teklo)"
#endif

// Variant A sends resolution commands per page and trial-encodes expanded pages.
inline constexpr bool kVariantA = (TARSEL_VARIANT == 1);
// rastertoselda: 14-row paper table and the 270 mm page-size command.
inline constexpr bool kFullPaperTable = (TARSEL_VARIANT == 2);
