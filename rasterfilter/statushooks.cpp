// Status hooks of the raster filter.
#include "rasterfilter/statushooks.h"

#include <csignal>

#include "platform/output.h"
#include "statuslib/backchannel.h"
#include "statuslib/status.h"

int BeginBackChannel(const RasterJob* job) {
  if (job->model_language == kModelFax) return 0;
  int mode = CheckBackChannel();
  if (mode > 0) {
    // The printer sends its condition unasked from here on.
    if (mode == 2) setDeviceOn();
    std::signal(SIGALRM, getDeviceStatusAlarm);
  }
  return mode;
}

int EndBackChannel(int mode) {
  if (mode == 2) setDeviceOff();
  cupsmsg::ClearReasons();
  return 0;
}

void CancelStatusStep() {
  gStatus.code = 10001;
  gGetStatusMode = 0;
  resetDeviceStatusTimer();
}
