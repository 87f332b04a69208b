// Uevents: telling user space that a kernel object was added, removed, changed, moved, or
// went online or offline. An event is a list of KEY=value strings (ACTION, DEVPATH,
// SUBSYSTEM, the caller's extra keys, the kset's keys, SEQNUM) built in a
// uevent_environment, numbered under the uevent mutex, broadcast on the kernel-object
// netlink family and handed to the helper program ("/sbin/hotplug" unless changed).
//
// Without a network layer nobody listens on the netlink family, so events reach user space
// only through the helper.
//
// Lock: uevent_mutex covers the sequence number and the delivery, so listeners see events
// in sequence order. Helper runs are asynchronous and may overlap.
#include <stdarg.h>
#include <stddef.h>

#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/umh.h>
#include <kernel/net/core/net.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

u64 uevent_seqnum;
char uevent_helper[256] = "/sbin/hotplug";

namespace {

mutex uevent_mutex = MUTEX_INITIALIZER(uevent_mutex);

constexpr const char *action_words[] = {"add", "remove", "change", "move", "online", "offline"};

// The nearest object of the parent chain that belongs to a kset, starting with kobj.
kobject *
kset_holder(kobject *kobj)
{
	while (kobj && !kobj->kset)
		kobj = kobj->parent;
	return kobj;
}

// One datagram: "action@devpath" and every key, each with its NUL.
int
netlink_deliver(kobject *kobj, const char *action, const char *devpath,
		const uevent_environment *env)
{
	if (!uevent_netlink_has_listeners())
		return 0;
	size_t head = strlen(action) + strlen(devpath) + 2;
	size_t length = head + static_cast<size_t>(env->buflen);
	auto *datagram = static_cast<char *>(kmalloc(length, GFP_KERNEL));
	if (!datagram)
		return -ENOMEM;
	snprintf(datagram, head, "%s@%s", action, devpath);
	memcpy(datagram + head, env->buf, static_cast<size_t>(env->buflen));
	int error = uevent_netlink_broadcast(kobj, datagram, length);
	kfree(datagram);
	// Nobody listening, or a listener that overflowed, is no failure of the event.
	if (error == -ENOBUFS || error == -ESRCH)
		error = 0;
	return error;
}

void
helper_cleanup(usermodehelper_info *info)
{
	kfree(info->data);
}

// The helper's argv: (path, subsystem copied into the text buffer, null).
int
helper_argv_set(uevent_environment *env, const char *subsystem)
{
	size_t length = strlen(subsystem) + 1;
	if (length > static_cast<size_t>(UEVENT_BUFFER_SIZE - env->buflen)) {
		warn_slowpath_fmt("lib/kobject_uevent", __LINE__,
				  KERN_ERR "init_uevent_argv: buffer size too small\n");
		return -ENOMEM;
	}
	env->argv[0] = uevent_helper;
	env->argv[1] = &env->buf[env->buflen];
	env->argv[2] = nullptr;
	memcpy(env->argv[1], subsystem, length);
	env->buflen += static_cast<int>(length);
	return 0;
}

// Whether the helper may see the object: objects of other network namespaces are hidden.
bool
helper_sees(kobject *kobj)
{
	const kobject_namespace_ops *ops = kobject_ns_ops_of(kobj);
	if (!ops)
		return true;
	const void *tag = kobj->ktype->namespace_tag ? kobj->ktype->namespace_tag(kobj) : nullptr;
	return ops->initial_tag && tag == ops->initial_tag();
}

// Starts the helper; on success the environment belongs to the run.
int
helper_start(uevent_environment *env, const char *subsystem, bool *handed_over)
{
	int error = add_uevent_var(env, "HOME=/");
	if (!error)
		error = add_uevent_var(env, "PATH=/sbin:/bin:/usr/sbin:/usr/bin");
	if (!error)
		error = helper_argv_set(env, subsystem);
	if (error)
		return error;
	usermodehelper_info *info = call_usermodehelper_setup(env->argv[0], env->argv, env->envp,
							      GFP_KERNEL, nullptr,
							      helper_cleanup, env);
	if (!info)
		return -ENOMEM;
	*handed_over = true;
	return call_usermodehelper_exec(info, UMH_NO_WAIT);
}

// An empty environment. Only the key text written so far is ever read, so the 2 KiB text
// buffer is left as it comes: zeroing it cost every event more than building its keys.
uevent_environment *
environment_alloc()
{
	auto *env = static_cast<uevent_environment *>(kmalloc(sizeof(uevent_environment),
							      GFP_KERNEL));
	if (!env)
		return nullptr;
	memset(env, 0, offsetof(uevent_environment, buf));
	env->buflen = 0;
	return env;
}

} // namespace

int
add_uevent_var(uevent_environment *env, const char *fmt, ...)
{
	if (env->envp_idx >= UEVENT_NUM_ENVP) {
		warn_slowpath_fmt("lib/kobject_uevent", __LINE__,
				  KERN_ERR "add_uevent_var: too many keys\n");
		return -ENOMEM;
	}
	size_t room = static_cast<size_t>(UEVENT_BUFFER_SIZE - env->buflen);
	va_list args;
	va_start(args, fmt);
	int length = vsnprintf(&env->buf[env->buflen], room, fmt, args);
	va_end(args);
	if (length < 0 || static_cast<size_t>(length) >= room) {
		warn_slowpath_fmt("lib/kobject_uevent", __LINE__,
				  KERN_ERR "add_uevent_var: buffer size too small\n");
		return -ENOMEM;
	}
	env->envp[env->envp_idx++] = &env->buf[env->buflen];
	env->buflen += length + 1;
	return 0;
}

int
kobject_parse_action(const char *text, size_t count, kobject_action *result)
{
	if (count && (text[count - 1] == '\n' || text[count - 1] == '\0'))
		--count;
	if (!count)
		return -EINVAL;
	for (unsigned i = 0; i < sizeof(action_words) / sizeof(action_words[0]); ++i) {
		if (strlen(action_words[i]) == count && !strncmp(action_words[i], text, count)) {
			*result = static_cast<kobject_action>(i);
			return 0;
		}
	}
	return -EINVAL;
}

u64
uevent_next_seqnum()
{
	mutex_lock(&uevent_mutex);
	u64 seq = ++uevent_seqnum;
	mutex_unlock(&uevent_mutex);
	return seq;
}

int
kobject_uevent_env(kobject *kobj, kobject_action action, char *extra_keys[])
{
	const char *action_word = action_words[action];
	kobject *holder = kset_holder(kobj);
	if (!holder)
		return -EINVAL;
	kset *set = holder->kset;
	const kset_event_callbacks *ops = set->uevent_ops;

	if (kobj->state & KOBJ_STATE_UEVENT_SUPPRESS)
		return 0;
	if (ops && ops->filter && !ops->filter(set, kobj))
		return 0;
	const char *subsystem = ops && ops->name ? ops->name(set, kobj) : kobject_name(&set->kobj);
	if (!subsystem)
		return 0;

	auto *env = environment_alloc();
	if (!env)
		return -ENOMEM;
	bool handed_over = false;
	int error = -ENOENT;
	char *devpath = kobject_get_path(kobj, GFP_KERNEL);
	if (!devpath)
		goto out;

	error = add_uevent_var(env, "ACTION=%s", action_word);
	if (!error)
		error = add_uevent_var(env, "DEVPATH=%s", devpath);
	if (!error)
		error = add_uevent_var(env, "SUBSYSTEM=%s", subsystem);
	for (int i = 0; !error && extra_keys && extra_keys[i]; ++i)
		error = add_uevent_var(env, "%s", extra_keys[i]);
	if (!error && ops && ops->uevent)
		error = ops->uevent(set, kobj, env);
	if (error)
		goto out;

	if (action == KOBJ_ADD)
		kobj->state |= KOBJ_STATE_ADD_SENT;
	else if (action == KOBJ_REMOVE)
		kobj->state |= KOBJ_STATE_REMOVE_SENT;

	mutex_lock(&uevent_mutex);
	// A number once taken stays used, even when the key does not fit.
	error = add_uevent_var(env, "SEQNUM=%llu", static_cast<unsigned long long>(++uevent_seqnum));
	if (error) {
		mutex_unlock(&uevent_mutex);
		goto out;
	}
	error = netlink_deliver(kobj, action_word, devpath, env);
	mutex_unlock(&uevent_mutex);

	// The helper's start result, when it runs, is the event's result.
	if (uevent_helper[0] && helper_sees(kobj))
		error = helper_start(env, subsystem, &handed_over);
out:
	kfree(devpath);
	if (!handed_over)
		kfree(env);
	return error;
}

int
kobject_uevent(kobject *kobj, kobject_action action)
{
	return kobject_uevent_env(kobj, action, nullptr);
}

} // namespace kernel
