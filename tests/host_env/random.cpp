// The random pool: every byte is random_byte, so that results can be foreseen.
#include "host_env.h"

#include <cstring>

namespace kernel {

void
get_random_bytes(void *buf, size_t count)
{
	std::memset(buf, host_double::random_byte, count);
}

} // namespace kernel
