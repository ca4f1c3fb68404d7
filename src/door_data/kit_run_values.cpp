// The door kit's one set of run values, shared by the start-up, the caller
// output path, the BBS records and the exit procedure.
#include "door_data/kit_run_values.h"

KitRunValues Kit;

std::int16_t TimeLeftNow() {
  const DosTime now = GetTime();
  int hour = now.hour;
  const int start_hour = Kit.DoorStartTime.hour;
  if (hour < start_hour) hour += 24;  // the clock passed midnight
  const int minutes =
      Kit.TimeLeftAtStart + Kit.DoorStartTime.minute - now.minute - 60 * (hour - start_hour);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(minutes & 0xFFFF));
}
