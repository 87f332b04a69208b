// shrink_slab from a shrinker's side: the work scales with the pages scanned, goes in
// batches, and what a shrinker cannot do now is carried over to the next call. The
// requests lack __GFP_FS, so the file systems' own shrinkers stay out of the way.
#include <kernel/ktest.h>
#include <kernel/mm/reclaim/shrinker.h>

namespace kernel {

namespace {

struct fake_cache {
	shrinker s;
	long objects;
	bool refuse;
	unsigned long asked[4];
	int calls;
};

long
fake_count(shrinker *s, shrink_control *)
{
	return container_of(s, fake_cache, s)->objects;
}

long
fake_scan(shrinker *s, shrink_control *sc)
{
	fake_cache *c = container_of(s, fake_cache, s);
	if (c->calls < 4)
		c->asked[c->calls] = sc->nr_to_scan;
	c->calls++;
	if (c->refuse)
		return SHRINK_STOP;
	c->objects -= long(sc->nr_to_scan);
	return long(sc->nr_to_scan);
}

} // namespace

KTEST(shrinker, work_follows_the_scan_in_batches_and_what_is_left_waits)
{
	const struct {
		bool refuse;
		unsigned long freed;
		int calls;
		long deferred;
	} cases[] = {
		// 4 x 100 / 2 seeks x 1000 objects / 1000 LRU pages = 200: one batch of 128, and
		// the 72 left (less than a batch) wait for the next call.
		{false, 128, 1, 72},
		// A shrinker that cannot work now keeps all 200 for later.
		{true, 0, 1, 200},
	};
	for (const auto &c : cases) {
		fake_cache cache = {};
		cache.s.count_objects = fake_count;
		cache.s.scan_objects = fake_scan;
		cache.s.seeks = DEFAULT_SEEKS;
		cache.objects = 1000;
		cache.refuse = c.refuse;
		KTEST_EXPECT_EQ(register_shrinker(&cache.s), 0);
		shrink_control sc = {};
		const unsigned long before = cache.objects;
		(void)shrink_slab(&sc, 100, 999);
		KTEST_EXPECT_EQ(before - cache.objects, c.freed);
		KTEST_EXPECT_EQ(cache.calls, c.calls);
		KTEST_EXPECT_EQ(cache.asked[0], 128ul);
		KTEST_EXPECT_EQ(cache.s.nr_deferred[0], c.deferred);
		unregister_shrinker(&cache.s);
	}
}

KTEST(shrinker, carried_work_adds_up_until_a_batch_is_due)
{
	fake_cache cache = {};
	cache.s.count_objects = fake_count;
	cache.s.scan_objects = fake_scan;
	cache.s.seeks = DEFAULT_SEEKS;
	cache.s.batch = 64;
	cache.objects = 1000;
	KTEST_EXPECT_EQ(register_shrinker(&cache.s), 0);
	shrink_control sc = {};
	// 4 x 10 / 2 x 1000 / 1000 = 20 each time: nothing until the carried work reaches 64.
	for (int i = 0; i < 3; i++)
		(void)shrink_slab(&sc, 10, 999);
	KTEST_EXPECT_EQ(cache.calls, 0);
	KTEST_EXPECT_EQ(cache.s.nr_deferred[0], 60l);
	(void)shrink_slab(&sc, 10, 999);
	KTEST_EXPECT_EQ(cache.calls, 1);
	KTEST_EXPECT_EQ(cache.asked[0], 64ul);
	KTEST_EXPECT_EQ(cache.s.nr_deferred[0], 16l);
	unregister_shrinker(&cache.s);
	// A count of 0 means nothing to do: no scan, and nothing carried.
	KTEST_EXPECT_EQ(register_shrinker(&cache.s), 0);
	cache.objects = 0;
	(void)shrink_slab(&sc, 100, 999);
	KTEST_EXPECT_EQ(cache.s.nr_deferred[0], 0l);
	unregister_shrinker(&cache.s);
}

} // namespace kernel
