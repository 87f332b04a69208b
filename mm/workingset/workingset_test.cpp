// Shadow entries and the refault test: the entry's layout, and the distance limit that
// decides whether a refaulting page is activated.
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/reclaim/workingset.h>

namespace kernel {

namespace {

// Sets the zone's inactive age for a case and puts the age and the counters back after.
class zone_age_scope {
public:
	zone_age_scope(zone *z, long age) : z_(z), saved_(z->inactive_age)
	{
		for (int i = 0; i < 2; i++)
			counters_[i] = zone_page_state_raw(z, counter(i));
		z->inactive_age = age;
	}
	~zone_age_scope()
	{
		z_->inactive_age = saved_;
		for (int i = 0; i < 2; i++)
			mod_zone_page_state(z_, counter(i),
					    counters_[i] - zone_page_state_raw(z_, counter(i)));
	}
	long moved(int i) const { return zone_page_state_raw(z_, counter(i)) - counters_[i]; }

private:
	static zone_stat_item counter(int i) { return i ? WORKINGSET_ACTIVATE : WORKINGSET_REFAULT; }
	zone *z_;
	long saved_;
	long counters_[2];
};

} // namespace

KTEST(workingset, a_shadow_holds_the_age_after_the_eviction_and_the_zone)
{
	irq_guard guard;
	page movable = {};
	movable.flags = 1ul << ZONE_SHIFT;
	zone_age_scope scope(&pgdat.node_zones[ZONE_MOVABLE], 4);
	KTEST_EXPECT_EQ(reinterpret_cast<uintptr_t>(workingset_shadow_make(nullptr, &movable)), 46u);
	KTEST_EXPECT_EQ(pgdat.node_zones[ZONE_MOVABLE].inactive_age, 5l);
}

KTEST(workingset, a_refault_within_the_active_file_pages_is_activated)
{
	irq_guard guard;
	zone *z = &pgdat.node_zones[ZONE_NORMAL];
	page normal = {};
	const long active = zone_page_state(z, NR_ACTIVE_FILE);
	const struct {
		long distance;
		bool activated;
	} cases[] = {{0, true}, {active, true}, {active + 1, false}};
	for (const auto &c : cases) {
		zone_age_scope scope(z, 100);
		void *shadow = workingset_shadow_make(nullptr, &normal);
		z->inactive_age += c.distance;
		KTEST_EXPECT_EQ(workingset_refault_test(shadow), c.activated);
		KTEST_EXPECT_EQ(scope.moved(0), 1l);
		KTEST_EXPECT_EQ(scope.moved(1), c.activated ? 1l : 0l);
	}
	// Ages wrap at 29 bits: an eviction just before the wrap is still recent after it.
	zone_age_scope scope(z, (1l << 29) - 1);
	void *shadow = workingset_shadow_make(nullptr, &normal);
	KTEST_EXPECT(workingset_refault_test(shadow));
}

} // namespace kernel
