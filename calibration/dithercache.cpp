// Placeholder until the implementation lands.
#include "calibration/dithercache.h"
