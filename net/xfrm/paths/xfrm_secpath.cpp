// Security paths: the states a packet was received through, shared copy-on-write between
// clones and freed with the last packet holding them; the last one freed waits for the
// next packet.
#include <kernel/errno.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_input.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

kmem_cache *secpath_cache;
spinlock secpath_cache_lock;

// Each received IPsec packet takes a path and its reader frees it: one freed path kept for
// the next packet costs an atomic exchange where the cache's allocation and free cost
// several times that. It stays the cache's object. The slot is exchanged atomically, so
// a free in process context and an allocation by an interrupting receive cannot collide.
secpath *secpath_spare;

[[gnu::noinline]] secpath *
secpath_from_cache()
{
	return secpath_cache ? static_cast<secpath *>(kmem_cache_alloc(secpath_cache, GFP_ATOMIC))
			     : nullptr;
}

secpath *
secpath_take()
{
	if (secpath *sp = __atomic_exchange_n(&secpath_spare, nullptr, __ATOMIC_ACQUIRE))
		return sp;
	return secpath_from_cache();
}

// A shared path replaced by a private copy; out of line, since a received packet has
// no path yet when its first header is undone.
[[gnu::noinline]] secpath *
secpath_unshare(sk_buff *skb, secpath *sp)
{
	secpath *copy = secpath_dup(sp);
	if (!copy)
		return nullptr;
	if (atomic_dec_and_test(&sp->refcnt))
		__secpath_destroy(reinterpret_cast<skb_counted *>(sp));
	skb->ipsec_path = reinterpret_cast<skb_counted *>(copy);
	return copy;
}

void
secpath_give_back(secpath *sp)
{
	if (secpath *old = __atomic_exchange_n(&secpath_spare, sp, __ATOMIC_RELEASE))
		kmem_cache_free(secpath_cache, old);
}

} // namespace

// From process context at start-up: the receive path cannot make caches.
__init int
xfrm_secpath_init()
{
	spin_bh_guard guard(&secpath_cache_lock);
	if (!secpath_cache)
		secpath_cache = kmem_cache_create("secpath_cache", sizeof(secpath), 0, 0, nullptr);
	return secpath_cache ? 0 : -ENOMEM;
}

secpath *
secpath_dup(const secpath *src)
{
	secpath *sp = secpath_take();
	if (!sp)
		return nullptr;
	sp->len = 0;
	if (src) {
		sp->len = src->len;
		for (int i = 0; i < src->len; i++) {
			sp->xvec[i] = src->xvec[i];
			xfrm_state_hold(sp->xvec[i]);
		}
	}
	atomic_set(&sp->refcnt, 1);
	return sp;
}

namespace {

// An empty path of one reference, now the packet's.
secpath *
secpath_attach(sk_buff *skb, secpath *sp)
{
	sp->len = 0;
	atomic_set(&sp->refcnt, 1);
	skb->ipsec_path = reinterpret_cast<skb_counted *>(sp);
	return sp;
}

// With no path kept from the last packet: one from the cache.
[[gnu::noinline]] secpath *
secpath_attach_from_cache(sk_buff *skb)
{
	secpath *sp = secpath_from_cache();
	return sp ? secpath_attach(skb, sp) : nullptr;
}

// The states after the first: nested headers only.
[[gnu::noinline]] void
put_inner_states(secpath *sp)
{
	for (int i = 1; i < sp->len; i++)
		xfrm_state_put(sp->xvec[i]);
}

} // namespace

// The usual received packet has no path yet and takes the one the last packet left.
secpath *
skb_secpath_private(sk_buff *skb)
{
	secpath *sp = skb_secpath(skb);
	if (sp)
		return atomic_read(&sp->refcnt) == 1 ? sp : secpath_unshare(skb, sp);
	sp = __atomic_exchange_n(&secpath_spare, nullptr, __ATOMIC_ACQUIRE);
	return sp ? secpath_attach(skb, sp) : secpath_attach_from_cache(skb);
}

void
__secpath_destroy(skb_counted *path)
{
	auto *sp = reinterpret_cast<secpath *>(path);
	// Mostly the one state of a transport header: no walk.
	if (sp->len > 1)
		put_inner_states(sp);
	if (sp->len > 0)
		xfrm_state_put(sp->xvec[0]);
	secpath_give_back(sp);
}

} // namespace kernel
