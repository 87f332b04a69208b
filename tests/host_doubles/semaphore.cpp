// Counting semaphores: one thread runs, so a down that finds no unit free would sleep for
// good in a real kernel and counts as a lock fault instead.
#include "host_doubles.h"

#include <kernel/locking/semaphore.h>

namespace kernel {

void
down(semaphore *sem)
{
	if (!sem->count) {
		host_double::lock_faults++;
		return;
	}
	sem->count--;
}

int
down_trylock(semaphore *sem)
{
	if (!sem->count)
		return 1;
	sem->count--;
	return 0;
}

void
up(semaphore *sem)
{
	sem->count++;
}

} // namespace kernel
