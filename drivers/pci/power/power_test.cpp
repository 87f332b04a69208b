// Power states and the PME poll list over a fake function whose power-management state
// bits act: D3hot to D0 without no-soft-reset clears the BARs, like hardware.
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>
#include <kernel/time/timer.h>
#include <lib/string.h>

#include "../pci.h"
#include "pme.h"

namespace kernel {

namespace {

constexpr int pm = 0x40;

struct pm_function {
	u8 space[256];
	bool refuse;			// the state bits keep reading D0
	unsigned pm_writes, bar_writes;
};

pm_function pf;

int
pm_read(pci_bus *, unsigned, int where, int size, u32 *val)
{
	*val = 0;
	memcpy(val, &pf.space[where & 0xff], size_t(size));
	return 0;
}

int
pm_write(pci_bus *, unsigned, int where, int size, u32 val)
{
	if ((where & ~3) == pm + 4) {
		pf.pm_writes++;
		u16 old, now = u16(val);
		memcpy(&old, &pf.space[pm + 4], 2);
		if (now & 0x8000)
			old &= 0x7fff;			// PME status: write 1 to clear
		now = u16((old & 0x8000) | (now & 0x7fff));
		if (pf.refuse)
			now &= ~3;
		if ((old & 3) == 3 && !(now & 3) && !(now & 8))
			memset(&pf.space[0x10], 0, 24);
		memcpy(&pf.space[pm + 4], &now, 2);
		return 0;
	}
	if ((where & ~3) >= 0x10 && (where & ~3) < 0x28)
		pf.bar_writes++;
	memcpy(&pf.space[where & 0xff], &val, size_t(size));
	return 0;
}

pci_config_accessors pm_ops = {pm_read, pm_write};

struct pm_bed {
	pci_root_bridge root;
	pci_bus bus;
	pci_dev dev, bridge;
};

pm_bed pb;

// A function with D1 and D2, PME from D0 and D3hot (or the capabilities word given), and
// a placed memory BAR.
pci_dev *
pm_device(u16 pmc = 0x4e03)
{
	memset(&pf, 0, sizeof pf);
	memset(&pb, 0, sizeof pb);
	list_init(&pb.root.windows);
	list_init(&pb.bus.devices);
	list_init(&pb.bus.children);
	pb.bus.ops = &pm_ops;
	pb.bus.bridge = &pb.root.dev;
	pb.root.bus = &pb.bus;
	pb.dev.bus = &pb.bus;
	static char name[] = "0000:00:0a.0";
	pb.dev.dev.kobj.name = name;
	pf.space[0x06] = 0x10;
	pf.space[0x34] = pm;
	pf.space[pm] = PCI_CAP_ID_PM;
	memcpy(&pf.space[pm + 2], &pmc, 2);
	u32 bar = 0x16000000;
	memcpy(&pf.space[0x10], &bar, 4);
	pb.dev.res[0] = {0x16000000, 0x16000fff, "bar", IORESOURCE_MEM};
	pb.dev.current_state = PCI_UNKNOWN;
	pci_power_capability_setup(&pb.dev);
	return &pb.dev;
}

int
state_bits()
{
	return pf.space[pm + 4] & 3;
}

} // namespace

// The transitions the rules allow and refuse, with what reaches the control word.
KTEST(pci_power, transitions_follow_the_rules_and_their_delays)
{
	pci_dev *dev = pm_device();
	KTEST_EXPECT_EQ(dev->pm_cap, pm);
	KTEST_EXPECT(dev->d1_support && dev->d2_support);
	KTEST_EXPECT_EQ(dev->pme_support, 0x09);
	KTEST_EXPECT_EQ(pci_set_power_state(dev, PCI_D0), 0);
	KTEST_EXPECT_EQ(dev->current_state, PCI_D0);
	unsigned long t0 = jiffies;
	KTEST_EXPECT_EQ(pci_set_power_state(dev, PCI_D3hot), 0);
	unsigned long t1 = jiffies;
	KTEST_EXPECT_EQ(state_bits(), 3);
	KTEST_EXPECT(t1 - t0 >= msecs_to_jiffies(10));
	// Up from D3hot to D1 is not a transition the function can make.
	unsigned writes = pf.pm_writes;
	KTEST_EXPECT_EQ(pci_set_power_state(dev, PCI_D1), -EINVAL);
	KTEST_EXPECT_EQ(pf.pm_writes, writes);
	// Back to D0: the function lost its BAR and gets it back.
	pf.bar_writes = 0;
	KTEST_EXPECT_EQ(pci_set_power_state(dev, PCI_D0), 0);
	KTEST_EXPECT(jiffies - t1 >= msecs_to_jiffies(10));
	KTEST_EXPECT_EQ(pf.bar_writes, 1u);
	u32 bar;
	memcpy(&bar, &pf.space[0x10], 4);
	KTEST_EXPECT_EQ(bar, 0x16000000u);
	// D3cold from D0 enters D3hot; asked again it stays.
	KTEST_EXPECT_EQ(pci_set_power_state(dev, PCI_D3cold), 0);
	KTEST_EXPECT_EQ(dev->current_state, PCI_D3hot);
	KTEST_EXPECT_EQ(pci_set_power_state(dev, PCI_D0), 0);
	// D2 and back with the short wait.
	KTEST_EXPECT_EQ(pci_set_power_state(dev, PCI_D2), 0);
	KTEST_EXPECT_EQ(state_bits(), 2);
	KTEST_EXPECT_EQ(pci_set_power_state(dev, PCI_D0), 0);
	KTEST_EXPECT_EQ(pci_choose_state(dev, 2), PCI_D3hot);
	KTEST_EXPECT_EQ(pci_choose_state(dev, 0), PCI_D0);
}

// What is refused or skipped: D1 under a bridge forbidding D1/D2, D3 on a function whose
// quirk forbids it, a version-4 capability, and a function that stays in D0 (-EIO).
KTEST(pci_power, forbidden_states_bad_capabilities_and_refusals)
{
	pci_dev *dev = pm_device();
	pb.bridge.no_d1d2 = true;
	pb.bus.self = &pb.bridge;
	KTEST_EXPECT_EQ(pci_set_power_state(dev, PCI_D0), 0);
	unsigned writes = pf.pm_writes;
	KTEST_EXPECT_EQ(pci_set_power_state(dev, PCI_D1), 0);
	KTEST_EXPECT_EQ(dev->current_state, PCI_D0);
	KTEST_EXPECT_EQ(pf.pm_writes, writes);
	pb.bus.self = nullptr;

	dev->dev_flags |= PCI_DEV_FLAGS_NO_D3;
	KTEST_EXPECT_EQ(pci_set_power_state(dev, PCI_D3hot), 0);
	KTEST_EXPECT_EQ(pci_set_power_state(dev, PCI_D3cold), 0);
	KTEST_EXPECT_EQ(state_bits(), 0);
	KTEST_EXPECT_EQ(dev->current_state, PCI_D0);

	dev = pm_device(0x4e04);
	KTEST_EXPECT_EQ(dev->pm_cap, 0);
	KTEST_EXPECT_EQ(pci_choose_state(dev, 2), PCI_D0);

	dev = pm_device();
	pf.refuse = true;
	KTEST_EXPECT_EQ(pci_set_power_state(dev, PCI_D0), 0);
	KTEST_EXPECT_EQ(pci_set_power_state(dev, PCI_D3hot), -EIO);
	KTEST_EXPECT_EQ(dev->current_state, PCI_D0);
}

// PME: arming clears a pending status; two polled functions, one taken off, the work
// goes on; none left, it is not queued again. A status found set is cleared with PME
// enable dropped.
KTEST(pci_power, the_pme_poll_list_runs_while_it_has_functions)
{
	pci_dev *dev = pm_device();
	static pci_dev other;
	other = *dev;
	KTEST_EXPECT(pci_pme_capable(dev, PCI_D3hot));
	KTEST_EXPECT(!pci_pme_capable(dev, PCI_D1));
	pf.space[pm + 5] = 0x80;			// PME status pending
	pci_pme_active(dev, true);
	KTEST_EXPECT_EQ(pf.space[pm + 5], 0x01);	// status cleared, enable set
	KTEST_EXPECT_EQ(pci_pme_poll_count(), 1u);
	KTEST_EXPECT(pci_pme_work_pending());
	pci_pme_active(&other, true);
	KTEST_EXPECT_EQ(pci_pme_poll_count(), 2u);
	pci_pme_active(&other, false);
	KTEST_EXPECT_EQ(pci_pme_poll_count(), 1u);
	pf.space[pm + 5] = 0x81;
	pci_pme_run_scan();
	KTEST_EXPECT_EQ(pf.space[pm + 5], 0x00);	// cleared, enable dropped
	KTEST_EXPECT(pci_pme_work_pending());
	pci_pme_active(dev, false);
	KTEST_EXPECT_EQ(pci_pme_poll_count(), 0u);
	msleep(1100);				// the queued scan finds nothing to poll
	KTEST_EXPECT(!pci_pme_work_pending());
	// Wake-up needs permission; with it, PME from D3hot is armed.
	KTEST_EXPECT_EQ(__pci_enable_wake(dev, PCI_D3hot, false, true), -EINVAL);
	dev->wakeup_enabled = true;
	KTEST_EXPECT_EQ(__pci_enable_wake(dev, PCI_D1, false, true), -ENODEV);
	KTEST_EXPECT_EQ(pci_set_power_state(dev, PCI_D0), 0);
	KTEST_EXPECT_EQ(pci_prepare_to_sleep(dev), 0);
	KTEST_EXPECT_EQ(dev->current_state, PCI_D3hot);
	KTEST_EXPECT(dev->wakeup_prepared);
	KTEST_EXPECT_EQ(pci_back_from_sleep(dev), 0);
	KTEST_EXPECT_EQ(dev->current_state, PCI_D0);
	KTEST_EXPECT(!dev->wakeup_prepared);
	KTEST_EXPECT_EQ(pci_pme_poll_count(), 0u);
}

} // namespace kernel
