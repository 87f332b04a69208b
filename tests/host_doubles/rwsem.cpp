// Reader-writer semaphores: never sleep; misuse a real kernel would deadlock on counts as
// a lock fault.
#include "host_doubles.h"

#include <kernel/locking/rwsem.h>

namespace kernel {

void
down_read(rw_semaphore *sem)
{
	if (host_double::writer)
		host_double::lock_faults++;
	host_double::readers++;
	sem->count++;
}

void
up_read(rw_semaphore *sem)
{
	host_double::readers--;
	sem->count--;
}

void
down_write(rw_semaphore *sem)
{
	if (host_double::writer || host_double::readers)
		host_double::lock_faults++;
	host_double::writer = true;
	sem->count = -1;
}

void
up_write(rw_semaphore *sem)
{
	host_double::writer = false;
	sem->count = 0;
}

} // namespace kernel
