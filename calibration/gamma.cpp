// Placeholder until the implementation lands.
#include "calibration/gamma.h"
