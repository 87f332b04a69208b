// The "%pd" (directory entry) and "%pD" (open file) forms: the last one to four components
// of the entry's path, as many as the digit after the letter asks ("%pd2": "net/hosts").
// The walk reads d_parent and d_name under the read side of RCU, as the path walks do.
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/fs.h>
#include <kernel/locking/rcupdate.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

void
dentry_print_path(printf_text *text, const dentry *d, const char *letters)
{
	int depth = (letters[1] >= '2' && letters[1] <= '4') ? letters[1] - '0' : 1;
	const char *names[4];
	int count = 0;

	rcu_read_lock();
	for (; count < depth; count++) {
		const dentry *parent = d->d_parent;
		names[count] = d->d_name.name;
		if (parent == d) {
			if (count)
				names[count] = "";
			count++;
			break;
		}
		d = parent;
	}
	printf_text_puts(text, names[--count]);
	while (count) {
		printf_text_put(text, '/');
		printf_text_puts(text, names[--count]);
	}
	rcu_read_unlock();
}

void
dentry_print(printf_text *text, const void *ptr, const char *letters)
{
	dentry_print_path(text, static_cast<const dentry *>(ptr), letters);
}

void
file_print(printf_text *text, const void *ptr, const char *letters)
{
	dentry_print_path(text, static_cast<const file *>(ptr)->f_path.dentry, letters);
}

POINTER_FORMAT(dentry_format, 'd', dentry_print);
POINTER_FORMAT(file_format, 'D', file_print);

} // namespace

} // namespace kernel
