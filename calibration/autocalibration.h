// Automatic colour calibration of a queue: reads the printer's tone-response
// readings and rebuilds the queue's dither caches when they changed.
#pragma once

namespace calibration {

// Runs the whole procedure for the queue in PRINTER with the PPD in PPD.
// 0: not wanted, nothing read or nothing to do / success; negative: the
// reading failed; positive: the readings were incomplete, or a failed run.
int AutoCalibration(double timeout);

}  // namespace calibration
