// A loop of getpid calls between the benchmark's two marks (the call with number 4018:
// argument 0 starts the count, 1 ends it): the cheapest round trip into the kernel, as a
// program pays it through its stub. The calls go ten a round, so that the loop's own
// counter and branch add three tenths of an instruction a call, not three.
#include <usr/program.h>
#include <usr/syscalls.h>

constexpr long calls = 1000;
constexpr long calls_a_round = 10;
static_assert(calls % calls_a_round == 0);

int
main()
{
	(void)sys_unused_4018(0);
	for (long i = 0; i < calls / calls_a_round; i++) {
#pragma clang loop unroll(full)
		for (long j = 0; j < calls_a_round; j++)
			(void)sys_getpid();
	}
	(void)sys_unused_4018(1);
	return 0;
}
