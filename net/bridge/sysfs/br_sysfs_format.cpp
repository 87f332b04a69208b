// The numbers the bridge's and the ports' sysfs files read and show, and the restart of a
// write that found RTNL busy.
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/signal/signal.h>
#include <lib/text/hexdump.h>
#include <lib/text/vsprintf.h>
#include <uapi/capability.h>

#include "br_sysfs.h"

namespace kernel {

namespace {

int
parse_number(const char *buf, unsigned long *value)
{
	const char *s = buf;
	unsigned base = 10;
	if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hex_to_bin(s[2]) >= 0) {
		base = 16;
		s += 2;
	} else if (s[0] == '0') {
		base = 8;
	}
	unsigned long v = 0;
	const char *start = s;
	for (;; s++) {
		const int digit = hex_to_bin(*s);
		if (digit < 0 || unsigned(digit) >= base)
			break;
		// An overflowing number is refused, not wrapped into a different setting.
		if (v > (~0ul - unsigned(digit)) / base)
			return -EINVAL;
		v = v * base + unsigned(digit);
	}
	if (s == start)
		return -EINVAL;
	*value = v;
	return 0;
}

} // namespace

long
bridge_sysfs_restart()
{
	current_thread_info()->flags |= thread_flag::sigpending;
	return -SIGNAL_RESTART_ALWAYS;
}

bool
br_sysfs_may_change(const net_device *dev)
{
	return ns_capable(dev_net(dev)->user_ns, CAP_NET_ADMIN);
}

int
br_sysfs_read_setting(const net_device *dev, const char *buf, unsigned long *value)
{
	if (!br_sysfs_may_change(dev))
		return -EPERM;
	return parse_number(buf, value);
}

ssize_t
br_sysfs_show_int(char *buf, int v)
{
	return scnprintf(buf, BR_SYSFS_PAGE, "%d\n", v);
}

ssize_t
br_sysfs_show_uint(char *buf, unsigned v)
{
	return scnprintf(buf, BR_SYSFS_PAGE, "%u\n", v);
}

ssize_t
br_sysfs_show_ulong(char *buf, unsigned long v)
{
	return scnprintf(buf, BR_SYSFS_PAGE, "%lu\n", v);
}

ssize_t
br_sysfs_show_hex(char *buf, unsigned v)
{
	return scnprintf(buf, BR_SYSFS_PAGE, "0x%x\n", v);
}

ssize_t
br_sysfs_show_timer(char *buf, const wheel_timer *t)
{
	return scnprintf(buf, BR_SYSFS_PAGE, "%ld\n", long(bridge_stp_timer_remaining(t)));
}

ssize_t
br_sysfs_show_id(char *buf, const bridge_id &id)
{
	return scnprintf(buf, BR_SYSFS_PAGE, "%.2x%.2x.%.2x%.2x%.2x%.2x%.2x%.2x\n", id.prio[0],
			 id.prio[1], id.addr[0], id.addr[1], id.addr[2], id.addr[3], id.addr[4],
			 id.addr[5]);
}

} // namespace kernel
