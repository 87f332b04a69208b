// The generic reassembly queues: finding or making a family's queue for a key in its 1024
// chains, killing and destroying queues, and evicting the oldest ones when a namespace
// holds more than its low threshold, with a rehash under a new seed when a chain grows
// too long.
//
// Bottom halves are off around every chain change (fragments and timers run in softirq
// context; the worker disables them). The seed count is bumped around a rehash so that
// placing and unlinking recompute a chain that moved.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/net/inet/inet_frag.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/time/jiffies.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

unsigned
chain_of(const inet_frags *f, const inet_frag_reasm_queue *q)
{
	return f->hashfn(q) & (INETFRAGS_HASHSZ - 1);
}

bool
rebuild_due(const inet_frags *f)
{
	return time_after(jiffies, f->last_rebuild_jiffies + INETFRAGS_MIN_REBUILD_INTERVAL);
}

// A new seed, with every queue moved to the chain it now hashes to.
void
rehash(inet_frags *f)
{
	local_bh_disable();
	if (!rebuild_due(f)) {
		local_bh_enable();
		return;
	}
	seqcount_write_begin(&f->rnd_seq);
	get_random_bytes(&f->rnd, sizeof(f->rnd));
	for (unsigned i = 0; i < INETFRAGS_HASHSZ; i++) {
		hlist_node *n = f->hash[i].first;
		while (n) {
			hlist_node *next = n->next;
			auto *q = container_of(n, inet_frag_reasm_queue, list);
			const unsigned to = chain_of(f, q);
			if (to != i) {
				__hlist_del(n);
				hlist_add_head(n, &f->hash[to]);
			}
			n = next;
		}
	}
	f->rebuild = false;
	f->last_rebuild_jiffies = jiffies;
	seqcount_write_end(&f->rnd_seq);
	local_bh_enable();
}

bool
evict_wanted(const netns_frags *nf)
{
	return nf->low_thresh == 0 || nf->mem >= nf->low_thresh;
}

void
inet_frag_evict_worker(work_struct *work)
{
	inet_frags *f = container_of(work, inet_frags, frags_work);
	unsigned evicted = 0;
	unsigned i = f->next_bucket;
	local_bh_disable();
	for (unsigned n = 0; n < INETFRAGS_EVICT_BUCKETS; n++) {
		evicted += inet_frag_evict_bucket(f, i);
		i = (i + 1) & (INETFRAGS_HASHSZ - 1);
		if (evicted > INETFRAGS_EVICT_MAX)
			break;
	}
	f->next_bucket = i;
	local_bh_enable();
	if (f->rebuild && rebuild_due(f))
		rehash(f);
}

void
schedule_eviction(inet_frags *f)
{
	if (!work_pending(&f->frags_work))
		schedule_work(&f->frags_work);
}

// The chain of q under the current seed, re-read while a rehash moves queues.
hlist_head *
stable_chain(inet_frags *f, const inet_frag_reasm_queue *q)
{
	for (;;) {
		const unsigned seq = seqcount_read_begin(&f->rnd_seq);
		hlist_head *chain = &f->hash[chain_of(f, q)];
		if (!seqcount_read_retry(&f->rnd_seq, seq))
			return chain;
	}
}

inet_frag_reasm_queue *
make_queue(netns_frags *nf, inet_frags *f, const void *key)
{
	if (nf->mem > nf->high_thresh) {
		schedule_eviction(f);
		return nullptr;
	}
	auto *q = static_cast<inet_frag_reasm_queue *>(kmem_cache_alloc(f->frags_cachep,
									GFP_ATOMIC));
	if (!q)
		return nullptr;
	memset(q, 0, static_cast<size_t>(f->qsize));
	q->net = nf;
	f->constructor(q, key);
	add_frag_mem_limit(nf, f->qsize);
	setup_timer(&q->timer, f->frag_expire, reinterpret_cast<unsigned long>(q));
	atomic_set(&q->refcnt, 1);	// the finder's
	hlist_node_init(&q->list);

	hlist_head *chain = stable_chain(f, q);
	mod_timer(&q->timer, jiffies + static_cast<unsigned long>(nf->timeout));
	atomic_inc(&q->refcnt);		// the timer's
	atomic_inc(&q->refcnt);		// the chain's
	hlist_add_head(&q->list, chain);
	return q;
}

} // namespace

int
inet_frags_init(inet_frags *f)
{
	INIT_WORK(&f->frags_work, inet_frag_evict_worker);
	for (hlist_head &chain : f->hash)
		hlist_head_init(&chain);
	f->rnd_seq = {};
	f->last_rebuild_jiffies = 0;
	f->frags_cachep = kmem_cache_create(f->frags_cache_name, static_cast<size_t>(f->qsize),
					    0, 0, nullptr);
	return f->frags_cachep ? 0 : -ENOMEM;
}

void
inet_frags_fini(inet_frags *f)
{
	cancel_work_sync(&f->frags_work);
	kmem_cache_destroy(f->frags_cachep);
}

void
inet_frags_exit_net(netns_frags *nf, inet_frags *f)
{
	nf->low_thresh = 0;
	for (;;) {
		const unsigned seq = seqcount_read_begin(&f->rnd_seq);
		local_bh_disable();
		for (unsigned i = 0; i < INETFRAGS_HASHSZ; i++)
			inet_frag_evict_bucket(f, i);
		local_bh_enable();
		if (!seqcount_read_retry(&f->rnd_seq, seq))
			return;
	}
}

inet_frag_reasm_queue *
inet_frag_find(netns_frags *nf, inet_frags *f, const void *key, unsigned hash)
{
	if (nf->mem > nf->low_thresh)
		schedule_eviction(f);
	unsigned depth = 0;
	for (hlist_node *n = f->hash[hash & (INETFRAGS_HASHSZ - 1)].first; n; n = n->next) {
		auto *q = container_of(n, inet_frag_reasm_queue, list);
		if (q->net == nf && f->match(q, key)) {
			atomic_inc(&q->refcnt);
			return q;
		}
		depth++;
	}
	if (depth > INETFRAGS_MAXDEPTH) {
		if (rebuild_due(f)) {
			f->rebuild = true;
			schedule_eviction(f);
		}
		return ERR_PTR<inet_frag_reasm_queue>(-ENOBUFS);
	}
	return make_queue(nf, f, key);
}

// The timer's and the chain's references never are the last: the caller holds one.
void
inet_frag_kill(inet_frag_reasm_queue *q, inet_frags *f)
{
	if (del_timer(&q->timer))
		atomic_sub_return(1, &q->refcnt);
	if (q->flags & INET_FRAG_COMPLETE)
		return;
	if (!(q->flags & INET_FRAG_EVICTED)) {
		for (;;) {
			const unsigned seq = seqcount_read_begin(&f->rnd_seq);
			hlist_del_init(&q->list);
			if (!seqcount_read_retry(&f->rnd_seq, seq))
				break;
		}
	}
	atomic_sub_return(1, &q->refcnt);
	q->flags |= INET_FRAG_COMPLETE;
}

void
inet_frag_destroy(inet_frag_reasm_queue *q, inet_frags *f)
{
	if (!(q->flags & INET_FRAG_COMPLETE) || timer_pending(&q->timer))
		printk(KERN_WARNING "inet_frag_destroy: queue %p still live\n", q);
	netns_frags *nf = q->net;
	int sum = 0;
	for (sk_buff *fp = q->fragments; fp;) {
		sk_buff *next = fp->next;
		sum += static_cast<int>(fp->mem_size);
		if (f->skb_free)
			f->skb_free(fp);
		kfree_skb(fp);
		fp = next;
	}
	sub_frag_mem_limit(nf, sum + f->qsize);
	if (f->destructor)
		f->destructor(q);
	kmem_cache_free(f->frags_cachep, q);
}

unsigned
inet_frag_evict_bucket(inet_frags *f, unsigned hash)
{
	hlist_head expired;
	hlist_head_init(&expired);
	unsigned evicted = 0;
	hlist_head *chain = &f->hash[hash & (INETFRAGS_HASHSZ - 1)];
	hlist_node *n = chain->first;
	while (n) {
		auto *q = container_of(n, inet_frag_reasm_queue, list);
		hlist_node *next = n->next;
		if (!evict_wanted(q->net))
			break;
		// A timer that already fired owns the queue's end; expiry runs on the one
		// processor before this softirq-off section could see it, so a queue here
		// always has its timer pending or is complete (and then off the chain).
		if (!del_timer(&q->timer)) {
			n = next;
			continue;
		}
		// The timer's reference is now the evictor's.
		q->flags |= INET_FRAG_EVICTED;
		__hlist_del(n);
		hlist_add_head(n, &expired);
		evicted++;
		n = next;
	}
	while (hlist_node *e = expired.first) {
		auto *q = container_of(e, inet_frag_reasm_queue, list);
		hlist_del_init(e);
		f->frag_expire(reinterpret_cast<unsigned long>(q));
	}
	return evicted;
}

void
inet_frag_maybe_warn_overflow(inet_frag_reasm_queue *q, const char *prefix)
{
	if (PTR_ERR(q) == -ENOBUFS && net_msg_warn && net_ratelimit())
		printk(KERN_WARNING "%sinet_frag_find: Fragment hash bucket list length grew over "
				    "limit %u. Dropping fragment.\n",
		       prefix, INETFRAGS_MAXDEPTH);
}

// The completing buffer (prev's successor, or the first) takes the head's place, so that
// the caller's pointer ends up holding the packet. 0 or -ENOMEM.
int
inet_frag_completing_head(inet_frag_reasm_queue *q, sk_buff *prev)
{
	sk_buff *skb = prev ? prev->next : q->fragments;
	sk_buff *head = q->fragments;
	if (skb == head)
		return 0;
	sk_buff *fp = skb_clone(skb, GFP_ATOMIC);
	if (!fp)
		return -ENOMEM;
	fp->next = skb->next;
	if (!fp->next)
		q->fragments_tail = fp;
	prev->next = fp;
	skb_morph(skb, head);
	skb->next = head->next;
	consume_skb(head);
	q->fragments = skb;
	return 0;
}

// A head that carries a chain of its own hands it to an empty buffer behind it, so that
// the fragments chain behind the head's bytes in order.
int
inet_frag_split_head_chain(inet_frag_reasm_queue *q, sk_buff *head)
{
	skb_shared_block *shinfo = skb_shinfo(head);
	if (!shinfo->frag_chain)
		return 0;
	sk_buff *clone = alloc_skb(0, GFP_ATOMIC);
	if (!clone)
		return -ENOMEM;
	clone->next = head->next;
	head->next = clone;
	skb_shinfo(clone)->frag_chain = shinfo->frag_chain;
	shinfo->frag_chain = nullptr;
	unsigned plen = 0;
	for (const sk_buff *c = skb_shinfo(clone)->frag_chain; c; c = c->next)
		plen += c->len;
	clone->len = clone->data_len = plen;
	head->data_len -= plen;
	head->len -= plen;
	clone->ip_summed = head->ip_summed;
	add_frag_mem_limit(q->net, int(clone->mem_size));
	if (q->fragments_tail == head)
		q->fragments_tail = clone;
	return 0;
}

} // namespace kernel
