// epoll: an instance is a file holding registrations (items) of other files in a tree keyed
// by (file, descriptor). Each item hooks the watched file's wait queues, and a wake-up puts
// it on the instance's ready list, so a wait costs work in the ready items only. A transfer
// to user space runs on a private copy of the ready list; wake-ups meanwhile go to the
// overflow chain. Instances may watch instances: adding one checks for loops and depth,
// and adding any file to a watched instance bounds the wake-up paths that lead to it
// (loop_check.cpp); calls from one instance into another go through the nested-call
// registers (nested_calls.cpp).
//
// Lock order: epmutex (topology changes), an instance's mtx, a target instance's mtx; the
// instance lock (interrupts off) guards the ready list and the overflow chain, and is
// taken inside a watched file's wait-queue walk by the wake function.
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/poll.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/notify/eventpoll.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/hrtimer.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/tree/rbtree.h>
#include <uapi/fs/eventpoll.h>
#include <uapi/fs/fcntl.h>
#include <uapi/signal.h>
#include "eventpoll_internal.h"

namespace kernel {

unsigned long epoll_max_user_watches;

namespace {

constexpr int EP_MAX_EVENTS = 0x7fffffff / int(sizeof(epoll_event));
// The cost the limit assigns to one registration, in bytes.
constexpr unsigned long EP_ITEM_COST = 116;

// The registration an insert polls with: its queue function hooks each wait queue.
struct ep_pqueue {
	poll_registration reg;
	epitem *epi;
};

kmem_cache *epi_cache;
kmem_cache *pwq_cache;

extern const file_operations eventpoll_fops;

bool
ep_is_linked(const list_link *l)
{
	return !list_empty(l);
}

bool
ep_events_available(const eventpoll *ep)
{
	return !list_empty(&ep->rdllist) || ep->ovflist != EP_UNACTIVE_PTR;
}

// Wakes one epoll_wait caller; whether pollers of the instance itself are waiting too (they
// get their wake-up from ep_poll_safewake once the instance lock is dropped). Under the
// instance lock.
bool
ep_wake_waiters_locked(eventpoll *ep)
{
	if (waitqueue_active(&ep->wq))
		__wake_up_locked(&ep->wq, TASK_NORMAL, 1);
	return waitqueue_active(&ep->poll_wait);
}

// Puts an item that is not on the ready list there and wakes the waiters: whether pollers
// of the instance need a safe wake-up. Under the instance lock.
bool
ep_make_ready_locked(eventpoll *ep, epitem *epi)
{
	if (ep_is_linked(&epi->rdllink))
		return false;
	list_add_tail(&epi->rdllink, &ep->rdllist);
	return ep_wake_waiters_locked(ep);
}

void
ep_unregister_pollwait(epitem *epi)
{
	while (!list_empty(&epi->pwqlist)) {
		eppoll_entry *pwq = list_first_entry(&epi->pwqlist, eppoll_entry, llink);
		list_del(&pwq->llink);
		if (pwq->whead)
			remove_wait_queue(pwq->whead, &pwq->wait);
		kmem_cache_free(pwq_cache, pwq);
	}
}

void
epi_rcu_free(rcu_head *head)
{
	kmem_cache_free(epi_cache, container_of(head, epitem, rcu));
}

// Under ep->mtx.
void
ep_remove(eventpoll *ep, epitem *epi)
{
	ep_unregister_pollwait(epi);
	list_del_init(&epi->fllink);
	rb_erase(&epi->rbn, &ep->rbr);
	{
		irq_guard guard;
		if (ep_is_linked(&epi->rdllink))
			list_del_init(&epi->rdllink);
	}
	// The reverse-path walk reads a file's registrations without the instance's mutex.
	call_rcu(&epi->rcu, epi_rcu_free);
	(void)atomic_sub_return(1, &ep->user->epoll_watches);
}

int
key_compare(const file *f1, int fd1, const file *f2, int fd2)
{
	if (f1 != f2)
		return uintptr_t(f1) > uintptr_t(f2) ? 1 : -1;
	return fd1 - fd2;
}

epitem *
ep_find(eventpoll *ep, const file *f, int fd)
{
	rbtree_node *node = ep->rbr.node;
	while (node) {
		epitem *epi = rb_entry(node, epitem, rbn);
		const int c = key_compare(f, fd, epi->watched, epi->fd);
		if (c > 0)
			node = node->right;
		else if (c < 0)
			node = node->left;
		else
			return epi;
	}
	return nullptr;
}

void
ep_rbtree_insert(eventpoll *ep, epitem *epi)
{
	rbtree_node **link = &ep->rbr.node, *parent = nullptr;
	while (*link) {
		parent = *link;
		epitem *other = rb_entry(parent, epitem, rbn);
		if (key_compare(epi->watched, epi->fd, other->watched, other->fd) > 0)
			link = &parent->right;
		else
			link = &parent->left;
	}
	rb_link_node(&epi->rbn, parent, link);
	rb_insert_color(&epi->rbn, &ep->rbr);
}

// The wake function of every hook: makes the item ready (or chains it during a transfer).
int
ep_poll_callback(wait_queue_entry *wait, unsigned, int, void *key)
{
	eppoll_entry *pwq = container_of(wait, eppoll_entry, wait);
	epitem *epi = pwq->base;
	eventpoll *ep = epi->ep;
	const u32 events = u32(uintptr_t(key));
	if (events & POLLFREE) {
		list_del_init(&wait->link);
		pwq->whead = nullptr;
	}
	bool pwake = false;
	{
		irq_guard guard;
		// A one-shot item that reported already waits for EPOLL_CTL_MOD.
		if (!(epi->event.events & ~EP_PRIVATE_BITS))
			return 1;
		if (events && !(events & epi->event.events))
			return 1;
		if (ep->ovflist != EP_UNACTIVE_PTR) {
			if (epi->next == EP_UNACTIVE_PTR) {
				epi->next = ep->ovflist;
				ep->ovflist = epi;
			}
			return 1;
		}
		if (!ep_is_linked(&epi->rdllink))
			list_add_tail(&epi->rdllink, &ep->rdllist);
		pwake = ep_wake_waiters_locked(ep);
	}
	if (pwake)
		ep_poll_safewake(&ep->poll_wait);
	return 1;
}

void
ep_ptable_queue_proc(file *, wait_queue_head *whead, poll_registration *reg)
{
	epitem *epi = container_of(reg, ep_pqueue, reg)->epi;
	if (epi->nwait < 0)
		return;
	auto *pwq = static_cast<eppoll_entry *>(kmem_cache_alloc(pwq_cache, GFP_KERNEL));
	if (!pwq) {
		epi->nwait = -1;
		return;
	}
	init_waitqueue_func_entry(&pwq->wait, nullptr, ep_poll_callback);
	pwq->whead = whead;
	pwq->base = epi;
	add_wait_queue(whead, &pwq->wait);
	list_add_tail(&pwq->llink, &epi->pwqlist);
	epi->nwait++;
}

unsigned ep_eventpoll_poll(file *f, poll_registration *reg);

unsigned
ep_item_poll(epitem *epi, poll_registration *reg)
{
	reg->key = epi->event.events;
	return epi->watched->ops->poll(epi->watched, reg) & epi->event.events;
}

// The ready scan: sproc runs on a private copy of the ready list while wake-ups go to the
// overflow chain; afterwards both are merged back.
// Unchecked: ep->mtx is taken here only when the caller does not hold it (ep_locked).
int
ep_scan_ready_list(eventpoll *ep, int (*sproc)(eventpoll *, list_link *, void *), void *priv,
		   bool ep_locked) NO_THREAD_SAFETY_ANALYSIS
{
	if (!ep_locked)
		mutex_lock(&ep->mtx);
	list_link txlist;
	list_init(&txlist);
	{
		irq_guard guard;
		list_splice_init(&ep->rdllist, &txlist);
		ep->ovflist = nullptr;
	}
	const int ret = sproc(ep, &txlist, priv);
	bool pwake = false;
	{
		irq_guard guard;
		for (epitem *nepi = ep->ovflist, *epi; (epi = nepi) != nullptr;
		     nepi = epi->next, epi->next = EP_UNACTIVE_PTR) {
			if (!ep_is_linked(&epi->rdllink))
				list_add_tail(&epi->rdllink, &ep->rdllist);
		}
		ep->ovflist = EP_UNACTIVE_PTR;
		list_splice(&txlist, &ep->rdllist);
		if (!list_empty(&ep->rdllist))
			pwake = ep_wake_waiters_locked(ep);
	}
	if (!ep_locked)
		mutex_unlock(&ep->mtx);
	if (pwake)
		ep_poll_safewake(&ep->poll_wait);
	return ret;
}

int
ep_read_events_proc(eventpoll *, list_link *head, void *)
{
	epitem *epi, *tmp;
	list_for_each_entry_safe(epi, tmp, head, rdllink) {
		poll_registration reg = {nullptr, 0};
		if (ep_item_poll(epi, &reg))
			return int(POLLIN | POLLRDNORM);
		// Ready no longer: a later wake-up puts it back.
		list_del_init(&epi->rdllink);
	}
	return 0;
}

struct readywalk {
	eventpoll *ep;
	bool locked;
};

int
ep_poll_readyevents_proc(void *priv, void *, int)
{
	auto *walk = static_cast<readywalk *>(priv);
	return ep_scan_ready_list(walk->ep, ep_read_events_proc, nullptr, walk->locked);
}

unsigned
ep_eventpoll_poll(file *f, poll_registration *reg)
{
	auto *ep = static_cast<eventpoll *>(f->private_data);
	poll_register_wait(f, &ep->poll_wait, reg);
	// An insert into another instance holds this one's mutex already.
	readywalk walk = {ep, reg && reg->queue_fn == ep_ptable_queue_proc};
	const int ret =
		ep_call_nested(&poll_readywalk_ncalls, EP_MAX_NESTS, ep_poll_readyevents_proc, &walk, ep,
			       get_current());
	return ret > 0 ? unsigned(ret) : 0;
}

struct send_events_data {
	int maxevents;
	uintptr_t events;
};

int
ep_send_events_proc(eventpoll *ep, list_link *head, void *priv)
{
	auto *esed = static_cast<send_events_data *>(priv);
	int count = 0;
	while (!list_empty(head) && count < esed->maxevents) {
		epitem *epi = list_first_entry(head, epitem, rdllink);
		list_del_init(&epi->rdllink);
		poll_registration reg = {nullptr, 0};
		const u32 revents = ep_item_poll(epi, &reg);
		if (!revents)
			continue;
		const epoll_event out = {revents, 0, epi->event.data};
		const uintptr_t slot = esed->events + uintptr_t(count) * sizeof(epoll_event);
		if (put_user(out.events, user_ptr<u32>(slot)) ||
		    put_user(out.data, user_ptr<u64>(slot + 8))) {
			list_add(&epi->rdllink, head);
			return count ? count : -EFAULT;
		}
		count++;
		if (epi->event.events & EPOLLONESHOT)
			epi->event.events &= EP_PRIVATE_BITS;
		else if (!(epi->event.events & EPOLLET))
			// Level-triggered: it stays ready until a poll says otherwise.
			list_add_tail(&epi->rdllink, &ep->rdllist);
	}
	return count;
}

int
ep_send_events(eventpoll *ep, uintptr_t events, int maxevents)
{
	send_events_data esed = {maxevents, events};
	return ep_scan_ready_list(ep, ep_send_events_proc, &esed, false);
}

void
ep_free(eventpoll *ep)
{
	if (waitqueue_active(&ep->poll_wait))
		ep_poll_safewake(&ep->poll_wait);
	mutex_lock(&epmutex);
	for (rbtree_node *n = rb_first(&ep->rbr); n; n = rb_next(n)) {
		ep_unregister_pollwait(rb_entry(n, epitem, rbn));
		(void)_cond_resched();
	}
	mutex_lock(&ep->mtx);
	while (rbtree_node *n = rb_first(&ep->rbr)) {
		ep_remove(ep, rb_entry(n, epitem, rbn));
		(void)_cond_resched();
	}
	mutex_unlock(&ep->mtx);
	mutex_unlock(&epmutex);
	put_uid_account(ep->user);
	kfree(ep);
}

int
ep_eventpoll_release(inode *, file *f)
{
	if (auto *ep = static_cast<eventpoll *>(f->private_data))
		ep_free(ep);
	return 0;
}

void
ep_show_fdinfo(seq_file *m, file *f)
{
	auto *ep = static_cast<eventpoll *>(f->private_data);
	mutex_guard guard(&ep->mtx);
	for (rbtree_node *n = rb_first(&ep->rbr); n; n = rb_next(n)) {
		epitem *epi = rb_entry(n, epitem, rbn);
		seq_printf(m, "tfd: %8d events: %8x data: %16llx\n", epi->fd,
			   unsigned(epi->event.events),
			   static_cast<unsigned long long>(epi->event.data));
		if (seq_has_overflowed(m))
			break;
	}
}

const file_operations eventpoll_fops = {
	.llseek = noop_llseek,
	.poll = ep_eventpoll_poll,
	.release = ep_eventpoll_release,
	.show_fdinfo = ep_show_fdinfo,
};

// ---- Control ----

int
ep_insert(eventpoll *ep, const epoll_event *event, file *tfile, int fd, bool full_check)
{
	if (u32(atomic_read(&ep->user->epoll_watches)) >= epoll_max_user_watches)
		return -ENOSPC;
	auto *epi = static_cast<epitem *>(kmem_cache_alloc(epi_cache, GFP_KERNEL));
	if (!epi)
		return -ENOMEM;
	rb_clear_node(&epi->rbn);
	list_init(&epi->rdllink);
	list_init(&epi->fllink);
	list_init(&epi->pwqlist);
	epi->ep = ep;
	epi->watched = tfile;
	epi->fd = fd;
	epi->event = *event;
	epi->nwait = 0;
	epi->next = EP_UNACTIVE_PTR;

	ep_pqueue epq = {{ep_ptable_queue_proc, event->events}, epi};
	const u32 revents = ep_item_poll(epi, &epq.reg);
	int error = -ENOMEM;
	if (epi->nwait < 0)
		goto unregister;
	list_add_tail(&epi->fllink, &tfile->epoll_links);
	ep_rbtree_insert(ep, epi);
	if (full_check && reverse_path_check()) {
		error = -EINVAL;
		list_del_init(&epi->fllink);
		rb_erase(&epi->rbn, &ep->rbr);
		goto unregister;
	}
	{
		bool pwake = false;
		{
			irq_guard guard;
			if (revents & event->events)
				pwake = ep_make_ready_locked(ep, epi);
		}
		atomic_inc(&ep->user->epoll_watches);
		if (pwake)
			ep_poll_safewake(&ep->poll_wait);
	}
	return 0;

unregister:
	ep_unregister_pollwait(epi);
	{
		irq_guard guard;
		if (ep_is_linked(&epi->rdllink))
			list_del_init(&epi->rdllink);
	}
	kmem_cache_free(epi_cache, epi);
	return error;
}

int
ep_modify(eventpoll *ep, epitem *epi, const epoll_event *event)
{
	epi->event.events = event->events;
	epi->event.data = event->data;
	poll_registration reg = {nullptr, 0};
	const u32 revents = ep_item_poll(epi, &reg);
	bool pwake = false;
	if (revents & event->events) {
		irq_guard guard;
		pwake = ep_make_ready_locked(ep, epi);
	}
	if (pwake)
		ep_poll_safewake(&ep->poll_wait);
	return 0;
}

// Unchecked: epmutex and the target's mutex are taken only for the additions that need the
// full loop check.
long
ep_ctl_locked_files(file *f, file *tf, int op, int fd, epoll_event *epds) NO_THREAD_SAFETY_ANALYSIS
{
	if (!tf->ops->poll)
		return -EPERM;
	if (op != EPOLL_CTL_DEL)
		epds->events &= ~EPOLLWAKEUP;
	if (f == tf || !is_file_epoll(f))
		return -EINVAL;
	auto *ep = static_cast<eventpoll *>(f->private_data);
	eventpoll *tep = nullptr;
	bool full_check = false;
	mutex_lock(&ep->mtx);
	if (op == EPOLL_CTL_ADD && (!list_empty(&f->epoll_links) || is_file_epoll(tf))) {
		full_check = true;
		mutex_unlock(&ep->mtx);
		mutex_lock(&epmutex);
		if (is_file_epoll(tf)) {
			if (ep_loop_check(ep, tf)) {
				clear_tfile_check_list();
				mutex_unlock(&epmutex);
				return -ELOOP;
			}
		} else {
			ep_check_list_add(tf);
		}
		mutex_lock(&ep->mtx);
		if (is_file_epoll(tf)) {
			tep = static_cast<eventpoll *>(tf->private_data);
			mutex_lock(&tep->mtx);
		}
	}
	epitem *epi = ep_find(ep, tf, fd);
	long error;
	switch (op) {
	case EPOLL_CTL_ADD:
		if (!epi) {
			epds->events |= POLLERR | POLLHUP;
			error = ep_insert(ep, epds, tf, fd, full_check);
		} else {
			error = -EEXIST;
		}
		if (full_check)
			clear_tfile_check_list();
		break;
	case EPOLL_CTL_DEL:
		error = epi ? (ep_remove(ep, epi), 0) : -ENOENT;
		break;
	case EPOLL_CTL_MOD:
		if (epi) {
			epds->events |= POLLERR | POLLHUP;
			error = ep_modify(ep, epi, epds);
		} else {
			error = -ENOENT;
		}
		break;
	default:
		error = -EINVAL;
		break;
	}
	if (tep)
		mutex_unlock(&tep->mtx);
	mutex_unlock(&ep->mtx);
	if (full_check)
		mutex_unlock(&epmutex);
	return error;
}

// ---- Waiting ----

long
ep_poll(eventpoll *ep, uintptr_t events, int maxevents, int timeout)
{
	ktime_t end = 0, *endp = nullptr;
	unsigned long slack = 0;
	bool timed_out = false;
	if (timeout > 0) {
		end = poll_end_in_ms(timeout, &slack);
		endp = &end;
	} else if (timeout == 0) {
		timed_out = true;
	}
	for (;;) {
		long res = 0;
		bool eavail;
		u32 flags = local_irq_save();
		if (!timed_out && !ep_events_available(ep)) {
			wait_queue_entry wait;
			init_waitqueue_entry(&wait, get_current());
			wait.flags |= WQ_FLAG_EXCLUSIVE;
			add_wait_queue_exclusive(&ep->wq, &wait);
			for (;;) {
				set_current_state(TASK_INTERRUPTIBLE);
				if (ep_events_available(ep) || timed_out)
					break;
				if (signal_pending(get_current())) {
					res = -EINTR;
					break;
				}
				local_irq_restore(flags);
				if (!schedule_hrtimeout_range(endp, slack, HRTIMER_MODE_ABS))
					timed_out = true;
				flags = local_irq_save();
			}
			remove_wait_queue(&ep->wq, &wait);
			__set_current_state(TASK_RUNNING);
		}
		eavail = ep_events_available(ep);
		local_irq_restore(flags);
		if (res || !eavail)
			return res;
		res = ep_send_events(ep, events, maxevents);
		if (res || timed_out)
			return res;
	}
}

} // namespace

bool
is_file_epoll(const file *f)
{
	return f->ops == &eventpoll_fops;
}

void
eventpoll_file_closing(file *f)
{
	mutex_guard topology(&epmutex);
	epitem *epi, *next;
	list_for_each_entry_safe(epi, next, &f->epoll_links, fllink) {
		eventpoll *ep = epi->ep;
		mutex_guard guard(&ep->mtx);
		ep_remove(ep, epi);
	}
}

long
sys_epoll_create1(u32 flags)
{
	if (flags & ~EPOLL_CLOEXEC)
		return -EINVAL;
	auto *ep = static_cast<eventpoll *>(kzalloc(sizeof(eventpoll), GFP_KERNEL));
	if (!ep)
		return -ENOMEM;
	__mutex_init(&ep->mtx, "&ep->mtx", nullptr);
	__init_waitqueue_head(&ep->wq, "&ep->wq", nullptr);
	__init_waitqueue_head(&ep->poll_wait, "&ep->poll_wait", nullptr);
	list_init(&ep->rdllist);
	list_init(&ep->visited_list_link);
	ep->rbr.node = nullptr;
	ep->ovflist = EP_UNACTIVE_PTR;
	ep->user = get_uid_account(current_cred()->account);
	const int fd = get_unused_fd_flags(O_RDWR | (flags & O_CLOEXEC));
	if (fd < 0) {
		put_uid_account(ep->user);
		kfree(ep);
		return fd;
	}
	file *f = anon_inode_getfile("[eventpoll]", &eventpoll_fops, ep, O_RDWR);
	if (IS_ERR(f)) {
		put_unused_fd(unsigned(fd));
		put_uid_account(ep->user);
		kfree(ep);
		return PTR_ERR(f);
	}
	ep->file = f;
	fd_install(unsigned(fd), f);
	return fd;
}

long
sys_epoll_create(int size)
{
	if (size <= 0)
		return -EINVAL;
	return sys_epoll_create1(0);
}

long
sys_epoll_ctl(int epfd, int op, int fd, user_ptr<const epoll_event> event)
{
	epoll_event epds = {};
	if (op != EPOLL_CTL_DEL && copy_from_user(&epds, event, sizeof epds))
		return -EFAULT;
	file *f = fget(unsigned(epfd));
	if (!f)
		return -EBADF;
	file *tf = fget(unsigned(fd));
	long ret = -EBADF;
	if (tf) {
		ret = ep_ctl_locked_files(f, tf, op, fd, &epds);
		fput(tf);
	}
	fput(f);
	return ret;
}

long
sys_epoll_wait(int epfd, user_ptr<epoll_event> events, int maxevents, int timeout)
{
	if (maxevents <= 0 || maxevents > EP_MAX_EVENTS)
		return -EINVAL;
	if (!access_ok(events.unsafe_address(), size_t(maxevents) * sizeof(epoll_event)))
		return -EFAULT;
	file *f = fget(unsigned(epfd));
	if (!f)
		return -EBADF;
	long ret = -EINVAL;
	if (is_file_epoll(f))
		ret = ep_poll(static_cast<eventpoll *>(f->private_data), events.unsafe_address(),
			      maxevents, timeout);
	fput(f);
	return ret;
}

long
sys_epoll_pwait(int epfd, user_ptr<epoll_event> events, int maxevents, int timeout,
		user_ptr<const sigset_t> sigmask, u32 sigsetsize)
{
	if (!sigmask.unsafe_address())
		return sys_epoll_wait(epfd, events, maxevents, timeout);
	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	sigset_t wanted;
	if (copy_from_user(&wanted, sigmask, sizeof wanted))
		return -EFAULT;
	sigset_del(&wanted, SIGKILL);
	sigset_del(&wanted, SIGSTOP);
	task_struct *cur = get_current();
	sigset_t saved = cur->blocked;
	set_current_blocked_safe(&wanted);
	const long ret = sys_epoll_wait(epfd, events, maxevents, timeout);
	if (ret == -EINTR) {
		// The handler runs with the call's mask; the old one returns after its frame.
		cur->saved_sigmask = saved;
		current_thread_info()->flags |= thread_flag::restore_sigmask;
	} else {
		set_current_blocked_safe(&saved);
	}
	return ret;
}

namespace {

__init int
eventpoll_setup()
{
	// Four per cent of low memory, at EP_ITEM_COST bytes a registration.
	epoll_max_user_watches = (totalram_pages / 25) * 4096 / EP_ITEM_COST;
	__mutex_init(&epmutex, "epmutex", nullptr);
	epi_cache = kmem_cache_create("eventpoll_epi", sizeof(epitem), 0,
				      CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_PANIC, nullptr);
	pwq_cache = kmem_cache_create("eventpoll_pwq", sizeof(eppoll_entry), 0, CACHE_FLAG_PANIC,
				      nullptr);
	return 0;
}

} // namespace

fs_initcall(eventpoll_setup);

} // namespace kernel
