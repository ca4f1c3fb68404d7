// PLACEHOLDER: replaced by the real implementation.
#include "port/fossil_driver.h"

void InstallFossilDriver() {}
