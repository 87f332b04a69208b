// Services the PM QoS code and the power-off key use that may be linked after them: the
// blocking notifier chains and the kernel's power-off path. Referenced weakly; each wrapper
// says what happens without its service.
#pragma once

#include <kernel/errno.h>
#include <kernel/notifier.h>

namespace kernel {

[[gnu::weak]] int blocking_notifier_chain_register(blocking_notifier_head *head,
						   notifier_block *nb);
[[gnu::weak]] int blocking_notifier_chain_unregister(blocking_notifier_head *head,
						     notifier_block *nb);
[[gnu::weak]] int blocking_notifier_call_chain(blocking_notifier_head *head, unsigned long action,
					       void *data);
[[gnu::weak]] void kernel_power_off();

namespace power_services {

// Nobody can be told about changes without the chains, so joining one is refused.
inline int
notifier_join(blocking_notifier_head *head, notifier_block *nb)
{
	return blocking_notifier_chain_register ? blocking_notifier_chain_register(head, nb)
						: -ENOSYS;
}

inline int
notifier_leave(blocking_notifier_head *head, notifier_block *nb)
{
	return blocking_notifier_chain_unregister ? blocking_notifier_chain_unregister(head, nb)
						  : -ENOENT;
}

inline void
notify(blocking_notifier_head *head, unsigned long action)
{
	if (head && blocking_notifier_call_chain)
		(void)blocking_notifier_call_chain(head, action, nullptr);
}

// Without the power-off path the key does nothing.
inline void
power_off()
{
	if (kernel_power_off)
		kernel_power_off();
}

} // namespace power_services

} // namespace kernel
