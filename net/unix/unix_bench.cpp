// The UNIX ping-pong benchmarks: the loop program of usr/ passes one byte back and forth
// between two processes 10000 times over a stream pair, a datagram pair and, for
// reference, two pipes; and makes and closes 1000 stream sockets. The handler lent to the
// unused slot 4018 tells the program which of them to run and brackets the counted part.
#include <asm/syscall.h>
#include <kernel/kbench.h>
#include <kernel/printk/printk.h>
#include <ktest/user_program_runner.h>
#include <uapi/unistd.h>

extern "C" const kernel::u8 user_program_unix_pingpong[], user_program_unix_pingpong_end[];

namespace kernel {

namespace {

constexpr u32 ROUNDS = 10000;
constexpr u32 SOCKETS = 1000;
u32 pingpong_kind;

long
pingpong_mark(u32 which)
{
	if (which == 2)
		return long(pingpong_kind);
	if (which == 0)
		kbench_setup_done();
	else
		kbench_teardown_begins();
	return 0;
}

void
pingpong_run(u32 kind, const char *name)
{
	pingpong_kind = kind;
	syscall_slot_borrow slot(__NR_unused_4018, reinterpret_cast<syscall_handler>(&pingpong_mark));
	user_run run;
	if (user_program_run(user_program_unix_pingpong,
			     u32(user_program_unix_pingpong_end - user_program_unix_pingpong), 400,
			     &run) ||
	    !run.exited || run.status)
		printk(KERN_ERR "%s: the loop program did not run\n", name);
}

} // namespace

KBENCH(unix_stream_pingpong_1_byte, "round trip")
{
	pingpong_run(0, "unix_stream_pingpong_1_byte");
	return ROUNDS;
}

KBENCH(unix_dgram_pingpong_1_byte, "round trip")
{
	pingpong_run(1, "unix_dgram_pingpong_1_byte");
	return ROUNDS;
}

KBENCH(pipe_pingpong_1_byte, "round trip")
{
	pingpong_run(2, "pipe_pingpong_1_byte");
	return ROUNDS;
}

KBENCH(unix_socket_create_close, "socket")
{
	pingpong_run(3, "unix_socket_create_close");
	return SOCKETS;
}

} // namespace kernel
