// Placeholder until the implementation lands.
#include "calibration/autocalibration.h"

namespace calibration {

int AutoCalibration(double) {
  return 0;
}

}  // namespace calibration
