// The die chain, called by the architecture's exception handlers before an oops, a trap or
// a breakpoint takes its ordinary course.
#include <kernel/die_notifier.h>
#include <kernel/notifier.h>

namespace kernel {

namespace {

atomic_notifier_head die_chain = ATOMIC_NOTIFIER_INIT(die_chain);

} // namespace

int
register_die_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_register(&die_chain, nb);
}

int
unregister_die_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&die_chain, nb);
}

int
die_notifier_notify(int action, const char *message, exception_frame *frame, long error,
		    int trap, int signal)
{
	die_args args = {frame, message, error, trap, signal};
	return atomic_notifier_call_chain(&die_chain, static_cast<unsigned long>(action), &args);
}

} // namespace kernel
