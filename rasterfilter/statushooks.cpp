// Status hooks of the raster filter. Until the device status library is in
// place the filter runs without a status exchange (mode -1): it only clears
// the queue's state reasons at the end of the job.
#include "rasterfilter/statushooks.h"

#include "platform/output.h"

void setupLanguage() {}

int BeginBackChannel(const RasterJob* job) {
  return job->model_language == kModelFax ? 0 : -1;
}

int EndBackChannel(int) {
  cupsmsg::Printf("%s\n", kStatePrefix);
  return 0;
}

void startDeviceStatusTimer() {}
void resetDeviceStatusTimer() {}
void getDeviceStatus(double) {}
void CancelStatusStep() {}
