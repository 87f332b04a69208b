// Start-up of the object allocator, which must allocate its own descriptors and node
// records from caches that do not exist yet. It goes in stages (slab_boot_state): a static
// descriptor for the cache of caches with a static node record; the 128-byte class with a
// second static node record, from which every later node record comes; copies of the two
// static records in kmalloc memory; the other kmalloc classes. Late start-up then gives
// every cache its final per-CPU array. Also the boot options of the allocator.
#include <kernel/init/init_options.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/kmalloc_block.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/panic.h>
#include <kernel/time/timer.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <lib/text/cmdline.h>

#include "slab_cache.h"

namespace kernel {

slab_boot_stage slab_boot_state = SLAB_BOOT_NONE;
kmem_cache *kmem_cache_of_caches;
cache_node slab_boot_nodes[2];
unsigned slab_max_order;
bool slab_max_order_set;
bool slab_early_boot = true;
bool slab_use_alien_caches = true;

// Holders keep a block's class in the low bits of its address (kmalloc_block_key).
static_assert(KMALLOC_MIN_ALIGN >= KMALLOC_BLOCK_ALIGN);

namespace {

kmem_cache cache_of_caches_boot;

// Above this many pages of memory slabs may take two pages when that wastes less.
constexpr unsigned long slab_order_one_threshold = 8192;

__init void
boot_cache_make(kmem_cache *cache, const char *name, u32 size, unsigned long flags)
{
	cache->name = name;
	cache->requested_size = int(size);
	cache->objsize = size;
	cache->align = int(cache_alignment(flags, KMALLOC_MIN_ALIGN, size));
	int err = slab_layout_compute(cache, flags);
	if (err)
		panic("Creation of kmalloc slab %s size=%zu failed. Reason %d\n", name ? name : "",
		      size_t(size), err);
	cache->users = -1;
}

__init kmem_cache *
kmalloc_class_make(const char *name, u32 size)
{
	auto *cache = static_cast<kmem_cache *>(
		kmem_cache_alloc(kmem_cache_of_caches, GFP_NOWAIT | __GFP_ZERO));
	if (!cache)
		panic("Out of memory when creating slab %s\n", name ? name : "");
	boot_cache_make(cache, name, size, CACHE_FLAG_LINE_ALIGN);
	list_add(&cache->list, &slab_cache_list);
	cache->users = 1;
	return cache;
}

__init void
list_move_all(list_link *from, list_link *to)
{
	list_init(to);
	if (!list_empty(from))
		list_replace(from, to);
	list_init(from);
}

// Moves a cache's static node record into a kmalloc copy.
__init void
node_record_copy(kmem_cache *cache)
{
	void *record = kmem_cache_alloc(kmalloc_caches[KMALLOC_SHIFT_LOW], GFP_NOWAIT);
	if (!record)
		panic("slab: no memory to copy the node record of %s", cache->name);
	auto *copy = static_cast<cache_node *>(record);
	irq_guard guard;
	cache_node *old = cache->node;
	memcpy(copy, old, sizeof(*copy));
	list_move_all(&old->slabs_partial, &copy->slabs_partial);
	list_move_all(&old->slabs_full, &copy->slabs_full);
	list_move_all(&old->slabs_free, &copy->slabs_free);
	cache->node = copy;
}

// The classes' names, in the image rather than in kmalloc blocks of their own.
constexpr const char *kmalloc_class_names[] = {
	"kmalloc-128",	   "kmalloc-256",     "kmalloc-512",	 "kmalloc-1024",
	"kmalloc-2048",	   "kmalloc-4096",    "kmalloc-8192",	 "kmalloc-16384",
	"kmalloc-32768",   "kmalloc-65536",   "kmalloc-131072",	 "kmalloc-262144",
	"kmalloc-524288",  "kmalloc-1048576", "kmalloc-2097152", "kmalloc-4194304",
};
static_assert(sizeof(kmalloc_class_names) / sizeof(kmalloc_class_names[0]) ==
	      KMALLOC_SHIFT_HIGH - KMALLOC_SHIFT_LOW + 1);

__init void
kmalloc_caches_create()
{
	kmalloc_size_index_rewrite();
	for (unsigned i = KMALLOC_SHIFT_LOW; i <= KMALLOC_SHIFT_HIGH; i++)
		if (!kmalloc_caches[i])
			kmalloc_caches[i] = kmalloc_class_make(nullptr, 1u << i);
	slab_boot_state = SLAB_BOOT_KMALLOC_READY;
	for (unsigned i = KMALLOC_SHIFT_LOW; i <= KMALLOC_SHIFT_HIGH; i++)
		kmalloc_caches[i]->name = kmalloc_class_names[i - KMALLOC_SHIFT_LOW];
}

} // namespace

bool
slab_allocator_ready()
{
	return slab_boot_state >= SLAB_BOOT_KMALLOC_READY;
}

__init void
slab_bootstrap()
{
	kmem_cache_of_caches = &cache_of_caches_boot;
	// One memory node: there is nobody to keep alien objects for.
	slab_use_alien_caches = false;
	cache_node_init(&slab_boot_nodes[SLAB_BOOT_NODE_CACHE_OF_CACHES]);
	cache_node_init(&slab_boot_nodes[SLAB_BOOT_NODE_NODE_CACHE]);

	if (!slab_max_order_set && totalram_pages > slab_order_one_threshold)
		slab_max_order = 1;

	boot_cache_make(kmem_cache_of_caches, "kmem_cache", sizeof(kmem_cache),
			CACHE_FLAG_LINE_ALIGN);
	list_add(&kmem_cache_of_caches->list, &slab_cache_list);
	slab_boot_state = SLAB_BOOT_CACHE_OF_CACHES;

	kmalloc_caches[KMALLOC_SHIFT_LOW] = kmalloc_class_make("kmalloc-node", 1u << KMALLOC_SHIFT_LOW);
	slab_boot_state = SLAB_BOOT_NODE_CACHE;
	slab_early_boot = false;

	node_record_copy(kmem_cache_of_caches);
	node_record_copy(kmalloc_caches[KMALLOC_SHIFT_LOW]);

	kmalloc_caches_create();
}

__init void
slab_bootstrap_finish()
{
	slab_boot_state = SLAB_BOOT_KMALLOC_READY;
	mutex_lock(&slab_cache_mutex);
	for (list_link *link = slab_cache_list.next; link != &slab_cache_list; link = link->next) {
		kmem_cache *cache = container_of(link, kmem_cache, list);
		if (cache_arrays_enable(cache, GFP_NOWAIT))
			panic("slab: cannot size the arrays of %s", cache->name);
	}
	mutex_unlock(&slab_cache_mutex);
	slab_boot_state = SLAB_BOOT_FULL;
}

namespace {

// The periodic reaper: a deferrable delayed work item on the system queue, so that an idle
// board is not woken for it, first run about a second after start-up and every two seconds
// after that.
constexpr unsigned long reaper_first_delay = 100;	// jiffies
constexpr unsigned long reaper_interval = 200;

delayed_work slab_reaper_work;

void
slab_reaper(work_struct *)
{
	slab_reaper_run();
	(void)queue_delayed_work(system_wq, &slab_reaper_work,
				 round_jiffies_relative(reaper_interval));
}

__init int
slab_reaper_start()
{
	if (system_wq && !slab_reaper_work.work.func) {
		INIT_DELAYED_WORK(&slab_reaper_work, slab_reaper);
		setup_timer(&slab_reaper_work.timer, delayed_work_timer_fn,
			    reinterpret_cast<unsigned long>(&slab_reaper_work), TIMER_DEFERRABLE);
		(void)queue_delayed_work(system_wq, &slab_reaper_work,
					 round_jiffies_relative(reaper_first_delay));
	}
	if (slab_allocator_ready())
		slab_boot_state = SLAB_BOOT_FULL;
	return 0;
}
device_initcall(slab_reaper_start);

__init int
slab_max_order_setup(char *text)
{
	int order = 0;
	get_option(&text, &order);
	if (order < 0)
		order = 0;
	if (order > int(SLAB_ORDER_MAX))
		order = int(SLAB_ORDER_MAX);
	slab_max_order = unsigned(order);
	slab_max_order_set = true;
	return 1;
}

__init int
noaliencache_setup(char *)
{
	slab_use_alien_caches = false;
	return 1;
}

__init int
slab_nomerge_setup(char *)
{
	slab_nomerge = true;
	return 1;
}

} // namespace

boot_option_register(slab_max_order, "slab_max_order=", slab_max_order_setup);
boot_option_register(noaliencache, "noaliencache", noaliencache_setup);
boot_option_register(slab_nomerge, "slab_nomerge", slab_nomerge_setup);

} // namespace kernel
