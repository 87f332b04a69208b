// The loop program of the UNIX ping-pong benchmarks: two processes pass one byte back and
// forth over a stream socket pair, a datagram socket pair or two pipes (the reference), or
// one process makes and closes sockets. The call of the unused slot 4018 with argument 2
// says which (the benchmark's handler answers); 0 and 1 bracket the counted part. Without
// the handler (ENOSYS, as under the test init) every kind runs briefly, as a check.
#include <uapi/errno.h>
#include <uapi/net/socket.h>
#include <usr/fixture.h>
#include <usr/program.h>
#include <usr/syscalls.h>

namespace {

enum kind : long { stream_pair, dgram_pair, pipes, socket_close, kinds };

constexpr long bench_rounds = 10000;
constexpr long check_rounds = 100;
constexpr long sockets = 1000;

bool
ping_pong(long k, long rounds, bool marked)
{
	int there[2], back[2];
	if (k == pipes) {
		if (sys_pipe2(there, 0) || sys_pipe2(back, 0))
			return false;
	} else {
		if (sys_socketpair(kernel::AF_UNIX, k == stream_pair ? kernel::SOCK_STREAM
								     : kernel::SOCK_DGRAM, 0, there))
			return false;
		back[0] = there[1];
		back[1] = there[0];
	}
	// Parent writes to there[1] and reads back[0]; the child reads there[0], writes back[1].
	const long child = sys_fork();
	char byte = 'x';
	if (child == 0) {
		for (long i = 0; i < rounds; i++)
			if (sys_read(there[0], &byte, 1) != 1 || sys_write(back[1], &byte, 1) != 1)
				sys_exit(1);
		sys_exit(0);
	}
	if (child < 0)
		return false;
	if (marked)
		(void)sys_unused_4018(0);
	bool ok = true;
	for (long i = 0; i < rounds && ok; i++)
		ok = sys_write(there[1], &byte, 1) == 1 && sys_read(back[0], &byte, 1) == 1;
	if (marked)
		(void)sys_unused_4018(1);
	int status = -1;
	return ok && sys_wait4(child, &status, 0, 0) == child && status == 0;
}

bool
create_close(long count, bool marked)
{
	if (marked)
		(void)sys_unused_4018(0);
	bool ok = true;
	for (long i = 0; i < count && ok; i++) {
		const long fd = sys_socket(kernel::AF_UNIX, kernel::SOCK_STREAM, 0);
		ok = fd >= 0 && sys_close(fd) == 0;
	}
	if (marked)
		(void)sys_unused_4018(1);
	return ok;
}

bool
run(long k, bool marked)
{
	if (k == socket_close)
		return create_close(marked ? sockets : check_rounds, marked);
	return ping_pong(k, marked ? bench_rounds : check_rounds, marked);
}

} // namespace

int
main()
{
	usr::low_descriptors_fill();
	const long asked = sys_unused_4018(2);
	if (asked >= 0 && asked < kinds)
		return run(asked, true) ? 0 : 1;
	for (long k = 0; k < kinds; k++)
		if (!run(k, false))
			return 1;
	return 0;
}
