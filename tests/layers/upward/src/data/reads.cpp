// A data source that reaches up into the console: the layer check must refuse it.
#include "data/reads.h"
#include "console/windows.h"
