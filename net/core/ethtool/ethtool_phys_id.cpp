// Identification: the driver makes the port visible (blinks its LED) for a number of
// seconds, or until a signal. A driver that blinks by itself is just left on while the
// caller sleeps; otherwise the caller drives it on and off at the rate the driver asked
// for. RTNL is dropped while waiting, so a device reference keeps it and a system-wide
// flag keeps a second identification out.
#include <kernel/errno.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/timer.h>
#include <kernel/uaccess/uaccess.h>

#include "ethtool_internal.h"

namespace kernel {

namespace {

constexpr long ticks_per_second = 100;

bool phys_id_running;	// RTNL

long
seconds_to_ticks(u32 seconds)
{
	if (!seconds || seconds >= u32(MAX_SCHEDULE_TIMEOUT / ticks_per_second))
		return MAX_SCHEDULE_TIMEOUT;
	return long(seconds) * ticks_per_second;
}

// Blinks cycles on/off pairs a second for seconds (for ever when 0) or until a signal.
// A driver error ends it: retried without a sleep it would hold the processor for ever.
int
phys_id_drive(net_device *dev, u32 seconds, int cycles)
{
	const int steps = 2 * cycles;
	// At least a tick between steps, so the loop always sleeps.
	const long interval = ticks_per_second / steps ? ticks_per_second / steps : 1;
	int err = 0;
	for (u32 second = 0; !seconds || second < seconds; second++) {
		for (int i = steps; i > 0; i--) {
			rtnl_lock();
			err = dev->ethtool_ops->set_phys_id(dev, (i & 1) ? ETHTOOL_ID_OFF
									 : ETHTOOL_ID_ON);
			rtnl_unlock();
			if (err)
				return err;
			schedule_timeout_interruptible(interval);
			if (signal_pending(get_current()))
				return 0;
		}
	}
	return 0;
}

} // namespace

int
ethtool_phys_id(net_device *dev, u32, user_ptr<void> user)
{
	const auto op = dev->ethtool_ops->set_phys_id;
	if (!op)
		return -EOPNOTSUPP;
	if (phys_id_running)
		return -EBUSY;
	ethtool_value id;
	if (copy_from_user(&id, user, sizeof id))
		return -EFAULT;
	const int cycles = op(dev, ETHTOOL_ID_ACTIVE);
	if (cycles < 0)
		return cycles;
	phys_id_running = true;
	dev_ref_get(dev);
	rtnl_unlock();
	int err = 0;
	if (cycles == 0)
		schedule_timeout_interruptible(seconds_to_ticks(id.data));
	else
		err = phys_id_drive(dev, id.data, cycles);
	rtnl_lock();
	dev_ref_put(dev);
	phys_id_running = false;
	(void)op(dev, ETHTOOL_ID_INACTIVE);
	return err;
}

} // namespace kernel
