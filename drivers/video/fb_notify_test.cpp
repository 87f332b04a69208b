// The framebuffer event chain: an empty chain answers 0; clients hear events by priority
// until one stops the walk; removing a client that is not there is -ENOENT.
#include <kernel/device/classes/fb_notify.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/notifier.h>
#include <lib/string.h>

namespace kernel {

namespace {

char heard[8];

int
client_a(notifier_block *, unsigned long event, void *)
{
	strlcat(heard, "a", sizeof(heard));
	return event == 2 ? NOTIFY_STOP : NOTIFY_OK;
}

int
client_b(notifier_block *, unsigned long, void *)
{
	strlcat(heard, "b", sizeof(heard));
	return NOTIFY_DONE;
}

} // namespace

KTEST(fb_notify, clients_hear_events_by_priority_until_stopped)
{
	KTEST_EXPECT_EQ(fb_notifier_call_chain(1, nullptr), 0);
	notifier_block a = {.notifier_call = client_a, .next = nullptr, .priority = 5};
	notifier_block b = {.notifier_call = client_b, .next = nullptr, .priority = 1};
	KTEST_EXPECT_EQ(fb_register_client(&b), 0);
	KTEST_EXPECT_EQ(fb_register_client(&a), 0);
	heard[0] = '\0';
	KTEST_EXPECT_EQ(fb_notifier_call_chain(1, nullptr), NOTIFY_DONE);
	KTEST_EXPECT_STREQ(heard, "ab");
	heard[0] = '\0';
	KTEST_EXPECT_EQ(fb_notifier_call_chain(2, nullptr), NOTIFY_STOP);
	KTEST_EXPECT_STREQ(heard, "a");
	KTEST_EXPECT_EQ(fb_unregister_client(&a), 0);
	KTEST_EXPECT_EQ(fb_unregister_client(&a), -ENOENT);
	KTEST_EXPECT_EQ(fb_unregister_client(&b), 0);
	KTEST_EXPECT_EQ(fb_notifier_call_chain(1, nullptr), 0);
}

} // namespace kernel
