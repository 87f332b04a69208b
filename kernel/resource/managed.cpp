// Device-managed claims: a record on the device remembers each claim so that the device core
// gives it back when the driver is unbound or its probe fails.
#include <kernel/device/device.h>
#include <kernel/device/devres.h>
#include <kernel/device/ioport.h>
#include <kernel/errno.h>
#include <kernel/printk/bug.h>

namespace kernel {

namespace {

// The record of devm_request_resource: the claimed node.
void
managed_resource_release(device *, void *data)
{
	(void)release_resource(*static_cast<resource **>(data));
}

int
managed_resource_match(device *, void *data, void *wanted)
{
	return *static_cast<resource **>(data) == wanted;
}

// The record of __devm_request_region.
struct managed_region {
	resource *parent;
	u32 start;
	u32 n;
};

void
managed_region_release(device *, void *data)
{
	auto *region = static_cast<managed_region *>(data);
	__release_region(region->parent, region->start, region->n);
}

int
managed_region_match(device *, void *data, void *wanted)
{
	auto *a = static_cast<managed_region *>(data);
	auto *b = static_cast<managed_region *>(wanted);
	return a->parent == b->parent && a->start == b->start && a->n == b->n;
}

} // namespace

int
devm_request_resource(device *dev, resource *root, resource *fresh)
{
	auto **slot = static_cast<resource **>(
		devres_alloc(managed_resource_release, sizeof(resource *), GFP_KERNEL));
	if (!slot)
		return -ENOMEM;
	*slot = fresh;
	resource *conflict = resource_request_or_conflict(root, fresh);
	if (conflict) {
		dev_err(dev, "resource collision: %pR conflicts with %s %pR\n", fresh, conflict->name,
			conflict);
		devres_free(slot);
		return -EBUSY;
	}
	devres_add(dev, slot);
	return 0;
}

void
devm_release_resource(device *dev, resource *fresh)
{
	if (devres_release(dev, managed_resource_release, managed_resource_match, fresh) != 0)
		warn_slowpath_null("kernel/resource", __LINE__);
}

resource *
__devm_request_region(device *dev, resource *parent, u32 start, u32 n, const char *name)
{
	auto *region = static_cast<managed_region *>(
		devres_alloc(managed_region_release, sizeof(managed_region), GFP_KERNEL));
	if (!region)
		return nullptr;
	*region = {parent, start, n};
	resource *res = __request_region(parent, start, n, name, 0);
	if (res)
		devres_add(dev, region);
	else
		devres_free(region);
	return res;
}

void
__devm_release_region(device *dev, resource *parent, u32 start, u32 n)
{
	managed_region wanted = {parent, start, n};
	__release_region(parent, start, n);
	if (devres_destroy(dev, managed_region_release, managed_region_match, &wanted) != 0)
		warn_slowpath_null("kernel/resource", __LINE__);
}

} // namespace kernel
