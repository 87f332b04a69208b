// The device-number map on its own: the narrowest holding range answers first, a failed or
// refused range stops the walk before any wider one, and the base probe sees every number
// but 0 with its index counted from 1.
#include <kernel/device/cdev.h>
#include <kernel/device/devt_map.h>
#include <kernel/ktest.h>
#include <kernel/locking/mutex.h>

namespace kernel {

namespace {

struct probe_log {
	int calls;
	int last_index;
	void *answer;
};

probe_log base_log, wide_log, narrow_log;
int narrow_lock_result;

void *
logged_probe(probe_log *log, int *index)
{
	log->calls++;
	log->last_index = *index;
	return log->answer;
}

void *base_probe(u32, int *index, void *) { return logged_probe(&base_log, index); }
void *wide_probe(u32, int *index, void *) { return logged_probe(&wide_log, index); }
void *narrow_probe(u32, int *index, void *) { return logged_probe(&narrow_log, index); }
int narrow_lock(u32, void *) { return narrow_lock_result; }

} // namespace

KTEST(devt_map, the_narrowest_range_answers_and_a_miss_tries_nothing_wider)
{
	static mutex lock = MUTEX_INITIALIZER(lock);
	devt_map *map = devt_map_create(base_probe, &lock);
	KTEST_ASSERT(map != nullptr);
	KTEST_EXPECT_EQ(devt_map_add(map, MKDEV(4, 0), 256, nullptr, wide_probe, nullptr, nullptr),
			0);
	KTEST_EXPECT_EQ(devt_map_add(map, MKDEV(4, 64), 1, nullptr, narrow_probe, narrow_lock,
				     nullptr),
			0);
	static int served;
	const struct {
		const char *what;
		u32 dev;
		void *narrow_answer;
		int lock_result;
		void *expected;
		int base_calls, wide_calls, narrow_calls, index;
	} cases[] = {
		{"number_0_is_nobodys", 0, &served, 0, nullptr, 0, 0, 0, -1},
		{"base_index_counts_from_1", MKDEV(7, 3), &served, 0, nullptr, 1, 0, 0,
		 int(MKDEV(7, 3)) - 1},
		{"wide_range_serves_its_other_minors", MKDEV(4, 65), &served, 0, nullptr, 0, 1, 0, 65},
		{"narrow_range_first", MKDEV(4, 64), &served, 0, &served, 0, 0, 1, 0},
		{"narrow_miss_stops_the_walk", MKDEV(4, 64), nullptr, 0, nullptr, 0, 0, 1, 0},
		{"refusing_lock_stops_the_walk", MKDEV(4, 64), &served, -1, nullptr, 0, 0, 0, -1},
		{"positive_lock_result_is_no_refusal", MKDEV(4, 64), &served, 1, &served, 0, 0, 1, 0},
	};
	for (const auto &c : cases) {
		base_log = wide_log = narrow_log = {0, -1, nullptr};
		narrow_log.answer = c.narrow_answer;
		narrow_lock_result = c.lock_result;
		int index = -1;
		void *got = devt_map_lookup(map, c.dev, &index);
		const int seen = c.base_calls ? base_log.last_index
				 : c.wide_calls ? wide_log.last_index
						: narrow_log.last_index;
		if (got != c.expected || base_log.calls != c.base_calls ||
		    wide_log.calls != c.wide_calls || narrow_log.calls != c.narrow_calls ||
		    seen != c.index)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "%s: answer %p, probes base %d wide %d narrow %d, index %d", c.what,
				   got, base_log.calls, wide_log.calls, narrow_log.calls, seen);
	}
	// A removal with another size than the registration's removes nothing.
	devt_map_remove(map, MKDEV(4, 64), 2);
	narrow_log = {0, -1, &served};
	int index;
	KTEST_EXPECT_EQ(devt_map_lookup(map, MKDEV(4, 64), &index), static_cast<void *>(&served));
	devt_map_remove(map, MKDEV(4, 64), 1);
	devt_map_remove(map, MKDEV(4, 0), 256);
}

} // namespace kernel
