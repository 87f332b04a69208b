// Signals sent to itself in a loop between the two benchmark marks (the call with number
// 4018: argument 0 starts the count, 1 ends it): each round is a kill, the delivery of the
// frame, the handler and the return through the trampoline and sigreturn.
#include <uapi/signal.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;

constexpr long rounds = 1000;

namespace {

volatile long handled;

void
handler(int)
{
	handled = handled + 1;
}

} // namespace

int
main()
{
	user_sigaction act = {};
	act.handler = u32(reinterpret_cast<uintptr_t>(handler));
	if (sys_rt_sigaction(SIGUSR1, &act, 0, SIGSET_BYTES))
		return 1;
	const long self = sys_getpid();
	(void)sys_unused_4018(0);
	for (long i = 0; i < rounds; i++)
		(void)sys_kill(self, SIGUSR1);
	(void)sys_unused_4018(1);
	return handled == rounds ? 0 : 2;
}
