// PLACEHOLDER: replaced by the real implementation.
#include "door/kit_run_values.h"

KitRunValues Kit;
