// A loop of getpid calls between the benchmark's two marks (the call with number 4018:
// argument 0 starts the count, 1 ends it): the cheapest round trip into the kernel.
#include <usr/program.h>
#include <usr/syscalls.h>

constexpr long calls = 1000;

int
main()
{
	(void)sys_unused_4018(0);
	for (long i = 0; i < calls; i++)
		(void)sys_getpid();
	(void)sys_unused_4018(1);
	return 0;
}
