// The flip buffer of a terminal port: producers reserve room at the tail and append
// characters with their flag bytes, a push publishes them and queues the feed, and the
// feed work hands committed characters chunk by chunk to the line discipline.
//
// Layers: chunk allocation and recycling (a lock-less free list of 256-character chunks,
// so that inserting from an interrupt handler rarely reaches the allocator), room
// reservation, the insert family, and the consumer side (feed, discard, exclusive access).
//
// Locks: producers take none (one producer per port is the caller's duty); the consumer,
// discard and exclusive access hold buf->lock, the buffer mutex. memory used, priority and
// the free list change atomically.
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_flip.h>
#include <kernel/tty/tty_ldisc.h>
#include <kernel/tty/tty_port.h>
#include <lib/string.h>

namespace kernel {

namespace {

flip_head *
port_buf(tty_port *port)
{
	return &port->buf;
}

void
chunk_reset(tty_buffer *b, int size)
{
	b->next = nullptr;
	b->used = 0;
	b->size = size;
	b->commit = 0;
	b->read = 0;
	b->flags = 0;
}

int
chunk_room(const tty_buffer *b)
{
	return (b->flags & TTYB_NORMAL ? 2 * b->size : b->size) - b->used;
}

// A fresh chunk of at least n characters, or null: a recycled one when 256 will do,
// otherwise a new atomic allocation unless the port is over its memory limit.
tty_buffer *
chunk_alloc(flip_head *buf, size_t n)
{
	int size = int((n + TTY_BUFFER_UNIT - 1) & ~size_t(TTY_BUFFER_UNIT - 1));
	tty_buffer *b = nullptr;
	if (size <= TTY_BUFFER_UNIT) {
		size = TTY_BUFFER_UNIT;
		llist_node *free = llist_del_first(&buf->free);
		if (free)
			b = llist_entry(free, tty_buffer, free);
	}
	if (!b) {
		if (atomic_read(&buf->mem_used) > buf->mem_limit)
			return nullptr;
		b = static_cast<tty_buffer *>(kmalloc(sizeof(tty_buffer) + 2 * size, GFP_ATOMIC));
		if (!b)
			return nullptr;
	}
	chunk_reset(b, size);
	atomic_add_return(size, &buf->mem_used);
	return b;
}

// Room for n characters at the tail, starting a new chunk when the tail is too small or
// keeps no flag bytes while flags are wanted. Returns n, or what the tail can still take
// (0 when a chunk change was needed and failed).
int
flip_room_reserve(tty_port *port, size_t n, int wanted_flags)
{
	flip_head *buf = port_buf(port);
	tty_buffer *t = buf->tail;
	int left = chunk_room(t);
	bool change = (t->flags & TTYB_NORMAL) && !(wanted_flags & TTYB_NORMAL);
	if (!change && size_t(left) >= n)
		return int(n);

	tty_buffer *b = chunk_alloc(buf, n);
	if (!b)
		return change ? 0 : left;
	b->flags = wanted_flags;
	buf->tail = b;
	// The consumer reads next before commit: commit must be visible first.
	__atomic_store_n(&t->commit, t->used, __ATOMIC_RELEASE);
	__atomic_store_n(&t->next, b, __ATOMIC_RELEASE);
	return int(n);
}

} // namespace

// Chunk life.

void
flip_chunk_release(tty_port *port, tty_buffer *b)
{
	flip_head *buf = port_buf(port);
	if (atomic_sub_return(b->size, &buf->mem_used) < 0)
		warn_slowpath_null("drivers/tty/tty_buffer", 194);
	if (b->size > TTY_BUFFER_UNIT)
		kfree(b);
	else if (b->size > 0)
		llist_add(&b->free, &buf->free);
}

void
flip_head_release_all(tty_port *port)
{
	flip_head *buf = port_buf(port);
	tty_buffer *b = buf->head;
	while (b) {
		tty_buffer *next = b->next;
		if (b->size > 0)
			kfree(b);
		b = next;
	}
	llist_node *free = llist_del_all(&buf->free);
	while (free) {
		llist_node *next = free->next;
		kfree(llist_entry(free, tty_buffer, free));
		free = next;
	}
	chunk_reset(&buf->sentinel, 0);
	buf->head = buf->tail = &buf->sentinel;
	atomic_set(&buf->mem_used, 0);
}

void
flip_head_init(tty_port *port)
{
	flip_head *buf = port_buf(port);
	__mutex_init(&buf->lock, "&buf->lock", nullptr);
	chunk_reset(&buf->sentinel, 0);
	buf->head = buf->tail = &buf->sentinel;
	init_llist_head(&buf->free);
	atomic_set(&buf->mem_used, 0);
	atomic_set(&buf->priority, 0);
	INIT_WORK(&buf->work, flip_feed_ldisc);
	buf->mem_limit = TTY_BUFFER_DEFAULT_LIMIT;
}

// Producer side.

int
tty_buffer_space_avail(tty_port *port)
{
	flip_head *buf = port_buf(port);
	int space = buf->mem_limit - atomic_read(&buf->mem_used);
	return space < 0 ? 0 : space;
}

int
tty_buffer_set_limit(tty_port *port, int limit)
{
	if (limit < TTY_BUFFER_UNIT)
		return -EINVAL;
	port_buf(port)->mem_limit = limit;
	return 0;
}

int
tty_buffer_request_room(tty_port *port, size_t n)
{
	return flip_room_reserve(port, n, 0);
}

int
tty_insert_flip_string_fixed_flag(tty_port *port, const u8 *chars, u8 flag, size_t n)
{
	int wanted = flag == TTY_NORMAL ? TTYB_NORMAL : 0;
	size_t copied = 0;
	while (copied < n) {
		size_t step = n - copied < size_t(TTY_BUFFER_PAGE) ? n - copied : TTY_BUFFER_PAGE;
		int room = flip_room_reserve(port, step, wanted);
		if (room == 0)
			break;
		tty_buffer *tail = port_buf(port)->tail;
		memcpy(tail->char_buf(tail->used), chars + copied, room);
		if (!(tail->flags & TTYB_NORMAL))
			memset(tail->flag_buf(tail->used), flag, room);
		tail->used += room;
		copied += room;
	}
	return int(copied);
}

int
tty_insert_flip_string_flags(tty_port *port, const u8 *chars, const u8 *flags, size_t n)
{
	size_t copied = 0;
	while (copied < n) {
		size_t step = n - copied < size_t(TTY_BUFFER_PAGE) ? n - copied : TTY_BUFFER_PAGE;
		int room = flip_room_reserve(port, step, 0);
		if (room == 0)
			break;
		tty_buffer *tail = port_buf(port)->tail;
		memcpy(tail->char_buf(tail->used), chars + copied, room);
		memcpy(tail->flag_buf(tail->used), flags + copied, room);
		tail->used += room;
		copied += room;
	}
	return int(copied);
}

int
tty_prepare_flip_string(tty_port *port, u8 **chars, size_t n)
{
	int room = flip_room_reserve(port, n, TTYB_NORMAL);
	if (room > 0) {
		tty_buffer *tail = port_buf(port)->tail;
		*chars = tail->char_buf(tail->used);
		if (!(tail->flags & TTYB_NORMAL))
			memset(tail->flag_buf(tail->used), TTY_NORMAL, room);
		tail->used += room;
	}
	return room;
}

void
tty_flip_buffer_push(tty_port *port)
{
	flip_head *buf = port_buf(port);
	tty_buffer *tail = buf->tail;
	__atomic_store_n(&tail->commit, tail->used, __ATOMIC_RELEASE);
	queue_work(system_wq, &buf->work);
}

void
tty_schedule_flip(tty_port *port)
{
	tty_flip_buffer_push(port);
}

// Consumer side.

namespace {

// Hands up to the committed characters of h to the discipline; the number taken.
int
feed_chunk(tty_struct *tty, ldisc_instance *ld, tty_buffer *h, int count)
{
	const u8 *cp = h->char_buf(h->read);
	const char *fp = h->flags & TTYB_NORMAL ? nullptr
						: reinterpret_cast<const char *>(h->flag_buf(h->read));
	if (ld->ops->receive_buf_counted)
		return ld->ops->receive_buf_counted(tty, cp, fp, count);
	if (int(tty->receive_room) < count)
		count = int(tty->receive_room);
	if (count > 0 && ld->ops->receive_buf)
		ld->ops->receive_buf(tty, cp, fp, count);
	else if (!ld->ops->receive_buf)
		count = 0;
	return count;
}

} // namespace

void
flip_feed_ldisc(work_struct *work)
{
	tty_port *port = container_of(work, tty_port, buf.work);
	flip_head *buf = &port->buf;
	tty_struct *tty = __atomic_load_n(&port->itty, __ATOMIC_ACQUIRE);
	if (!tty)
		return;
	ldisc_instance *ld = tty_ldisc_ref(tty);
	if (!ld)
		return;

	mutex_lock(&buf->lock);
	while (atomic_read(&buf->priority) == 0) {
		tty_buffer *h = buf->head;
		tty_buffer *next = __atomic_load_n(&h->next, __ATOMIC_ACQUIRE);
		int count = __atomic_load_n(&h->commit, __ATOMIC_ACQUIRE) - h->read;
		if (count == 0) {
			if (!next)
				break;
			buf->head = next;
			flip_chunk_release(port, h);
			continue;
		}
		count = feed_chunk(tty, ld, h, count);
		if (count <= 0)
			break;
		h->read += count;
	}
	mutex_unlock(&buf->lock);
	tty_ldisc_deref(ld);
}

// The named lock and unlock, where holding begins and ends for their callers.
void
tty_buffer_lock_exclusive(tty_port *port) NO_THREAD_SAFETY_ANALYSIS
{
	flip_head *buf = port_buf(port);
	atomic_inc(&buf->priority);
	mutex_lock(&buf->lock);
}

void
tty_buffer_unlock_exclusive(tty_port *port) NO_THREAD_SAFETY_ANALYSIS
{
	flip_head *buf = port_buf(port);
	bool pending = buf->head->commit != buf->head->read;
	atomic_sub_return(1, &buf->priority);
	mutex_unlock(&buf->lock);
	if (pending)
		queue_work(system_unbound_wq, &buf->work);
}

void
tty_buffer_discard(tty_struct *tty)
{
	tty_port *port = tty->port;
	if (!port)
		return;
	flip_head *buf = port_buf(port);
	atomic_inc(&buf->priority);
	mutex_lock(&buf->lock);
	while (tty_buffer *next = buf->head->next) {
		tty_buffer *h = buf->head;
		buf->head = next;
		flip_chunk_release(port, h);
	}
	buf->head->read = buf->head->commit;
	atomic_sub_return(1, &buf->priority);
	mutex_unlock(&buf->lock);
}

void
tty_buffer_wait_feed(tty_struct *tty)
{
	if (tty->port)
		(void)flush_work(&tty->port->buf.work);
}

} // namespace kernel
