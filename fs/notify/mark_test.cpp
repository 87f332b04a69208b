// The notification core with a recording group kind on a private inode: ignored masks and
// the modify that clears them, a second mark of one group refused, a destroyed mark
// destroyed again, and the queue's overflow record and shutdown.
#include <kernel/errno.h>
#include <kernel/fs/notify/fsnotify_backend.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/super.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <lib/err.h>

namespace kernel {

namespace {

// The tests drive mark handling, event filtering and the event queue through a group kind whose
// delivery callback only counts calls and keeps the last mask. Those results go to one shared
// record, which the fixture resets before it builds a group, an inode and a mark. The two mark
// tests then send events and compare counts, masks and list state, while the queue test builds a
// bare group of its own. Where setup fails to allocate, a test returns early without an
// expectation.
struct recording {
	int calls;
	u32 last_mask;
};

recording seen;

int
record_event(notify_group *, inode *, notify_mark *, notify_mark *, u32 mask, const void *,
	     int, const char *, u32)
{
	seen.calls++;
	seen.last_mask = mask;
	return 0;
}

void
free_event(notify_group *, notify_event *event)
{
	kfree(event);
}

const notify_group_operations recording_ops = {
	.deliver_event = record_event,
	.release_group_private = nullptr,
	.mark_released = nullptr,
	.release_event = free_event,
};

void
free_mark(notify_mark *mark)
{
	kfree(mark);
}

// The caller owns the single reference set by notify_mark_init, or gets null when memory runs out.
// The mask is stored before the mark is added, because adding folds it into the inode's mask.
notify_mark *
mark_new(u32 mask)
{
	auto *mark = static_cast<notify_mark *>(kmalloc(sizeof(notify_mark), GFP_KERNEL));
	if (mark) {
		notify_mark_init(mark, free_mark);
		mark->mask = mask;
	}
	return mark;
}

// A group with one mark of mask on a fresh private inode.
struct marked_inode {
	notify_group *group = notify_group_alloc(&recording_ops);
	inode *node = alloc_anon_inode(anon_inode_root->sb);
	notify_mark *mark = nullptr;
	explicit marked_inode(u32 mask)
	{
		seen = {};
		if (IS_ERR(group) || IS_ERR(node))
			return;
		mark = mark_new(mask);
		mutex_guard guard(&group->mark_mutex);
		// On success two references exist, the fixture's and the lists'. On refusal the add has
		// already queued its own reference for the destruction thread, so only the fixture's is
		// dropped here.
		if (mark && notify_mark_add_locked(mark, group, node, false)) {
			notify_mark_put(mark);
			mark = nullptr;
		}
	}
	~marked_inode()
	{
		if (mark)
			notify_mark_put(mark);
		if (!IS_ERR(group))
			notify_group_destroy(group);
		if (!IS_ERR(node))
			iput(node);
	}
	bool ready() const { return mark != nullptr; }
};

notify_event *
event_new(u32 mask)
{
	auto *event = static_cast<notify_event *>(kmalloc(sizeof(notify_event), GFP_KERNEL));
	if (event)
		notify_event_init(event, nullptr, mask);
	return event;
}

} // namespace

KTEST(fsnotify, an_ignored_event_is_dropped_until_a_modify_clears_the_mask)
{
	marked_inode m(FS_ACCESS | FS_MODIFY);
	if (!m.ready())
		return;
	KTEST_EXPECT_EQ(m.node->notify_mask, FS_ACCESS | FS_MODIFY);
	// Expected count: the ignored access leaves 0, the modify is delivered and makes 1, and with
	// the ignored mask now cleared the next access makes 2.
	m.mark->ignored_mask = FS_ACCESS;
	(void)fsnotify(m.node, FS_ACCESS, m.node, FSNOTIFY_EVENT_INODE, nullptr, 0);
	KTEST_EXPECT_EQ(seen.calls, 0);
	(void)fsnotify(m.node, FS_MODIFY, m.node, FSNOTIFY_EVENT_INODE, nullptr, 0);
	KTEST_EXPECT_EQ(seen.calls, 1);
	KTEST_EXPECT_EQ(m.mark->ignored_mask, 0u);
	(void)fsnotify(m.node, FS_ACCESS, m.node, FSNOTIFY_EVENT_INODE, nullptr, 0);
	KTEST_EXPECT_EQ(seen.calls, 2);
	KTEST_EXPECT_EQ(seen.last_mask, FS_ACCESS);

	// A mark that asks its ignored mask to survive modifies keeps it.
	m.mark->ignored_mask = FS_ACCESS;
	m.mark->flags |= NOTIFY_MARK_FLAG_IGNORED_SURV_MODIFY;
	(void)fsnotify(m.node, FS_MODIFY, m.node, FSNOTIFY_EVENT_INODE, nullptr, 0);
	(void)fsnotify(m.node, FS_ACCESS, m.node, FSNOTIFY_EVENT_INODE, nullptr, 0);
	// Up from 2 by the modify alone; the access is still ignored.
	KTEST_EXPECT_EQ(seen.calls, 3);
	KTEST_EXPECT_EQ(m.mark->ignored_mask, FS_ACCESS);
	// A modify reaches the marks even when none wants it, to clear their ignored masks.
	m.mark->mask = FS_ACCESS;
	m.mark->flags &= ~NOTIFY_MARK_FLAG_IGNORED_SURV_MODIFY;
	(void)fsnotify(m.node, FS_MODIFY, m.node, FSNOTIFY_EVENT_INODE, nullptr, 0);
	KTEST_EXPECT_EQ(seen.calls, 3);
	KTEST_EXPECT_EQ(m.mark->ignored_mask, 0u);
}

KTEST(fsnotify, a_second_mark_of_a_group_is_refused_and_a_dead_mark_stays_dead)
{
	marked_inode m(FS_ATTRIB);
	if (!m.ready())
		return;
	notify_mark *twin = mark_new(FS_MODIFY);
	if (!twin)
		return;
	{
		mutex_guard guard(&m.group->mark_mutex);
		KTEST_EXPECT_EQ(notify_mark_add_locked(twin, m.group, m.node, false), -EEXIST);
	}
	// Drops the creation reference only. The one taken by the failed add belongs to the
	// destruction thread, which may not have run yet.
	notify_mark_put(twin);
	KTEST_EXPECT_EQ(m.node->notify_mask, FS_ATTRIB);
	// The refused add raised the count to 2 and took it back.
	KTEST_EXPECT_EQ(atomic_read(&m.group->num_marks), 1);

	notify_mark_destroy(m.mark, m.group);
	KTEST_EXPECT_EQ(m.node->notify_mask, 0u);
	KTEST_EXPECT(hlist_empty(&m.node->notify_marks));
	KTEST_EXPECT_EQ(atomic_read(&m.group->num_marks), 0);
	// The fixture's reference keeps the mark valid for this second call, which returns at the
	// cleared ALIVE flag. Without that check the count would fall to -1.
	notify_mark_destroy(m.mark, m.group);
	KTEST_EXPECT_EQ(atomic_read(&m.group->num_marks), 0);
	(void)fsnotify(m.node, FS_ATTRIB, m.node, FSNOTIFY_EVENT_INODE, nullptr, 0);
	KTEST_EXPECT_EQ(seen.calls, 0);
}

KTEST(fsnotify, a_full_queue_takes_one_overflow_record_and_a_shut_group_none)
{
	notify_group *group = notify_group_alloc(&recording_ops);
	if (IS_ERR(group))
		return;
	group->overflow_event = event_new(FS_Q_OVERFLOW);
	group->max_events = 2;
	int results[4];
	for (int &result : results) {
		notify_event *event = event_new(FS_MODIFY);
		result = notify_event_add(group, event, nullptr);
		// A nonzero result means this event was not queued, so it still belongs to the test.
		if (result)
			kfree(event);
	}
	KTEST_EXPECT_EQ(results[0], 0);
	KTEST_EXPECT_EQ(results[1], 0);
	KTEST_EXPECT_EQ(results[2], NOTIFY_EVENT_OVERFLOWED);
	KTEST_EXPECT_EQ(results[3], NOTIFY_EVENT_OVERFLOWED);
	// The overflow record is queued beyond the limit: two events fill the queue, the third add
	// links the record instead, and the fourth finds it already linked and adds nothing.
	KTEST_EXPECT_EQ(group->q_len, 3u);
	{
		mutex_guard guard(&group->notification_mutex);
		KTEST_EXPECT(list_last_entry(&group->notification_list, notify_event, link) ==
			     group->overflow_event);
	}
	// Frees the two ordinary events through free_event. The overflow record is unlinked but not
	// freed, so the group can queue it again.
	notify_queue_flush(group);
	KTEST_EXPECT_EQ(group->q_len, 0u);

	group->shutdown = true;
	notify_event *late = event_new(FS_MODIFY);
	// Shutdown is tested before the queue length, so not even the overflow record is queued,
	// though it is free again.
	KTEST_EXPECT_EQ(notify_event_add(group, late, nullptr), NOTIFY_EVENT_OVERFLOWED);
	KTEST_EXPECT(notify_queue_is_empty(group));
	kfree(late);
	notify_group_destroy(group);
}

} // namespace kernel
