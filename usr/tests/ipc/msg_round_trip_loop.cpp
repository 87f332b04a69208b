// Message round trips between two processes between the benchmark's two marks (the call
// with number 4018: argument 0 starts the count, 1 ends it): the parent sends a 64-byte
// message of type 1, the child answers with one of type 2, each side sleeping in msgrcv
// until its message comes.
#include <uapi/ipc.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;

namespace {

constexpr long round_trips = 200;
constexpr long text_size = 64;

struct message {
	s32 type;
	char text[text_size];
};

bool
exchange(long q, s32 send_type, s32 receive_type)
{
	message m = {send_type, {}};
	if (sys_ipc(IPCCALL_MSGSND, q, text_size, 0, &m) != 0)
		return false;
	return sys_ipc(IPCCALL_MSGRCV | 1u << 16, q, text_size, 0, &m, receive_type) == text_size;
}

[[noreturn]] void
answer(long q)
{
	message m;
	for (long i = 0; i <= round_trips; i++) {
		if (sys_ipc(IPCCALL_MSGRCV | 1u << 16, q, text_size, 0, &m, 1) != text_size)
			sys_exit(1);
		m.type = 2;
		if (sys_ipc(IPCCALL_MSGSND, q, text_size, 0, &m) != 0)
			sys_exit(1);
	}
	sys_exit(0);
	__builtin_unreachable();
}

} // namespace

int
main()
{
	const long q = sys_ipc(IPCCALL_MSGGET, IPC_PRIVATE, 0600, 0, nullptr);
	const long child = sys_fork();
	if (child == 0)
		answer(q);
	bool ok = q >= 0 && child > 0 && exchange(q, 1, 2);	// both sides running
	(void)sys_unused_4018(0);
	for (long i = 0; ok && i < round_trips; i++)
		ok = exchange(q, 1, 2);
	(void)sys_unused_4018(1);
	int status = -1;
	(void)sys_wait4(child, &status, 0, 0);
	(void)sys_ipc(IPCCALL_MSGCTL, q, IPC_RMID, 0, nullptr);
	return ok && status == 0 ? 0 : 1;
}
