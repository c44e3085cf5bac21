// Blank-page skipping with filler pages, and driver duplex: the filter holds
// odd pages, orders the sides of each sheet and repeats uncollated copies.
#include "rasterfilter/blankduplex.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/output.h"
#include "rasterfilter/geometry.h"
#include "rasterfilter/options.h"
#include "rasterfilter/page.h"
#include "rasterfilter/sendbuf.h"
#include "statuslib/events.h"

namespace {

void SetFlag(int16_t& flags, int16_t bit) {
  flags = static_cast<int16_t>(flags | bit);
}
void ClearFlag(int16_t& flags, int16_t bit) {
  flags = static_cast<int16_t>(flags & ~bit);
}

std::size_t ImageBytes(const cups_page_header2_t& header) {
  return static_cast<std::size_t>(header.cupsBytesPerLine) * header.cupsHeight;
}

// Keeps a copy of the page image now in the band buffer. False (reported)
// when the copy cannot be allocated.
bool Hold(const RasterJob* job, HeldPage& held, const cups_page_header2_t* header) {
  held.Release();
  std::size_t size = ImageBytes(*header);
  held.image.reset(new (std::nothrow) unsigned char[size + 1]);
  if (!held.image || !job->Planes) {
    held.Release();
    cupsmsg::Error("Insufficient memory!\n");
    return false;
  }
  std::memcpy(held.image.get(), job->Planes, size);
  held.header = *header;
  return true;
}

bool AllZero(const unsigned char* data, std::size_t size) {
  std::size_t i = 0;
  uint64_t acc = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t w;
    std::memcpy(&w, data + i, 8);
    acc |= w;
    if ((i & 0xFFF) == 0 && acc) return false;
  }
  for (; i < size; ++i) acc |= data[i];
  return acc == 0;
}

// Allocates the band buffer for `header` by the band rule (the expanded size
// when an expand bit is set) and fills it with `image`, or white.
bool PrepareBand(cups_page_header2_t* header, RasterJob* job, const unsigned char* image) {
  SetNextPageExpansion(job);
  RefreshPageGeometry(header, job);
  if (CreateBandBuf2(header, job) != 0) return false;
  if (image) std::memcpy(job->Planes, image, ImageBytes(*header));
  return true;
}

// Sends `image` (a white page when none) as page number `page` through the
// begin-page and send-band slots, turned when `turn` is set after the page
// began. Returns 0 or the failing status.
short SendWholePage(cups_page_header2_t* header, RasterJob* job, const unsigned char* image,
                    long page, bool turn) {
  // Nothing more is sent once the job is being cancelled.
  if (CheckCancel()) return kCancelled;
  short result = 1;
  if (PrepareBand(header, job, image)) {
    result = fun_table.beginPage(header, job, page);
    if (result != 0) {
      if (result != kCancelled) cupsmsg::Error("Initializing the printer for new page failed.\n");
    } else {
      if (turn) SetFlag(job->imageFlags, rotate);
      result = fun_table.sendBand(header, job);
    }
  }
  DestroyBandBuf(job);
  return result;
}

// Sends a kept page image (or a white page when image is none) as a whole
// page. Returns 0 or the failing status.
short SendStoredPage(cups_page_header2_t* header, RasterJob* job, const unsigned char* image) {
  SetFlag(job->pageFlags, storedPage);
  short result = SendWholePage(header, job, image, job->duplexPageNo, job->rotateStored == 1);
  if (result == 0) result = EndPageCommand(job);
  ClearFlag(job->pageFlags, storedPage);
  return result;
}

short SendHeld(RasterJob* job, HeldPage& held) {
  return SendStoredPage(&held.header, job, held.image.get());
}

}  // namespace

short BeginSkipBlankPage(cups_page_header2_t* header, RasterJob* job) {
  if (job->pageFlags & (storedPage | fillerPage)) return 0;
  return skipBlankPagePrint(header, job);
}

short skipBlankPagePrint(cups_page_header2_t* header, RasterJob* job) {
  const char* setting = GetOption(job, "QXSkipBlank");
  if (!setting) return 0;
  ClearFlag(job->pageFlags, blankPage);
  if (std::strcmp(setting, "ON") != 0) return 0;
  if (!job->Planes || !AllZero(job->Planes, ImageBytes(*header))) {
    ++job->printedPages;
    return 0;
  }
  SetFlag(job->pageFlags, blankPage);
  if (job->pageFlags & blankSaved) return 1;
  // A blank page is white whatever its size: the filler is a white page of
  // the page it ends, so only the decision is kept.
  if (OptionIsSet(job, "collate") && HeaderDuplex(header) == 1 && job->pagesPerCopy >= 2)
    SetFlag(job->pageFlags, blankSaved);
  return 1;
}

short SendBlankPageEND(RasterJob* job, cups_page_header2_t* header) {
  ClearFlag(job->pageFlags, blankPage);
  if (!(job->pageFlags & blankSaved) || job->pagesPerCopy <= 0 ||
      job->pageCount % job->pagesPerCopy != 0 || job->printedPages % 2 == 0 ||
      HeaderDuplex(header) != 1)
    return 0;
  SetFlag(job->pageFlags, fillerPage);
  short result = SendWholePage(header, job, nullptr, job->pageCount, false);
  if (result == 0) result = fun_table.endPage(header, job);
  if (result == 0 && !(job->pageFlags & duplexCopies)) job->printedPages = 0;
  ClearFlag(job->pageFlags, fillerPage);
  return result;
}

void FreeBlankPageMemory() {}

void driverDuplexModelFlag(ppd_file_t* ppd, cups_page_header2_t* header, RasterJob* job) {
  if (!ppd || !ppd->shortnickname || HeaderDuplex(header) != 1 || header->HWResolution[0] != 1200)
    return;
  SetFlag(job->pageFlags, driverDuplex);
  if (header->NumCopies >= 2 && job->collate == 0) SetFlag(job->pageFlags, duplexCopies);
}

short sendDriverDuplexCommad(RasterJob* job) {
  if (!(job->pageFlags & driverDuplex)) return 0;
  if (prn::Write("@PJL SET DXBACKSIDEFIRSTSENDMODE=ON\n") != 0) return 1;
  if (prn::Write("@PJL SET PCLCONPULSORYFFIGNOREMODE=ON\n") != 0) return 1;
  return 0;
}

short BeginDriverDuplex(cups_page_header2_t* header, RasterJob* job) {
  if (job->pageFlags & storedPage) {
    ClearFlag(job->imageFlags, rotate);
    return 0;
  }
  return saveOddPage(header, job);
}

short saveOddPage(cups_page_header2_t* header, RasterJob* job) {
  if (!(job->pageFlags & driverDuplex)) return 0;
  ClearFlag(job->imageFlags, rotate);
  if (job->pageFlags & skipBlank)
    job->duplexPageNo = job->printedPages + ((job->pageFlags & fillerPage) ? 1 : 0);
  else
    job->duplexPageNo = job->pageCount;
  if (job->duplexPageNo % 2 != 0) return Hold(job, job->oddPagePtr, header) ? 1 : -1;
  if (HeaderDuplex(header) == 1 && HeaderTumble(header) == 0) SetFlag(job->imageFlags, rotate);
  return 0;
}

short BeginDriverDXCollate(cups_page_header2_t* header, RasterJob* job) {
  if ((job->pageFlags & duplexCopies) && !(job->pageFlags & storedPage))
    return Hold(job, job->evenPagePtr, header) ? 0 : 1;
  return 0;
}

short checkdriverduplexPage(RasterJob* job) {
  return ((job->pageFlags & driverDuplex) && job->duplexPageNo % 2 != 0) ? 1 : 0;
}

short EndPageDriverDuplex(cups_page_header2_t* header, RasterJob* job) {
  const int repeats = static_cast<int>(header->NumCopies) - 1;
  // The pages sent here go on after a failure, as the pairs require, but the
  // first failure is the page's result: a lost side must not pass as printed.
  short failed = 0;
  auto note = [&failed](short result) {
    if (failed == 0) failed = result;
  };
  job->rotateStored = 0;
  if ((job->pageFlags & fillerPage) && !(job->pageFlags & fillerLoop)) {
    EndPageCommand(job);
    if (job->oddPagePtr) {
      note(SendHeld(job, job->oddPagePtr));
      if (job->pageFlags & duplexCopies) {
        for (job->gloopCnt = 0; job->gloopCnt < repeats; ++job->gloopCnt) {
          SetFlag(job->pageFlags, fillerLoop);
          note(SendBlankPageEND(job, header));
          ClearFlag(job->pageFlags, fillerLoop);
        }
      } else {
        job->oddPagePtr.Release();
      }
    }
    return failed;
  }
  if (job->pageFlags & fillerLoop) {
    EndPageCommand(job);
    if (job->oddPagePtr) {
      note(SendHeld(job, job->oddPagePtr));
      if (job->gloopCnt == static_cast<int>(header->NumCopies) - 2) job->oddPagePtr.Release();
    }
    return failed;
  }
  if (job->duplexPageNo % 2 != 0 || (job->pageFlags & blankPage)) {
    note(SendBlankPageEND(job, header));
    return failed;
  }
  EndPageCommand(job);
  if (HeaderDuplex(header) != 1) return failed;
  if (job->oddPagePtr) {
    note(SendHeld(job, job->oddPagePtr));
    if ((job->pageFlags & duplexCopies) && job->evenPagePtr) {
      for (int i = 0; i < repeats; ++i) {
        if (HeaderTumble(header) == 0) job->rotateStored = 1;
        note(SendHeld(job, job->evenPagePtr));
        job->rotateStored = 0;
        note(SendHeld(job, job->oddPagePtr));
      }
    }
    job->oddPagePtr.Release();
  }
  job->evenPagePtr.Release();
  note(SendBlankPageEND(job, header));
  return failed;
}

short FlushHeldOddPage(RasterJob* job) {
  if (!(job->pageFlags & driverDuplex) || !job->oddPagePtr) return 0;
  cups_page_header2_t header = job->oddPagePtr.header;
  int copies = (job->pageFlags & duplexCopies) ? static_cast<int>(header.NumCopies) : 1;
  short result = 0;
  for (int i = 0; i < copies && result == 0; ++i) {
    // The white back side goes first, turned like every other back side.
    job->rotateStored = (HeaderDuplex(&header) == 1 && HeaderTumble(&header) == 0) ? 1 : 0;
    result = SendStoredPage(&header, job, nullptr);
    job->rotateStored = 0;
    if (result == 0) result = SendHeld(job, job->oddPagePtr);
  }
  job->oddPagePtr.Release();
  job->evenPagePtr.Release();
  return result;
}
