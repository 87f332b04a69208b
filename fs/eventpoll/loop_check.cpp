// epoll's checks of the topology, under epmutex: adding an instance must not close a loop
// or make a chain of instances longer than five, and adding any file must leave no file
// with more wake-up paths through instances than the limits allow (unlimited through one
// instance; 500, 100, 50 and 10 through two to five).
#include <kernel/printk/printk.h>
#include <kernel/sched/task_state.h>
#include "eventpoll_internal.h"

namespace kernel {

namespace {

// The loop check's first call already stands one level below the instance added to, so a
// chain of instances ends at five.
constexpr int EP_LOOP_NESTS = EP_MAX_NESTS - 1;

list_link visited_list = {&visited_list, &visited_list};
list_link tfile_check_list = {&tfile_check_list, &tfile_check_list};
int path_count[EP_MAX_NESTS + 1];
constexpr int path_limits[EP_MAX_NESTS + 1] = {1000, 500, 100, 50, 10};

int
ep_loop_check_proc(void *priv, void *, int)
{
	auto *f = static_cast<file *>(priv);
	auto *ep = static_cast<eventpoll *>(f->private_data);
	mutex_guard guard(&ep->mtx);
	ep->visited = true;
	list_add(&ep->visited_list_link, &visited_list);
	int error = 0;
	for (rbtree_node *n = rb_first(&ep->rbr); n; n = rb_next(n)) {
		epitem *epi = rb_entry(n, epitem, rbn);
		file *child = epi->watched;
		if (is_file_epoll(child)) {
			auto *ep_tovisit = static_cast<eventpoll *>(child->private_data);
			if (ep_tovisit->visited)
				continue;
			error = ep_call_nested(&poll_loop_ncalls, EP_LOOP_NESTS, ep_loop_check_proc,
					       child, ep_tovisit, get_current());
			if (error)
				break;
		} else {
			// A plain file behind the target gains paths: check it after the add.
			ep_check_list_add(child);
		}
	}
	return error;
}

int
path_count_inc(int nests)
{
	if (nests == 0)
		return 0;
	if (++path_count[nests] > path_limits[nests])
		return -1;
	return 0;
}

int
reverse_path_check_proc(void *priv, void *, int call_nests)
{
	auto *f = static_cast<file *>(priv);
	int error = 0;
	epitem *epi;
	list_for_each_entry(epi, &f->epoll_links, fllink) {
		file *child = epi->ep->file;
		if (!is_file_epoll(child)) {
			printk(KERN_ERR "reverse_path_check_proc: file is not an ep!\n");
			continue;
		}
		if (list_empty(&child->epoll_links))
			error = path_count_inc(call_nests);
		else
			error = ep_call_nested(&poll_loop_ncalls, EP_MAX_NESTS,
					       reverse_path_check_proc, child, child, get_current());
		if (error)
			break;
	}
	return error;
}

} // namespace

void
ep_check_list_add(file *f)
{
	if (list_empty(&f->epoll_check_link))
		list_add(&f->epoll_check_link, &tfile_check_list);
}

int
ep_loop_check(eventpoll *ep, file *f)
{
	const int ret = ep_call_nested(&poll_loop_ncalls, EP_LOOP_NESTS, ep_loop_check_proc, f,
				       ep, get_current());
	while (!list_empty(&visited_list)) {
		eventpoll *v = list_first_entry(&visited_list, eventpoll, visited_list_link);
		v->visited = false;
		list_del_init(&v->visited_list_link);
	}
	return ret;
}

void
clear_tfile_check_list()
{
	while (!list_empty(&tfile_check_list))
		list_del_init(tfile_check_list.next);
}

int
reverse_path_check()
{
	list_link *pos;
	list_for_each(pos, &tfile_check_list) {
		file *f = container_of(pos, file, epoll_check_link);
		for (int &count : path_count)
			count = 0;
		if (ep_call_nested(&poll_loop_ncalls, EP_MAX_NESTS, reverse_path_check_proc, f, f,
				   get_current()))
			return -1;
	}
	return 0;
}

} // namespace kernel
