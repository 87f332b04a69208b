// Pipe round trips between two processes between the benchmark's two marks (the call with
// number 4018: argument 0 starts the count, 1 ends it), the yardstick of the message round
// trip: 64 bytes written to the child over one pipe, 64 back over another.
#include <usr/program.h>
#include <usr/syscalls.h>

namespace {

constexpr long round_trips = 200;
constexpr long size = 64;

bool
exchange(int out, int in)
{
	char buffer[size] = {};
	return sys_write(out, buffer, size) == size && sys_read(in, buffer, size) == size;
}

} // namespace

int
main()
{
	// Descriptors 1 and 2 may be the benchmark's output: the pipes take higher ones.
	int unused[2], there[2], back[2];
	if (sys_pipe2(unused, 0) || sys_pipe2(there, 0) || sys_pipe2(back, 0))
		return 1;
	const long child = sys_fork();
	if (child == 0) {
		char buffer[size];
		for (long i = 0; i <= round_trips; i++)
			if (sys_read(there[0], buffer, size) != size || sys_write(back[1], buffer, size) != size)
				sys_exit(1);
		sys_exit(0);
	}
	bool ok = child > 0 && exchange(there[1], back[0]);	// both sides running
	(void)sys_unused_4018(0);
	for (long i = 0; ok && i < round_trips; i++)
		ok = exchange(there[1], back[0]);
	(void)sys_unused_4018(1);
	int status = -1;
	(void)sys_wait4(child, &status, 0, 0);
	return ok && status == 0 ? 0 : 1;
}
