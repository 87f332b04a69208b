// Uevents: the key limits of an environment, the action words, the key order a kset's
// callback sees, and which events take a sequence number.
#include <kernel/errno.h>
#include <kernel/kobject.h>
#include <kernel/ktest.h>
#include <kernel/slab.h>
#include <lib/string.h>

namespace kernel {

namespace {

struct helper_off {
	char saved[sizeof(uevent_helper)];
	helper_off()
	{
		memcpy(saved, uevent_helper, sizeof(saved));
		uevent_helper[0] = '\0';
	}
	~helper_off() { memcpy(uevent_helper, saved, sizeof(saved)); }
};

char keys_seen[512];
bool filter_passes = true;

int
keep_filter(kset *, kobject *)
{
	return filter_passes;
}

const char *
fixed_name(kset *, kobject *)
{
	return "ktest-subsystem";
}

// Records the keys in order, then adds one of its own.
int
join_keys(kset *, kobject *, uevent_environment *env)
{
	keys_seen[0] = '\0';
	for (int i = 0; i < env->envp_idx; ++i) {
		strlcat(keys_seen, env->envp[i], sizeof(keys_seen));
		strlcat(keys_seen, "|", sizeof(keys_seen));
	}
	return add_uevent_var(env, "KSET=%d", 1);
}

const kset_event_callbacks recording_ops = {
	.filter = keep_filter,
	.name = fixed_name,
	.uevent = join_keys,
};

} // namespace

KTEST(uevent, the_environment_holds_32_keys_and_2048_bytes)
{
	auto *env = static_cast<uevent_environment *>(kzalloc(sizeof(uevent_environment),
							      GFP_KERNEL));
	for (int i = 0; i < UEVENT_NUM_ENVP; ++i)
		KTEST_EXPECT_EQ(add_uevent_var(env, "K%d=%d", i, i), 0);
	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(add_uevent_var(env, "ONE=MORE"), -ENOMEM);
	KTEST_EXPECT(ktest_logged_since(mark, "add_uevent_var: too many keys"));
	KTEST_EXPECT_EQ(env->envp_idx, UEVENT_NUM_ENVP);
	KTEST_EXPECT_STREQ(env->envp[31], "K31=31");

	// Text: a key fits when it and its NUL fit; one byte more is refused and not recorded.
	memset(env, 0, sizeof(*env));
	char big[UEVENT_BUFFER_SIZE];
	memset(big, 'x', sizeof(big));
	big[UEVENT_BUFFER_SIZE - 1 - 2 - 1] = '\0';	// "A=" + text + NUL == 2048 - 1
	KTEST_EXPECT_EQ(add_uevent_var(env, "A=%s", big), 0);
	KTEST_EXPECT_EQ(env->buflen, UEVENT_BUFFER_SIZE - 1);
	mark = ktest_log_mark();
	KTEST_EXPECT_EQ(add_uevent_var(env, "B=%s", "y"), -ENOMEM);
	KTEST_EXPECT(ktest_logged_since(mark, "add_uevent_var: buffer size too small"));
	KTEST_EXPECT_EQ(env->envp_idx, 1);
	KTEST_EXPECT_EQ(add_uevent_var(env, "%s", ""), 0);	// the last byte: an empty key
	KTEST_EXPECT_EQ(env->buflen, UEVENT_BUFFER_SIZE);
	kfree(env);
}

KTEST(uevent, action_words_parse_exactly)
{
	const struct {
		const char *text;
		int error;
		kobject_action action;
	} cases[] = {
		{"change", 0, KOBJ_CHANGE},
		{"change\n", 0, KOBJ_CHANGE},
		{"add", 0, KOBJ_ADD},
		{"offline\n", 0, KOBJ_OFFLINE},
		{"chang", -EINVAL, KOBJ_ADD},
		{"changes", -EINVAL, KOBJ_ADD},
		{"change\n\n", -EINVAL, KOBJ_ADD},
		{"", -EINVAL, KOBJ_ADD},
		{"\n", -EINVAL, KOBJ_ADD},
	};
	for (const auto &c : cases) {
		kobject_action action = KOBJ_ADD;
		KTEST_EXPECT_EQ(kobject_parse_action(c.text, strlen(c.text), &action), c.error);
		if (!c.error)
			KTEST_EXPECT_EQ(action, c.action);
	}
	// A NUL counted in the length is allowed like a newline.
	kobject_action action;
	KTEST_EXPECT_EQ(kobject_parse_action("move", 5, &action), 0);
	KTEST_EXPECT_EQ(action, KOBJ_MOVE);
}

KTEST(uevent, keys_come_in_order_and_only_sent_events_are_numbered)
{
	helper_off off;
	kset *set = kset_create_and_add("ktest-uevents", &recording_ops, nullptr);
	KTEST_EXPECT(set);
	kobject *dev = kobject_create_and_add("x", nullptr);
	dev->kset = set;	// a member without having joined: only the kset matters here
	kobject *child = kobject_create_and_add("y", dev);

	u64 before = uevent_seqnum;
	char extra[] = "EXTRA=1";
	char *extras[] = {extra, nullptr};
	KTEST_EXPECT_EQ(kobject_uevent_env(child, KOBJ_CHANGE, extras), 0);
	KTEST_EXPECT_STREQ(keys_seen, "ACTION=change|DEVPATH=/x/y|SUBSYSTEM=ktest-subsystem|EXTRA=1|");
	KTEST_EXPECT_EQ(uevent_seqnum, before + 1);

	// Suppressed, filtered out, or without any kset above: nothing sent, no number used.
	child->state |= KOBJ_STATE_UEVENT_SUPPRESS;
	KTEST_EXPECT_EQ(kobject_uevent(child, KOBJ_CHANGE), 0);
	child->state &= ~KOBJ_STATE_UEVENT_SUPPRESS;
	filter_passes = false;
	KTEST_EXPECT_EQ(kobject_uevent(child, KOBJ_CHANGE), 0);
	filter_passes = true;
	kobject *lone = kobject_create_and_add("ktest-lone", nullptr);
	KTEST_EXPECT_EQ(kobject_uevent(lone, KOBJ_ADD), -EINVAL);
	KTEST_EXPECT(!(lone->state & KOBJ_STATE_ADD_SENT));
	KTEST_EXPECT_EQ(uevent_seqnum, before + 1);

	// The sent bits follow the actions.
	KTEST_EXPECT_EQ(kobject_uevent(child, KOBJ_ADD), 0);
	KTEST_EXPECT(child->state & KOBJ_STATE_ADD_SENT);
	KTEST_EXPECT_EQ(kobject_uevent(child, KOBJ_REMOVE), 0);
	KTEST_EXPECT(child->state & KOBJ_STATE_REMOVE_SENT);
	KTEST_EXPECT_EQ(uevent_seqnum, before + 3);

	kobject_put(lone);
	kobject_put(child);
	dev->kset = nullptr;
	kobject_put(dev);
	kset_unregister(set);
}

} // namespace kernel
