// Reader-writer semaphores: never sleep; misuse a real kernel would deadlock on (a reader
// or writer entering a semaphore a writer holds, a writer entering one readers hold) counts
// as a lock fault. Each semaphore's count says who holds it; readers and writer add up all.
#include "host_doubles.h"

#include <kernel/locking/rwsem.h>

namespace kernel {

void
down_read(rw_semaphore *sem)
{
	if (sem->count < 0)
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
	if (sem->count != 0)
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
