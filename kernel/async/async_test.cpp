// Asynchronous calls against the real work queues: cookie order and the full wait, a wait
// for a cookie that does not wait for later calls, domains that full waits leave alone, the
// unregistration report, and the runner test.
#include <kernel/workqueue/async.h>
#include <kernel/ktest.h>
#include <kernel/sched/completion.h>

#include "async_internal.h"

namespace kernel {

namespace {

constexpr unsigned CALLS = 6;
async_cookie_t ran[CALLS];
unsigned ran_count;
bool ran_as_async_call;

void
note_cookie(void *, async_cookie_t cookie)
{
	if (ran_count < CALLS)
		ran[ran_count] = cookie;
	ran_count++;
	ran_as_async_call = task_runs_async_call();
}

// Holds its worker until the test lets it go.
void
wait_for_go(void *data, async_cookie_t cookie)
{
	wait_for_completion(static_cast<completion *>(data));
	note_cookie(nullptr, cookie);
}

unsigned warnings;

void
count_warning(const char *)
{
	warnings++;
}

} // namespace

KTEST(async, calls_run_in_cookie_order_and_a_full_wait_waits_for_all)
{
	ran_count = 0;
	async_cookie_t cookies[CALLS];
	for (unsigned i = 0; i < CALLS; i++)
		cookies[i] = async_schedule(note_cookie, nullptr);
	for (unsigned i = 1; i < CALLS; i++)
		KTEST_EXPECT_EQ(cookies[i], cookies[i - 1] + 1);
	async_synchronize_full();
	KTEST_EXPECT_EQ(ran_count, CALLS);
	for (unsigned i = 0; i < CALLS; i++)
		KTEST_EXPECT_EQ(ran[i], cookies[i]);
	KTEST_EXPECT(ran_as_async_call);
	KTEST_EXPECT(!task_runs_async_call());
	// Nothing pending: returns at once.
	async_synchronize_full();
}

KTEST(async, a_cookie_wait_leaves_later_calls_running)
{
	completion go;
	init_completion(&go);
	ran_count = 0;
	const async_cookie_t first = async_schedule(note_cookie, nullptr);
	const async_cookie_t slow = async_schedule(wait_for_go, &go);
	KTEST_EXPECT_EQ(slow, first + 1);
	async_synchronize_cookie(slow);
	KTEST_EXPECT_EQ(ran_count, 1u);
	KTEST_EXPECT_EQ(ran[0], first);
	complete(&go);
	async_synchronize_cookie(slow + 1);
	KTEST_EXPECT_EQ(ran_count, 2u);
}

KTEST(async, full_waits_skip_unregistered_domains_until_asked_for_them)
{
	static ASYNC_DOMAIN_EXCLUSIVE(apart);
	completion go;
	init_completion(&go);
	ran_count = 0;
	(void)async_schedule_domain(wait_for_go, &go, &apart);
	async_synchronize_full();
	KTEST_EXPECT_EQ(ran_count, 0u);
	complete(&go);
	async_synchronize_full_domain(&apart);
	KTEST_EXPECT_EQ(ran_count, 1u);
}

KTEST(async, unregistering_a_busy_or_unknown_domain_is_reported_and_still_done)
{
	static ASYNC_DOMAIN(busy);
	completion go;
	init_completion(&go);
	warnings = 0;
	async_warn_hook = count_warning;
	ran_count = 0;
	(void)async_schedule_domain(wait_for_go, &go, &busy);
	async_unregister_domain(&busy);
	KTEST_EXPECT_EQ(warnings, 1u);
	KTEST_EXPECT_EQ(busy.registered, 0u);
	complete(&go);
	async_synchronize_full_domain(&busy);
	KTEST_EXPECT_EQ(ran_count, 1u);
	// Unregistering it again is reported too; an idle registered domain is not.
	async_unregister_domain(&busy);
	KTEST_EXPECT_EQ(warnings, 2u);
	static ASYNC_DOMAIN(idle);
	async_unregister_domain(&idle);
	KTEST_EXPECT_EQ(warnings, 2u);
	async_warn_hook = nullptr;
}

} // namespace kernel
