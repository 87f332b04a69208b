// The probe of old-style Ethernet units "eth0" to "eth7" at the device level of start-up.
// Each unit is offered to two lists of probe functions, with the base address a boot
// setting gave it (autoprobing when none did); a unit whose name exists is skipped. No
// legacy driver is built in, so both lists are empty and only the look-ups run.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <lib/compiler.h>
#include <lib/err.h>

namespace kernel {

namespace {

struct devprobe {
	net_device *(*probe)(int unit);
	int status;	// remembered error of an autoprobe
};

devprobe eisa_probes[] = {{nullptr, 0}};
devprobe isa_probes[] = {{nullptr, 0}};

__init int
probe_list(devprobe *p, int unit, bool autoprobe)
{
	for (; p->probe; p++) {
		if (autoprobe && p->status)
			continue;
		net_device *dev = p->probe(unit);
		if (!IS_ERR(dev))
			return 0;
		if (autoprobe)
			p->status = int(PTR_ERR(dev));
	}
	return -ENODEV;
}

} // namespace

__init int
netdev_probe_legacy()
{
	for (int unit = 0; unit < 8; unit++) {
		rtnl_lock();
		const unsigned long base = netdev_boot_io_base("eth", unit);
		rtnl_unlock();
		if (base == 1)
			continue;
		const bool autoprobe = base == 0;
		if (probe_list(eisa_probes, unit, autoprobe) == 0)
			continue;
		(void)probe_list(isa_probes, unit, autoprobe);	// ENODEV: no driver, no matter
	}
	return 0;
}

device_initcall(netdev_probe_legacy);

} // namespace kernel
