// Device power states D0-D3hot through the power-management capability, with the delays
// the transitions need, and the choice of a sleep state.
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/printk/printk.h>
#include <kernel/time/delay.h>
#include <kernel/time/timer.h>

#include "../pci.h"

namespace kernel {

// Changes power states through the capability's control word at offset 4.
// pci_power_capability_setup must run first, since it fills in pm_cap, the supported states and
// the delays. pci_set_power_state then clamps and filters a request, and pci_raw_set_power_state
// writes it, waits, and records in current_state what the function reports. This variable is a
// lower limit, in milliseconds, for the wait around D3hot.
unsigned pci_pm_d3_delay;

namespace {

constexpr u16 pm_cap_version = 0x0007, pm_cap_d1 = 0x0200, pm_cap_d2 = 0x0400;
// The top five bits of the capabilities word are the PME states: 0x4e03 >> 11 is 0x09, D0 and
// D3hot.
constexpr unsigned pm_cap_pme_shift = 11;
constexpr u16 pm_ctrl_state = 0x0003, pm_ctrl_no_soft_reset = 0x0008;

// A ban on the upstream bridge counts for the functions directly below it as well.
bool
d1d2_forbidden(const pci_dev *dev)
{
	return dev->no_d1d2 || (dev->bus && dev->bus->self && dev->bus->self->no_d1d2);
}

// dev->res still holds the assigned addresses after the registers are lost. Entries without flags
// or with a start of 0 have nothing to put back.
void
rewrite_bars(pci_dev *dev)
{
	for (int i = 0; i <= int(PCI_ROM_RESOURCE); i++)
		if (dev->res[i].flags && dev->res[i].start)
			pci_write_bar(dev, i);
}

// Must run before current_state is updated, because it reads the old state from there. Leaving
// D3hot waits as long as entering it: the larger of d3_delay and pci_pm_d3_delay, so 10 and 0 give
// 10 ms. D0 to D1 has no wait.
void
transition_delay(pci_dev *dev, int state)
{
	if (state == PCI_D3hot || dev->current_state == PCI_D3hot) {
		unsigned wait = dev->d3_delay > pci_pm_d3_delay ? dev->d3_delay : pci_pm_d3_delay;
		msleep(wait);
	} else if (state == PCI_D2 || dev->current_state == PCI_D2) {
		__udelay(200);
	}
}

// The register-level change. A function that does not take the state is logged and the
// call fails with -EIO, with the state it reports recorded: callers such as enabling must
// not carry on as if it had reached D0.
int
pci_raw_set_power_state(pci_dev *dev, int state)
{
	if (dev->current_state == state)
		return 0;
	if (!dev->pm_cap)
		return -EIO;
	if (state < PCI_D0 || state > PCI_D3hot)
		return -EINVAL;
	// From a sleeping state the only way up is to D0: D3hot to D1 is refused, while D1 to D3hot
	// goes on.
	if (state != PCI_D0 && dev->current_state <= PCI_D3cold && dev->current_state > state) {
		dev_err(&dev->dev, "invalid power transition (from state %d to %d)\n",
			dev->current_state, state);
		return -EINVAL;
	}
	if ((state == PCI_D1 && !dev->d1_support) || (state == PCI_D2 && !dev->d2_support))
		return -EIO;
	u16 csr;
	pci_read_config_word(dev, dev->pm_cap + 4, &csr);
	bool rewrite = false;
	switch (dev->current_state) {
	case PCI_D0:
	case PCI_D1:
	case PCI_D2:
		// Only the state bits change, so a PME enable set before going to sleep survives.
		csr = u16((csr & ~pm_ctrl_state) | state);
		break;
	case PCI_D3hot:
	case PCI_D3cold:
	case PCI_UNKNOWN:
		// A function in D3hot without the no-soft-reset bit loses its BARs on the way to D0:
		// 0x0003 calls for a rewrite, 0x000b does not. The test has to come before the write,
		// while the old state can still be read.
		rewrite = (csr & pm_ctrl_state) == PCI_D3hot && !(csr & pm_ctrl_no_soft_reset);
		csr = 0;
		break;
	default:
		csr = 0;
		break;
	}
	pci_write_config_word(dev, dev->pm_cap + 4, csr);
	transition_delay(dev, state);
	// Read back only after the delay, since the function may not answer properly during the
	// transition.
	pci_read_config_word(dev, dev->pm_cap + 4, &csr);
	dev->current_state = csr & pm_ctrl_state;
	int ret = 0;
	if (dev->current_state != state) {
		dev_info(&dev->dev, "Refused to change power state, currently in D%d\n",
			 dev->current_state);
		ret = -EIO;
	}
	if (rewrite)
		rewrite_bars(dev);
	return ret;
}

} // namespace

void
pci_power_capability_setup(pci_dev *dev)
{
	dev->wakeup_prepared = false;
	// Cleared first, so that the early returns below leave a function that counts as having no
	// power management.
	dev->pm_cap = 0;
	dev->pme_support = 0;
	int pm = pci_find_capability(dev, PCI_CAP_ID_PM);
	if (!pm)
		return;
	u16 pmc;
	pci_read_config_word(dev, pm + 2, &pmc);
	if ((pmc & pm_cap_version) > 3) {
		dev_err(&dev->dev, "unsupported PM cap regs version (%u)\n", pmc & pm_cap_version);
		return;
	}
	dev->pm_cap = u8(pm);
	dev->d3_delay = 10;
	dev->d3cold_delay = 100;
	dev->d3cold_allowed = true;
	dev->d1_support = dev->d2_support = false;
	if (!d1d2_forbidden(dev)) {
		dev->d1_support = pmc & pm_cap_d1;
		dev->d2_support = pmc & pm_cap_d2;
		if (dev->d1_support || dev->d2_support)
			dev_printk(KERN_DEBUG, &dev->dev, "supports%s%s\n", dev->d1_support ? " D1" : "",
				dev->d2_support ? " D2" : "");
	}
	u8 pme = u8(pmc >> pm_cap_pme_shift);
	if (pme) {
		dev_printk(KERN_DEBUG, &dev->dev, "PME# supported from%s%s%s%s%s\n", pme & 1 ? " D0" : "",
			pme & 2 ? " D1" : "", pme & 4 ? " D2" : "", pme & 8 ? " D3hot" : "",
			pme & 16 ? " D3cold" : "");
		dev->pme_support = pme;
		dev->pme_poll = true;
		dev->wakeup_capable = true;
		// Turns off PME left enabled earlier. pm_cap and pme_support must already be set, because
		// pci_pme_active uses both.
		pci_pme_active(dev, false);
	}
}

int
pci_set_power_state(pci_dev *dev, int state)
{
	if (state > PCI_D3cold)
		state = PCI_D3cold;
	else if (state < PCI_D0)
		state = PCI_D0;
	else if ((state == PCI_D1 || state == PCI_D2) && d1d2_forbidden(dev))
		return 0;
	if (dev->current_state == state)
		return 0;
	if (state == PCI_D0 && !dev->pm_cap) {
		dev->current_state = PCI_D0;
		return 0;
	}
	if (state >= PCI_D3hot && (dev->dev_flags & PCI_DEV_FLAGS_NO_D3))
		return 0;
	// D3cold is entered as D3hot, and current_state then says D3hot. A repeated D3cold request
	// finds the states equal in the raw call and returns 0.
	int ret = pci_raw_set_power_state(dev, state > PCI_D3hot ? PCI_D3hot : state);
	// Without the capability the function cannot leave D0, so that is what gets recorded.
	if (state != PCI_D0 && !dev->pm_cap)
		dev->current_state = PCI_D0;
	return ret;
}

int
__pci_complete_power_transition(pci_dev *, int state)
{
	return state <= PCI_D0 ? -EINVAL : -ENODEV;
}

int
pci_choose_state(pci_dev *dev, int event)
{
	if (!dev->pm_cap || event == 0)
		return PCI_D0;
	// Exactly these values lead to D3hot; a combination such as 3 is logged and gives D0.
	if (event == 1 || event == 2 || event == 4 || event == 8)
		return PCI_D3hot;
	dev_info(&dev->dev, "unrecognized suspend event %d\n", event);
	return PCI_D0;
}

bool
pci_dev_run_wake(pci_dev *)
{
	return false;
}

void
pci_ignore_hotplug(pci_dev *dev)
{
	dev->ignore_hotplug = true;
	// The bridge above is marked too; on a root bus self is null and only the function is.
	if (pci_dev *bridge = dev->bus->self)
		bridge->ignore_hotplug = true;
}

int
pci_set_pcie_reset_state(pci_dev *, int)
{
	return -EINVAL;
}

} // namespace kernel
