// The inet peer store: AVL trees of per-address records. Readers walk without a lock and
// retry under it when a writer interfered; writers hold the base's lock with bottom halves
// off and keep the sequence odd while they change links. A record being removed has its
// count switched from 0 to -1 so that no lock-free reader can take it back.
#include <lib/atomic.h>
#include <lib/compiler.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/inet/inetpeer.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/time/jiffies.h>
#include <kernel/container_of.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/workqueue/work_queue.h>

namespace kernel {

namespace {

// The shared empty child: height 0, its own children.
inet_peer peer_fake_node = {
	.left = &peer_fake_node,
	.right = &peer_fake_node,
	.avl_height = 0,
};

constexpr int PEER_MAXDEPTH = 40;

kmem_cache *peer_cachep;

// Address order: word by word as unsigned native integers, one word for IPv4.
int
inetpeer_addr_cmp(const inetpeer_addr *a, const inetpeer_addr *b)
{
	const int n = a->family == 2 ? 1 : 4;
	for (int i = 0; i < n; i++) {
		if (a->a[i] == b->a[i])
			continue;
		return a->a[i] < b->a[i] ? -1 : 1;
	}
	return 0;
}

u32
node_height(const inet_peer *p)
{
	return p->avl_height;
}

// The write side of the base, with bottom halves off.
class peer_write_guard {
public:
	explicit peer_write_guard(inet_peer_base *base) : base_(base)
	{
		local_bh_disable();
		spin_lock(&base_->lock);
		seqcount_write_begin(&base_->seq);
	}
	~peer_write_guard()
	{
		seqcount_write_end(&base_->seq);
		spin_unlock(&base_->lock);
		local_bh_enable();
	}
	peer_write_guard(const peer_write_guard &) = delete;
	peer_write_guard &operator=(const peer_write_guard &) = delete;

private:
	inet_peer_base *base_;
};

// Lock-free walk; a record with count -1 ends it with nothing.
inet_peer *
lookup_rcu(const inetpeer_addr *addr, inet_peer_base *base)
{
	inet_peer *u = rcu_dereference(base->root);
	int count = 0;
	while (u != &peer_fake_node) {
		const int cmp = inetpeer_addr_cmp(addr, &u->daddr);
		if (cmp == 0)
			return atomic_add_unless(&u->refcnt, 1, -1) ? u : nullptr;
		u = cmp < 0 ? rcu_dereference(u->left) : rcu_dereference(u->right);
		if (++count > PEER_MAXDEPTH)
			break;
	}
	return nullptr;
}

// Walk under the write side, recording the child links passed; the record found or null.
inet_peer *
lookup_locked(const inetpeer_addr *addr, inet_peer_base *base, inet_peer ***stack,
	      inet_peer ****stackptr)
{
	inet_peer ***sp = stack;
	inet_peer **pp = &base->root;
	*sp++ = pp;
	while (*pp != &peer_fake_node) {
		inet_peer *u = *pp;
		const int cmp = inetpeer_addr_cmp(addr, &u->daddr);
		if (cmp == 0) {
			*stackptr = sp;
			return u;
		}
		pp = cmp < 0 ? &u->left : &u->right;
		*sp++ = pp;
	}
	*stackptr = sp;
	return nullptr;
}

// The record at *nodep leans to its heavy side by two: one rotation, or two when the heavy
// child leans the other way. light_height is the height of the light subtree.
void
peer_avl_rotate(inet_peer **nodep, inet_peer *inet_peer::*heavy, inet_peer *inet_peer::*light,
		u32 light_height)
{
	inet_peer *node = *nodep;
	inet_peer *child = node->*heavy;
	inet_peer *outer = child->*heavy;
	inet_peer *inner = child->*light;
	if (node_height(inner) <= node_height(outer)) {
		node->*heavy = inner;
		node->avl_height = node_height(inner) + 1;
		child->*light = node;
		child->avl_height = node->avl_height + 1;
		rcu_assign_pointer(*nodep, child);
		return;
	}
	node->*heavy = inner->*light;
	node->avl_height = light_height + 1;
	child->*light = inner->*heavy;
	child->avl_height = light_height + 1;
	inner->*heavy = child;
	inner->*light = node;
	inner->avl_height = light_height + 2;
	rcu_assign_pointer(*nodep, inner);
}

// Rebalances from the deepest recorded link up to the root.
void
peer_avl_rebalance(inet_peer ***stack, inet_peer ***stackend)
{
	while (stackend > stack) {
		inet_peer **nodep = *--stackend;
		inet_peer *node = *nodep;
		const u32 lh = node_height(node->left);
		const u32 rh = node_height(node->right);
		if (lh > rh + 1)
			peer_avl_rotate(nodep, &inet_peer::left, &inet_peer::right, rh);
		else if (rh > lh + 1)
			peer_avl_rotate(nodep, &inet_peer::right, &inet_peer::left, lh);
		else
			node->avl_height = (lh > rh ? lh : rh) + 1;
	}
}

void
peer_free_rcu(rcu_head *head)
{
	kmem_cache_free(peer_cachep, container_of(head, inet_peer, rcu));
}

// Unlinks a record whose count is -1 (under the write side).
void
unlink_from_pool(inet_peer *p, inet_peer_base *base, inet_peer ***stack)
{
	inet_peer ***stackptr;
	if (lookup_locked(&p->daddr, base, stack, &stackptr) != p)
		return;
	inet_peer **link = stackptr[-1];
	if (p->left == &peer_fake_node) {
		*link = p->right;
		--stackptr;
	} else {
		// The rightmost record of the left subtree takes p's place.
		inet_peer ***left_slot = stackptr;
		*stackptr++ = &p->left;
		inet_peer *t = p->left;
		while (t->right != &peer_fake_node) {
			*stackptr++ = &t->right;
			t = t->right;
		}
		**--stackptr = t->left;
		t->left = p->left;
		t->right = p->right;
		t->avl_height = p->avl_height;
		rcu_assign_pointer(*link, t);
		// The path into p's left subtree now starts at t.
		*left_slot = &t->left;
	}
	peer_avl_rebalance(stack, stackptr);
	base->total--;
	call_rcu(&p->rcu, peer_free_rcu);
}

// The idle time a record may have before reclaim takes it.
u32
peer_ttl(const inet_peer_base *base)
{
	const netns_ipv4 &tuning = init_net.ipv4;
	const int threshold = tuning.inet_peer_threshold;
	if (base->total >= threshold)
		return 0;
	const u32 maxttl = tuning.inet_peer_maxttl;
	const u32 minttl = tuning.inet_peer_minttl;
	return maxttl - ((maxttl - minttl) / 100 * static_cast<u32>(base->total) /
			 static_cast<u32>(threshold)) *
				100;
}

// Reclaims the unused, idle records along the recorded path; the number removed.
int
inet_peer_gc(inet_peer_base *base, inet_peer ***stack, inet_peer ***stackend)
{
	const u32 ttl = peer_ttl(base);
	const u32 now = static_cast<u32>(jiffies);
	inet_peer *gchead = nullptr;
	while (stackend > stack) {
		inet_peer *p = **--stackend;
		if (p == &peer_fake_node || atomic_read(&p->refcnt) != 0)
			continue;
		if (now - p->dtime < ttl)
			continue;
		if (cmpxchg(&p->refcnt.counter, 0, -1) == 0) {
			p->gc_list = gchead;
			gchead = p;
		}
	}
	int removed = 0;
	while (inet_peer *p = gchead) {
		gchead = p->gc_list;
		removed++;
		unlink_from_pool(p, base, stack);
	}
	return removed;
}

inet_peer *
peer_create(const inetpeer_addr *addr)
{
	auto *p = static_cast<inet_peer *>(kmem_cache_alloc(peer_cachep, GFP_ATOMIC));
	if (!p)
		return nullptr;
	p->daddr = *addr;
	atomic_set(&p->refcnt, 1);
	for (u32 &m : p->metrics)
		m = 0;
	p->metrics[0] = ~0u;
	p->rate_tokens = 0;
	p->rate_last = static_cast<u32>(jiffies) - 60 * 100;
	p->gc_next = nullptr;
	atomic_set(&p->rid, 0);
	p->dtime = static_cast<u32>(jiffies);
	p->left = &peer_fake_node;
	p->right = &peer_fake_node;
	p->avl_height = 1;
	return p;
}

// Detached trees awaiting collection.
spinlock gc_lock;
inet_peer *gc_list_head;
delayed_work gc_work;

void
gc_list_add(inet_peer *p)
{
	spin_guard guard(&gc_lock);
	p->gc_next = gc_list_head;
	gc_list_head = p;
}

void
inet_peer_collect_worker(work_struct *)
{
	inet_peer *list;
	{
		spin_guard guard(&gc_lock);
		list = gc_list_head;
		gc_list_head = nullptr;
	}
	inet_peer *kept = nullptr;
	while (inet_peer *p = list) {
		list = p->gc_next;
		if (need_resched())
			_cond_resched();
		inet_peer *children[] = {p->left, p->right};
		for (inet_peer *child : children) {
			if (child != &peer_fake_node) {
				child->gc_next = list;
				list = child;
			}
		}
		p->left = p->right = &peer_fake_node;
		if (atomic_read(&p->refcnt) == 0) {
			kmem_cache_free(peer_cachep, p);
		} else {
			p->gc_next = kept;
			kept = p;
		}
	}
	if (!kept)
		return;
	while (inet_peer *p = kept) {
		kept = p->gc_next;
		gc_list_add(p);
	}
	schedule_delayed_work(&gc_work, 60 * 100);
}

void
detached_tree_rcu(rcu_head *head)
{
	gc_list_add(container_of(head, inet_peer, gc_rcu));
	schedule_delayed_work(&gc_work, 60 * 100);
}

} // namespace

void
inet_peer_base_init(inet_peer_base *base)
{
	base->root = &peer_fake_node;
	base->seq.sequence = 0;
	base->lock.locked = false;
	base->total = 0;
}

inet_peer *
inet_getpeer(inet_peer_base *base, const inetpeer_addr *addr, int create)
{
	{
		rcu_read_lock();
		const unsigned seq = seqcount_read_begin(&base->seq);
		inet_peer *p = lookup_rcu(addr, base);
		const bool invalidated = seqcount_read_retry(&base->seq, seq);
		rcu_read_unlock();
		if (p)
			return p;
		if (!create && !invalidated)
			return nullptr;
	}
	inet_peer **stack[PEER_MAXDEPTH + 1];
	inet_peer ***stackptr;
	peer_write_guard guard(base);
	bool collected = false;
	for (;;) {
		if (inet_peer *p = lookup_locked(addr, base, stack, &stackptr)) {
			if (atomic_add_unless(&p->refcnt, 1, -1))
				return p;
		}
		if (collected || !inet_peer_gc(base, stack, stackptr) || !create)
			break;
		collected = true;
	}
	if (!create)
		return nullptr;
	lookup_locked(addr, base, stack, &stackptr);
	inet_peer *p = peer_create(addr);
	if (!p)
		return nullptr;
	rcu_assign_pointer(*stackptr[-1], p);
	peer_avl_rebalance(stack, stackptr - 1);
	base->total++;
	return p;
}

void
inet_putpeer(inet_peer *peer)
{
	peer->dtime = static_cast<u32>(jiffies);
	atomic_sub_return(1, &peer->refcnt);
}

bool
inet_peer_xrlim_allow(inet_peer *peer, int timeout)
{
	if (!peer)
		return true;
	const u32 now = static_cast<u32>(jiffies);
	const u32 t = static_cast<u32>(timeout);
	u32 token = peer->rate_tokens + (now - peer->rate_last);
	if (token > 6 * t)
		token = 6 * t;
	peer->rate_last = now;
	bool allowed = false;
	if (token >= t) {
		token -= t;
		allowed = true;
	}
	peer->rate_tokens = token;
	return allowed;
}

void
inetpeer_invalidate_tree(inet_peer_base *base)
{
	inet_peer *root;
	{
		peer_write_guard guard(base);
		root = base->root;
		if (root == &peer_fake_node)
			return;
		base->root = &peer_fake_node;
		base->total = 0;
	}
	call_rcu(&root->gc_rcu, detached_tree_rcu);
}

__init void
inet_peer_boot_init()
{
	// A machine this small cannot afford the full tree.
	int &threshold = init_net.ipv4.inet_peer_threshold;
	if (totalram_pages <= 2048)
		threshold >>= 4;
	else if (totalram_pages <= 4096)
		threshold >>= 2;
	else if (totalram_pages <= 8192)
		threshold >>= 1;
	peer_cachep = kmem_cache_create("inet_peer_cache", sizeof(inet_peer), 0,
					CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_PANIC, nullptr);
	INIT_DELAYED_WORK(&gc_work, inet_peer_collect_worker);
}

} // namespace kernel
