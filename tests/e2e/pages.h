// Page images of the end-to-end tests, compared at a coarse scale: each page
// becomes a grid of cells holding how dark the cell is (0 white to 1 black),
// so a halftoned 1-bit page from the printer and a reference rendering of
// the document by another renderer (poppler's pdftoppm) can be compared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct InkMap {
  int columns = 0, rows = 0;
  std::vector<double> cells;  // rows * columns, row by row
  double At(int x, int y) const { return cells[static_cast<std::size_t>(y) * columns + x]; }
  InkMap Turned() const;  // by 180 degrees
  double Total() const;   // mean darkness of the page
};

// A P4 (1-bit) or P5 (8-bit grey, 0 black) image file; false when it is
// not one.
struct Image {
  int width = 0, height = 0;
  std::vector<double> darkness;  // per pixel, 0 white to 1 black
};
bool ReadPnm(const std::string& bytes, Image* image);

// Packed 1-bit rows, 1 = black.
Image FromBits(const std::vector<uint8_t>& bits, int widthBytes, long rows);

// A printed page (packed 1-bit rows of the imageable area, the rows led by
// the white left margin the printer needs) placed on the whole sheet of
// `width` x `height` points whose imageable area is `margin` points in from
// each edge. The resolution follows from the rows; the left margin from the
// row width.
Image OnSheet(const std::vector<uint8_t>& bits, int widthBytes, long rows, double width,
              double height, double margin);

// The image on a grid of columns x rows cells; the image spans the grid.
InkMap Cells(const Image& image, int columns, int rows);

// Where the printed page differs from the reference: cells with ink in the
// reference and none printed, cells printed where the reference is white,
// and cells whose darkness differs by more than `tolerance`. Empty when the
// pages agree; otherwise a description with both maps.
std::string CompareInk(const InkMap& printed, const InkMap& reference, double tolerance = 0.3);

// The document's pages rendered by pdftoppm at `dpi`, as grey images.
std::vector<Image> RenderPdf(const std::string& pdf, int dpi, std::string* error);

}  // namespace e2e
