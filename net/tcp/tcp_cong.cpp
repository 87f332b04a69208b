// The congestion-control registry: algorithms by name in one list whose head is the
// default, the allowed set unprivileged socks may choose from, and a sock's choice.
//
// Reno is registered by TCP start-up and so heads the list; CUBIC, registered at the
// device level, becomes the default at the late level.
//
// One processor: the registry lock also keeps readers (sock creation, the socket option)
// off a list being changed.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/kmod.h>
#include <kernel/module/module_ref.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/capability.h>
#include "tcp_cong.h"

namespace kernel {

namespace {

constinit spinlock tcp_cong_lock = {};
constinit list_link tcp_cong_list GUARDED_BY(tcp_cong_lock) = {&tcp_cong_list, &tcp_cong_list};

tcp_congestion_control *
find_locked(const char *name)
{
	tcp_congestion_control *ca;
	list_for_each_entry(ca, &tcp_cong_list, list)
		if (!strcmp(ca->name, name))
			return ca;
	return nullptr;
}

// Looks the name up; a caller with CAP_NET_ADMIN may have its module loaded first.
tcp_congestion_control *
find_or_load(const char *name)
{
	tcp_congestion_control *ca;
	{
		spin_guard guard(&tcp_cong_lock);
		ca = find_locked(name);
	}
	if (!ca && capable(CAP_NET_ADMIN)) {
		(void)__request_module(true, "tcp_%s", name);
		spin_guard guard(&tcp_cong_lock);
		ca = find_locked(name);
	}
	return ca;
}

// Writes the names that pass keep, separated by single spaces.
template <typename Keep>
void
list_names(char *buf, size_t size, Keep keep)
{
	size_t offs = 0;
	if (size)
		buf[0] = 0;
	spin_guard guard(&tcp_cong_lock);
	tcp_congestion_control *ca;
	list_for_each_entry(ca, &tcp_cong_list, list) {
		if (!keep(ca) || offs >= size)
			continue;
		offs += size_t(snprintf(buf + offs, size - offs, "%s%s", offs == 0 ? "" : " ",
					ca->name));
	}
}

void
install(sock *sk, const tcp_congestion_control *ca)
{
	inet_connection_sock *icsk = inet_csk(sk);
	icsk->cong_ops = ca;
	if (ca->diag_info)
		memset(icsk->cong_private, 0, sizeof(icsk->cong_private));
}

} // namespace

__init int
tcp_register_congestion_control(tcp_congestion_control *ca)
{
	if (!ca->ssthresh || !ca->cong_avoid) {
		printk(KERN_ERR "TCP: %s does not implement required ops\n", ca->name);
		return -EINVAL;
	}
	spin_guard guard(&tcp_cong_lock);
	if (find_locked(ca->name)) {
		printk(KERN_NOTICE "TCP: %s already registered\n", ca->name);
		return -EEXIST;
	}
	list_add_tail(&ca->list, &tcp_cong_list);
	printk(KERN_INFO "TCP: %s registered\n", ca->name);
	return 0;
}

void
tcp_unregister_congestion_control(tcp_congestion_control *ca)
{
	spin_guard guard(&tcp_cong_lock);
	list_del(&ca->list);
}

tcp_congestion_control *
tcp_cong_find(const char *name)
{
	spin_guard guard(&tcp_cong_lock);
	return find_locked(name);
}

int
tcp_cong_make_default(const char *name)
{
	tcp_congestion_control *ca = find_or_load(name);
	if (!ca)
		return -ENOENT;
	spin_guard guard(&tcp_cong_lock);
	// A module's exit may have taken it out meanwhile.
	if (find_locked(name) != ca)
		return -ENOENT;
	ca->flags |= TCP_CONG_NON_RESTRICTED;
	list_move(&ca->list, &tcp_cong_list);
	return 0;
}

void
tcp_cong_get_default_name(char *name, size_t size)
{
	spin_guard guard(&tcp_cong_lock);
	if (list_empty(&tcp_cong_list))
		panic("TCP: no congestion control registered\n");
	const tcp_congestion_control *ca =
		list_first_entry(&tcp_cong_list, tcp_congestion_control, list);
	strlcpy(name, ca->name, size < TCP_CA_NAME_MAX ? size : TCP_CA_NAME_MAX);
}

void
tcp_cong_list_available(char *buf, size_t size)
{
	list_names(buf, size, [](const tcp_congestion_control *) { return true; });
}

void
tcp_cong_list_allowed(char *buf, size_t size)
{
	list_names(buf, size, [](const tcp_congestion_control *ca) {
		return (ca->flags & TCP_CONG_NON_RESTRICTED) != 0;
	});
}

int
tcp_cong_set_allowed(char *list)
{
	char *copy = static_cast<char *>(kmalloc(strlen(list) + 1, GFP_USER));
	if (!copy)
		return -ENOMEM;
	int err = 0;
	spin_guard guard(&tcp_cong_lock);
	// Every name must be registered before anything changes.
	strcpy(copy, list);
	for (char *rest = copy, *name; (name = strsep(&rest, " ")) && *name;)
		if (!find_locked(name)) {
			err = -ENOENT;
			break;
		}
	if (!err) {
		tcp_congestion_control *ca;
		list_for_each_entry(ca, &tcp_cong_list, list)
			ca->flags &= ~TCP_CONG_NON_RESTRICTED;
		strcpy(copy, list);
		for (char *rest = copy, *name; (name = strsep(&rest, " ")) && *name;) {
			ca = find_locked(name);
			if (ca)
				ca->flags |= TCP_CONG_NON_RESTRICTED;
			else
				warn_slowpath_null("net/tcp/tcp_cong", __LINE__);
		}
	}
	kfree(copy);
	return err;
}

void
tcp_cong_assign_default(sock *sk)
{
	spin_guard guard(&tcp_cong_lock);
	tcp_congestion_control *ca;
	list_for_each_entry(ca, &tcp_cong_list, list)
		if (try_module_get(ca->owner)) {
			install(sk, ca);
			return;
		}
	// Reno is built in and never leaves: start-up stops before a sock can be made without.
	panic("TCP: no congestion control to assign\n");
}

void
tcp_cong_init_sock(sock *sk)
{
	const tcp_congestion_control *ca = inet_csk(sk)->cong_ops;
	if (ca->init)
		ca->init(sk);
}

void
tcp_cong_release_sock(sock *sk)
{
	const tcp_congestion_control *ca = inet_csk(sk)->cong_ops;
	if (!ca)
		return;
	if (ca->release)
		ca->release(sk);
	module_put(ca->owner);
}

int
tcp_cong_select_for_sock(sock *sk, const char *name)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_congestion_control *ca = tcp_cong_find(name);
	if (ca && ca == icsk->cong_ops) {
		icsk->cong_from_option = 1;
		return 0;
	}
	if (!ca)
		ca = find_or_load(name);
	if (!ca)
		return -ENOENT;
	if (!(ca->flags & TCP_CONG_NON_RESTRICTED) && !capable(CAP_NET_ADMIN))
		return -EPERM;
	if (!try_module_get(ca->owner))
		return -EBUSY;
	tcp_cong_release_sock(sk);
	install(sk, ca);
	icsk->cong_from_option = 1;
	if (sk->common.state != TCP_CLOSE)
		tcp_cong_init_sock(sk);
	return 0;
}

namespace {

__init int
tcp_cong_default_init()
{
	return tcp_cong_make_default("cubic");
}
late_initcall(tcp_cong_default_init);

} // namespace

} // namespace kernel
