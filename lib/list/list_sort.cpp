// Bottom-up merge sort over singly linked runs: level n holds a sorted run of 2^n
// elements, so a list of n elements needs log2(n) levels and no allocation.
#include <lib/env.h>
#include <lib/list/list_sort.h>

namespace kernel {

namespace {

constexpr int max_levels = 20;
constexpr unsigned yield_interval = 256;

// Merges two null-terminated runs; taking from a on ties keeps the sort stable.
list_link *
merge(void *priv, list_cmp_func cmp, list_link *a, list_link *b)
{
	list_link head;
	list_link *tail = &head;
	while (a && b) {
		if (cmp(priv, a, b) <= 0) {
			tail->next = a;
			a = a->next;
		} else {
			tail->next = b;
			b = b->next;
		}
		tail = tail->next;
	}
	tail->next = a ? a : b;
	return head.next;
}

// The last merge also rebuilds the backward links and closes the circle through head.
void
merge_and_relink(void *priv, list_cmp_func cmp, list_link *head, list_link *a, list_link *b)
{
	list_link *tail = head;
	while (a && b) {
		if (cmp(priv, a, b) <= 0) {
			tail->next = a;
			a->prev = tail;
			a = a->next;
		} else {
			tail->next = b;
			b->prev = tail;
			b = b->next;
		}
		tail = tail->next;
	}
	tail->next = a ? a : b;
	unsigned count = 0;
	do {
		// A long run of already ordered elements gives the caller a chance to yield.
		if (++count % yield_interval == 0)
			cmp(priv, tail->next, tail->next);
		tail->next->prev = tail;
		tail = tail->next;
	} while (tail->next);
	tail->next = head;
	head->prev = tail;
}

} // namespace

void
list_sort(void *priv, list_link *head, list_cmp_func cmp)
{
	if (head->next == head)
		return;
	list_link *part[max_levels + 1] = {};
	int top = 0;
	head->prev->next = nullptr;
	list_link *list = head->next;
	while (list) {
		list_link *cur = list;
		list = list->next;
		cur->next = nullptr;
		int level = 0;
		for (; part[level]; level++) {
			cur = merge(priv, cmp, part[level], cur);
			part[level] = nullptr;
		}
		if (level > top) {
			if (level > max_levels - 1) {
				static bool warned;
				if (!warned) {
					warned = true;
					printk(KERN_DEBUG "list too long for efficiency\n");
				}
				level--;
			}
			top = level;
		}
		part[level] = cur;
	}
	list_link *sorted = nullptr;
	int level = 0;
	for (; level < top; level++)
		if (part[level])
			sorted = merge(priv, cmp, part[level], sorted);
	merge_and_relink(priv, cmp, head, part[top], sorted);
}

} // namespace kernel
