// Copy-on-write faults between the benchmark's two marks (the call with number 4018:
// argument 0 starts the count, 1 ends it): the parent fills its pages and forks, and the
// child writes one word into each page it shares with the parent.
#include <usr/program.h>
#include <usr/syscalls.h>

constexpr long pages = 64, page = 4096;

int
main()
{
	const long area = sys_mmap(0, pages * page, 3, 0x802, -1, 0);
	if (area <= 0)
		return 1;
	volatile long *words = reinterpret_cast<volatile long *>(area);
	for (long i = 0; i < pages; i++)
		words[i * page / 4] = i;
	const long child = sys_fork();
	if (child == 0) {
		(void)sys_unused_4018(0);
		for (long i = 0; i < pages; i++)
			words[i * page / 4] = -i;
		(void)sys_unused_4018(1);
		(void)sys_exit(0);
	}
	int status = -1;
	if (child < 0 || sys_wait4(child, &status, 0, 0) != child || status != 0)
		return 1;
	for (long i = 0; i < pages; i++)
		if (words[i * page / 4] != i)
			return 1;
	return 0;
}
