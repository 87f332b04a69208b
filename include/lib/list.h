// The kernel's two intrusive lists. list_link is a circular doubly linked list: a head is a
// list_link of its own, an empty list (and a detached link after list_del_init) points to
// itself. hlist is the hash-bucket list: a one-pointer head, and links that keep the address
// of the pointer that points to them, so a bucket costs one word. Neither allocates nor
// locks; the owner of the list serialises every change.
#pragma once

#include <lib/container_of.h>
#include <lib/types.h>

namespace kernel {

struct list_link {
	list_link *next;
	list_link *prev;
};

// Values a link holds after list_del: never a valid address, so a use after unlinking
// faults at once instead of corrupting a neighbour.
constexpr uintptr_t LIST_POISON1 = 0x100;
constexpr uintptr_t LIST_POISON2 = 0x200;

constexpr void
list_init(list_link *list)
{
	list->next = list;
	list->prev = list;
}

inline bool
list_empty(const list_link *head)
{
	return head->next == head;
}

// Whether link is the last entry before head.
inline bool
list_is_last(const list_link *link, const list_link *head)
{
	return link->next == head;
}

// A head with exactly one entry.
inline bool
list_is_singular(const list_link *head)
{
	return !list_empty(head) && head->next == head->prev;
}

inline void
__list_add(list_link *link, list_link *prev, list_link *next)
{
	next->prev = link;
	link->next = next;
	link->prev = prev;
	prev->next = link;
}

// Links link right after head (stack order).
inline void
list_add(list_link *link, list_link *head)
{
	__list_add(link, head, head->next);
}

// Links link right before head, at the tail of the list (queue order).
inline void
list_add_tail(list_link *link, list_link *head)
{
	__list_add(link, head->prev, head);
}

inline void
__list_del(list_link *prev, list_link *next)
{
	next->prev = prev;
	prev->next = next;
}

// Unlinks link and poisons it; the link must not be used until it is linked again.
inline void
list_del(list_link *link)
{
	__list_del(link->prev, link->next);
	link->next = reinterpret_cast<list_link *>(LIST_POISON1);
	link->prev = reinterpret_cast<list_link *>(LIST_POISON2);
}

// Unlinks link and leaves it empty, so that list_empty(link) holds.
inline void
list_del_init(list_link *link)
{
	__list_del(link->prev, link->next);
	list_init(link);
}

// Puts replacement where old was; old keeps its stale pointers.
inline void
list_replace(list_link *old, list_link *replacement)
{
	replacement->next = old->next;
	replacement->next->prev = replacement;
	replacement->prev = old->prev;
	replacement->prev->next = replacement;
}

inline void
list_replace_init(list_link *old, list_link *replacement)
{
	list_replace(old, replacement);
	list_init(old);
}

// Moves link from its list to just after head.
inline void
list_move(list_link *link, list_link *head)
{
	__list_del(link->prev, link->next);
	list_add(link, head);
}

// Moves link from its list to the tail of head.
inline void
list_move_tail(list_link *link, list_link *head)
{
	__list_del(link->prev, link->next);
	list_add_tail(link, head);
}

// Moves the first entry to the tail.
inline void
list_rotate_left(list_link *head)
{
	if (!list_empty(head))
		list_move_tail(head->next, head);
}

inline void
__list_splice(const list_link *list, list_link *prev, list_link *next)
{
	list_link *first = list->next;
	list_link *last = list->prev;

	first->prev = prev;
	prev->next = first;
	last->next = next;
	next->prev = last;
}

// Joins the entries of list in front of head's entries; list itself is left stale.
inline void
list_splice(const list_link *list, list_link *head)
{
	if (!list_empty(list))
		__list_splice(list, head, head->next);
}

// Joins the entries of list behind head's entries; list itself is left stale.
inline void
list_splice_tail(const list_link *list, list_link *head)
{
	if (!list_empty(list))
		__list_splice(list, head->prev, head);
}

// The same, leaving list empty.
inline void
list_splice_init(list_link *list, list_link *head)
{
	list_splice(list, head);
	list_init(list);
}

inline void
list_splice_tail_init(list_link *list, list_link *head)
{
	list_splice_tail(list, head);
	list_init(list);
}

// Moves the entries from head's first up to and including entry onto list (which it
// overwrites); nothing happens for an empty head or when entry is head itself.
inline void
list_cut_position(list_link *list, list_link *head, list_link *entry)
{
	if (list_empty(head) || entry == head) {
		list_init(list);
		return;
	}
	list_link *first = head->next;
	list->next = first;
	first->prev = list;
	list->prev = entry;
	head->next = entry->next;
	entry->next->prev = head;
	entry->next = list;
}

#define list_entry(ptr, type, member) container_of(ptr, type, member)
#define list_first_entry(head, type, member) list_entry((head)->next, type, member)
#define list_last_entry(head, type, member) list_entry((head)->prev, type, member)

#define list_for_each(pos, head) for (pos = (head)->next; pos != (head); pos = pos->next)
#define list_for_each_prev(pos, head) for (pos = (head)->prev; pos != (head); pos = pos->prev)
// Safe against removal of pos: tmp holds the next link.
#define list_for_each_safe(pos, tmp, head)                                                  \
	for (pos = (head)->next, tmp = pos->next; pos != (head); pos = tmp, tmp = pos->next)

#define list_for_each_entry(pos, head, member)                                              \
	for (pos = list_entry((head)->next, __typeof__(*pos), member); &pos->member != (head);  \
	     pos = list_entry(pos->member.next, __typeof__(*pos), member))
#define list_for_each_entry_reverse(pos, head, member)                                      \
	for (pos = list_entry((head)->prev, __typeof__(*pos), member); &pos->member != (head);  \
	     pos = list_entry(pos->member.prev, __typeof__(*pos), member))
#define list_for_each_entry_safe(pos, tmp, head, member)                                    \
	for (pos = list_entry((head)->next, __typeof__(*pos), member),                      \
	    tmp = list_entry(pos->member.next, __typeof__(*pos), member);                   \
	     &pos->member != (head);                                                        \
	     pos = tmp, tmp = list_entry(tmp->member.next, __typeof__(*tmp), member))

// Hash-bucket list. pprev points to the pointer that points to this link (the head's first
// or the previous link's next); null pprev means the link is on no list ("unhashed").

struct hlist_node {
	hlist_node *next;
	hlist_node **pprev;
};

struct hlist_head {
	hlist_node *first;
};

constexpr void
hlist_head_init(hlist_head *head)
{
	head->first = nullptr;
}

constexpr void
hlist_node_init(hlist_node *node)
{
	node->next = nullptr;
	node->pprev = nullptr;
}

inline bool
hlist_unhashed(const hlist_node *node)
{
	return !node->pprev;
}

inline bool
hlist_empty(const hlist_head *head)
{
	return !head->first;
}

inline void
__hlist_del(hlist_node *node)
{
	hlist_node *next = node->next;
	hlist_node **pprev = node->pprev;

	*pprev = next;
	if (next)
		next->pprev = pprev;
}

// Unlinks node and poisons it.
inline void
hlist_del(hlist_node *node)
{
	__hlist_del(node);
	node->next = reinterpret_cast<hlist_node *>(LIST_POISON1);
	node->pprev = reinterpret_cast<hlist_node **>(LIST_POISON2);
}

// Unlinks node when it is on a list and leaves it unhashed.
inline void
hlist_del_init(hlist_node *node)
{
	if (hlist_unhashed(node))
		return;
	__hlist_del(node);
	hlist_node_init(node);
}

inline void
hlist_add_head(hlist_node *node, hlist_head *head)
{
	hlist_node *first = head->first;

	node->next = first;
	if (first)
		first->pprev = &node->next;
	head->first = node;
	node->pprev = &head->first;
}

// Links node just before next, which is on a list.
inline void
hlist_add_before(hlist_node *node, hlist_node *next)
{
	node->pprev = next->pprev;
	node->next = next;
	next->pprev = &node->next;
	*node->pprev = node;
}

// Links node just after prev, which is on a list.
inline void
hlist_add_behind(hlist_node *node, hlist_node *prev)
{
	node->next = prev->next;
	prev->next = node;
	node->pprev = &prev->next;
	if (node->next)
		node->next->pprev = &node->next;
}

// Moves a whole bucket from old to replacement, leaving old empty.
inline void
hlist_move_list(hlist_head *old, hlist_head *replacement)
{
	replacement->first = old->first;
	if (replacement->first)
		replacement->first->pprev = &replacement->first;
	old->first = nullptr;
}

#define hlist_entry(ptr, type, member) container_of(ptr, type, member)

#define hlist_for_each(pos, head) for (pos = (head)->first; pos; pos = pos->next)
#define hlist_for_each_safe(pos, tmp, head)                                                 \
	for (pos = (head)->first; pos && ((tmp = pos->next), true); pos = tmp)

// pos is the entry pointer, null after the loop ran to its end.
#define hlist_for_each_entry(pos, head, member)                                             \
	for (::kernel::hlist_node *hlist_pos_ = (head)->first;                              \
	     (pos = hlist_pos_ ? hlist_entry(hlist_pos_, __typeof__(*pos), member) : nullptr); \
	     hlist_pos_ = hlist_pos_->next)
#define hlist_for_each_entry_safe(pos, tmp, head, member)                                   \
	for (::kernel::hlist_node *hlist_pos_ = (head)->first;                              \
	     hlist_pos_ && ((tmp = hlist_pos_->next), true) &&                              \
	     (pos = hlist_entry(hlist_pos_, __typeof__(*pos), member));                     \
	     hlist_pos_ = tmp)

} // namespace kernel
