// The parameter lock: serialises every set and get of a parameter, from the command-line
// parser, from the /sys/module files and from callers that read parameter storage. A
// sleeping mutex, since sysfs writers and the module loader reach parameters from tasks of
// their own.
#include <kernel/locking/mutex.h>
#include <kernel/module/moduleparam.h>

namespace kernel {

mutex kernel_param_lock = MUTEX_INITIALIZER(kernel_param_lock);

void
__kernel_param_lock()
{
	mutex_lock(&kernel_param_lock);
}

void
__kernel_param_unlock()
{
	mutex_unlock(&kernel_param_lock);
}

} // namespace kernel
