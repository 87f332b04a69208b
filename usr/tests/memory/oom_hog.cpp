// A program that takes memory for the out-of-memory tests, each page written so that it is
// really there. "oom_hog grow" takes more until it is killed; "oom_hog hold N" takes N MiB,
// writes one byte to descriptor 3 to say it holds them, and sleeps until it is killed;
// "oom_hog sacrifice N" starts a child that holds N MiB, writes the child's pid to
// descriptor 3, then takes N MiB itself and exits 0 when the child was killed by SIGKILL
// meanwhile (1 otherwise). Without arguments it grows.
#include <uapi/mman.h>
#include <uapi/signal.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr u32 chunk = 1u << 20;
constexpr u32 page = 4096;

// One more MiB, every page written; false when the mapping was refused.
bool
chunk_take()
{
	const long at = sys_mmap(0, chunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
				 -1, 0);
	if (at < 0)
		return false;
	for (u32 offset = 0; offset < chunk; offset += page)
		reinterpret_cast<volatile char *>(at)[offset] = 1;
	return true;
}

void
take(long mib)
{
	for (long i = 0; i < mib;)
		if (chunk_take())
			i++;
		else
			sleep_ms(10);
}

[[noreturn]] void
hold(long mib, int fd, const void *message, long size)
{
	take(mib);
	(void)sys_write(fd, message, size);
	for (;;)
		(void)sys_pause();
}

int
sacrifice(long mib)
{
	int fds[2];
	if (sys_pipe2(fds, 0) != 0)
		return 2;
	const long child = fork_child();
	if (child == 0)
		hold(mib, fds[1], "r", 1);
	char byte;
	if (child < 0 || sys_read(fds[0], &byte, 1) != 1)
		return 3;
	(void)sys_write(3, &child, sizeof child);
	take(mib);
	int status = 0;
	if (sys_wait4(child, &status, 0, 0) != child)
		return 4;
	return (status & 0x7f) == SIGKILL ? 0 : 1;
}

} // namespace

int
main()
{
	const int argc = startup_argc();
	char **argv = startup_argv();
	const char *mode = argc > 1 ? argv[1] : "grow";
	const long mib = argc > 2 ? text_decimal(argv[2]) : 0;
	if (text_equal(mode, "hold"))
		hold(mib, 3, "r", 1);
	if (text_equal(mode, "sacrifice"))
		return sacrifice(mib);
	for (;;)
		if (!chunk_take())
			sleep_ms(10);
}
