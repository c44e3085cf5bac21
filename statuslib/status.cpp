/*
 * Holds the single definition of each shared status record, with its starting value.
 */
#include "statuslib/status.h"

DeviceStatus gStatus;
ModelInfo gModelInfo;
int gGetStatusMode = 0;
int gLowLevel[4] = {-1, -1, -1, -1};
uint32_t gEncodingNum = 0;
