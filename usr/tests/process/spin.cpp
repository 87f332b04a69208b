// A program that never ends by itself: the runner's watchdog must kill it.
#include <usr/program.h>

int
main()
{
	for (;;)
		__asm__ volatile("" ::: "memory");
}
