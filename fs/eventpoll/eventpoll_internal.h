// What the epoll files share: the instance and registration records, the nested-call
// registers that bound recursion through instances, and the loop and path checks.
#pragma once

#include <kernel/fs/fs.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/sched/wait.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/list.h>
#include <lib/tree/rbtree.h>
#include <uapi/fs/eventpoll.h>

namespace kernel {

struct uid_account;

constexpr int EP_MAX_NESTS = 4;
constexpr u32 EP_PRIVATE_BITS = EPOLLWAKEUP | EPOLLONESHOT | EPOLLET;

struct epitem;
struct eventpoll;

// The overflow chain's "no transfer runs" mark, and an item's "not on the chain".
epitem *const EP_UNACTIVE_PTR = reinterpret_cast<epitem *>(~uintptr_t(0));

struct eventpoll {
	mutex mtx;
	wait_queue_head wq;		// epoll_wait sleepers, exclusive
	wait_queue_head poll_wait;	// pollers of this instance's file
	list_link rdllist;		// under the instance lock
	rb_root rbr;			// items by (file, fd); under mtx
	epitem *ovflist;		// under the instance lock
	uid_account *user;
	file *file;
	bool visited;			// loop check, under epmutex
	list_link visited_list_link;
};

struct epitem {
	rbtree_node rbn;
	list_link rdllink;		// self-linked when not ready
	epitem *next;			// overflow chain; EP_UNACTIVE_PTR when off it
	file *watched;
	int fd;
	int nwait;			// hooks installed; -1 after a failed allocation
	list_link pwqlist;
	eventpoll *ep;
	list_link fllink;		// on watched->epoll_links
	epoll_event event;
	rcu_head rcu;
};

struct eppoll_entry {
	list_link llink;		// on the item's pwqlist
	epitem *base;
	wait_queue_entry wait;
	wait_queue_head *whead;		// null once the queue announced its release
};

// Nested calls in progress, by (context, cookie): re-entry with the same cookie or a
// chain deeper than EP_MAX_NESTS is refused, which stops loops through instances.
struct nested_call {
	list_link link;
	const void *cookie;
	const void *ctx;
};

struct nested_calls {
	list_link in_progress;
};

// Topology changes (adding an instance, or a file to a watched instance) and releases.
extern mutex epmutex;
extern nested_calls poll_loop_ncalls;
extern nested_calls poll_safewake_ncalls;
extern nested_calls poll_readywalk_ncalls;

// fn(priv, cookie, depth) unless (ctx, cookie) is in progress or the chain is deeper than
// max_nests: fn's result, or -1.
int ep_call_nested(nested_calls *ncalls, int max_nests, int (*fn)(void *, void *, int),
		   void *priv, void *cookie, const void *ctx);
// Wakes the pollers of an instance; a forward that would loop or nest too deep is dropped.
void ep_poll_safewake(wait_queue_head *wq);

bool is_file_epoll(const file *f);

// Under epmutex. Whether adding f (an instance) to ep would close a loop or make too long a
// chain: 0 or -1; the plain files below f go on the check list.
int ep_loop_check(eventpoll *ep, file *f);
// Every file on the check list has no more wake-up paths than the limits allow: 0 or -1.
int reverse_path_check();
// Puts a file on the check list (once).
void ep_check_list_add(file *f);
void clear_tfile_check_list();

} // namespace kernel
