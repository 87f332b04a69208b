// The IPC paths as user mode sees them: a 64-byte message round trip between two processes
// (msgsnd and msgrcv each way), the same trip over two pipes for comparison, and an
// uncontended single-operation semop.
#include <kernel/kbench.h>
#include <ktest/user_program_runner.h>

extern "C" const kernel::u8 user_program_msg_round_trip_loop[],
	user_program_msg_round_trip_loop_end[];
extern "C" const kernel::u8 user_program_pipe_round_trip_loop[],
	user_program_pipe_round_trip_loop_end[];
extern "C" const kernel::u8 user_program_semop_loop[], user_program_semop_loop_end[];

namespace kernel {

KBENCH(sysv_msg_round_trip_64_bytes, "round trip")
{
	user_program_bench_run(user_program_msg_round_trip_loop, user_program_msg_round_trip_loop_end,
			       "sysv_msg_round_trip_64_bytes");
	return 200;
}

KBENCH(pipe_round_trip_64_bytes, "round trip")
{
	user_program_bench_run(user_program_pipe_round_trip_loop,
			       user_program_pipe_round_trip_loop_end, "pipe_round_trip_64_bytes");
	return 200;
}

KBENCH(sysv_semop_uncontended, "call")
{
	user_program_bench_run(user_program_semop_loop, user_program_semop_loop_end,
			       "sysv_semop_uncontended");
	return 1000;
}

} // namespace kernel
