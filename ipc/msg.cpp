// Message queues: msgget, msgsnd, msgrcv and msgctl. A message is stored in page-sized
// parts (the record with the first text, then segments); a sender blocks while the queue is
// full, a receiver until a message of the wanted type arrives, and a sender hands a message
// straight to a sleeping receiver that wants it.
//
// Locks: the registry's rwsem (write) for creation, removal and IPC_SET, (read) for the
// information commands. Senders and receivers sleep without a lock and find their outcome
// in their own records on the stack: a waker takes a receiver off the queue's list before
// it writes the outcome, except for the try-again outcome, after which the receiver takes
// itself off.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <uapi/capability.h>

#include "ipc_internal.h"

namespace kernel {

namespace {

// Moves each message from one user buffer to another through a chain of kernel allocations with
// one owner at a time: sysv_msgsnd builds it, hand_over or queue_message passes it on, and
// sysv_msgrcv frees it after copying it out. Both waits are loops that test permission, removal
// and the queue afresh after a wake, because all three may have changed during the sleep. A
// message handed over directly never enters q_cbytes, q_qnum or the namespace totals, which cover
// queued messages alone. Taking a message off the queue wakes the waiting senders, which then
// compete for the room.
constexpr size_t MSG_FIRST_TEXT = 4072;
// With a four-byte next pointer a full segment takes exactly 4096 bytes. msg_alloc,
// sysv_msg_copy_in and sysv_msg_copy_out must split at the same two sizes, or text would be read
// from the wrong part.
constexpr size_t MSG_SEGMENT_TEXT = 4092;
constexpr long MSG_SIZE_UNLIMITED = 0x7fffffff;

enum msg_search_mode { SEARCH_ANY = 1, SEARCH_EQUAL = 2, SEARCH_NOTEQUAL = 3, SEARCH_LESSEQUAL = 4 };

struct sysv_msg_segment {
	sysv_msg_segment *next;
	// the text follows
};

// The text starts right behind the struct, so sizeof(sysv_msg) is also the offset of the first
// byte. m_ts is the length over all parts; the parts themselves store no length.
struct sysv_msg {
	list_link link;
	s32 m_type;
	size_t m_ts;
	sysv_msg_segment *next;
	// the first part of the text follows
};

struct sysv_msg_queue {
	// Must stay the first member: queue_of casts the header's address straight to the queue.
	sysv_ipc_object header;
	u32 q_stime, q_rtime, q_ctime;
	// Bytes and number of the messages on q_messages. Both change together in queue_message and
	// unqueue_message, and has_room tests both against q_qbytes.
	u32 q_cbytes, q_qnum;
	u32 q_qbytes;
	int q_lspid, q_lrpid;
	list_link q_messages;
	list_link q_receivers;
	list_link q_senders;
};

// Lives on the sleeper's stack in wait_for_message, so a waker may use it only until the sleeper
// runs again.
struct sysv_msg_receiver {
	list_link link;
	task_struct *task;
	int mode;
	long type;
	// MSG_SIZE_UNLIMITED when the receiver accepts truncation, so that hand_over needs no flag to
	// decide whether a message is too long.
	long size_limit;
	sysv_msg *delivered;	// a message, an error pointer, or ERR_PTR(-EAGAIN) while asleep
};

struct sysv_msg_sender {
	list_link link;		// next is null once removal took it off
	task_struct *task;
};

sysv_ipc_registry *
msg_ids(sysv_ipc_namespace *ns)
{
	return &ns->ids[SYSV_IPC_MSG];
}

sysv_msg_queue *
queue_of(sysv_ipc_object *obj)
{
	return reinterpret_cast<sysv_msg_queue *>(obj);
}

u8 *
first_text(sysv_msg *msg)
{
	return reinterpret_cast<u8 *>(msg + 1);
}

u8 *
segment_text(sysv_msg_segment *seg)
{
	return reinterpret_cast<u8 *>(seg + 1);
}

// Also works on a half-built message, since msg_alloc keeps the chain ended by null at each step.
// Each next pointer is read before its segment is freed.
void
msg_free(sysv_msg *msg)
{
	sysv_msg_segment *seg = msg->next;
	kfree(msg);
	while (seg) {
		sysv_msg_segment *next = seg->next;
		kfree(seg);
		seg = next;
	}
}

// Allocates every part first, so that a fault while copying never leaves a short message.
sysv_msg *
msg_alloc(size_t size)
{
	// For 10000 bytes the record takes 4072 and two segments take 4092 and 1836. Size 0 gives a
	// bare record without segments.
	size_t part = size < MSG_FIRST_TEXT ? size : MSG_FIRST_TEXT;
	auto *msg = static_cast<sysv_msg *>(kmalloc(sizeof(sysv_msg) + part, GFP_KERNEL));
	if (!msg)
		return nullptr;
	msg->next = nullptr;
	msg->m_ts = size;
	// Points at the link to fill next, first the record's and then the last segment's, so
	// appending needs no special first case.
	sysv_msg_segment **tail = &msg->next;
	// The step subtracts the part chosen in the body, so the loop ends exactly when all bytes have
	// a place.
	for (size_t left = size - part; left; left -= part) {
		part = left < MSG_SEGMENT_TEXT ? left : MSG_SEGMENT_TEXT;
		auto *seg = static_cast<sysv_msg_segment *>(
			kmalloc(sizeof(sysv_msg_segment) + part, GFP_KERNEL));
		if (!seg) {
			msg_free(msg);
			return nullptr;
		}
		seg->next = nullptr;
		*tail = seg;
		tail = &seg->next;
	}
	return msg;
}

// Returns an error pointer, never null, and frees the whole chain when a copy faults. m_type is
// left unset for the caller to fill in.
sysv_msg *
sysv_msg_copy_in(user_ptr<const u8> text, size_t size)
{
	sysv_msg *msg = msg_alloc(size);
	if (!msg)
		return ERR_PTR<sysv_msg>(-ENOMEM);
	size_t part = size < MSG_FIRST_TEXT ? size : MSG_FIRST_TEXT;
	if (copy_from_user(first_text(msg), text, part)) {
		msg_free(msg);
		return ERR_PTR<sysv_msg>(-EFAULT);
	}
	size_t done = part;
	// done is the offset in the user's text and grows by the part just copied: for 10000 bytes the
	// segments start at 4072 and 8164.
	for (sysv_msg_segment *seg = msg->next; seg; seg = seg->next, done += part) {
		part = size - done < MSG_SEGMENT_TEXT ? size - done : MSG_SEGMENT_TEXT;
		if (copy_from_user(segment_text(seg), user_ptr<const u8>(text.unsafe_address() + done),
				   part)) {
			msg_free(msg);
			return ERR_PTR<sysv_msg>(-EFAULT);
		}
	}
	return msg;
}

// length may be below the message's size when the receiver accepts truncation. With length 5000
// the record gives 4072 bytes, the first segment 928, and later segments are skipped. It must not
// exceed m_ts. The message stays the caller's to free, on a fault too.
int
sysv_msg_copy_out(user_ptr<u8> to, sysv_msg *msg, size_t length)
{
	size_t part = length < MSG_FIRST_TEXT ? length : MSG_FIRST_TEXT;
	if (copy_to_user(to, first_text(msg), part))
		return -EFAULT;
	size_t done = part;
	for (sysv_msg_segment *seg = msg->next; seg && done < length; seg = seg->next, done += part) {
		part = length - done < MSG_SEGMENT_TEXT ? length - done : MSG_SEGMENT_TEXT;
		if (copy_to_user(user_ptr<u8>(to.unsafe_address() + done), segment_text(seg), part))
			return -EFAULT;
	}
	return 0;
}

bool
type_matches(long type, int mode, const sysv_msg *msg)
{
	switch (mode) {
	case SEARCH_ANY:
		return true;
	case SEARCH_EQUAL:
		return msg->m_type == type;
	case SEARCH_NOTEQUAL:
		return msg->m_type != type;
	case SEARCH_LESSEQUAL:
		return msg->m_type <= type;
	}
	return false;
}

// Splits the caller's type into a mode and a non-negative value, rewriting *type: -5 becomes 5
// with SEARCH_LESSEQUAL. MSG_EXCEPT counts only for a positive type; with zero or a negative one
// it is ignored.
int
search_mode(long *type, int flag)
{
	if (*type == 0)
		return SEARCH_ANY;
	if (*type < 0) {
		// The most negative type has no opposite; it matches every message.
		*type = *type == -0x7fffffffl - 1 ? 0x7fffffffl : -*type;
		return SEARCH_LESSEQUAL;
	}
	return (flag & MSG_EXCEPT) ? SEARCH_NOTEQUAL : SEARCH_EQUAL;
}

// The message a receive takes: the first match, or in less-or-equal mode the earliest of
// the lowest qualifying type.
sysv_msg *
find_message(sysv_msg_queue *q, long type, int mode)
{
	sysv_msg *found = nullptr;
	list_link *pos;
	list_for_each(pos, &q->q_messages) {
		sysv_msg *msg = list_entry(pos, sysv_msg, link);
		if (!type_matches(type, mode, msg))
			continue;
		// Type 1 is the lowest that sysv_msgsnd accepts, so nothing later in the list can beat it.
		if (mode != SEARCH_LESSEQUAL || msg->m_type == 1)
			return msg;
		// Lowering the limit to one below the match makes only strictly lower types qualify from
		// here on, which keeps the earliest among equals. With limit 5 and queued types 7, 3, 5,
		// 3, the first 3 is found, the limit becomes 2 and the rest fail.
		found = msg;
		type = msg->m_type - 1;
	}
	return found;
}

// Leaves the records linked. After -EAGAIN each receiver unlinks itself; after -EIDRM it returns
// without touching the queue, whose list is not used again.
void
wake_receivers(sysv_msg_queue *q, int error)
{
	list_link *pos = q->q_receivers.next;
	while (pos != &q->q_receivers) {
		sysv_msg_receiver *r = list_entry(pos, sysv_msg_receiver, link);
		// Step on before the wake: once its owner runs, the record on that stack may be gone.
		pos = pos->next;
		r->delivered = ERR_PTR<sysv_msg>(error);
		wake_up_process(r->task);
	}
}

// Wakes every sender; with removal also takes each off the list (its next pointer null).
void
wake_senders(sysv_msg_queue *q, bool removal)
{
	list_link *pos = q->q_senders.next;
	while (pos != &q->q_senders) {
		sysv_msg_sender *s = list_entry(pos, sysv_msg_sender, link);
		pos = pos->next;
		if (removal) {
			list_del(&s->link);
			// The null tells wait_for_room that its record is already unlinked, so that it is not
			// deleted a second time.
			s->link.next = nullptr;
		}
		wake_up_process(s->task);
	}
}

// Offers msg to the sleeping receivers in order: true when one took it.
bool
hand_over(sysv_msg_queue *q, sysv_msg *msg)
{
	list_link *pos = q->q_receivers.next;
	while (pos != &q->q_receivers) {
		sysv_msg_receiver *r = list_entry(pos, sysv_msg_receiver, link);
		pos = pos->next;
		if (!type_matches(r->type, r->mode, msg))
			continue;
		// Unlinked before the outcome is written, because a receiver that finds any outcome but
		// -EAGAIN returns without unlinking itself.
		list_del(&r->link);
		// A receiver with too small a buffer fails with -E2BIG, and the message goes on to the
		// next match. A 500-byte message passes over a matching receiver limited to 100 and may
		// still reach one limited to 1000.
		if (r->size_limit < long(msg->m_ts)) {
			r->delivered = ERR_PTR<sysv_msg>(-E2BIG);
			wake_up_process(r->task);
			continue;
		}
		q->q_lrpid = task_tgid_vnr(r->task);
		q->q_rtime = sysv_ipc_now();
		// From here the message belongs to the receiver, which frees it. After a true result the
		// sender must not touch it.
		r->delivered = msg;
		wake_up_process(r->task);
		return true;
	}
	return false;
}

// Called by sysv_ipc_get with the registry's rwsem held for writing. Counters, times and process
// ids not set here start at zero because sysv_ipc_alloc clears the block.
int
sysv_msg_queue_create(sysv_ipc_namespace *ns, const sysv_ipc_get_params *params)
{
	auto *q = static_cast<sysv_msg_queue *>(sysv_ipc_alloc(sizeof(sysv_msg_queue)));
	if (!q)
		return -ENOMEM;
	q->header.mode = u16(params->flag & 0777);
	q->header.key = params->key;
	q->q_ctime = sysv_ipc_now();
	q->q_qbytes = ns->msg_ctlmnb;
	list_init(&q->q_messages);
	list_init(&q->q_receivers);
	list_init(&q->q_senders);
	// Comes after the lists are set up, since this makes the queue reachable for lookups that take
	// no lock.
	const int index = sysv_ipc_add(msg_ids(ns), &q->header, int(ns->msg_ctlmni));
	if (index < 0) {
		// The queue never got into the registry, so nobody else can hold it and it is freed
		// without a grace period.
		sysv_ipc_free_unregistered(&q->header);
		return index;
	}
	return q->header.id;
}

constexpr sysv_ipc_kind_operations sysv_msg_queue_ops = {
	.create = sysv_msg_queue_create,
	.associate = nullptr,
	.check_existing = nullptr,
};

// The second test limits the number of messages too, since empty ones add no bytes and would
// otherwise queue without end. With a capacity of 16384 and 16000 bytes queued, 384 more fit and
// 385 must wait.
bool
has_room(const sysv_msg_queue *q, size_t size)
{
	return size + q->q_cbytes <= q->q_qbytes && q->q_qnum + 1 <= q->q_qbytes;
}

// Waits for room: 0 when there is some, or the error that ends the send.
int
wait_for_room(sysv_ipc_namespace *ns, sysv_msg_queue *q, size_t size, int flag)
{
	for (;;) {
		// Repeated on each turn because IPC_SET may have changed owner or mode during the sleep.
		if (sysv_ipc_permitted(ns, &q->header, 0222))
			return -EACCES;
		if (q->header.deleted)
			return -EIDRM;
		if (has_room(q, size))
			return 0;
		if (flag & IPC_NOWAIT)
			return -EAGAIN;
		sysv_msg_sender s = {{}, get_current()};
		list_add_tail(&s.link, &q->q_senders);
		// The reference keeps the queue's memory alive during the sleep, so that header.deleted
		// can still be read after a removal.
		if (!sysv_ipc_get_ref(&q->header)) {
			list_del(&s.link);
			return -EIDRM;
		}
		set_current_state(TASK_INTERRUPTIBLE);
		schedule();
		// Read before the reference is dropped, since dropping the last one hands the queue over
		// to be freed.
		const bool removed = q->header.deleted;
		sysv_ipc_put_ref(&q->header);
		if (removed)
			return -EIDRM;
		// After a signal or an ordinary wake the record is still linked and must come off before s
		// goes out of scope.
		if (s.link.next)
			list_del(&s.link);
		if (signal_pending(get_current()))
			return -ERESTARTNOHAND;
	}
}

// Adds at the tail, which gives find_message its arrival order. The message's bytes count in the
// queue and in the namespace until unqueue_message or queue_remove takes them back.
void
queue_message(sysv_ipc_namespace *ns, sysv_msg_queue *q, sysv_msg *msg)
{
	list_add_tail(&msg->link, &q->q_messages);
	q->q_cbytes += u32(msg->m_ts);
	q->q_qnum++;
	(void)atomic_add_return(int(msg->m_ts), &ns->msg_bytes);
	atomic_inc(&ns->msg_hdrs);
}

void
unqueue_message(sysv_ipc_namespace *ns, sysv_msg_queue *q, sysv_msg *msg)
{
	list_del(&msg->link);
	q->q_qnum--;
	q->q_cbytes -= u32(msg->m_ts);
	(void)atomic_sub_return(int(msg->m_ts), &ns->msg_bytes);
	(void)atomic_sub_return(1, &ns->msg_hdrs);
}

// Sleeps on the queue for a matching message: the message, or an error pointer.
sysv_msg *
wait_for_message(sysv_ipc_namespace *ns, sysv_msg_queue *q, long type, int mode, long size,
		 int flag)
{
	for (;;) {
		if (sysv_ipc_permitted(ns, &q->header, 0444))
			return ERR_PTR<sysv_msg>(-EACCES);
		if (q->header.deleted)
			return ERR_PTR<sysv_msg>(-EIDRM);
		if (sysv_msg *msg = find_message(q, type, mode)) {
			// Tested before unqueueing, so a message that is too long stays in the queue for
			// another receive.
			if (size < long(msg->m_ts) && !(flag & MSG_NOERROR))
				return ERR_PTR<sysv_msg>(-E2BIG);
			unqueue_message(ns, q, msg);
			q->q_rtime = sysv_ipc_now();
			q->q_lrpid = sysv_ipc_current_pid();
			// Room has just been freed. The senders stay linked, and each retests has_room and
			// unlinks itself.
			wake_senders(q, false);
			return msg;
		}
		if (flag & IPC_NOWAIT)
			return ERR_PTR<sysv_msg>(-ENOMSG);
		// delivered starts as -EAGAIN, meaning nothing has been decided yet; hand_over or
		// wake_receivers overwrites it.
		sysv_msg_receiver r = {{}, get_current(), mode, type,
				       (flag & MSG_NOERROR) ? MSG_SIZE_UNLIMITED : size,
				       ERR_PTR<sysv_msg>(-EAGAIN)};
		list_add_tail(&r.link, &q->q_receivers);
		set_current_state(TASK_INTERRUPTIBLE);
		schedule();
		// Tested before the signal, so a message handed over just as a signal arrived is returned
		// and not lost. No reference to the queue is needed: after a removal the answer is in r,
		// and the queue is not touched.
		if (r.delivered != ERR_PTR<sysv_msg>(-EAGAIN))
			return r.delivered;
		list_del(&r.link);
		if (signal_pending(get_current()))
			return ERR_PTR<sysv_msg>(-ERESTARTNOHAND);
	}
}

// Needs the registry's rwsem held for writing, which msg_remove takes. Sleepers are told first,
// then the queue leaves the registry, then its messages go.
void
queue_remove(sysv_ipc_namespace *ns, sysv_msg_queue *q)
{
	wake_receivers(q, -EIDRM);
	wake_senders(q, true);
	sysv_ipc_remove(msg_ids(ns), &q->header);
	// q_cbytes is left alone in this loop, so that afterwards it still holds the sum to take off
	// msg_bytes in one step.
	while (!list_empty(&q->q_messages)) {
		sysv_msg *msg = list_entry(q->q_messages.next, sysv_msg, link);
		list_del(&msg->link);
		(void)atomic_sub_return(1, &ns->msg_hdrs);
		msg_free(msg);
	}
	(void)atomic_sub_return(int(q->q_cbytes), &ns->msg_bytes);
	// Drops the reference from creation. Senders still waking up hold their own, and the last to
	// let go starts the free.
	sysv_ipc_put_ref(&q->header);
}

// For the old layout's narrow fields: 70000 is reported as 65535, while msg_lcbytes and
// msg_lqbytes carry the full value.
u16
clamp_u16(u32 value)
{
	return value > 65535 ? 65535 : u16(value);
}

long
copy_status(sysv_msg_queue *q, user_ptr<void> buf, bool wide)
{
	if (wide) {
		msqid64_ds out = {};
		sysv_ipc_perm_to_user(&q->header, &out.msg_perm);
		out.msg_stime = q->q_stime;
		out.msg_rtime = q->q_rtime;
		out.msg_ctime = q->q_ctime;
		out.msg_cbytes = q->q_cbytes;
		out.msg_qnum = q->q_qnum;
		out.msg_qbytes = q->q_qbytes;
		out.msg_lspid = q->q_lspid;
		out.msg_lrpid = q->q_lrpid;
		return copy_to_user(buf, &out, sizeof out) ? -EFAULT : 0;
	}
	msqid_ds_old out = {};
	sysv_ipc_perm_to_old(&q->header, &out.msg_perm);
	out.msg_stime = q->q_stime;
	out.msg_rtime = q->q_rtime;
	out.msg_ctime = q->q_ctime;
	out.msg_lcbytes = q->q_cbytes;
	out.msg_lqbytes = q->q_qbytes;
	out.msg_cbytes = clamp_u16(q->q_cbytes);
	out.msg_qnum = clamp_u16(q->q_qnum);
	out.msg_qbytes = clamp_u16(q->q_qbytes);
	out.msg_lspid = q->q_lspid;
	out.msg_lrpid = q->q_lrpid;
	return copy_to_user(buf, &out, sizeof out) ? -EFAULT : 0;
}

// MSG_STAT ignores the sequence part of msqid and returns the full identifier, so a caller can
// walk the indexes from 0 up to the value msg_info returns. IPC_STAT needs a current identifier
// and returns 0.
long
msg_status(sysv_ipc_namespace *ns, int msqid, int cmd, user_ptr<void> buf, bool wide)
{
	if (!buf.unsafe_address())
		return -EFAULT;
	sysv_ipc_registry *reg = msg_ids(ns);
	rwsem_read_guard hold(&reg->rwsem);
	sysv_ipc_object *obj = cmd == MSG_STAT ? sysv_ipc_find_index(reg, msqid)
					       : sysv_ipc_find_checked(reg, msqid);
	if (IS_ERR(obj))
		return PTR_ERR(obj);
	if (sysv_ipc_permitted(ns, obj, 0444))
		return -EACCES;
	const long err = copy_status(queue_of(obj), buf, wide);
	if (err)
		return err;
	return cmd == MSG_STAT ? obj->id : 0;
}

long
msg_info(sysv_ipc_namespace *ns, int cmd, user_ptr<void> buf)
{
	if (!buf.unsafe_address())
		return -EFAULT;
	sysv_ipc_registry *reg = msg_ids(ns);
	rwsem_read_guard hold(&reg->rwsem);
	msginfo info = {};
	info.msgmni = int(ns->msg_ctlmni);
	info.msgmax = int(ns->msg_ctlmax);
	info.msgmnb = int(ns->msg_ctlmnb);
	info.msgssz = 16;
	info.msgseg = 16384;
	// MSG_INFO reports use in these three fields: queues, queued messages and queued bytes.
	// IPC_INFO fills them with constants.
	if (cmd == MSG_INFO) {
		info.msgpool = reg->in_use;
		info.msgmap = atomic_read(&ns->msg_hdrs);
		info.msgtql = atomic_read(&ns->msg_bytes);
	} else {
		info.msgpool = 256;
		info.msgmap = 16384;
		info.msgtql = 16384;
	}
	if (copy_to_user(buf, &info, sizeof info))
		return -EFAULT;
	const int highest = sysv_ipc_highest_index(reg);
	// An empty registry gives -1, which a caller would take for an error, so it is reported as 0.
	return highest < 0 ? 0 : highest;
}

// The owner, mode and capacity an IPC_SET record carries, in either layout.
int
read_set_record(user_ptr<void> buf, bool wide, ipc64_perm *perm, u32 *qbytes)
{
	if (wide) {
		msqid64_ds in;
		if (copy_from_user(&in, buf, sizeof in))
			return -EFAULT;
		*perm = in.msg_perm;
		*qbytes = in.msg_qbytes;
		return 0;
	}
	msqid_ds_old in;
	if (copy_from_user(&in, buf, sizeof in))
		return -EFAULT;
	*perm = {};
	// Only these three fields and the capacity are taken over. A zero msg_qbytes makes msg_lqbytes
	// count instead, the way to pass a capacity too large for the narrow field.
	perm->uid = in.msg_perm.uid;
	perm->gid = in.msg_perm.gid;
	perm->mode = in.msg_perm.mode;
	*qbytes = in.msg_qbytes ? in.msg_qbytes : in.msg_lqbytes;
	return 0;
}

long
msg_set(sysv_ipc_namespace *ns, int msqid, user_ptr<void> buf, bool wide)
{
	ipc64_perm perm;
	u32 qbytes;
	// User memory is read before the lock is taken, so a bad pointer or a slow page fault does not
	// hold up the registry.
	if (const int err = read_set_record(buf, wide, &perm, &qbytes))
		return err;
	sysv_ipc_registry *reg = msg_ids(ns);
	rwsem_write_guard hold(&reg->rwsem);
	sysv_ipc_object *obj = sysv_ipc_find_for_change(ns, reg, msqid);
	if (IS_ERR(obj))
		return PTR_ERR(obj);
	// Raising the capacity above the namespace's limit needs the capability; a value up to the
	// limit does not. This and the owner check come before the first change to the queue, so a
	// refused call changes nothing.
	if (qbytes > ns->msg_ctlmnb && !ns_capable(ns->user_ns, CAP_SYS_RESOURCE))
		return -EPERM;
	if (const int err = sysv_ipc_set_owner_mode(&perm, obj))
		return err;
	sysv_msg_queue *q = queue_of(obj);
	q->q_qbytes = qbytes;
	q->q_ctime = sysv_ipc_now();
	// Receivers look again, senders find out whether the new capacity leaves room.
	wake_receivers(q, -EAGAIN);
	wake_senders(q, false);
	return 0;
}

long
msg_remove(sysv_ipc_namespace *ns, int msqid)
{
	sysv_ipc_registry *reg = msg_ids(ns);
	rwsem_write_guard hold(&reg->rwsem);
	sysv_ipc_object *obj = sysv_ipc_find_for_change(ns, reg, msqid);
	if (IS_ERR(obj))
		return PTR_ERR(obj);
	queue_remove(ns, queue_of(obj));
	return 0;
}

} // namespace

__init void
sysv_msg_init_ns(sysv_ipc_namespace *ns)
{
	ns->msg_ctlmax = 8192;
	ns->msg_ctlmnb = 16384;
	// Sets msg_ctlmni, the number of queues allowed, from the memory size.
	sysv_msg_recompute_limit(ns);
	atomic_set(&ns->msg_bytes, 0);
	atomic_set(&ns->msg_hdrs, 0);
	sysv_ipc_registry_init(msg_ids(ns));
}

long
sysv_msgget(int key, int flag)
{
	sysv_ipc_namespace *ns = current_ipc_ns();
	const sysv_ipc_get_params params = {key, flag, 0};
	return sysv_ipc_get(ns, msg_ids(ns), &sysv_msg_queue_ops, &params);
}

long
sysv_msgsnd(int msqid, user_ptr<const void> msgp, long size, int flag)
{
	sysv_ipc_namespace *ns = current_ipc_ns();
	s32 type;
	if (get_user(type, user_ptr_cast<const s32>(msgp)))
		return -EFAULT;
	// The type must be positive because zero and negative values select messages on the receiving
	// side.
	if (size < 0 || size_t(size) > ns->msg_ctlmax || msqid < 0 || type < 1)
		return -EINVAL;
	// The text follows the four-byte type. It is copied before the lookup because the copy may
	// sleep, and a queue found earlier could be removed meanwhile.
	sysv_msg *msg = sysv_msg_copy_in(user_ptr<const u8>(msgp.unsafe_address() + sizeof(s32)),
				    size_t(size));
	if (IS_ERR(msg))
		return PTR_ERR(msg);
	msg->m_type = type;
	sysv_ipc_object *obj = sysv_ipc_find_checked(msg_ids(ns), msqid);
	if (IS_ERR(obj)) {
		msg_free(msg);
		return PTR_ERR(obj);
	}
	sysv_msg_queue *q = queue_of(obj);
	if (const int err = wait_for_room(ns, q, size_t(size), flag)) {
		msg_free(msg);
		return err;
	}
	q->q_lspid = sysv_ipc_current_pid();
	q->q_stime = sysv_ipc_now();
	// A sleeping receiver has already found no match in the queue, so handing over directly does
	// not overtake an older message it wanted.
	if (!hand_over(q, msg))
		queue_message(ns, q, msg);
	return 0;
}

long
sysv_msgrcv(int msqid, user_ptr<void> msgp, long size, long type, int flag)
{
	sysv_ipc_namespace *ns = current_ipc_ns();
	if (msqid < 0 || size < 0)
		return -EINVAL;
	// Copying without removal is not offered: a valid combination of flags gives -ENOSYS, a
	// contradictory one -EINVAL.
	if (flag & MSG_COPY)
		return ((flag & MSG_EXCEPT) || !(flag & IPC_NOWAIT)) ? -EINVAL : -ENOSYS;
	const int mode = search_mode(&type, flag);
	sysv_ipc_object *obj = sysv_ipc_find_checked(msg_ids(ns), msqid);
	if (IS_ERR(obj))
		return PTR_ERR(obj);
	sysv_msg *msg = wait_for_message(ns, queue_of(obj), type, mode, size, flag);
	if (IS_ERR(msg))
		return PTR_ERR(msg);
	// The message is the receiver's now: a fault copying it out loses it rather than
	// putting it back out of order.
	const size_t length = size_t(size) < msg->m_ts ? size_t(size) : msg->m_ts;
	long result = long(length);
	if (put_user(msg->m_type, user_ptr_cast<s32>(msgp)) ||
	    sysv_msg_copy_out(user_ptr<u8>(msgp.unsafe_address() + sizeof(s32)), msg, length))
		result = -EFAULT;
	msg_free(msg);
	return result;
}

long
sysv_msgctl(int msqid, int cmd, user_ptr<void> buf)
{
	sysv_ipc_namespace *ns = current_ipc_ns();
	if (msqid < 0 || cmd < 0)
		return -EINVAL;
	// Takes cmd by address and may change it, so it must run before the switch.
	const bool wide = sysv_ipc_command_version(&cmd);
	switch (cmd) {
	case IPC_RMID:
		return msg_remove(ns, msqid);
	case IPC_SET:
		return msg_set(ns, msqid, buf, wide);
	case IPC_STAT:
	case MSG_STAT:
		return msg_status(ns, msqid, cmd, buf, wide);
	case IPC_INFO:
	case MSG_INFO:
		return msg_info(ns, cmd, buf);
	}
	return -EINVAL;
}

} // namespace kernel
