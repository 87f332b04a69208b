// Enabling a function: counted enables that first enable every bridge above, bus mastering
// with the latency timer, INTx control, memory-write-and-invalidate, BAR regions reserved
// under the driver's name, and the managed variants undone when the driver is unbound.
#include <asm/mm/ioremap.h>
#include <kernel/device/devres.h>
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <lib/env.h>

#include "pci.h"

namespace kernel {

namespace {

// What a managed enable did, released when the driver is unbound.
struct pci_devres {
	// Cleared by pci_disable_device, so that release does not disable the device a second time.
	bool enabled;
	// Keeps the device enabled after the driver is unbound.
	bool pinned;
	// INTx state before the first change made through pci_intx, meaningful only with restore_intx
	// set.
	bool orig_intx;
	bool restore_intx;
	// One bit per resource index, set while a managed device holds that region.
	u32 region_mask;
};

void pcim_release(device *gendev, void *res);

// Null for an unmanaged device, so callers test the result and otherwise behave the same for both
// kinds.
pci_devres *
find_pci_dr(pci_dev *pdev)
{
	if (!pdev->is_managed)
		return nullptr;
	return static_cast<pci_devres *>(devres_find(&pdev->dev, pcim_release, nullptr, nullptr));
}

// Does not look at is_managed, because that flag is set only once the first managed enable has
// succeeded.
pci_devres *
get_pci_dr(pci_dev *pdev)
{
	if (pci_devres *dr = static_cast<pci_devres *>(
		    devres_find(&pdev->dev, pcim_release, nullptr, nullptr)))
		return dr;
	void *fresh = devres_alloc(pcim_release, sizeof(pci_devres), GFP_KERNEL);
	if (!fresh)
		return nullptr;
	return static_cast<pci_devres *>(devres_get(&pdev->dev, fresh, nullptr, nullptr));
}

// The end is inclusive: 0x1000 to 0x10ff is 0x100 bytes. A range of 0 to 0 means unassigned and
// has length 0, though the plain formula would give 1.
u32
resource_length(const resource *r)
{
	if (r->start == 0 && r->end == 0)
		return 0;
	return r->end - r->start + 1;
}

// An unassigned BAR succeeds without reserving anything, so drivers can ask for all six. Exclusive
// access applies to memory only.
int
request_one(pci_dev *pdev, int bar, const char *name, bool exclusive)
{
	resource *r = &pdev->res[bar];
	u32 len = resource_length(r);
	if (!len)
		return 0;
	if (r->flags & IORESOURCE_IO) {
		if (!__request_region(&ioport_resource, r->start, len, name, 0))
			goto busy;
	} else if (r->flags & IORESOURCE_MEM) {
		if (!__request_region(&iomem_resource, r->start, len, name,
				      exclusive ? IORESOURCE_EXCLUSIVE : 0))
			goto busy;
	}
	if (pci_devres *dr = find_pci_dr(pdev))
		dr->region_mask |= 1u << bar;
	return 0;
busy:
	dev_warn(&pdev->dev, "BAR %d: can't reserve %pR\n", bar, r);
	return -EBUSY;
}

int
request_selected(pci_dev *pdev, int bars, const char *name, bool exclusive)
{
	for (int i = 0; i < 6; i++) {
		if (!(bars & (1 << i)))
			continue;
		if (request_one(pdev, i, name, exclusive)) {
			// All or nothing: with bars 0x7 and a failure at BAR 2, BARs 1 and 0 are released
			// again.
			while (--i >= 0)
				if (bars & (1 << i))
					pci_release_region(pdev, i);
			return -EBUSY;
		}
	}
	return 0;
}

// Runs when the driver is unbound and undoes only what the record says is still in force. The
// device is disabled last, after the INTx setting has been put back.
void
pcim_release(device *gendev, void *res)
{
	pci_dev *dev = to_pci_dev(gendev);
	pci_devres *dr = static_cast<pci_devres *>(res);
	for (int i = 0; i < int(PCI_NUM_RESOURCES); i++)
		if (dr->region_mask & (1u << i))
			pci_release_region(dev, i);
	if (dr->restore_intx)
		pci_intx(dev, dr->orig_intx);
	if (dr->enabled && !dr->pinned)
		pci_disable_device(dev);
}

void
read_power_state(pci_dev *dev)
{
	if (!dev->pm_cap)
		return;
	u16 pmcsr;
	pci_read_config_word(dev, dev->pm_cap + 4, &pmcsr);
	// The low two bits of the power management control register number the states D0 to D3.
	// Without the capability the stored state is left alone.
	dev->current_state = pmcsr & 3;
}

// Enables the bridges above dev, the top one first.
void
enable_bridges_above(pci_dev *dev)
{
	pci_dev *bridge = dev->bus->self;
	if (!bridge)
		return;
	enable_bridges_above(bridge);
	// An enabled bridge may still lack bus mastering, which devices behind it need for DMA.
	if (pci_dev_is_enabled(bridge)) {
		if (!bridge->is_busmaster)
			pci_set_master(bridge);
		return;
	}
	// A failure is logged and not passed on, so the device below is still tried. The count taken
	// here is not given back when that device is disabled.
	int ret = pci_enable_device(bridge);
	if (ret)
		dev_err(&bridge->dev, "Error enabling bridge (%d), continuing\n", ret);
	pci_set_master(bridge);
}

int
do_enable(pci_dev *dev, int bars)
{
	// Without the capability -EIO only says there is no state to change; with it, a
	// function that will not reach D0 is not enabled.
	int err = pci_set_power_state(dev, PCI_D0);
	if (err && (err != -EIO || dev->pm_cap))
		return err;
	err = pcibios_enable_resources(dev, bars);
	if (err < 0)
		return err;
	pci_fixup_device(pci_fixup_enable, dev);
	// Something earlier may have left INTx disabled. A function with an interrupt pin and no MSI
	// in use would then never deliver an interrupt.
	if (!dev->msi_enabled && !dev->msix_enabled && dev->pin) {
		u16 cmd;
		pci_read_config_word(dev, PCI_COMMAND, &cmd);
		if (cmd & PCI_COMMAND_INTX_DISABLE)
			pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_INTX_DISABLE);
	}
	return 0;
}

// Only the first enable touches the hardware; later ones just raise the count. A failed first
// enable takes its count back, so the next call tries again.
int
enable_device_flags(pci_dev *dev, unsigned long flags)
{
	read_power_state(dev);
	if (atomic_add_return(1, &dev->enable_cnt) > 1)
		return 0;
	enable_bridges_above(dev);
	// One bit per resource of the wanted type: memory in BARs 0 and 2 gives 0x5.
	int bars = 0;
	for (unsigned i = 0; i < PCI_NUM_RESOURCES; i++)
		if (dev->res[i].flags & flags)
			bars |= 1 << i;
	int err = do_enable(dev, bars);
	if (err < 0)
		atomic_sub_return(1, &dev->enable_cnt);
	return err;
}

} // namespace

// The three variants share one count, so the first call decides which resource types are enabled:
// a full enable after a memory-only one adds nothing but a count.
int pci_enable_device(pci_dev *dev) { return enable_device_flags(dev, IORESOURCE_MEM | IORESOURCE_IO); }
int pci_enable_device_io(pci_dev *dev) { return enable_device_flags(dev, IORESOURCE_IO); }
int pci_enable_device_mem(pci_dev *dev) { return enable_device_flags(dev, IORESOURCE_MEM); }

// Repeats the hardware steps for all resources without changing the count. A device that isn't
// enabled is left alone and gives 0.
int
pci_reenable_device(pci_dev *dev)
{
	if (pci_dev_is_enabled(dev))
		return do_enable(dev, (1 << PCI_NUM_RESOURCES) - 1);
	return 0;
}

// Each enable needs one disable. Only the last one acts, and it stops bus mastering while leaving
// memory and I/O decoding on.
void
pci_disable_device(pci_dev *dev)
{
	if (pci_devres *dr = find_pci_dr(dev))
		dr->enabled = false;
	// Shared by all devices, so the warning appears once per boot.
	static bool warned;
	if (atomic_read(&dev->enable_cnt) <= 0 && !warned) {
		warned = true;
		warn_slowpath_fmt("drivers/pci/pci", 1544, "%s %s: disabling already-disabled device",
				  dev_driver_string(&dev->dev), pci_name(dev));
	}
	if (atomic_sub_return(1, &dev->enable_cnt) != 0)
		return;
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (cmd & PCI_COMMAND_MASTER)
		pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_MASTER);
	dev->is_busmaster = false;
}

int
pcim_enable_device(pci_dev *pdev)
{
	pci_devres *dr = get_pci_dr(pdev);
	if (!dr)
		return -ENOMEM;
	// A repeated managed enable raises no count, which matches the single disable done at release.
	if (dr->enabled)
		return 0;
	int rc = pci_enable_device(pdev);
	if (!rc) {
		// From here on find_pci_dr returns the record, so regions and INTx changes are tracked.
		// Regions requested before this are not.
		pdev->is_managed = true;
		dr->enabled = true;
	}
	return rc;
}

// Must follow a successful pcim_enable_device; otherwise it warns.
void
pcim_pin_device(pci_dev *pdev)
{
	pci_devres *dr = find_pci_dr(pdev);
	if (!dr || !dr->enabled)
		warn_slowpath_null("drivers/pci/pci", 1449);
	if (dr)
		dr->pinned = true;
}

void
pci_set_master(pci_dev *dev)
{
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (!(cmd & PCI_COMMAND_MASTER))
		pci_write_config_word(dev, PCI_COMMAND, cmd | PCI_COMMAND_MASTER);
	dev->is_busmaster = true;
	// The latency timer has no effect on PCI Express, so it is left alone there.
	if (pci_is_pcie(dev))
		return;
	u8 lat;
	pci_read_config_byte(dev, PCI_LATENCY_TIMER, &lat);
	// Short bus grants would cut transfers into small pieces: a value of 8 is raised to 64, while
	// 32 is kept.
	if (lat < 16)
		pci_write_config_byte(dev, PCI_LATENCY_TIMER, 64);
}

void
pci_clear_master(pci_dev *dev)
{
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (cmd & PCI_COMMAND_MASTER)
		pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_MASTER);
	dev->is_busmaster = false;
}

void
pci_intx(pci_dev *dev, bool enable)
{
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	u16 updated = enable ? cmd & ~PCI_COMMAND_INTX_DISABLE : cmd | PCI_COMMAND_INTX_DISABLE;
	if (updated == cmd)
		return;
	pci_write_config_word(dev, PCI_COMMAND, updated);
	pci_devres *dr = find_pci_dr(dev);
	if (dr && !dr->restore_intx) {
		dr->restore_intx = true;
		// The register has just changed, so the earlier state was the opposite of enable. Later
		// calls keep this first value, which release restores.
		dr->orig_intx = !enable;
	}
}

namespace {

// Masks only while an interrupt is pending and unmasks only while none is. In any other case it
// returns false and writes nothing.
bool
check_and_set_intx_mask(pci_dev *dev, bool mask)
{
	irq_guard guard;
	u32 cmd_status;
	// One 32-bit read fetches command and status together, with the status in the upper half, so
	// both belong to the same moment.
	dev->bus->ops->read(dev->bus, dev->devfn, PCI_COMMAND, 4, &cmd_status);
	bool pending = (cmd_status >> 16) & PCI_STATUS_INTERRUPT;
	if (mask != pending)
		return false;
	u16 orig = u16(cmd_status);
	u16 now = mask ? orig | PCI_COMMAND_INTX_DISABLE : orig & ~PCI_COMMAND_INTX_DISABLE;
	// Writes two bytes only, because status bits are cleared by writing ones to them.
	if (now != orig)
		dev->bus->ops->write(dev->bus, dev->devfn, PCI_COMMAND, 2, now);
	return true;
}

} // namespace

bool pci_check_and_mask_intx(pci_dev *dev) { return check_and_set_intx_mask(dev, true); }
bool pci_check_and_unmask_intx(pci_dev *dev) { return check_and_set_intx_mask(dev, false); }

// Flips the INTx disable bit and reads it back. If the bit does not move, the device does not
// implement it; if other bits moved, the test proves nothing and counts as unsupported.
bool
pci_intx_mask_supported(pci_dev *dev)
{
	if (dev->broken_intx_masking)
		return false;
	pci_cfg_access_lock(dev);
	bool supported = false;
	u16 orig, now;
	pci_read_config_word(dev, PCI_COMMAND, &orig);
	pci_write_config_word(dev, PCI_COMMAND, orig ^ PCI_COMMAND_INTX_DISABLE);
	pci_read_config_word(dev, PCI_COMMAND, &now);
	if ((orig ^ now) & ~PCI_COMMAND_INTX_DISABLE) {
		dev_err(&dev->dev, "Command register changed from 0x%x to 0x%x: driver or hardware bug?\n",
			orig, now);
	} else if ((orig ^ now) & PCI_COMMAND_INTX_DISABLE) {
		supported = true;
		pci_write_config_word(dev, PCI_COMMAND, orig);
	}
	pci_cfg_access_unlock(dev);
	return supported;
}

// The register counts 4-byte units, so 16 means 64 bytes. A larger multiple of the system's line
// size is accepted as it is.
int
pci_set_cacheline_size(pci_dev *dev)
{
	if (!pci_cache_line_size)
		return -EINVAL;
	u8 size;
	pci_read_config_byte(dev, PCI_CACHE_LINE_SIZE, &size);
	if (size >= pci_cache_line_size && size % pci_cache_line_size == 0)
		return 0;
	pci_write_config_byte(dev, PCI_CACHE_LINE_SIZE, pci_cache_line_size);
	// A device may ignore sizes it can't handle, so only reading the value back shows whether it
	// took effect.
	pci_read_config_byte(dev, PCI_CACHE_LINE_SIZE, &size);
	if (size == pci_cache_line_size)
		return 0;
	dev_printk(KERN_DEBUG, &dev->dev, "cache line size of %d is not supported\n",
		   pci_cache_line_size << 2);
	return -EINVAL;
}

// The cache line size has to be valid first, since the device uses it to decide when a write
// covers whole lines.
int
pci_set_mwi(pci_dev *dev)
{
	int rc = pci_set_cacheline_size(dev);
	if (rc)
		return rc;
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (!(cmd & PCI_COMMAND_INVALIDATE))
		pci_write_config_word(dev, PCI_COMMAND, cmd | PCI_COMMAND_INVALIDATE);
	return 0;
}

int pci_try_set_mwi(pci_dev *dev) { return pci_set_mwi(dev); }

void
pci_clear_mwi(pci_dev *dev)
{
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (cmd & PCI_COMMAND_INVALIDATE)
		pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_INVALIDATE);
}

int pci_request_region(pci_dev *pdev, int bar, const char *name) { return request_one(pdev, bar, name, false); }
int pci_request_region_exclusive(pci_dev *pdev, int bar, const char *name) { return request_one(pdev, bar, name, true); }
int pci_request_selected_regions(pci_dev *pdev, int bars, const char *name) { return request_selected(pdev, bars, name, false); }
int pci_request_selected_regions_exclusive(pci_dev *pdev, int bars, const char *name) { return request_selected(pdev, bars, name, true); }
// The mask 0x3f selects BARs 0 to 5, so the ROM is never included.
int pci_request_regions(pci_dev *pdev, const char *name) { return request_selected(pdev, 0x3f, name, false); }
int pci_request_regions_exclusive(pci_dev *pdev, const char *name) { return request_selected(pdev, 0x3f, name, true); }

// Follows the same length and type tests as request_one, so a BAR that reserved nothing releases
// nothing.
void
pci_release_region(pci_dev *pdev, int bar)
{
	resource *r = &pdev->res[bar];
	u32 len = resource_length(r);
	if (!len)
		return;
	if (r->flags & IORESOURCE_IO)
		__release_region(&ioport_resource, r->start, len);
	else if (r->flags & IORESOURCE_MEM)
		__release_region(&iomem_resource, r->start, len);
	if (pci_devres *dr = find_pci_dr(pdev))
		dr->region_mask &= ~(1u << bar);
}

void
pci_release_selected_regions(pci_dev *pdev, int bars)
{
	for (int i = 0; i < 6; i++)
		if (bars & (1 << i))
			pci_release_region(pdev, i);
}

void pci_release_regions(pci_dev *pdev) { pci_release_selected_regions(pdev, 0x3f); }

// The mask can include the ROM and bridge windows, but the functions that request or release
// selected regions look at the low six bits only.
int
pci_select_bars(pci_dev *dev, unsigned long flags)
{
	int bars = 0;
	for (unsigned i = 0; i < PCI_NUM_RESOURCES; i++)
		if (dev->res[i].flags & flags)
			bars |= 1 << i;
	return bars;
}

// Maps the whole BAR uncached and does not reserve it. An I/O BAR has no memory to map, so it
// warns and returns null.
void *
pci_ioremap_bar(pci_dev *dev, int bar)
{
	resource *r = &dev->res[bar];
	if (!(r->flags & IORESOURCE_MEM)) {
		warn_slowpath_null("drivers/pci/pci", 133);
		return nullptr;
	}
	return ioremap_nocache(r->start, resource_length(r));
}

int
pci_set_dma_max_seg_size(pci_dev *dev, u32 size)
{
	dev->dma_max_segment_size = size;
	return 0;
}

int
pci_set_dma_seg_boundary(pci_dev *dev, u32 mask)
{
	dev->dma_segment_boundary = mask;
	return 0;
}

// Reads the identifier from the hardware again, so a function that has been removed shows up as
// absent.
bool
pci_device_is_present(pci_dev *dev)
{
	u32 v;
	return pci_bus_read_dev_vendor_id(dev->bus, int(dev->devfn), &v, 0);
}

void
pci_fixup_cardbus(pci_bus *)
{
}

} // namespace kernel
