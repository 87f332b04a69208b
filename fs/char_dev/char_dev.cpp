// The character-device registry. Two layers: the region table records which ranges of
// device numbers are reserved and under which name (what /proc/devices lists); the
// device-number map finds the cdev that serves a number when a node is opened. A cdev is
// reachable from the map between cdev_add and cdev_del.
//
// Locks: chrdevs_lock guards the region table and the map. Binding an inode to its cdev
// needs nothing more: one processor, no preemption, and no sleep between the check and the
// binding.
#include <kernel/device/cdev.h>
#include <kernel/device/devt_map.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/seq_file.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/kmod.h>
#include <kernel/module/module_ref.h>
#include <kernel/printk/panic.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

// One reserved range within one major.
struct char_region {
	char_region *next;	// bucket chain, sorted by major, then first minor
	u32 major;
	u32 first_minor;
	int minor_count;
	char name[64];
	cdev *owned;		// made by __register_chrdev, else null
};

mutex chrdevs_lock = MUTEX_INITIALIZER(chrdevs_lock);
char_region *chrdevs[CHRDEV_MAJOR_HASH_SIZE];
devt_map *cdev_map;

unsigned
major_to_index(u32 major)
{
	return major % CHRDEV_MAJOR_HASH_SIZE;
}

// Does the new range [first, first + count) of the same major overlap r?
bool
region_overlaps(const char_region *r, int first, int count)
{
	const int old_first = int(r->first_minor);
	const int old_last = old_first + r->minor_count - 1;
	const int new_last = first + count - 1;
	// Either end inside r, or the new range covering r whole.
	return first <= old_last && new_last >= old_first;
}

int
dynamic_major_locked()
{
	lock_assert_held(&chrdevs_lock);
	for (unsigned i = CHRDEV_MAJOR_HASH_SIZE - 1; i > 0; i--) {
		if (!chrdevs[i])
			return int(i);
	}
	return -EBUSY;
}

char_region *
char_region_reserve(u32 major, u32 first_minor, int count, const char *name)
{
	auto *cd = static_cast<char_region *>(kzalloc(sizeof(char_region), GFP_KERNEL));
	if (!cd)
		return ERR_PTR<char_region>(-ENOMEM);
	mutex_lock(&chrdevs_lock);
	int err = 0;
	if (major == 0) {
		const int chosen = dynamic_major_locked();
		if (chosen < 0)
			err = chosen;
		else
			major = u32(chosen);
	}
	if (!err) {
		cd->major = major;
		cd->first_minor = first_minor;
		cd->minor_count = count;
		strlcpy(cd->name, name, sizeof cd->name);
		char_region **cp = &chrdevs[major_to_index(major)];
		for (; *cp; cp = &(*cp)->next) {
			const char_region *r = *cp;
			if (r->major > major ||
			    (r->major == major &&
			     (r->first_minor >= first_minor ||
			      int(r->first_minor) + r->minor_count > int(first_minor))))
				break;
		}
		if (*cp && (*cp)->major == major &&
		    region_overlaps(*cp, int(first_minor), count))
			err = -EBUSY;
		if (!err) {
			cd->next = *cp;
			*cp = cd;
		}
	}
	mutex_unlock(&chrdevs_lock);
	if (err) {
		kfree(cd);
		return ERR_PTR<char_region>(err);
	}
	return cd;
}

char_region *
char_region_release(u32 major, u32 first_minor, int count)
{
	mutex_lock(&chrdevs_lock);
	char_region *found = nullptr;
	for (char_region **cp = &chrdevs[major_to_index(major)]; *cp; cp = &(*cp)->next) {
		char_region *r = *cp;
		if (r->major == major && r->first_minor == first_minor &&
		    r->minor_count == count) {
			*cp = r->next;
			found = r;
			break;
		}
	}
	mutex_unlock(&chrdevs_lock);
	return found;
}

// The end of the piece of [from, end) that starts at from: the next major's minor 0 or end.
u32
piece_end(u32 from, u32 end)
{
	const u32 next_major = MKDEV(MAJOR(from) + 1, 0);
	return next_major > from && next_major < end ? next_major : end;
}

// ---- cdev objects and their references ----

void
cdev_unbind_all(cdev *c)
{
	while (!list_empty(&c->inodes)) {
		inode *node = list_entry(c->inodes.next, inode, devices);
		list_del_init(&node->devices);
		node->pipe_or_device = nullptr;
	}
}

void
cdev_default_release(cdev *c)
{
	cdev_unbind_all(c);
}

void
cdev_dynamic_release(cdev *c)
{
	cdev_unbind_all(c);
	kfree(c);
}

void
cdev_kref_release(kref *k)
{
	cdev *c = container_of(k, cdev, ref);
	c->release(c);
}

void *
cdev_exact_probe(u32, int *, void *data)
{
	return data;
}

int
cdev_exact_lock(u32, void *data)
{
	return cdev_get(static_cast<cdev *>(data)) ? 0 : -1;
}

// Numbers nobody serves: ask for the module of that number, then of the whole major. The
// map looks again afterwards.
void *
chrdev_base_probe(u32 dev, int *, void *)
{
	if (__request_module(true, "char-major-%d-%d", int(MAJOR(dev)), int(MINOR(dev))) > 0)
		(void)__request_module(true, "char-major-%d", int(MAJOR(dev)));
	return nullptr;
}

void
file_ops_replace(file *f, const file_operations *ops)
{
	if (f->ops)
		module_put(f->ops->owner);
	f->ops = ops;
}

// The cdev serving node, referenced, binding the inode at its first open; null: -ENXIO.
cdev *
cdev_for_inode(inode *node)
{
	auto *bound = static_cast<cdev *>(node->pipe_or_device);
	if (bound)
		return cdev_get(bound);
	if (!cdev_map)
		return nullptr;
	int index;
	auto *found = static_cast<cdev *>(devt_map_lookup(cdev_map, node->rdev, &index));
	if (!found)
		return nullptr;
	bound = static_cast<cdev *>(node->pipe_or_device);
	if (!bound) {
		node->pipe_or_device = found;
		list_add(&node->devices, &found->inodes);
		return found;
	}
	// Another opener bound it while we slept in the lookup.
	cdev *held = cdev_get(bound);
	cdev_put(found);
	return held;
}

} // namespace

// ---- Number ranges ----

int
register_chrdev_region(u32 first, unsigned count, const char *name)
{
	const u32 end = first + count;
	u32 n;
	for (u32 from = first; from < end; from = n) {
		n = piece_end(from, end);
		char_region *cd = char_region_reserve(MAJOR(from), MINOR(from), int(n - from), name);
		if (IS_ERR(cd)) {
			for (u32 undo = first; undo < from; undo = n) {
				n = piece_end(undo, end);
				kfree(char_region_release(MAJOR(undo), MINOR(undo), int(n - undo)));
			}
			return int(PTR_ERR(cd));
		}
	}
	return 0;
}

__init int
alloc_chrdev_region(u32 *first, unsigned first_minor, unsigned count, const char *name)
{
	char_region *cd = char_region_reserve(0, first_minor, int(count), name);
	if (IS_ERR(cd))
		return int(PTR_ERR(cd));
	*first = MKDEV(cd->major, cd->first_minor);
	return 0;
}

void
unregister_chrdev_region(u32 first, unsigned count)
{
	const u32 end = first + count;
	u32 n;
	for (u32 from = first; from < end; from = n) {
		n = piece_end(from, end);
		kfree(char_region_release(MAJOR(from), MINOR(from), int(n - from)));
	}
}

int
__register_chrdev(unsigned major, unsigned first_minor, unsigned count, const char *name,
		  const file_operations *fops)
{
	char_region *cd = char_region_reserve(major, first_minor, int(count), name);
	if (IS_ERR(cd))
		return int(PTR_ERR(cd));
	cdev *c = cdev_alloc();
	int err = -ENOMEM;
	if (c) {
		c->owner = fops->owner;
		c->ops = fops;
		strlcpy(c->name, name, sizeof c->name);
		err = cdev_add(c, MKDEV(cd->major, first_minor), count);
		if (!err) {
			cd->owned = c;
			return major ? 0 : int(cd->major);
		}
		cdev_put(c);
	}
	kfree(char_region_release(cd->major, first_minor, int(count)));
	return err;
}

void
__unregister_chrdev(unsigned major, unsigned first_minor, unsigned count, const char *)
{
	char_region *cd = char_region_release(major, first_minor, int(count));
	if (cd && cd->owned)
		cdev_del(cd->owned);
	kfree(cd);
}

// ---- cdev objects ----

void
cdev_init(cdev *c, const file_operations *fops)
{
	memset(c, 0, sizeof *c);
	list_init(&c->inodes);
	kref_init(&c->ref);
	c->release = cdev_default_release;
	c->ops = fops;
}

cdev *
cdev_alloc()
{
	auto *c = static_cast<cdev *>(kzalloc(sizeof(cdev), GFP_KERNEL));
	if (!c)
		return nullptr;
	list_init(&c->inodes);
	kref_init(&c->ref);
	c->release = cdev_dynamic_release;
	return c;
}

int
cdev_add(cdev *c, u32 dev, unsigned count)
{
	c->dev = dev;
	c->count = int(count);
	if (!cdev_map)
		return -ENOMEM;
	return devt_map_add(cdev_map, dev, count, nullptr, cdev_exact_probe, cdev_exact_lock, c);
}

void
cdev_del(cdev *c)
{
	if (cdev_map)
		devt_map_remove(cdev_map, c->dev, unsigned(c->count));
	cdev_put(c);
}

cdev *
cdev_get(cdev *c)
{
	if (!try_module_get(c->owner))
		return nullptr;
	if (!kref_get_unless_zero(&c->ref)) {
		module_put(c->owner);
		return nullptr;
	}
	return c;
}

void
cdev_put(cdev *c)
{
	if (!c)
		return;
	module *owner = c->owner;
	(void)kref_put(&c->ref, cdev_kref_release);
	module_put(owner);
}

// ---- Opening a character-device node ----

int
char_device_open(inode *node, file *f)
{
	cdev *c = cdev_for_inode(node);
	if (!c)
		return -ENXIO;
	const file_operations *ops = c->ops;
	if (!ops || !try_module_get(ops->owner)) {
		cdev_put(c);
		return -ENXIO;
	}
	file_ops_replace(f, ops);
	if (ops->open) {
		if (const int err = ops->open(node, f)) {
			// The caller gives back the module of the operations it installed.
			file_ops_replace(f, &char_device_fops);
			cdev_put(c);
			return err;
		}
	}
	return 0;
}

const file_operations char_device_fops = {
	.llseek = noop_llseek,
	.open = char_device_open,
};

void
cdev_forget_inode(inode *node)
{
	list_del_init(&node->devices);
	node->pipe_or_device = nullptr;
}

void
chrdev_list_show(seq_file *m, unsigned index)
{
	if (index >= CHRDEV_MAJOR_HASH_SIZE)
		return;
	mutex_lock(&chrdevs_lock);
	for (const char_region *r = chrdevs[index]; r; r = r->next)
		seq_printf(m, "%3d %s\n", int(r->major), r->name);
	mutex_unlock(&chrdevs_lock);
}

__init void
chrdev_setup()
{
	cdev_map = devt_map_create(chrdev_base_probe, &chrdevs_lock);
	if (!cdev_map)
		panic("Failed to init directly mappable cdev bdi");
}

} // namespace kernel
