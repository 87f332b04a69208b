// Uncontended single-operation semop calls between the benchmark's two marks (the call with
// number 4018: argument 0 starts the count, 1 ends it): an increment and a decrement in turn
// on a set nobody waits on.
#include <uapi/ipc.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;

constexpr long operations = 1000;

int
main()
{
	const long set = sys_ipc(IPCCALL_SEMGET, IPC_PRIVATE, 1, 0600, nullptr);
	const sembuf up = {0, 1, 0}, down = {0, -1, 0};
	bool ok = set >= 0 && sys_ipc(IPCCALL_SEMOP, set, 1, 0, &up) == 0 &&
		  sys_ipc(IPCCALL_SEMOP, set, 1, 0, &down) == 0;
	(void)sys_unused_4018(0);
	for (long i = 0; ok && i < operations; i += 2)
		ok = sys_ipc(IPCCALL_SEMOP, set, 1, 0, &up) == 0 &&
		     sys_ipc(IPCCALL_SEMOP, set, 1, 0, &down) == 0;
	(void)sys_unused_4018(1);
	long zero = 0;
	(void)sys_ipc(IPCCALL_SEMCTL, set, 0, IPC_RMID, &zero);
	return ok ? 0 : 1;
}
