// A loop of cheap system calls between two marks that the runner's benchmark counts by:
// the call with number 4018 and argument 0 starts the count, with argument 1 ends it.
#include <usr/program.h>
#include <usr/syscalls.h>

constexpr long calls = 1000;

int
main()
{
	(void)sys_unused_4018(0);
	for (long i = 0; i < calls; i++)
		(void)sys_time(0);
	(void)sys_unused_4018(1);
	return 0;
}
