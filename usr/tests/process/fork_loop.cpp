// A loop of short-lived children between the benchmark's two marks (the call with number
// 4018: argument 0 starts the count, 1 ends it): each turn forks a child that exits at once
// and waits for it.
#include <usr/program.h>
#include <usr/syscalls.h>

constexpr long children = 100;

int
main()
{
	int status = 0;
	(void)sys_unused_4018(0);
	for (long i = 0; i < children; i++) {
		const long child = sys_fork();
		if (child == 0)
			(void)sys_exit(0);
		if (child < 0 || sys_wait4(child, &status, 0, 0) != child || status != 0)
			return 1;
	}
	(void)sys_unused_4018(1);
	return 0;
}
