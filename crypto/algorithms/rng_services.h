// The system random pool as the generators use it.
#pragma once

#include <kernel/errno.h>
#include <kernel/random.h>

namespace kernel {

namespace rng_services {

[[nodiscard]] inline int
random_pool_fill(void *buf, size_t count)
{
	get_random_bytes(buf, count);
	return 0;
}

} // namespace rng_services

} // namespace kernel
