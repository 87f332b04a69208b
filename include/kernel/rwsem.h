// Reader-writer semaphores: many readers or one writer, sleeping while the other side holds
// the semaphore. Provided by the synchronisation services; the record is initialised
// statically with RWSEM_INITIALIZER.
#pragma once

#include <lib/list.h>

namespace kernel {

struct rw_semaphore {
	int count;		// > 0 readers, -1 a writer, 0 free
	list_link waiters;	// tasks asleep on the semaphore
};

#define RWSEM_INITIALIZER(name) {0, {&(name).waiters, &(name).waiters}}

// Each may sleep; none may be called from interrupt context.
void down_read(rw_semaphore *sem);
void up_read(rw_semaphore *sem);
void down_write(rw_semaphore *sem);
void up_write(rw_semaphore *sem);

} // namespace kernel
