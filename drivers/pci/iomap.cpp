// Mapping BARs: pci_iomap for one BAR, the managed table of a driver's BAR mappings that
// unbinding undoes, the managed ioremap and port-map helpers, and the word copies to I/O
// memory. Memory mappings here are always uncached.
#include <asm/mm/io.h>
#include <asm/mm/ioremap.h>
#include <kernel/device/devres.h>
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <lib/env.h>
#include <lib/err.h>

#include "pci.h"

namespace kernel {

namespace {

// Two kinds of devres record carry the managed mappings here: one table of six BAR pointers per
// PCI device, and a one-pointer record for each devm_ mapping. The release function given to
// devres is also the key by which a record is found again. pcim_iomap fills a table slot, and
// pcim_iomap_regions wraps it with region requests and a rollback. An explicit unmap clears the
// slot or destroys the record, so that unbinding does not unmap the same address twice.
constexpr int table_bars = 6;

struct pcim_iomap_devres {
	void *table[table_bars];
};

// Runs when devres releases the table. Null slots are BARs never mapped or already unmapped by
// pcim_iounmap.
void
pcim_iomap_release(device *gendev, void *res)
{
	pci_dev *dev = to_pci_dev(gendev);
	pcim_iomap_devres *this_ = static_cast<pcim_iomap_devres *>(res);
	for (int i = 0; i < table_bars; i++)
		if (this_->table[i])
			pci_iounmap(dev, this_->table[i]);
}

void
unmap_and_release(pci_dev *pdev, int bar)
{
	void **table = pcim_iomap_table(pdev);
	if (table && table[bar])
		pcim_iounmap(pdev, table[bar]);
	pci_release_region(pdev, bar);
}

} // namespace

// A maxlen of 0 means the whole BAR, and a larger one is cut to its length: a 0x4000-byte BAR maps
// 0x1000 bytes for maxlen 0x1000 and 0x4000 for 0x8000. A BAR with start 0 counts as absent.
void *
pci_iomap(pci_dev *dev, int bar, unsigned long maxlen)
{
	u32 start = pci_resource_start(dev, bar), len = pci_resource_len(dev, bar);
	unsigned long flags = pci_resource_flags(dev, bar);
	if (!len || !start)
		return nullptr;
	if (maxlen && len > maxlen)
		len = u32(maxlen);
	if (flags & IORESOURCE_IO)
		return pci_ioport_map(dev, start, len);
	if (flags & IORESOURCE_MEM)
		return ioremap_nocache(start, len);
	return nullptr;
}

void
pci_iounmap(pci_dev *, void *addr)
{
	__iounmap(addr);
}

// Creates the table on first use, so null means that allocation failed, not that nothing is
// mapped.
void **
pcim_iomap_table(pci_dev *pdev)
{
	if (void *dr = devres_find(&pdev->dev, pcim_iomap_release, nullptr, nullptr))
		return static_cast<pcim_iomap_devres *>(dr)->table;
	void *fresh = devres_alloc(pcim_iomap_release, sizeof(pcim_iomap_devres), GFP_KERNEL);
	if (!fresh)
		return nullptr;
	// devres_get attaches the fresh record unless one has been added meanwhile; then it frees the
	// fresh one and returns the other, keeping one table per device.
	return static_cast<pcim_iomap_devres *>(devres_get(&pdev->dev, fresh, nullptr, nullptr))
		->table;
}

void *
pcim_iomap(pci_dev *pdev, int bar, unsigned long maxlen)
{
	if (bar >= table_bars)
		panic("pcim_iomap: BAR %d out of range", bar);
	void **tbl = pcim_iomap_table(pdev);
	// A filled slot is refused rather than overwritten, which would lose the only pointer the
	// release has to the first mapping.
	if (!tbl || tbl[bar])
		return nullptr;
	tbl[bar] = pci_iomap(pdev, bar, maxlen);
	return tbl[bar];
}

void
pcim_iounmap(pci_dev *pdev, void *addr)
{
	void **tbl = pcim_iomap_table(pdev);
	if (!tbl)
		panic("pcim_iounmap: no table");
	pci_iounmap(pdev, addr);
	for (int i = 0; i < table_bars; i++) {
		if (tbl[i] == addr) {
			tbl[i] = nullptr;
			return;
		}
	}
	warn_slowpath_null("lib/devres", __LINE__);
}

// All or nothing: on failure each region requested and BAR mapped by this call is undone. A BAR
// that already has a mapping ends as -ENOMEM.
int
pcim_iomap_regions(pci_dev *pdev, int mask, const char *name)
{
	if (!pcim_iomap_table(pdev))
		return -ENOMEM;
	int rc = 0, i;
	for (i = 0; i < int(PCI_NUM_RESOURCES); i++) {
		if (!(mask & (1 << i)))
			continue;
		if (!pci_resource_len(pdev, i)) {
			rc = -EINVAL;
			break;
		}
		rc = pci_request_region(pdev, i, name);
		if (rc)
			break;
		if (!pcim_iomap(pdev, i, 0)) {
			pci_release_region(pdev, i);
			rc = -ENOMEM;
			break;
		}
	}
	if (!rc)
		return 0;
	// The failing BAR has cleaned up after itself, so the rollback starts one below it. With mask
	// 0x5 and a failure at BAR 2, it skips BAR 1 and undoes BAR 0.
	while (--i >= 0)
		if (mask & (1 << i))
			unmap_and_release(pdev, i);
	return rc;
}

int
pcim_iomap_regions_request_all(pci_dev *pdev, int mask, const char *name)
{
	// The BARs to request without mapping: mask 0x3 gives 0x3f & ~0x3 = 0x3c, BARs 2 to 5. Those
	// in mask are left to pcim_iomap_regions, which requests them itself.
	int request_mask = ((1 << 6) - 1) & ~mask;
	int rc = pci_request_selected_regions(pdev, request_mask, name);
	if (rc)
		return rc;
	rc = pcim_iomap_regions(pdev, mask, name);
	if (rc)
		pci_release_selected_regions(pdev, request_mask);
	return rc;
}

void
pcim_iounmap_regions(pci_dev *pdev, int mask)
{
	void **tbl = pcim_iomap_table(pdev);
	if (!tbl)
		return;
	for (int i = 0; i < int(PCI_NUM_RESOURCES); i++) {
		if (!(mask & (1 << i)))
			continue;
		// The mask may name resources past the six table slots; these only have their region
		// released.
		if (i < table_bars && tbl[i])
			pcim_iounmap(pdev, tbl[i]);
		pci_release_region(pdev, i);
	}
}

// count is in 32-bit words, not bytes. The volatile destination keeps every store separate and in
// order.
void
__iowrite32_copy(void *to, const void *from, unsigned long count)
{
	volatile u32 *dst = static_cast<volatile u32 *>(to);
	const u32 *src = static_cast<const u32 *>(from);
	for (unsigned long i = 0; i < count; i++)
		dst[i] = src[i];
}

void
__iowrite64_copy(void *to, const void *from, unsigned long count)
{
	// Each 64-bit unit goes out as two 32-bit stores, in memory order: a count of 3 makes 6
	// stores.
	__iowrite32_copy(to, from, count * 2);
}

} // namespace kernel

// Managed mappings of device registers: undone when the driver is unbound.
namespace kernel {

namespace {

void
devm_ioremap_release(device *, void *res)
{
	__iounmap(*static_cast<void **>(res));
}

void
devm_ioport_map_release(device *, void *res)
{
	ioport_unmap(*static_cast<void **>(res));
}

int
devm_address_match(device *, void *res, void *match_data)
{
	return *static_cast<void **>(res) == match_data;
}

// The record first, then the mapping: a failed mapping frees the record again.
template <typename Map>
void *
devm_map(device *dev, dr_release_t release, Map map)
{
	void **ptr = static_cast<void **>(devres_alloc(release, sizeof(void *), GFP_KERNEL));
	if (!ptr)
		return nullptr;
	void *addr = map();
	if (!addr) {
		devres_free(ptr);
		return nullptr;
	}
	*ptr = addr;
	// Attached only once it holds the address, so the release function never sees an unset
	// pointer.
	devres_add(dev, ptr);
	return addr;
}

} // namespace

void *
devm_ioremap_nocache(device *dev, u32 offset, u32 size)
{
	return devm_map(dev, devm_ioremap_release, [&] { return ioremap_nocache(offset, size); });
}

void *
devm_ioremap(device *dev, u32 offset, u32 size)
{
	return devm_ioremap_nocache(dev, offset, size);
}

void
devm_iounmap(device *dev, void *addr)
{
	// devres_destroy frees the record without calling its release function, so the unmapping below
	// is still needed. The address must be exactly the one the mapping call returned.
	if (devres_destroy(dev, devm_ioremap_release, devm_address_match, addr))
		warn_slowpath_null("lib/devres", __LINE__);
	__iounmap(addr);
}

void *
devm_ioport_map(device *dev, unsigned long port, unsigned nr)
{
	return devm_map(dev, devm_ioport_map_release, [&] { return ioport_map(port, nr); });
}

void
devm_ioport_unmap(device *dev, void *addr)
{
	ioport_unmap(addr);
	if (devres_destroy(dev, devm_ioport_map_release, devm_address_match, addr))
		warn_slowpath_null("lib/devres", __LINE__);
}

// Failures come back as ERR_PTR codes, never null, so callers must test with IS_ERR.
void *
devm_ioremap_resource(device *dev, resource *res)
{
	if (!dev)
		panic("devm_ioremap_resource: no device");
	if (!res || resource_type(res) != IORESOURCE_MEM) {
		dev_err(dev, "invalid resource\n");
		return ERR_PTR(-EINVAL);
	}
	u32 size = resource_size(res);
	const char *name = res->name ? res->name : dev_name(dev);
	if (!__devm_request_region(dev, &iomem_resource, res->start, size, name)) {
		dev_err(dev, "can't request region for resource %pR\n", res);
		return ERR_PTR(-EBUSY);
	}
	void *dest = devm_ioremap_nocache(dev, res->start, size);
	if (!dest) {
		dev_err(dev, "ioremap failed for resource %pR\n", res);
		// The region is given back at once, so a later attempt does not find it busy.
		__devm_release_region(dev, &iomem_resource, res->start, size);
		return ERR_PTR(-ENOMEM);
	}
	return dest;
}

} // namespace kernel
