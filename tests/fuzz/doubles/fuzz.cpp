// The verdicts of a run: a failure report and the leak check.
#include "fuzz.h"

#include <cstdio>
#include <cstdlib>

#include "host_doubles.h"

namespace fuzz {

void
fail(const char *what)
{
	std::fprintf(stderr, "fuzz: %s\n", what);
	std::abort();
}

void
check_no_leaks(int allocations_before)
{
	if (host_double::live_allocations != allocations_before) {
		std::fprintf(stderr, "fuzz: %d kmalloc blocks left behind\n",
			     host_double::live_allocations - allocations_before);
		std::abort();
	}
}

} // namespace fuzz
