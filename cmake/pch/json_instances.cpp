// The definitions of the instances json_instances.h declares.
#include "json_instances.h"

TOVREN_JSON_INSTANCES()
