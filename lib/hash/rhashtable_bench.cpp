// The cost of a hash-table lookup by a 32-bit key in a table of 4096 objects sized for them
// up front, so no resize runs while it is measured. Filling and emptying are not counted.
#include <lib/container_of.h>
#include <kernel/kbench.h>
#include <kernel/locking/rcupdate.h>
#include <lib/hash.h>
#include <lib/hash/rhashtable.h>

namespace kernel {

namespace {

constexpr u32 object_count = 4096;

struct keyed_object {
	rhash_head node;
	u32 key;
};

keyed_object objects[object_count];

KBENCH(rhashtable_lookup_4k, "lookup")
{
	rhashtable_params params = {};
	params.nelem_hint = object_count;
	params.key_len = sizeof(u32);
	params.key_offset = offsetof(keyed_object, key);
	params.head_offset = offsetof(keyed_object, node);
	params.hash_rnd = 0x9e3779b9;
	params.hashfn = arch_fast_hash;
	rhashtable table;
	if (rhashtable_init(&table, &params))
		return 0;
	for (u32 i = 0; i < object_count; i++) {
		objects[i].key = i * 2654435761u;
		rhashtable_insert(&table, &objects[i].node, GFP_KERNEL);
	}
	kbench_setup_done();
	u32 found = 0;
	rcu_read_lock();
	for (u32 round = 0; round < 4; round++)
		for (u32 i = 0; i < object_count; i++)
			found += rhashtable_lookup(&table, &objects[i].key) == &objects[i];
	rcu_read_unlock();
	kbench_teardown_begins();
	for (u32 i = 0; i < object_count; i++)
		rhashtable_remove(&table, &objects[i].node, GFP_KERNEL);
	rhashtable_destroy(&table);
	return found == 4 * object_count ? found : 0;
}

} // namespace

} // namespace kernel
