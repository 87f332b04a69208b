// The exception handlers' own notifier chains, raw because exceptions call them: the
// coprocessor-2 chain, through which a board's coprocessor-2 driver takes over the
// coprocessor-unusable exception and the misaligned coprocessor-2 loads and stores, and the
// chain told of a non-maskable interrupt before its report. Changes come from start-up and
// driver set-up code, which runs one task at a time.
#include <asm/traps.h>
#include <kernel/notifier.h>

namespace kernel {

namespace {

// With no coprocessor-2 driver the instruction is unusable: an oops in the kernel, SIGILL
// for a task.
int
cu2_default_handler(notifier_block *, unsigned long, void *data)
{
	auto *frame = static_cast<exception_frame *>(data);
	die_if_kernel("COP2: Unhandled kernel unaligned access or invalid instruction", frame);
	(void)fault_signal_send_plain(SIGILL);
	return NOTIFY_DONE;
}

// Always last: registered from the start, at the lowest priority there is.
notifier_block cu2_default_entry = {cu2_default_handler, nullptr, int(0x80000000u)};
raw_notifier_head cu2_chain = {&cu2_default_entry};
raw_notifier_head nmi_chain = RAW_NOTIFIER_INIT(nmi_chain);

} // namespace

int
cu2_notifier_register(notifier_block *nb)
{
	return raw_notifier_chain_register(&cu2_chain, nb);
}

int
cu2_notifier_unregister(notifier_block *nb)
{
	return raw_notifier_chain_unregister(&cu2_chain, nb);
}

int
cu2_notify(cu2_action action, exception_frame *frame)
{
	return raw_notifier_call_chain(&cu2_chain, action, frame);
}

int
nmi_notifier_register(notifier_block *nb)
{
	return raw_notifier_chain_register(&nmi_chain, nb);
}

int
nmi_notifier_unregister(notifier_block *nb)
{
	return raw_notifier_chain_unregister(&nmi_chain, nb);
}

int
nmi_notify(exception_frame *frame)
{
	return raw_notifier_call_chain(&nmi_chain, 0, frame);
}

} // namespace kernel
