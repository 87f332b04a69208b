// Datagram receive and user copies: peeking across the queue at an offset, the clone that
// replaces a shared peeked head, the ways a receive ends without a buffer (no wait, shut
// down, pending error, not connected, signals during infinite and timed waits, a wake-up
// with data), dropping a peeked buffer somebody else took, the copies to and from real user
// memory with faults, the checksum verification folded into the copy, and the poll mask.
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/file/poll.h>
#include <kernel/ktest.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/socket.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <kernel/time/jiffies.h>
#include <ktest/net_sock_fixture.h>
#include <ktest/test_address_space.h>
#include <ktest/test_thread.h>
#include <lib/string.h>
#include <uapi/fs/poll.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

constexpr u32 USER_BASE = 0x10000000;	// two mapped pages
// Tests that touch user memory map this many 4096-byte pages, 32768 bytes, from USER_BASE on, so
// offsets 0 to 32767 can be reached.
constexpr u32 USER_PAGES = 8;
constexpr u32 USER_BAD = 0x30000000;	// nothing mapped

// Queues buffers of the given lengths on the sock's receive queue, charged to it, so that
// their release gives memory back through the datagram frees.
bool
queue_buffers(sock *sk, const unsigned *lengths, unsigned count) REQUIRES(sk->lock)
{
	// Buffer i starts at byte value i * 16, so the buffers differ in content. On failure the
	// buffers queued so far stay on the queue, and only the one in hand is freed here.
	for (unsigned i = 0; i < count; i++) {
		sk_buff *skb = net_test_buffer(lengths[i], static_cast<u8>(i * 16));
		if (!skb)
			return false;
		// Receive memory has to be reserved before the buffer is charged. A buffer refused here is
		// on no queue yet, so this function still owns it and must free it.
		if (!sk_rmem_schedule(sk, skb, static_cast<int>(skb->mem_size))) {
			kfree_skb(skb);
			return false;
		}
		// The charge comes before queueing, so a buffer found on the queue already belongs to the
		// sock and its release has something to give back.
		skb_set_owner_r(skb, sk);
		skb_queue_tail(&sk->receive_queue, skb);
	}
	return true;
}

iovec
user_vec(u32 address, size_t len)
{
	return {user_ptr<void>(address), len};
}

// Writes through a 256-byte stack buffer, so filling the whole 32768-byte window takes 128 copies.
// A length of 0 touches nothing and succeeds.
bool
user_fill(u32 address, u8 value, size_t len)
{
	u8 bytes[256];
	memset(bytes, value, sizeof bytes);
	while (len) {
		size_t n = len < sizeof bytes ? len : sizeof bytes;
		if (copy_to_user(user_ptr<void>(address), bytes, n))
			return false;
		address += static_cast<u32>(n);
		len -= n;
	}
	return true;
}

bool
user_read(u32 address, void *to, size_t len)
{
	// copy_from_user returns the number of bytes it could not copy, so a partial read counts as
	// failure too.
	return copy_from_user(to, user_ptr<const void>(address), len) == 0;
}

} // namespace

KTEST(datagram, peek_walks_the_queue_by_offset_and_receive_unlinks)
{
	struct peek_case {
		const char *what;
		unsigned lengths[3];
		unsigned count;
		unsigned flags;
		int offset;
		int expect_index;	// -1: none
		int expect_offset;
	};
	// With lengths 60 and 80, offset 100 passes the first buffer (100 >= 60, leaving 40) and stops
	// in the second (40 < 80). Offset 140 leaves 80, which passes the second as well, so nothing
	// is found and MSG_DONTWAIT turns that into -EAGAIN instead of a sleep. The unpeeked empty
	// buffer is returned at offset 0 because its length, the offset and its peeked mark are all
	// zero.
	const peek_case cases[] = {
		{"offset 0 over an empty first buffer returns it", {0, 40}, 2, MSG_PEEK, 0, 0, 0},
		{"offset 100 over 60 and 80 bytes: the second at 40", {60, 80}, 2, MSG_PEEK, 100, 1, 40},
		{"offset inside the first", {60, 80}, 2, MSG_PEEK, 59, 0, 59},
		{"offset past everything", {60, 80}, 2, MSG_PEEK | MSG_DONTWAIT, 140, -1, 0},
		{"plain receive takes the first whatever the offset", {60, 80}, 2, 0, 100, 0, 100},
	};
	for (const peek_case &c : cases) {
		WITH_NET_SOCK(sk);
		sock_assume_unshared(sk);
		if (!queue_buffers(sk, c.lengths, c.count)) {
			ktest_fail(ktest_self, __FILE__, __LINE__, "no buffers");
			return;
		}
		// The expected buffer is looked up before the receive, since a plain receive unlinks it
		// and the queue would then start with the next one. For index -1 the loop does not run and
		// the pointer goes unused.
		sk_buff *wanted = sk->receive_queue.next;
		for (int i = 0; i < c.expect_index; i++)
			wanted = wanted->next;
		// Start values that no expected outcome has, so a result the receive failed to write shows
		// up in the comparison.
		int peeked = -1, offset = c.offset, err = 1;
		sk_buff *skb = __skb_recv_datagram(sk, c.flags, &peeked, &offset, &err);
		const bool ok = c.expect_index < 0
					? !skb && err == -EAGAIN
					: skb == wanted && offset == c.expect_offset && peeked == 0;
		if (!ok)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: skb %p offset %d err %d",
				   c.what, static_cast<void *>(skb), offset, err);
		if (!skb)
			continue;
		if (c.flags & MSG_PEEK) {
			// One reference belongs to the queue and one to this caller; a peek leaves the buffer
			// linked, so the queue length stays the same.
			KTEST_EXPECT_EQ(atomic_read(&skb->refs), 2);
			KTEST_EXPECT_EQ(skb_queue_len(&sk->receive_queue), c.count);
			// The same peek again reports the buffer as peeked before.
			int again = c.offset;
			// The buffer is now shared, yet no clone is made: skb_set_peeked returns a buffer
			// already marked before it looks at the reference count. In the case with the empty
			// first buffer, the mark makes the walk pass it, and the 40-byte buffer behind it
			// comes back instead.
			sk_buff *second = __skb_recv_datagram(sk, c.flags, &peeked, &again, &err);
			if (c.lengths[c.expect_index] == 0) {
				// An empty buffer once peeked is passed over.
				KTEST_EXPECT(second != skb);
			} else {
				KTEST_EXPECT(second == skb);
				KTEST_EXPECT_EQ(peeked, 1);
			}
			// Each successful peek took its own reference, so the second result is let go
			// separately from the first.
			if (second)
				skb_free_datagram(sk, second);
		} else {
			KTEST_EXPECT_EQ(skb_queue_len(&sk->receive_queue), c.count - 1);
			// The links are cleared by the unlink, so the buffer can be put on another queue or
			// freed without touching this one.
			KTEST_EXPECT(!skb->next && !skb->prev);
		}
		skb_free_datagram(sk, skb);
	}
}

KTEST(datagram, a_peeked_head_someone_else_holds_is_replaced_by_a_clone)
{
	WITH_NET_SOCK(sk);
	sk_buff *original = net_test_buffer(50);
	if (!original)
		return;
	// Queued without a charge to the sock, unlike in queue_buffers: this test is about reference
	// counts and links only.
	skb_queue_tail(&sk->receive_queue, original);
	skb_get(original);	// another holder, as a tap would be
	int peeked = -1, offset = 0, err = 1;
	// The head has two references and no peeked mark, so skb_set_peeked clones it, links the clone
	// between the old neighbours and drops the queue's reference to the original. The splice
	// bypasses the queue's counter, which is right because one buffer replaces one.
	sk_buff *skb = __skb_recv_datagram(sk, MSG_PEEK, &peeked, &offset, &err);
	KTEST_EXPECT(skb && skb != original);
	KTEST_EXPECT(sk->receive_queue.next == skb);
	KTEST_EXPECT_EQ(skb_queue_len(&sk->receive_queue), 1u);
	KTEST_EXPECT_EQ(atomic_read(&original->refs), 1);	// the queue's reference went
	KTEST_EXPECT(!original->was_peeked);
	if (skb) {
		KTEST_EXPECT(skb->was_peeked);
		// A clone has a head of its own but shares the data, so the payload is not copied and only
		// the mark is private to the queue's head.
		KTEST_EXPECT(skb->data == original->data);
		KTEST_EXPECT_EQ(atomic_read(&skb->refs), 2);
		skb_free_datagram(sk, skb);
	}
	// Drops the extra holder's reference, the last one on the original head. The clone still on
	// the queue keeps the shared data alive.
	kfree_skb(original);
}

namespace {

enum class helper_action { none, signal, deliver };

// Lives on the receiving test's stack and is used by both threads. The helper writes saw_sleep,
// and the test reads it only after test_thread_finish.
struct receive_helper {
	task_struct *receiver;
	sock *sk;
	helper_action action;
	bool saw_sleep;
};

void
act_on_sleeping_receiver(void *arg)
{
	auto *h = static_cast<receive_helper *>(arg);
	// The receiver has to be asleep before anything happens. A signal or datagram that came
	// earlier would be seen by the checks in wait_for_more_packets, or by the queue walk, and the
	// path through schedule_timeout would not be exercised.
	h->saw_sleep = test_task_run_until_asleep(h->receiver, TASK_INTERRUPTIBLE);
	if (h->action == helper_action::signal) {
		// The wake-up alone does not end the receive. It makes wait_for_more_packets return 0, the
		// queue is walked again and found empty, and the next wait then sees the pending signal
		// and gives up.
		task_signal_wake(h->receiver, 0);
	} else if (sk_buff *skb = net_test_buffer(30)) {
		// The buffer is queued before the notification, since the woken receiver looks at the
		// queue again and would go back to sleep if it were still empty.
		skb_queue_tail(&h->sk->receive_queue, skb);
		h->sk->data_ready(h->sk);
	}
}

} // namespace

KTEST(datagram, a_receive_without_a_buffer_ends_as_its_cause_says)
{
	struct end_case {
		const char *what;
		int type;
		unsigned flags;
		long timeo;
		u32 shutdown;
		int pending;
		helper_action helper;
		bool expect_buffer;
		int expect_err;
	};
	// The first two cases stop at the zero time-out and never enter the wait. The shut-down and
	// unconnected ones enter it but leave before sleeping, with 0 and -ENOTCONN. A pending error
	// of 5 is taken before the queue is even looked at. A signal gives -ERESTARTSYS only if the
	// remaining time is still MAX_SCHEDULE_TIMEOUT; with 10000 the answer is -EINTR.
	const end_case cases[] = {
		{"no wait on an empty queue", SOCK_DGRAM, MSG_DONTWAIT, MAX_SCHEDULE_TIMEOUT, 0, 0,
		 helper_action::none, false, -EAGAIN},
		{"zero receive time-out", SOCK_DGRAM, 0, 0, 0, 0, helper_action::none, false, -EAGAIN},
		{"receive side shut down: orderly end", SOCK_DGRAM, 0, MAX_SCHEDULE_TIMEOUT,
		 RCV_SHUTDOWN, 0, helper_action::none, false, 0},
		{"pending error taken", SOCK_DGRAM, 0, MAX_SCHEDULE_TIMEOUT, 0, 5, helper_action::none,
		 false, -5},
		{"sequenced packets, not connected", SOCK_SEQPACKET, 0, MAX_SCHEDULE_TIMEOUT, 0, 0,
		 helper_action::none, false, -ENOTCONN},
		{"signal in an infinite wait", SOCK_DGRAM, 0, MAX_SCHEDULE_TIMEOUT, 0, 0,
		 helper_action::signal, false, -ERESTARTSYS},
		{"signal in a timed wait", SOCK_DGRAM, 0, 10000, 0, 0, helper_action::signal, false,
		 -EINTR},
		{"a datagram arrives during the wait", SOCK_DGRAM, 0, 10000, 0, 0,
		 helper_action::deliver, true, 0},
	};
	task_struct *self = get_current();
	for (const end_case &c : cases) {
		WITH_NET_SOCK(sk, c.type);
		sk->rcvtimeo = c.timeo;
		sk->shutdown = c.shutdown;
		sk->err = c.pending;
		// Built anew for each case, so saw_sleep starts out false. It must outlive the helper
		// thread, which is why the thread is finished before the loop body ends.
		receive_helper helper = {self, sk, c.helper, false};
		test_thread *t = nullptr;
		if (c.helper != helper_action::none) {
			t = test_thread_create(act_on_sleeping_receiver, &helper, 0);
			if (!t) {
				ktest_fail(ktest_self, __FILE__, __LINE__, "no thread");
				return;
			}
			test_thread_start(t);
		}
		const unsigned long start = jiffies;
		int err = 1;
		sk_buff *skb = skb_recv_datagram(sk, c.flags, false, &err);
		if (t)
			test_thread_finish(t);
		// The signal cases leave this flag set on the test's own task. Were it kept, the later
		// datagram case would find a signal pending in wait_for_more_packets and return -EINTR
		// instead of sleeping. It is cleared after the helper has finished, so the helper cannot
		// set it again.
		current_thread_info()->flags &= ~thread_flag::sigpending;
		if ((skb != nullptr) != c.expect_buffer || (!skb && err != c.expect_err))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: skb %p err %d", c.what,
				   static_cast<void *>(skb), err);
		// A difference of 1 is allowed because a tick may fall between the two readings even when
		// nothing slept.
		if (c.helper == helper_action::none)
			KTEST_EXPECT(jiffies - start < 2);	// no sleep at all
		else
			KTEST_EXPECT(helper.saw_sleep);
		// Taking a pending error exchanges it with 0, so it is reported once. The wait queue must
		// be empty as well, because finish_wait runs on each way out of the wait.
		KTEST_EXPECT_EQ(sk->err, 0);
		KTEST_EXPECT(!waitqueue_active(&sk->wq->wait));
		if (skb)
			skb_free_datagram(sk, skb);
	}
}

KTEST(datagram, kill_of_a_peeked_buffer_taken_by_another_reader_still_drops_ours)
{
	WITH_NET_SOCK(sk);
	sock_assume_unshared(sk);
	const unsigned lengths[] = {20, 30};
	if (!queue_buffers(sk, lengths, 2))
		return;
	int peeked, offset = 0, err;
	// Still first: unlinked and freed altogether.
	sk_buff *first = __skb_recv_datagram(sk, MSG_PEEK, &peeked, &offset, &err);
	// The peek left two references, the queue's and ours. The kill finds the buffer still first,
	// unlinks it, drops the queue's reference and then ours, which frees it.
	KTEST_EXPECT_EQ(skb_kill_datagram(sk, first, MSG_PEEK), 0);
	KTEST_EXPECT_EQ(skb_queue_len(&sk->receive_queue), 1u);
	// Taken by another reader meanwhile: ENOENT, and only our reference goes.
	sk_buff *second = __skb_recv_datagram(sk, MSG_PEEK, &peeked, &offset, &err);
	// skb_dequeue hands the queue's reference to the other reader. The queue is then empty, so the
	// kill's comparison with its first buffer fails and the count goes from 2 to 1.
	sk_buff *other = skb_dequeue(&sk->receive_queue);
	KTEST_EXPECT(other == second);
	KTEST_EXPECT_EQ(skb_kill_datagram(sk, second, MSG_PEEK), -ENOENT);
	KTEST_EXPECT_EQ(atomic_read(&other->refs), 1);
	// The drop counter goes up on both kills, including the one that returned -ENOENT.
	KTEST_EXPECT_EQ(atomic_read(&sk->drops), 2);
	// The last reference, so this takes the sock lock and gives the charge from queue_buffers back
	// before freeing.
	skb_free_datagram_locked(sk, other);
}

KTEST(datagram, copies_to_and_from_user_vectors_fill_and_fault)
{
	test_address_space space;
	KTEST_EXPECT(space.mm && space.map(USER_BASE, USER_PAGES * 4096) == USER_BASE);
	WITH_NET_SOCK(sk);
	sk_buff *skb = net_test_buffer(100, 7);
	if (!skb || !user_fill(USER_BASE, 0, 4096))
		return;
	// 30 bytes, an empty entry, 70 bytes: the vector advances past all of it.
	iovec vec[3] = {user_vec(USER_BASE, 30), user_vec(USER_BASE + 1000, 0),
			user_vec(USER_BASE + 100, 80)};
	// Entry 0 takes 30 bytes and is used up, entry 1 takes none, and entry 2 takes 70 of its 80.
	// That leaves a length of 10 and a base moved from USER_BASE + 100 to USER_BASE + 170.
	KTEST_EXPECT_EQ(skb_copy_datagram_iovec(skb, 0, vec, 100), 0);
	KTEST_EXPECT_EQ(vec[0].iov_len, 0u);
	KTEST_EXPECT_EQ(vec[2].iov_len, 10u);
	KTEST_EXPECT_EQ(vec[2].iov_base.unsafe_address(), USER_BASE + 170);
	u8 got[100];
	KTEST_EXPECT(user_read(USER_BASE, got, 30) && user_read(USER_BASE + 100, got + 30, 70));
	bool same = true;
	for (unsigned i = 0; i < 100; i++)
		same &= got[i] == static_cast<u8>(i + 7);
	KTEST_EXPECT(same);
	// The const form starts inside the vector and leaves it alone.
	const iovec fixed[2] = {user_vec(USER_BASE + 2000, 10), user_vec(USER_BASE + 3000, 50)};
	// Copies buffer bytes 40 to 59, starting 5 bytes into the vector: 5 bytes fill the rest of the
	// first entry and 15 go to the second. Byte i of the buffer holds i + 7, so the pieces run
	// from 47 to 51 and from 52 to 66.
	KTEST_EXPECT_EQ(skb_copy_datagram_const_iovec(skb, 40, fixed, 5, 20), 0);
	u8 a[5], b[15];
	KTEST_EXPECT(user_read(USER_BASE + 2005, a, 5) && user_read(USER_BASE + 3000, b, 15));
	KTEST_EXPECT(a[0] == 47 && a[4] == 51 && b[0] == 52 && b[14] == 66);
	KTEST_EXPECT_EQ(fixed[0].iov_len, 10u);
	// And back into the buffer.
	KTEST_EXPECT(user_fill(USER_BASE + 2000, 0xab, 10));
	// Overwrites buffer bytes 90 to 99 only. Byte 89 must keep its value 89 + 7 = 96, which shows
	// that the copy did not start early.
	KTEST_EXPECT_EQ(skb_copy_datagram_from_iovec(skb, 90, fixed, 0, 10), 0);
	KTEST_EXPECT(skb->data[89] == static_cast<u8>(96) && skb->data[90] == 0xab &&
		     skb->data[99] == 0xab);
	// Faults, and a range past the buffer.
	iovec bad[1] = {user_vec(USER_BAD, 100)};
	KTEST_EXPECT_EQ(skb_copy_datagram_iovec(skb, 0, bad, 100), -EFAULT);
	KTEST_EXPECT_EQ(skb_copy_datagram_from_iovec(skb, 0, bad, 0, 10), -EFAULT);
	iovec wide[1] = {user_vec(USER_BASE, 4096)};
	// The destination has room, but 50 + 51 = 101 is one byte more than the buffer holds, so the
	// range itself is refused with the same error as a user fault.
	KTEST_EXPECT_EQ(skb_copy_datagram_iovec(skb, 50, wide, 51), -EFAULT);
	kfree_skb(skb);
}

KTEST(datagram, zerocopy_fill_pins_user_pages_as_fragments)
{
	test_address_space space;
	KTEST_EXPECT(space.mm && space.map(USER_BASE, USER_PAGES * 4096) == USER_BASE);
	if (!user_fill(USER_BASE, 0x5a, USER_PAGES * 4096))
		return;
	// The 0x11 bytes cover user offsets 4000 to 4199 and 0x5a lies around them. The vector below
	// starts at 4000, so the change of value falls at buffer offset 200.
	KTEST_EXPECT(user_fill(USER_BASE + 4000, 0x11, 200));
	sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	if (!skb)
		return;
	// The length of the linear part decides how much is copied rather than pinned: these 16 bytes
	// take the first entry exactly.
	skb_put(skb, 16);
	// 16 bytes copied into the linear part, then 5000 bytes from 4016 on: three pages.
	const iovec vec[2] = {user_vec(USER_BASE + 4000, 16), user_vec(USER_BASE + 4016, 5000)};
	// The 5000 pinned bytes start at offset 4016 of the first page, which has 80 left. The next
	// page gives 4096 and the third the remaining 824.
	KTEST_EXPECT_EQ(zerocopy_sg_from_iovec(skb, vec, 0, 2), 0);
	KTEST_EXPECT_EQ(skb->len, 5016u);
	KTEST_EXPECT_EQ(skb->data_len, 5000u);
	KTEST_EXPECT_EQ(skb_shinfo(skb)->frag_count, 3u);
	KTEST_EXPECT_EQ(skb_shinfo(skb)->page_frags[0].size, 80u);
	u8 probe[3] = {};
	KTEST_EXPECT_EQ(skb_copy_bits(skb, 0, probe, 1), 0);
	KTEST_EXPECT_EQ(skb_copy_bits(skb, 199, probe + 1, 2), 0);
	KTEST_EXPECT(probe[0] == 0x11 && probe[1] == 0x11 && probe[2] == 0x5a);
	// A copy out that starts in the linear part and runs on into the pinned pages.
	iovec out[1] = {user_vec(USER_BASE, 200)};
	// Takes 6 bytes from the linear part, 80 from the first fragment and 114 from the second. The
	// destination shares a page with the first fragment, but offsets 0 to 199 stay clear of the
	// source, which begins at 4010. The first 190 bytes are 0x11.
	KTEST_EXPECT_EQ(skb_copy_datagram_iovec(skb, 10, out, 200), 0);
	u8 got[200];
	KTEST_EXPECT(user_read(USER_BASE, got, 200));
	bool same = true;
	for (unsigned i = 0; i < 200; i++)
		same &= got[i] == (10 + i < 200 ? 0x11 : 0x5a);
	KTEST_EXPECT(same);
	kfree_skb(skb);
	// More pages than a buffer has fragments.
	skb = alloc_skb(64, GFP_KERNEL);
	if (!skb)
		return;
	// Starting 100 bytes into a page, 18 * 4096 bytes touch 19 pages. The range also runs past the
	// mapping, yet the expected error is the one for too many pages, with no fragment left
	// attached.
	const iovec big[1] = {user_vec(USER_BASE + 100, 18 * 4096)};
	KTEST_EXPECT_EQ(zerocopy_sg_from_iovec(skb, big, 0, 1), -EMSGSIZE);
	KTEST_EXPECT_EQ(skb_shinfo(skb)->frag_count, 0u);
	kfree_skb(skb);
}

namespace {

// A "datagram" of an 8-byte header whose bytes 6-7 hold the checksum of the whole of it,
// then payload bytes; corrupt flips one payload bit after the sum was set.
sk_buff *
checksummed_datagram(unsigned payload, bool corrupt)
{
	sk_buff *skb = net_test_buffer(8 + payload, 3);
	if (!skb)
		return nullptr;
	// The field is part of the summed range, so it must be zero while the sum is formed. csum_fold
	// returns the complement; once that is stored, a sum over the whole datagram folds to 0.
	skb->data[6] = skb->data[7] = 0;
	const u16 field = csum_fold(csum_partial(skb->data, skb->len, 0));
	memcpy(skb->data + 6, &field, 2);
	if (corrupt)
		skb->data[8 + payload / 2] ^= 0x10;
	// No earlier sum is carried in and no device sum is claimed, so a verification depends on the
	// bytes alone and device_sum_was_wrong stays false.
	skb->csum = 0;
	skb->ip_summed = CSUM_NONE;
	return skb;
}

// The same bytes with all but the first head in a page fragment at an odd offset, so that
// a sum must walk past the linear part.
sk_buff *
paged_copy(const sk_buff *flat, unsigned head)
{
	sk_buff *skb = alloc_skb(head, GFP_KERNEL);
	page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
	if (!skb || !pg) {
		kfree_skb(skb);
		if (pg)
			put_page(pg);
		return nullptr;
	}
	memcpy(skb_put(skb, head), flat->data, head);
	const unsigned rest = flat->len - head;
	skb_shared_block *shinfo = skb_shinfo(skb);
	// The fragment takes over the page reference from the allocation, so the page is not put here
	// on success; it goes with the buffer.
	shinfo->page_frags[0] = {pg, 1001, static_cast<u16>(rest)};
	shinfo->frag_count = 1;
	memcpy(skb_frag_address(&shinfo->page_frags[0]), flat->data + head, rest);
	// len counts linear and fragment bytes together while data_len counts the fragment's alone.
	// Both must grow by the same amount, or skb_headlen would no longer equal head.
	skb->data_len = rest;
	skb->len += rest;
	skb->csum = flat->csum;
	skb->ip_summed = flat->ip_summed;
	return skb;
}

} // namespace

KTEST(datagram, checksum_is_verified_while_copying_and_bad_data_is_refused)
{
	test_address_space space;
	KTEST_EXPECT(space.mm && space.map(USER_BASE, USER_PAGES * 4096) == USER_BASE);
	struct csum_case {
		const char *what;
		unsigned first_len;	// the first non-empty entry; the rest follows in a second
		bool leading_empty;
		bool corrupt;
		u32 address;
		int expect;
		bool expect_copied;
	};
	// The payload is 100 bytes. An entry of 500 takes it in one summing copy, whose verdict comes
	// only after the bytes were written, so corrupt data gives -EINVAL with the payload already in
	// user memory. An entry of 40 is too short, so the whole sum is checked first and corrupt data
	// leaves the destination untouched.
	const csum_case cases[] = {
		{"one entry holds it all", 500, false, false, USER_BASE, 0, true},
		{"empty entries are skipped", 500, true, false, USER_BASE, 0, true},
		{"a short entry: verified first, then copied", 40, false, false, USER_BASE, 0, true},
		{"a short entry with corrupt data copies nothing", 40, false, true, USER_BASE, -EINVAL,
		 false},
		{"one entry with corrupt data", 500, false, true, USER_BASE, -EINVAL, true},
		{"an unmapped destination", 500, false, false, USER_BAD, -EFAULT, false},
	};
	for (const csum_case &c : cases) {
		sk_buff *skb = checksummed_datagram(100, c.corrupt);
		if (!skb || !user_fill(USER_BASE, 0xee, 600)) {
			kfree_skb(skb);
			return;
		}
		// The second entry begins where the first ends, so the payload can be read back as one run
		// of 100 bytes however it was split.
		iovec vec[3] = {user_vec(c.address, 0), user_vec(c.address, c.first_len),
				user_vec(c.address + c.first_len, 500)};
		iovec *start = c.leading_empty ? vec : vec + 1;
		const int got = skb_copy_and_csum_datagram_iovec(skb, 8, start);
		u8 copied[100] = {};
		const bool readable = user_read(USER_BASE, copied, 100);
		// Payload byte 0 is buffer byte 8 with value 11, and the last is 110, so neither looks
		// like the 0xee fill. The corrupted bit sits at payload byte 50 and does not disturb these
		// two probes.
		const bool has_payload = readable && copied[0] == 11 && copied[99] != 0xee;
		const bool untouched = readable && copied[0] == 0xee && copied[99] == 0xee;
		if (got != c.expect || (c.expect_copied ? !has_payload : !untouched))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d, first byte %u", c.what,
				   got, copied[0]);
		if (got == 0 && c.first_len >= 100)
			KTEST_EXPECT_EQ(vec[1].iov_len, static_cast<size_t>(c.first_len - 100));
		kfree_skb(skb);
	}
}

KTEST(datagram, full_verification_records_its_result_in_a_buffer_held_alone)
{
	sk_buff *good = checksummed_datagram(60, false);
	sk_buff *bad = checksummed_datagram(60, true);
	if (!good || !bad) {
		kfree_skb(good);
		kfree_skb(bad);
		return;
	}
	KTEST_EXPECT_EQ(__skb_checksum_complete(good), 0u);
	KTEST_EXPECT(good->csum_verified && good->csum_by_software);
	KTEST_EXPECT_EQ(good->ip_summed, CSUM_COMPLETE);
	KTEST_EXPECT(__skb_checksum_complete(bad) != 0);
	KTEST_EXPECT(!bad->csum_verified);
	// Held twice: nothing recorded.
	sk_buff *fresh = checksummed_datagram(60, false);
	if (fresh) {
		skb_get(fresh);
		// With two references the result is returned but not stored, since another holder may be
		// reading the same head. This form leaves csum alone, so the call repeated after the
		// release starts from the same value and may then record its result.
		KTEST_EXPECT_EQ(__skb_checksum_complete_head(fresh, static_cast<int>(fresh->len)), 0u);
		KTEST_EXPECT(!fresh->csum_verified);
		kfree_skb(fresh);
		KTEST_EXPECT_EQ(__skb_checksum_complete_head(fresh, static_cast<int>(fresh->len)), 0u);
		KTEST_EXPECT(fresh->csum_verified);
		kfree_skb(fresh);
	}
	// Bytes past the linear part: the good one passes and the bad one fails whole and
	// through a head reaching into the fragment; a head within the linear part leaves the
	// fragment out.
	sk_buff *flat_good = checksummed_datagram(60, false), *flat_bad = checksummed_datagram(60, true);
	// Of 68 bytes, 20 are linear and 48 lie in the fragment. The flipped bit is at byte 8 + 30 =
	// 38, so only a sum that reaches the fragment can notice it.
	sk_buff *paged_good = flat_good ? paged_copy(flat_good, 20) : nullptr;
	sk_buff *paged_bad = flat_bad ? paged_copy(flat_bad, 20) : nullptr;
	if (paged_good && paged_bad) {
		KTEST_EXPECT_EQ(__skb_checksum_complete(paged_good), 0u);
		KTEST_EXPECT(paged_good->csum_verified);
		paged_bad->csum = 0;
		KTEST_EXPECT(__skb_checksum_complete_head(paged_bad, static_cast<int>(paged_bad->len)) != 0);
		KTEST_EXPECT(!paged_bad->csum_verified);
		// The starting value is the negative of the sum of the first 20 bytes. Adding those bytes
		// gives a one's complement zero, which folds to 0 although byte 38 is corrupt.
		paged_bad->csum = csum_block_sub(0, csum_partial(flat_bad->data, 20, 0), 0);
		KTEST_EXPECT_EQ(__skb_checksum_complete_head(paged_bad, 20), 0u);
	}
	kfree_skb(paged_good);
	kfree_skb(paged_bad);
	kfree_skb(flat_good);
	kfree_skb(flat_bad);
	kfree_skb(good);
	kfree_skb(bad);
}

KTEST(datagram, summing_copy_from_a_vector_matches_the_flat_sum)
{
	test_address_space space;
	KTEST_EXPECT(space.mm && space.map(USER_BASE, USER_PAGES * 4096) == USER_BASE);
	u8 source[64];
	for (unsigned i = 0; i < sizeof source; i++)
		source[i] = static_cast<u8>(i * 37 + 1);
	KTEST_EXPECT_EQ(copy_to_user(user_ptr<void>(USER_BASE), source, sizeof source), 0u);
	struct split_case {
		const char *what;
		unsigned sizes[5];
		int offset;
		unsigned length;
	};
	// In {3, 5, 1, 7, 48} the first 3 bytes wait for 1 byte of the next entry, and later 1 byte
	// waits for 3 of the 7. In {6, 1} two bytes are left over, the next entry adds one, and the 3
	// bytes are summed as the tail. Offset 12 into {10, 13, 41} skips 10 and then 2, leaving 11
	// bytes, fewer than the 50 wanted. The last three cases fit in one entry and take the direct
	// copy.
	const split_case cases[] = {
		{"whole units", {8, 16, 40}, 0, 64},
		{"odd pieces carried over", {3, 5, 1, 7, 48}, 0, 64},
		{"an entry too short to finish a unit, then the end", {6, 1}, 0, 7},
		{"an offset into the second entry", {10, 13, 41}, 12, 50},
		{"one entry", {64}, 0, 64},
		{"the rest of one entry after an offset", {10, 54}, 13, 40},
		{"an entry longer than the length", {40, 24}, 0, 30},
	};
	for (const split_case &c : cases) {
		iovec vec[5] = {};
		u32 at = USER_BASE;
		for (unsigned i = 0; i < 5; i++) {
			vec[i] = user_vec(at, c.sizes[i]);
			at += c.sizes[i];
		}
		u8 to[64] = {};
		u32 sum = 0x1234;
		const int got = csum_partial_copy_fromiovecend(to, vec, c.offset, c.length, &sum);
		const u32 flat = csum_partial(source + c.offset, c.length, 0x1234);
		// The sums are compared folded, because 32-bit partial sums added up in different steps
		// can differ and still stand for the same 16-bit checksum. The bytes are compared too,
		// since a sum does not notice swapped words.
		if (got || csum_fold(sum) != csum_fold(flat) ||
		    memcmp(to, source + c.offset, c.length))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d, %x != %x", c.what, got,
				   csum_fold(sum), csum_fold(flat));
	}
	iovec bad[2] = {user_vec(USER_BASE, 3), user_vec(USER_BAD, 20)};
	u8 to[32];
	u32 sum = 77;
	// The 3 leading bytes are copied and wait for a fourth, and fetching that one faults. The sum
	// is written back only on success, so it keeps 77; the single-entry path below keeps the same
	// rule.
	KTEST_EXPECT_EQ(csum_partial_copy_fromiovecend(to, bad, 0, 23, &sum), -EFAULT);
	KTEST_EXPECT_EQ(sum, 77u);
	KTEST_EXPECT_EQ(csum_partial_copy_fromiovecend(to, bad + 1, 0, 20, &sum), -EFAULT);
	KTEST_EXPECT_EQ(sum, 77u);
	// Pages touched: from 4090 over 10 bytes is two pages; an offset skips whole entries.
	const iovec pages[3] = {user_vec(USER_BASE + 4090, 10), user_vec(USER_BASE, 4096),
				user_vec(USER_BASE + 1, 4096)};
	// The entries touch 2, 1 and 2 pages. Offset 10 drops the first entry whole, leaving 3; offset
	// 12 also cuts 2 bytes off the second, which still touches one page. The function only
	// computes with addresses and reads no user memory.
	KTEST_EXPECT_EQ(iov_pages(pages, 0, 3), 5ul);
	KTEST_EXPECT_EQ(iov_pages(pages, 10, 3), 3ul);
	KTEST_EXPECT_EQ(iov_pages(pages, 12, 3), 3ul);
}

KTEST(datagram, poll_reports_queues_shutdown_state_and_half_the_send_buffer)
{
	struct poll_case {
		const char *what;
		int type;
		u8 state;
		u32 shutdown;
		int wmem;	// -1: half the send buffer
		bool error_queued;
		bool data_queued;
		u32 expect;
		bool expect_nospace;
	};
	constexpr u32 OUT = POLLOUT | POLLWRNORM | POLLWRBAND;
	// State 7 adds POLLHUP for the connection-based type only. Memory equal to half the send
	// buffer already counts as full, since the test is a strict less-than. While connecting, the
	// poll returns before the send space is looked at, so neither the write bits nor the no-space
	// flag appear.
	const poll_case cases[] = {
		{"idle", SOCK_DGRAM, 7, 0, 1, false, false, OUT, false},
		{"write memory at half the send buffer", SOCK_DGRAM, 7, 0, -1, false, false, 0, true},
		{"data and an error report", SOCK_DGRAM, 7, 0, 1, true, true,
		 POLLERR | POLLIN | POLLRDNORM | OUT, false},
		{"both sides shut", SOCK_DGRAM, 7, RCV_SHUTDOWN | SEND_SHUTDOWN, 1, false, false,
		 POLLRDHUP | POLLIN | POLLRDNORM | POLLHUP | OUT, false},
		{"connection-based and closed", SOCK_SEQPACKET, 7, 0, 1, false, false, POLLHUP | OUT,
		 false},
		{"connection-based, connecting", SOCK_SEQPACKET, 2, 0, 1, false, false, 0, false},
	};
	for (const poll_case &c : cases) {
		WITH_NET_SOCK(sk, c.type);
		sock_assume_unshared(sk);
		sk->common.state = c.state;
		sk->shutdown = c.shutdown;
		// The real count is put back after the check, so the forced value does not remain when the
		// sock is released.
		const int saved_wmem = atomic_read(&sk->wmem_alloc);
		atomic_set(&sk->wmem_alloc, c.wmem < 0 ? sk->sndbuf / 2 : c.wmem);
		if (c.error_queued)
			skb_queue_tail(&sk->error_queue, net_test_buffer(4));
		if (c.data_queued)
			skb_queue_tail(&sk->receive_queue, net_test_buffer(4));
		const u32 mask = datagram_poll(nullptr, &sk_fixture.sock_, nullptr);
		const bool nospace = socket_test_flag(&sk_fixture.sock_, SOCKET_ASYNC_NOSPACE);
		if (mask != c.expect || nospace != c.expect_nospace)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: mask %x nospace %d", c.what,
				   mask, nospace);
		atomic_set(&sk->wmem_alloc, saved_wmem);
	}
}

namespace {

// csum_partial of a length known at the call against the word loop itself, bit for bit:
// whole words at a word boundary are summed in line, anything else goes to the loop.
template <size_t len>
void
expect_partial_sum_is_the_loops(ktest_result *ktest_self, const u8 *buf, u32 seed)
{
	// The length is a template argument, so it is a constant at the call. The raw 32-bit results
	// are compared without folding, which is stricter than having equal checksums.
	KTEST_EXPECT_EQ(csum_partial(buf, len, seed), csum_partial_loop(buf, len, seed));
}

template <size_t... lengths>
void
expect_partial_sums_are_the_loops(ktest_result *ktest_self, const u8 *buf, u32 seed)
{
	(expect_partial_sum_is_the_loops<lengths>(ktest_self, buf, seed), ...);
}

} // namespace

KTEST(datagram, a_short_header_sum_is_the_word_loops_at_every_alignment)
{
	// The alignment makes the offsets 0 to 3 below the true misalignments. The longest sum ends at
	// 3 + 24 = 27, within the 32 bytes.
	alignas(4) static u8 buf[32];
	struct fill {
		u8 byte;
		u32 seed;
	};
	// Carries into every word (0xff with the largest seed), nothing but zeroes with both
	// representations of zero as the seed, and mixed bytes.
	const fill fills[] = {{0xff, 0xffffffff}, {0, 0}, {0, 0xffffffff}, {0x5a, 0x1234}};
	for (const fill &f : fills) {
		// The value 0x5a only selects the mixed pattern and is not written itself; the other fills
		// repeat their byte throughout.
		for (unsigned i = 0; i < sizeof(buf); i++)
			buf[i] = f.byte == 0x5a ? static_cast<u8>(i * 37 + 11) : f.byte;
		for (unsigned align = 0; align < 4; align++)
			expect_partial_sums_are_the_loops<0, 2, 4, 6, 8, 12, 16, 20, 24>(
				ktest_self, buf + align, f.seed);
	}
}

} // namespace kernel
