// Services the PM QoS code and the power-off key use: the blocking notifier chains and the
// kernel's power-off path.
#pragma once

#include <kernel/errno.h>
#include <kernel/notifier.h>
#include <kernel/reboot.h>

namespace kernel {

namespace power_services {

inline int
notifier_join(blocking_notifier_head *head, notifier_block *nb)
{
	return blocking_notifier_chain_register(head, nb);
}

inline int
notifier_leave(blocking_notifier_head *head, notifier_block *nb)
{
	return blocking_notifier_chain_unregister(head, nb);
}

inline void
notify(blocking_notifier_head *head, unsigned long action)
{
	if (head)
		(void)blocking_notifier_call_chain(head, action, nullptr);
}

} // namespace power_services

} // namespace kernel
