// The points at which the raster filter reports the printer's condition: the
// job-start and job-end hooks and the cancel step. The language hook, the
// status timer and the status read between pages are the status library's.
#pragma once

#include "rasterfilter/job.h"
#include "statuslib/devicestatus.h"
#include "statuslib/resources.h"

// Opens the status exchange for the job; returns the status mode (0 for a
// fax job, which has none).
int BeginBackChannel(const RasterJob* job);
// Closes it: the printer stops sending status in mode 2, and the queue's
// state reasons are cleared.
int EndBackChannel(int mode);
// The cancel step: the printer is taken as ready, no further hook starts a
// status exchange, and the status timer stops.
void CancelStatusStep();
