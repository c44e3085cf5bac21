// jobdecode: turns a printer job stream back into pages.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tools/jobdecode/jobdecode.h"

namespace {

// Help text: printed to stdout for -h and to stderr after every usage error.
constexpr const char* kUsage =
    "Usage: jobdecode [options] [FILE]\n"
    "Decodes a raster job stream (PJL, PCL page commands, mode-1030 row blocks)\n"
    "from FILE, or standard input when FILE is absent or \"-\", and prints a summary.\n"
    "\n"
    "  -w, --width BYTES    row width in bytes (default: derived per page from the\n"
    "                       rows that restart the seed)\n"
    "  -m, --margin BYTES   left margin the rows were encoded with (default 0). The\n"
    "                       first command of every row with commands must then be\n"
    "                       the margin command (a run of BYTES zero bytes; for 1 byte\n"
    "                       a literal of one zero byte); it is read as a marker that\n"
    "                       changes no byte of the row, so decoded rows match the\n"
    "                       encoder's input exactly\n"
    "  -o, --out DIR        write one image per page into DIR\n"
    "  -p, --prefix NAME    image file names: DIR/NAME-001.pbm ... (default \"page\")\n"
    "      --pbm            write P4 PBM images (the default with --out)\n"
    "      --png            write 1-bit PNG images (with --pbm: both)\n"
    "      --no-restart-check\n"
    "                       accept records that restart the seed (every 128th record\n"
    "                       of a page, the first included) without sending the row whole\n"
    "  -q, --quiet          print only the job summary line\n"
    "  -h, --help           show this text\n"
    "\n"
    "Every row record is one row: at 150 dpi each row is followed by a record 0x00\n"
    "that repeats it, and both appear as rows. The seed carries across blocks.\n"
    "Images are widthBytes * 8 pixels wide, 1 = black. Pages without rows get none.\n"
    "Exit status: 0 decoded, 1 bad stream or unwritable output, 2 bad usage.\n";

// Prints the message and the help text, and returns exit status 2 so that callers can return its
// result straight from main.
int Usage(const char* message) {
  std::fprintf(stderr, "jobdecode: %s\n%s", message, kUsage);
  return 2;
}

// Accepts only a whole decimal number from 0 to 65535, so "12x", "" and "-1" are all rejected.
// errno is cleared first because strtol sets it only on overflow, and a stale value would reject
// good input.
bool ParseCount(const char* text, int* value) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0 || v > 65535) return false;
  *value = static_cast<int>(v);
  return true;
}

// Appends the whole stream in 64 KiB chunks until fread returns 0. ferror then separates a read
// failure from a normal end of file.
bool ReadAll(std::FILE* f, std::vector<uint8_t>* data) {
  uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data->insert(data->end(), buf, buf + n);
  return !std::ferror(f);
}

}  // namespace

int main(int argc, char* argv[]) {
  // Long-only option codes start at 256 so that they can never equal a short option character
  // returned by getopt_long.
  enum { kPbm = 256, kPng, kNoRestartCheck };
  const option longOptions[] = {{"width", required_argument, nullptr, 'w'},
                                {"margin", required_argument, nullptr, 'm'},
                                {"out", required_argument, nullptr, 'o'},
                                {"prefix", required_argument, nullptr, 'p'},
                                {"pbm", no_argument, nullptr, kPbm},
                                {"png", no_argument, nullptr, kPng},
                                {"no-restart-check", no_argument, nullptr, kNoRestartCheck},
                                {"quiet", no_argument, nullptr, 'q'},
                                {"help", no_argument, nullptr, 'h'},
                                {nullptr, 0, nullptr, 0}};
  jobdecode::Options options;
  std::string outDir;
  std::string prefix = "page";
  bool pbm = false;
  bool png = false;
  bool quiet = false;
  int c;
  while ((c = getopt_long(argc, argv, "w:m:o:p:qh", longOptions, nullptr)) != -1) {
    switch (c) {
      case 'w':
        if (!ParseCount(optarg, &options.widthBytes))
          return Usage("--width needs a byte count of 0 to 65535");
        break;
      case 'm':
        if (!ParseCount(optarg, &options.marginBytes))
          return Usage("--margin needs a byte count of 0 to 65535");
        break;
      case 'o':
        outDir = optarg;
        break;
      case 'p':
        prefix = optarg;
        break;
      case kPbm:
        pbm = true;
        break;
      case kPng:
        png = true;
        break;
      case kNoRestartCheck:
        options.checkRestarts = false;
        break;
      case 'q':
        quiet = true;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        return 0;
      default:
        return Usage("unknown option");
    }
  }
  // Only one operand is allowed, because the decoder takes a single stream.
  if (argc - optind > 1) return Usage("at most one input file");
  // --out given alone writes PBM images. --pbm or --png without --out is a usage error, since
  // there is no directory to write into.
  if (!outDir.empty() && !pbm && !png) pbm = true;
  if (outDir.empty() && (pbm || png)) return Usage("--pbm and --png need --out DIR");

  std::vector<uint8_t> data;
  // With no operand, or "-", the input is stdin. If fopen fails, read stays false and the same
  // "cannot read" message is reported.
  const char* path = optind < argc ? argv[optind] : "-";
  bool read = false;
  if (std::strcmp(path, "-") == 0) {
    read = ReadAll(stdin, &data);
  } else if (std::FILE* f = std::fopen(path, "rb")) {
    read = ReadAll(f, &data);
    std::fclose(f);
  }
  if (!read) {
    std::fprintf(stderr, "jobdecode: cannot read %s\n", path);
    return 1;
  }

  // DecodeJob builds every page before any image is written, so a stream fault writes no files. A
  // write failure stops the loop, and the images already written stay on disk.
  try {
    jobdecode::Job job = jobdecode::DecodeJob(data, options);
    for (std::size_t i = 0; i < job.pages.size(); ++i) {
      const jobdecode::Page& page = job.pages[i];
      // The records count is printed as page.rows because every row record, including a 150 dpi
      // repeat record, adds exactly one row.
      if (!quiet)
        std::printf(
            "page %zu: %d bytes x %ld rows%s, records %ld (blank %ld, repeat %ld, commands %ld), "
            "blocks %ld, raster bytes %ld\n",
            i + 1, page.widthBytes, page.rows, page.widthDerived ? " (width derived)" : "",
            page.rows, page.blankRecords, page.repeatRecords, page.commandRecords, page.blocks,
            page.rasterBytes);
      // Pages without rows are skipped, but the file number still comes from the page index. If
      // page 2 is empty, the files are page-001 and page-003.
      if (outDir.empty() || page.rows == 0) continue;
      char name[32];
      // Page 7 becomes "-007" and page 1000 becomes "-1000". Thirty-two bytes holds any size_t
      // value.
      std::snprintf(name, sizeof name, "-%03zu", i + 1);
      std::string base = outDir + "/" + prefix + name;
      if (pbm) jobdecode::WritePbm(base + ".pbm", page);
      if (png) jobdecode::WritePng(base + ".png", page);
    }
    // The job summary is printed even with --quiet. Its records figure is the row total, for the
    // same reason as on the page lines.
    std::printf(
        "pages %zu, rows %ld, records %ld, blocks %ld, raster bytes %ld, stream bytes %zu\n",
        job.pages.size(), job.rows(), job.rows(), job.blocks(), job.rasterBytes(), job.streamBytes);
  } catch (const jobdecode::DecodeError& e) {
    // stdout is flushed first so that the page lines already printed come before the error message
    // when both streams share one terminal or file.
    std::fflush(stdout);
    std::fprintf(stderr, "jobdecode: error: %s\n", e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "jobdecode: error: out of memory\n");
    return 1;
  }
  return 0;
}
