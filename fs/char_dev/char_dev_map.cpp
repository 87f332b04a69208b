// The device-number map behind the character-device registry: a list of ranges ordered from
// the narrowest to the widest, so that a driver serving one minor wins over one serving the
// whole major, and the base probe (widest of all) comes last. The map's mutex guards the
// list; probes run without it, because they may sleep loading a module.
#include <kernel/device/devt_map.h>
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_ref.h>
#include <lib/compiler.h>
#include <lib/list.h>

namespace kernel {

namespace {

struct devt_range {
	list_link link;
	u32 first;
	u32 count;
	module *owner;
	devt_probe probe;
	devt_lock lock;
	void *data;
};

bool
range_holds(const devt_range *r, u32 dev)
{
	return dev >= r->first && dev - r->first < r->count;
}

} // namespace

struct devt_map {
	list_link ranges;	// devt_range.link, narrowest first
	mutex *lock;
};

__init devt_map *
devt_map_create(devt_probe base, mutex *lock)
{
	auto *map = static_cast<devt_map *>(kzalloc(sizeof(devt_map), GFP_KERNEL));
	auto *r = static_cast<devt_range *>(kzalloc(sizeof(devt_range), GFP_KERNEL));
	if (!map || !r) {
		kfree(map);
		kfree(r);
		return nullptr;
	}
	list_init(&map->ranges);
	map->lock = lock;
	// Every number but 0, which names no device.
	r->first = 1;
	r->count = ~0u;
	r->probe = base;
	list_add(&r->link, &map->ranges);
	return map;
}

int
devt_map_add(devt_map *map, u32 first, unsigned count, module *owner, devt_probe probe,
	     devt_lock lock, void *data)
{
	auto *r = static_cast<devt_range *>(kzalloc(sizeof(devt_range), GFP_KERNEL));
	if (!r)
		return -ENOMEM;
	*r = {{nullptr, nullptr}, first, count, owner, probe, lock, data};
	mutex_lock(map->lock);
	list_link *pos;
	list_for_each(pos, &map->ranges) {
		if (list_entry(pos, devt_range, link)->count >= r->count)
			break;
	}
	list_add_tail(&r->link, pos);
	mutex_unlock(map->lock);
	return 0;
}

void
devt_map_remove(devt_map *map, u32 first, unsigned count)
{
	devt_range *found = nullptr;
	mutex_lock(map->lock);
	devt_range *r;
	list_for_each_entry(r, &map->ranges, link) {
		if (r->first == first && r->count == count && r->probe) {
			list_del(&r->link);
			found = r;
			break;
		}
	}
	mutex_unlock(map->lock);
	kfree(found);
}

void *
devt_map_lookup(devt_map *map, u32 dev, int *index)
{
	// Ranges whose size less one is not below the bound were tried (or refused) already;
	// the bound only falls, so a failed probe is retried only when it registered a
	// narrower range meanwhile.
	u32 bound = ~0u;
	for (;;) {
		mutex_lock(map->lock);
		devt_range *r, *chosen = nullptr;
		list_for_each_entry(r, &map->ranges, link) {
			if (!range_holds(r, dev))
				continue;
			if (r->count - 1 >= bound)
				break;
			if (!try_module_get(r->owner))
				continue;
			bound = r->count - 1;
			if (r->lock && r->lock(dev, r->data) < 0) {
				module_put(r->owner);
				continue;
			}
			chosen = r;
			break;
		}
		if (!chosen) {
			mutex_unlock(map->lock);
			return nullptr;
		}
		const devt_probe probe = chosen->probe;
		module *owner = chosen->owner;
		void *data = chosen->data;
		*index = int(dev - chosen->first);
		mutex_unlock(map->lock);
		void *found = probe(dev, index, data);
		module_put(owner);
		if (found)
			return found;
	}
}

} // namespace kernel
