// Resources: ranges of I/O ports, memory, interrupts, DMA channels or bus numbers, and the two
// trees that hold the claimed ones. Under iomem_resource (all of the physical address space)
// and ioport_resource (port numbers 0-0xffff) each node's children lie inside it, sorted by
// address and without overlap. A window (a bus's range, a device's register block) may be
// claimed in parts by the nodes below it; a busy node is a region a driver took for itself.
//
// Locking: every operation here except __request_region runs without sleeping, on one
// processor, in a kernel that is not preemptible, and no interrupt handler changes the trees:
// a change is therefore never seen half-done. __request_region sleeps only between attempts.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct device;
struct file;
struct inode;
struct seq_file;

enum : unsigned long {
	IORESOURCE_BITS = 0xff,		// bus-specific bits (an interrupt's trigger type)
	IORESOURCE_TYPE_BITS = 0x1f00,
	IORESOURCE_IO = 0x100,
	IORESOURCE_MEM = 0x200,
	IORESOURCE_IRQ = 0x400,
	IORESOURCE_DMA = 0x800,
	IORESOURCE_BUS = 0x1000,
	IORESOURCE_PREFETCH = 0x2000,
	IORESOURCE_READONLY = 0x4000,
	IORESOURCE_CACHEABLE = 0x8000,
	IORESOURCE_SIZEALIGN = 0x40000,		// an allocation aligns to the size
	IORESOURCE_STARTALIGN = 0x80000,	// an allocation aligns to the start
	IORESOURCE_MEM_64 = 0x100000,
	IORESOURCE_WINDOW = 0x200000,
	IORESOURCE_MUXED = 0x400000,		// a busy region shared in turn: claimers wait
	IORESOURCE_EXCLUSIVE = 0x8000000,	// not mappable through /dev/mem in strict mode
	IORESOURCE_DISABLED = 0x10000000,
	IORESOURCE_UNSET = 0x20000000,		// no address assigned yet
	IORESOURCE_BUSY = 0x80000000,		// claimed by a driver
};

// Bits of interrupt resources: the trigger type (kernel/irq's IRQ_TYPE_* values).
constexpr unsigned long IORESOURCE_IRQ_TRIGGER_BITS = 0xf;

// Bits of PCI resources.
enum : unsigned long {
	IORESOURCE_ROM_ENABLE = 0x1,		// the decoder stays on after use
	IORESOURCE_ROM_SHADOW = 0x2,		// the legacy video ROM copy at 0xC0000
	IORESOURCE_ROM_COPY = 0x4,		// start is a kernel copy of the ROM
	IORESOURCE_ROM_BIOS_COPY = 0x8,		// start is a copy made by firmware
	IORESOURCE_PCI_FIXED = 0x10,
};

// One node. The tree fields are null while the node is outside the trees.
struct resource {
	u32 start;
	u32 end;		// inclusive
	const char *name;
	unsigned long flags;
	resource *parent = nullptr;
	resource *sibling = nullptr;	// the next node of the same parent, at higher addresses
	resource *child = nullptr;	// the first (lowest) child
};
static_assert(sizeof(void *) != 4 || sizeof(resource) == 28);

inline u32
resource_size(const resource *res)
{
	return res->end - res->start + 1;
}

inline unsigned long
resource_type(const resource *res)
{
	return res->flags & IORESOURCE_TYPE_BITS;
}

// The roots: {0, 0xffffffff, "PCI mem"} and {0, 0xffff, "PCI IO"}.
extern resource iomem_resource;
extern resource ioport_resource;

// Claims fresh as a child of parent: 0, or -EBUSY when it leaves the parent's range or
// overlaps a child.
[[nodiscard]] int request_resource(resource *parent, resource *fresh);
// The same, reporting the conflicting node (the parent when fresh does not fit in it) or null
// on success. request_resource_child is the inner form; both run under the tree lock here.
[[nodiscard]] resource *request_resource_child(resource *parent, resource *fresh);
[[nodiscard]] resource *resource_request_or_conflict(resource *parent, resource *fresh);
// Unlinks node from its parent; its own children stay below it. 0 or -EINVAL when it is not
// among its parent's children.
[[nodiscard]] int release_resource(resource *node);
// Inserts fresh below parent (or below the child that wholly covers it), adopting as its own
// children the existing nodes that it covers: 0 or -EBUSY on a partial overlap.
[[nodiscard]] int resource_insert_between(resource *parent, resource *fresh);
// Moves node to [start, start + size - 1] if it still fits its parent, its siblings and its
// children: 0 or -EBUSY.
[[nodiscard]] int adjust_resource(resource *node, u32 start, u32 size);

// The allocation callback: a start at or above the proposed one for a range of size bytes.
using resource_align_fn = u32 (*)(void *data, const resource *avail, u32 size, u32 align);
// Places fresh (size bytes, start aligned to align, within [min, max]) in a free range of
// root and claims it; a node already in the tree is moved. 0 or -EBUSY.
[[nodiscard]] int allocate_resource(resource *root, resource *fresh, u32 size, u32 min, u32 max,
				    u32 align, resource_align_fn alignf, void *alignf_data);
// The alignment a node asks for: its size when size-aligned, its start when start-aligned,
// else 0.
u32 resource_align_request(const resource *node);

// Busy regions. __request_region claims [start, start + n - 1] as a busy node of parent's
// type, nesting inside non-busy windows: the new node, or null on a conflict or without
// memory. Multiplexed requests on a multiplexed region sleep until it is released.
[[nodiscard]] resource *__request_region(resource *parent, u32 start, u32 n, const char *name,
					 unsigned long flags);
// Releases the busy region of exactly [start, start + n - 1]; logs a warning without one.
void __release_region(resource *parent, u32 start, u32 n);
// 0 when the range could be claimed now, else -EBUSY. Nothing stays claimed.
[[nodiscard]] int __check_region(resource *parent, u32 start, u32 n);

[[nodiscard]] inline resource *
request_mem_region(u32 start, u32 n, const char *name)
{
	return __request_region(&iomem_resource, start, n, name, 0);
}
inline void
release_mem_region(u32 start, u32 n)
{
	__release_region(&iomem_resource, start, n);
}
[[nodiscard]] inline resource *
request_region(u32 start, u32 n, const char *name)
{
	return __request_region(&ioport_resource, start, n, name, 0);
}
inline void
release_region(u32 start, u32 n)
{
	__release_region(&ioport_resource, start, n);
}

// Device-managed claims: released when the device's driver is unbound or its probe fails.
// devm_request_resource: 0, -EBUSY (logged against the device) or -ENOMEM.
[[nodiscard]] int devm_request_resource(device *dev, resource *root, resource *fresh);
void devm_release_resource(device *dev, resource *fresh);
[[nodiscard]] resource *__devm_request_region(device *dev, resource *parent, u32 start, u32 n,
					      const char *name);
void __devm_release_region(device *dev, resource *parent, u32 start, u32 n);

[[nodiscard]] inline resource *
devm_request_mem_region(device *dev, u32 start, u32 n, const char *name)
{
	return __devm_request_region(dev, &iomem_resource, start, n, name);
}
inline void
devm_release_mem_region(device *dev, u32 start, u32 n)
{
	__devm_release_region(dev, &iomem_resource, start, n);
}

// Detaches every descendant of node, leaving each with only its size (start 0).
void resource_release_children(resource *node);

// Whether the page holding the address lies in a busy, exclusive memory node while strict
// checking ("iomem=strict") is on.
[[nodiscard]] bool iomem_range_is_exclusive(u64 address);

// Claims busy nodes named name over every part of [start, end] of root not yet taken.
void reserve_region_with_split(resource *root, u32 start, u32 end, const char *name);

// /proc/iomem and /proc/ioports.
[[nodiscard]] int iomem_proc_open(inode *node, file *f);
[[nodiscard]] int ioports_proc_open(inode *node, file *f);
void *resource_seq_start(seq_file *m, s64 *pos);
void *resource_seq_next(seq_file *m, void *v, s64 *pos);
void resource_seq_stop(seq_file *m, void *v);
[[nodiscard]] int resource_seq_show(seq_file *m, void *v);

} // namespace kernel
