// Page images of decoded pages: P4 PBM and 1-bit greyscale PNG.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

#include "tools/jobdecode/jobdecode.h"

namespace jobdecode {

namespace {

// Deleter for unique_ptr, so an exception thrown after fopen still closes the file.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// An empty page is rejected before fopen, so no empty image file is left behind.
File Create(const std::string& path, const Page& page) {
  if (page.rows <= 0 || page.widthBytes <= 0)
    throw DecodeError("page has no rows to write to " + path);
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) throw DecodeError("cannot create " + path);
  return f;
}

// release hands the FILE to fclose so the deleter does not close it again. fclose also flushes, so
// a late write failure shows up here.
void Close(File f, const std::string& path) {
  if (std::fclose(f.release()) != 0) throw DecodeError("cannot write " + path);
}

// libpng reports errors by longjmp; nothing with a destructor lives here.
bool WritePngRows(std::FILE* f, const Page& page) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // A later libpng error resumes at this setjmp with a nonzero value, so the structures are freed
  // and false is returned.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  // Each row byte holds 8 pixels, so the image is widthBytes * 8 pixels wide at bit depth 1, with
  // each row passed as widthBytes bytes.
  png_set_IHDR(png, info, static_cast<png_uint_32>(page.widthBytes * 8),
               static_cast<png_uint_32>(page.rows), 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Our rows have 1 = black; a 1-bit grey PNG has 0 = black.
  png_set_invert_mono(png);
  for (long r = 0; r < page.rows; ++r)
    png_write_row(png, page.bits.data() +
                           static_cast<std::size_t>(r) * static_cast<std::size_t>(page.widthBytes));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

void WritePbm(const std::string& path, const Page& page) {
  File f = Create(path, page);
  // P4 stores 1 as black with the leftmost pixel in the high bit, as the rows do, so the bits go
  // out unchanged. widthBytes 2 and 3 rows give the header "P4\n16 3\n".
  std::fprintf(f.get(), "P4\n%d %ld\n", page.widthBytes * 8, page.rows);
  if (std::fwrite(page.bits.data(), 1, page.bits.size(), f.get()) != page.bits.size())
    throw DecodeError("cannot write " + path);
  Close(std::move(f), path);
}

void WritePng(const std::string& path, const Page& page) {
  File f = Create(path, page);
  if (!WritePngRows(f.get(), page)) throw DecodeError("cannot write " + path);
  Close(std::move(f), path);
}

}  // namespace jobdecode
