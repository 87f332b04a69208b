// The parameter lock: serialises every set and get of a parameter, from the command-line
// parser, from the /sys/module files and from callers that read parameter storage. A
// sleeping mutex, since sysfs writers and the module loader reach parameters from tasks of
// their own.
#include <kernel/locking/mutex.h>
#include <kernel/module/moduleparam.h>

#include "params_internal.h"

namespace kernel {

mutex kernel_param_lock = MUTEX_INITIALIZER(kernel_param_lock);

// The named lock and unlock, where holding begins and ends for their callers.
void
__kernel_param_lock() NO_THREAD_SAFETY_ANALYSIS
{
	mutex_lock(&kernel_param_lock);
}

void
__kernel_param_unlock() NO_THREAD_SAFETY_ANALYSIS
{
	mutex_unlock(&kernel_param_lock);
}

} // namespace kernel
