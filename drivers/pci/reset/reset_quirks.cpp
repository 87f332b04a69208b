// Functions that the generic methods cannot reset, each with a reset procedure of its own.
// Only the first record matching a function is consulted.
#include <asm/mm/io.h>
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>
#include <kernel/time/timer.h>

#include "../pci.h"
#include "reset.h"

namespace kernel {

namespace {

// Looks a function up by vendor and device in a table and hands the request to that record's
// procedure. When the procedure answers -ENOTTY, later records are not tried, but the caller in
// reset.cpp goes on to its generic methods. Any other result is final there.
constexpr u16 any_id = 0xffff;
constexpr u16 exp_devctl_flr = 0x8000;
constexpr int exp_devctl = 8;
constexpr int cap_id_vendor = 0x09;

void
flr_after_drain(pci_dev *dev)
{
	if (!pci_wait_for_pending_transaction(dev))
		dev_err(&dev->dev, "transaction is not cleared; proceeding with reset anyway\n");
	pcie_capability_clear_and_set_word(dev, exp_devctl, 0, exp_devctl_flr);
	msleep(100);
}

// Applies without consulting the capability bit that pcie_flr insists on.
int
reset_intel_82599_sfp_virtfn(pci_dev *dev, bool probe)
{
	if (!probe)
		flr_after_drain(dev);
	return 0;
}

// The graphics engine's own sequence. A reset whose completion bits never clear is
// reported as -ETIMEDOUT rather than as done.
int
reset_ivb_igd(pci_dev *dev, bool probe)
{
	if (probe)
		return 0;
	u8 *regs = static_cast<u8 *>(pci_iomap(dev, 0, 0));
	// -ENOMEM is not -ENOTTY, so no generic method is tried in its place.
	if (!regs)
		return -ENOMEM;
	iowrite32(0x00000002, regs + 0x45010);
	iowrite32(0x00000005, regs + 0xc2004);
	iowrite32(ioread32(regs + 0xc7204) & ~1u, regs + 0xc7204);
	unsigned long timeout = jiffies + msecs_to_jiffies(10000);
	int ret = 0;
	// Polls every 10 ms for up to 10 s until bits 31, 29 and 28 are all clear. A timeout only
	// leaves the loop, so the closing write and the unmapping still happen.
	while (ioread32(regs + 0xc7200) & 0xb0000000) {
		if (time_after(jiffies, timeout)) {
			dev_warn(&dev->dev, "timeout during reset\n");
			ret = -ETIMEDOUT;
			break;
		}
		msleep(10);
	}
	iowrite32(0x00000002, regs + 0xd0100);
	pci_iounmap(dev, regs);
	return ret;
}

int
reset_intel_generic_dev(pci_dev *dev, bool probe)
{
	// The shift drops the programming interface: 0x0c0320 becomes 0x0c03. Other Intel functions
	// fall through to the generic methods.
	if ((dev->class_ >> 8) != 0x0c03)
		return -ENOTTY;
	int pos = pci_find_capability(dev, cap_id_vendor);
	if (!pos)
		return -ENOTTY;
	if (probe)
		return 0;
	pci_write_config_byte(dev, pos + 4, 1);
	msleep(100);
	return 0;
}

int
reset_chelsio_generic_dev(pci_dev *dev, bool probe)
{
	// Only the top digit of the device number counts: 0x4001 matches, 0x5001 does not.
	if ((dev->device & 0xf000) != 0x4000)
		return -ENOTTY;
	if (probe)
		return 0;
	u16 old_command;
	pci_read_config_word(dev, PCI_COMMAND, &old_command);
	// Bus mastering is turned on before the save, so the state restored after the reset has it on
	// as well; the caller's own command value therefore has to be written last.
	pci_write_config_word(dev, PCI_COMMAND, u16(old_command | PCI_COMMAND_MASTER));
	pci_save_state(dev);
	if (int msix = pci_find_capability(dev, PCI_CAP_ID_MSIX)) {
		u16 ctrl;
		pci_read_config_word(dev, msix + 2, &ctrl);
		// Sets MSI-X enable together with the function mask, so no vector can fire; an already
		// enabled MSI-X is left alone.
		if (!(ctrl & 0x8000))
			pci_write_config_word(dev, msix + 2, u16(ctrl | 0xc000));
	}
	flr_after_drain(dev);
	pci_restore_state(dev);
	pci_write_config_word(dev, PCI_COMMAND, old_command);
	return 0;
}

struct reset_record {
	u16 vendor, device;
	int (*reset)(pci_dev *dev, bool probe);
};

// The first match wins, so exact device numbers must stand above the any_id row of their vendor.
// The null procedure ends the table and must stay last.
constexpr reset_record reset_table[] = {
	{0x8086, 0x10ed, reset_intel_82599_sfp_virtfn},
	{0x8086, 0x0156, reset_ivb_igd},
	{0x8086, 0x0166, reset_ivb_igd},
	{0x8086, any_id, reset_intel_generic_dev},
	{0x1425, any_id, reset_chelsio_generic_dev},
	{0, 0, nullptr},
};

bool
matches(u16 want, u16 have)
{
	return want == any_id || want == have;
}

} // namespace

int
pci_quirk_reset(pci_dev *dev, bool probe)
{
	for (const reset_record *r = reset_table; r->reset; r++)
		if (matches(r->vendor, dev->vendor) && matches(r->device, dev->device))
			return r->reset(dev, probe);
	return -ENOTTY;
}

} // namespace kernel
