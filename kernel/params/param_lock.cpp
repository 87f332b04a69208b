// The parameter lock: serialises every set and get of a parameter, from the command-line
// parser and from callers that read parameter storage.
//
// Parameters are reached today only by the boot task (the start routine's option passes and
// the init thread's level passes run one after another), so the lock is an owner flag that
// catches recursion. Once sysfs files or the module loader let a second task reach
// parameters, this becomes the sleeping mutex kernel_param_lock.
#include <kernel/module/moduleparam.h>

#include "params_internal.h"

namespace kernel {

namespace {

bool kernel_param_lock_taken;

} // namespace

void
__kernel_param_lock()
{
	// Not recursive: a set that takes the lock again would deadlock on the mutex.
	if (kernel_param_lock_taken)
		__builtin_trap();
	kernel_param_lock_taken = true;
}

void
__kernel_param_unlock()
{
	if (!kernel_param_lock_taken)
		__builtin_trap();
	kernel_param_lock_taken = false;
}

bool
kernel_param_lock_held()
{
	return kernel_param_lock_taken;
}

} // namespace kernel
