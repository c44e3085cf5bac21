// The points at which the raster filter reports the printer's condition.
#pragma once

void setupLanguage();
int BeginBackChannel();
int EndBackChannel(int mode);
void startDeviceStatusTimer();
void resetDeviceStatusTimer();
void getDeviceStatus(double wait);
// The cancel step: the printer is taken as ready and the exchange closed.
void CancelStatusStep();
