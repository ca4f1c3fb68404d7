// PLACEHOLDER: replaced by the real implementation.
#include "platform/dos_services.h"

CountedString GetEnv(const char*) { return {}; }
int ParamCount() { return 0; }
CountedString ParamStr(int) { return {}; }
// The last value fits that day's weekday, a Friday, when Sunday counts as 0.
DosDate GetDate() { return {1995, 6, 2, 5}; }
DosTime GetTime() { return {0, 0, 0, 0}; }
std::int32_t BiosTickCount() { return 0; }
void Delay(unsigned) {}
void Sound(unsigned) {}
void NoSound() {}
