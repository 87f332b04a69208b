// PM QoS aggregates as requests come, change and go, per aggregation kind; the default
// value; misuse that must leave the lists alone; and the change report of the update core.
#include <kernel/device/pm_qos.h>
#include <kernel/ktest.h>
#include <lib/string.h>

#include "qos_internal.h"

namespace kernel {

namespace {

// Apart from the last test, which builds a private aggregate with no notifiers, these tests work
// on the live classes. They therefore expect no other requests in those classes and remove their
// own before returning, as the requests are locals that the class lists point into. Misuse reports
// reach record_warning through the hook while a warnings_recorded object lives.
const char *last_warning;
unsigned warnings;

void
record_warning(const char *message)
{
	// Only the pointer is kept; the messages compared here are string literals, so it stays valid.
	last_warning = message;
	warnings++;
}

// Misuse reports are recorded instead of printed while one of these lives.
class warnings_recorded {
public:
	warnings_recorded()
	{
		pm_qos_warn_hook = record_warning;
		last_warning = nullptr;
		warnings = 0;
	}
	~warnings_recorded() { pm_qos_warn_hook = nullptr; }
};

} // namespace

KTEST(pm_qos, latency_classes_follow_the_smallest_request)
{
	KTEST_EXPECT_EQ(pm_qos_request(PM_QOS_CPU_DMA_LATENCY), 2000000000);
	pm_qos_req a = {}, b = {};
	pm_qos_add_request(&a, PM_QOS_CPU_DMA_LATENCY, 100);
	KTEST_EXPECT_EQ(pm_qos_request_active(&a), 1);
	KTEST_EXPECT_EQ(pm_qos_request(PM_QOS_CPU_DMA_LATENCY), 100);
	pm_qos_add_request(&b, PM_QOS_CPU_DMA_LATENCY, 50);
	KTEST_EXPECT_EQ(pm_qos_request(PM_QOS_CPU_DMA_LATENCY), 50);
	// The first request moves from behind the 50 to ahead of it, which works only if the update
	// relinks the node.
	pm_qos_update_request(&a, 30);
	KTEST_EXPECT_EQ(pm_qos_request(PM_QOS_CPU_DMA_LATENCY), 30);
	pm_qos_update_request(&a, 100);
	pm_qos_remove_request(&b);
	KTEST_EXPECT_EQ(pm_qos_request_active(&b), 0);
	KTEST_EXPECT_EQ(pm_qos_request(PM_QOS_CPU_DMA_LATENCY), 100);
	pm_qos_remove_request(&a);
	KTEST_EXPECT_EQ(pm_qos_request(PM_QOS_CPU_DMA_LATENCY), 2000000000);
	// The other latency class was never touched.
	KTEST_EXPECT_EQ(pm_qos_request(PM_QOS_NETWORK_LATENCY), 2000000000);
}

KTEST(pm_qos, throughput_takes_the_largest_and_bandwidth_the_sum)
{
	pm_qos_req low = {}, high = {}, deflt = {};
	pm_qos_add_request(&deflt, PM_QOS_NETWORK_THROUGHPUT, PM_QOS_DEFAULT_VALUE);
	// The node holds the class default, 0, and not the marker that was passed.
	KTEST_EXPECT_EQ(deflt.node.prio, 0);
	KTEST_EXPECT_EQ(pm_qos_request(PM_QOS_NETWORK_THROUGHPUT), 0);
	pm_qos_add_request(&low, PM_QOS_NETWORK_THROUGHPUT, 5);
	pm_qos_add_request(&high, PM_QOS_NETWORK_THROUGHPUT, 7);
	// The list holds 0, 5 and 7; once 7 is removed, 5 is the largest.
	KTEST_EXPECT_EQ(pm_qos_request(PM_QOS_NETWORK_THROUGHPUT), 7);
	pm_qos_remove_request(&high);
	KTEST_EXPECT_EQ(pm_qos_request(PM_QOS_NETWORK_THROUGHPUT), 5);
	pm_qos_remove_request(&low);
	pm_qos_remove_request(&deflt);

	pm_qos_req ten = {}, twenty = {};
	pm_qos_add_request(&ten, PM_QOS_MEMORY_BANDWIDTH, 10);
	pm_qos_add_request(&twenty, PM_QOS_MEMORY_BANDWIDTH, 20);
	KTEST_EXPECT_EQ(pm_qos_request(PM_QOS_MEMORY_BANDWIDTH), 30);
	// Only this request's share changes: 10 + 20 becomes 10 + 5.
	pm_qos_update_request(&twenty, 5);
	KTEST_EXPECT_EQ(pm_qos_request(PM_QOS_MEMORY_BANDWIDTH), 15);
	pm_qos_remove_request(&ten);
	pm_qos_remove_request(&twenty);
	KTEST_EXPECT_EQ(pm_qos_request(PM_QOS_MEMORY_BANDWIDTH), 0);
}

KTEST(pm_qos, misuse_warns_and_leaves_requests_as_they_were)
{
	warnings_recorded recorder;
	pm_qos_req req = {}, stranger = {};
	pm_qos_add_request(&req, PM_QOS_NETWORK_LATENCY, 40);
	// 10 is below 40, so the minimum would drop if this second add took effect.
	pm_qos_add_request(&req, PM_QOS_NETWORK_LATENCY, 10);
	KTEST_EXPECT_STREQ(last_warning, "pm_qos_add_request() called for already added request\n");
	KTEST_EXPECT_EQ(pm_qos_request(PM_QOS_NETWORK_LATENCY), 40);

	pm_qos_update_request(&stranger, 1);
	KTEST_EXPECT_STREQ(last_warning, "pm_qos_update_request() called for unknown object\n");
	pm_qos_remove_request(&stranger);
	KTEST_EXPECT_STREQ(last_warning, "pm_qos_remove_request() called for unknown object\n");
	KTEST_EXPECT_EQ(pm_qos_request(PM_QOS_NETWORK_LATENCY), 40);
	KTEST_EXPECT_EQ(warnings, 3u);

	// A null request is simply ignored.
	pm_qos_add_request(nullptr, PM_QOS_NETWORK_LATENCY, 1);
	pm_qos_update_request(nullptr, 1);
	pm_qos_remove_request(nullptr);
	KTEST_EXPECT_EQ(warnings, 3u);

	pm_qos_remove_request(&req);
	static const pm_qos_req zero = {};
	// Comparing the whole object shows that removal clears the node and work item as well as the
	// class.
	KTEST_EXPECT(memcmp(&req, &zero, sizeof(req)) == 0);
	KTEST_EXPECT_EQ(pm_qos_request(PM_QOS_NETWORK_LATENCY), 2000000000);
}

KTEST(pm_qos, the_update_core_reports_whether_the_aggregate_moved)
{
	// Target 0, default 77 and no-constraint value 1000 all differ, so each result shows which one
	// was used. The list head is not usable until plist_head_init has run.
	pm_qos_aggregate c = {{}, 0, 77, 1000, PM_QOS_MIN, nullptr};
	plist_head_init(&c.list);
	prio_list_node a, b;
	// The old aggregate is recomputed from the empty list, giving 1000 and not the stored 0, so
	// the move is from 1000 to 50.
	KTEST_EXPECT_EQ(pm_qos_constraints_update(&c, &a, PM_QOS_ADD_REQ, 50), 1);
	KTEST_EXPECT_EQ(c.target_value, 50);
	KTEST_EXPECT_EQ(pm_qos_constraints_update(&c, &b, PM_QOS_ADD_REQ, 60), 0);
	// The second request goes from 60 to the default 77, but 50 is still the smallest, so nothing
	// moved.
	KTEST_EXPECT_EQ(pm_qos_constraints_update(&c, &b, PM_QOS_UPDATE_REQ, PM_QOS_DEFAULT_VALUE),
			0);
	KTEST_EXPECT_EQ(b.prio, 77);
	// Only the request at 77 is left, so the aggregate moves from 50 to 77.
	KTEST_EXPECT_EQ(pm_qos_constraints_update(&c, &a, PM_QOS_REMOVE_REQ, PM_QOS_DEFAULT_VALUE),
			1);
	KTEST_EXPECT_EQ(c.target_value, 77);
	KTEST_EXPECT_EQ(pm_qos_constraints_update(&c, &b, PM_QOS_REMOVE_REQ, PM_QOS_DEFAULT_VALUE),
			1);
	// An empty list yields the no-constraint value, not the default of 77.
	KTEST_EXPECT_EQ(c.target_value, 1000);
}

} // namespace kernel
