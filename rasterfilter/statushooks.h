// The points at which the raster filter reports the printer's condition.
#pragma once

#include "rasterfilter/job.h"

void setupLanguage();
// Opens the status exchange for the job; returns the status mode.
int BeginBackChannel(const RasterJob* job);
int EndBackChannel(int mode);
void startDeviceStatusTimer();
void resetDeviceStatusTimer();
void getDeviceStatus(double wait);
// The cancel step: the printer is taken as ready and the exchange closed.
void CancelStatusStep();
