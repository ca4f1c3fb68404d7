// The door kit's one set of run values, shared by the start-up, the caller
// output path and the exit procedure.
#include "door/kit_run_values.h"

KitRunValues Kit;
