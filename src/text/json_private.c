/* cJSON compiled a second time, every name renamed (json_private_names.h),
 * for the table's parse alone. cJSON keeps its allocator in one static per
 * copy. The copy the module exports is anyone's to call, from any thread;
 * pointing its allocator at a load's arena would hand such a caller memory
 * the load then frees, and take the caller's own allocator away. */
#include "json_private_names.h"
#include "cJSON.c"
