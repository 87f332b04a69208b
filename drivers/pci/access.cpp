// Configuration access: the bus accessors every PCI file uses, the user-level accessors
// with the blocking that keeps user space out while the kernel owns a function (a reset),
// and the PCI Express capability accessors that hide registers a port type lacks.
//
// The PCI configuration lock is the disabling of interrupts around each accessor call: one
// processor, so no two accesses overlap and the host's address/data pair stays coherent.
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/wait.h>
#include <lib/env.h>

#include "pci.h"

namespace kernel {

namespace {

wait_queue_head cfg_wait = {{&cfg_wait.task_list, &cfg_wait.task_list}};

bool
misaligned(int where, int size)
{
	return (size == 2 && (where & 1)) || (size == 4 && (where & 3));
}

int
bus_read(pci_bus *bus, unsigned devfn, int where, int size, u32 *out)
{
	if (misaligned(where, size))
		return PCIBIOS_BAD_REGISTER_NUMBER;
	u32 data = 0;
	irq_guard guard;
	int res = bus->ops->read(bus, devfn, where, size, &data);
	*out = data;
	return res;
}

int
bus_write(pci_bus *bus, unsigned devfn, int where, int size, u32 value)
{
	if (misaligned(where, size))
		return PCIBIOS_BAD_REGISTER_NUMBER;
	irq_guard guard;
	return bus->ops->write(bus, devfn, where, size, value);
}

// Interrupts are disabled on entry and on return.
void
wait_cfg(pci_dev *dev)
{
	wait_queue_entry entry{};
	init_waitqueue_entry(&entry, get_current());
	list_add_tail(&entry.link, &cfg_wait.task_list);
	do {
		set_current_state(TASK_UNINTERRUPTIBLE);
		local_irq_enable();
		schedule();
		local_irq_disable();
	} while (dev->block_cfg_access);
	list_del(&entry.link);
	set_current_state(TASK_RUNNING);
}

int
user_read(pci_dev *dev, int where, int size, u32 *out)
{
	if (misaligned(where, size))
		return -EINVAL;
	u32 data = 0xffffffff;
	local_irq_disable();
	if (dev->block_cfg_access)
		wait_cfg(dev);
	int res = dev->bus->ops->read(dev->bus, dev->devfn, where, size, &data);
	local_irq_enable();
	*out = data;
	return pcibios_err_to_errno(res);
}

int
user_write(pci_dev *dev, int where, int size, u32 value)
{
	if (misaligned(where, size))
		return -EINVAL;
	local_irq_disable();
	if (dev->block_cfg_access)
		wait_cfg(dev);
	int res = dev->bus->ops->write(dev->bus, dev->devfn, where, size, value);
	local_irq_enable();
	return pcibios_err_to_errno(res);
}

// Which PCI Express capability registers a port of this type implements.
bool
pcie_has(const pci_dev *dev, int pos)
{
	int type = pci_pcie_type(dev);
	bool v2 = (dev->pcie_flags_reg & 0xf) > 1;
	switch (pos) {
	case 2: case 4: case 8: case 10:
		return true;
	case 12: case 16: case 18:
		return type <= 1 || (type >= 4 && type <= 8);
	case 20: case 24: case 26:
		return (type == 4 || type == 6) && (dev->pcie_flags_reg & 0x100);
	case 28: case 30: case 32:
		return type == 4 || type == 10;
	case 36: case 40: case 44: case 48: case 50:
		return v2;
	default:
		return false;
	}
}

} // namespace

int
pcibios_err_to_errno(int code)
{
	if (code <= 0)
		return code;
	switch (code) {
	case PCIBIOS_FUNC_NOT_SUPPORTED: return -ENOENT;
	case PCIBIOS_BAD_VENDOR_ID: return -ENOTTY;
	case PCIBIOS_DEVICE_NOT_FOUND: return -ENODEV;
	case PCIBIOS_BAD_REGISTER_NUMBER: return -EFAULT;
	case PCIBIOS_SET_FAILED: return -EIO;
	case PCIBIOS_BUFFER_TOO_SMALL: return -ENOSPC;
	default: return -ERANGE;
	}
}

wait_queue_head *
pci_cfg_wait_queue()
{
	return &cfg_wait;
}

int
pci_bus_read_config_byte(pci_bus *bus, unsigned devfn, int where, u8 *val)
{
	u32 v = 0;
	int res = bus_read(bus, devfn, where, 1, &v);	// bytes are never misaligned
	*val = u8(v);
	return res;
}

int
pci_bus_read_config_word(pci_bus *bus, unsigned devfn, int where, u16 *val)
{
	u32 v = 0;
	int res = bus_read(bus, devfn, where, 2, &v);
	if (!misaligned(where, 2))
		*val = u16(v);
	return res;
}

int
pci_bus_read_config_dword(pci_bus *bus, unsigned devfn, int where, u32 *val)
{
	u32 v = 0;
	int res = bus_read(bus, devfn, where, 4, &v);
	if (!misaligned(where, 4))
		*val = v;
	return res;
}

int
pci_bus_write_config_byte(pci_bus *bus, unsigned devfn, int where, u8 val)
{
	return bus_write(bus, devfn, where, 1, val);
}

int
pci_bus_write_config_word(pci_bus *bus, unsigned devfn, int where, u16 val)
{
	return bus_write(bus, devfn, where, 2, val);
}

int
pci_bus_write_config_dword(pci_bus *bus, unsigned devfn, int where, u32 val)
{
	return bus_write(bus, devfn, where, 4, val);
}

pci_config_accessors *
pci_bus_set_ops(pci_bus *bus, pci_config_accessors *ops)
{
	irq_guard guard;
	pci_config_accessors *old = bus->ops;
	bus->ops = ops;
	return old;
}

int
pci_user_read_config_byte(pci_dev *dev, int where, u8 *val)
{
	u32 v;
	int res = user_read(dev, where, 1, &v);
	*val = u8(v);
	return res;
}

int
pci_user_read_config_word(pci_dev *dev, int where, u16 *val)
{
	if (misaligned(where, 2))
		return -EINVAL;
	u32 v;
	int res = user_read(dev, where, 2, &v);
	*val = u16(v);
	return res;
}

int
pci_user_read_config_dword(pci_dev *dev, int where, u32 *val)
{
	if (misaligned(where, 4))
		return -EINVAL;
	u32 v;
	int res = user_read(dev, where, 4, &v);
	*val = v;
	return res;
}

int pci_user_write_config_byte(pci_dev *dev, int where, u8 val) { return user_write(dev, where, 1, val); }
int pci_user_write_config_word(pci_dev *dev, int where, u16 val) { return user_write(dev, where, 2, val); }
int pci_user_write_config_dword(pci_dev *dev, int where, u32 val) { return user_write(dev, where, 4, val); }

void
pci_cfg_access_lock(pci_dev *dev)
{
	local_irq_disable();
	if (dev->block_cfg_access)
		wait_cfg(dev);
	dev->block_cfg_access = true;
	local_irq_enable();
}

bool
pci_cfg_access_trylock(pci_dev *dev)
{
	irq_guard guard;
	if (dev->block_cfg_access)
		return false;
	dev->block_cfg_access = true;
	return true;
}

void
pci_cfg_access_unlock(pci_dev *dev)
{
	{
		irq_guard guard;
		if (!dev->block_cfg_access)
			warn_slowpath_null("drivers/pci/access", __LINE__);
		dev->block_cfg_access = false;
	}
	wake_up_all(&cfg_wait);
}

int
pcie_capability_read_word(pci_dev *dev, int pos, u16 *val)
{
	*val = 0;
	if (pos & 1)
		return -EINVAL;
	if (!pci_is_pcie(dev))
		return 0;
	if (pcie_has(dev, pos)) {
		int res = pci_read_config_word(dev, dev->pcie_cap + pos, val);
		if (res)
			*val = 0;
		return res;
	}
	// A downstream port without a slot reports a card present, so that code looking for
	// presence on it does not see an empty slot.
	if (pci_pcie_type(dev) == 6 && pos == 26)
		*val = 0x40;
	return 0;
}

int
pcie_capability_read_dword(pci_dev *dev, int pos, u32 *val)
{
	*val = 0;
	if (pos & 3)
		return -EINVAL;
	if (!pci_is_pcie(dev))
		return 0;
	if (pcie_has(dev, pos)) {
		int res = pci_read_config_dword(dev, dev->pcie_cap + pos, val);
		if (res)
			*val = 0;
		return res;
	}
	if (pci_pcie_type(dev) == 6 && pos == 24)
		*val = 0x00400000;
	return 0;
}

int
pcie_capability_write_word(pci_dev *dev, int pos, u16 val)
{
	if (pos & 1)
		return -EINVAL;
	if (!pci_is_pcie(dev) || !pcie_has(dev, pos))
		return 0;
	return pci_write_config_word(dev, dev->pcie_cap + pos, val);
}

int
pcie_capability_write_dword(pci_dev *dev, int pos, u32 val)
{
	if (pos & 3)
		return -EINVAL;
	if (!pci_is_pcie(dev) || !pcie_has(dev, pos))
		return 0;
	return pci_write_config_dword(dev, dev->pcie_cap + pos, val);
}

int
pcie_capability_clear_and_set_word(pci_dev *dev, int pos, u16 clear, u16 set)
{
	u16 v;
	int res = pcie_capability_read_word(dev, pos, &v);
	if (res)
		return res;
	return pcie_capability_write_word(dev, pos, u16((v & ~clear) | set));
}

int
pcie_capability_clear_and_set_dword(pci_dev *dev, int pos, u32 clear, u32 set)
{
	u32 v;
	int res = pcie_capability_read_dword(dev, pos, &v);
	if (res)
		return res;
	return pcie_capability_write_dword(dev, pos, (v & ~clear) | set);
}

} // namespace kernel
