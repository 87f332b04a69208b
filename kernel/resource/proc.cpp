// /proc/iomem and /proc/ioports: the nodes below a root in depth-first order (children
// before the next sibling), one line each, indented two blanks per level.
#include <kernel/device/ioport.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

constexpr int resource_max_depth = 5;

resource *
next_in_walk(resource *node)
{
	if (node->child)
		return node->child;
	while (!node->sibling && node->parent)
		node = node->parent;
	return node->sibling;
}

int
depth_below(const resource *root, const resource *node)
{
	int depth = 0;
	for (const resource *p = node; depth < resource_max_depth; depth++, p = p->parent) {
		if (p->parent == root)
			break;
	}
	return depth;
}

const seq_operations resource_seq_ops = {
	.start = resource_seq_start,
	.stop = resource_seq_stop,
	.next = resource_seq_next,
	.show = resource_seq_show,
};

int
resource_proc_open(file *f, resource *root)
{
	int err = seq_open(f, &resource_seq_ops);
	if (!err)
		static_cast<seq_file *>(f->private_data)->private_data = root;
	return err;
}

const file_operations iomem_proc_ops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = iomem_proc_open,
	.release = seq_release,
};

const file_operations ioports_proc_ops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = ioports_proc_open,
	.release = seq_release,
};

} // namespace

void *
resource_seq_start(seq_file *m, s64 *pos)
{
	auto *root = static_cast<resource *>(m->private_data);
	resource *node = root->child;
	for (s64 i = 0; node && i < *pos; i++)
		node = next_in_walk(node);
	return node;
}

void *
resource_seq_next(seq_file *, void *v, s64 *pos)
{
	++*pos;
	return next_in_walk(static_cast<resource *>(v));
}

void
resource_seq_stop(seq_file *, void *)
{
}

int
resource_seq_show(seq_file *m, void *v)
{
	auto *root = static_cast<resource *>(m->private_data);
	auto *node = static_cast<resource *>(v);
	int width = root->end < 0x10000 ? 4 : 8;
	int depth = depth_below(root, node);
	seq_printf(m, "%*s%0*llx-%0*llx : %s\n", depth * 2, "", width, u64(node->start), width,
		   u64(node->end), node->name ? node->name : "<BAD>");
	return 0;
}

int
iomem_proc_open(inode *, file *f)
{
	return resource_proc_open(f, &iomem_resource);
}

int
ioports_proc_open(inode *, file *f)
{
	return resource_proc_open(f, &ioport_resource);
}

namespace {

__init int
resource_tree_proc_init()
{
	(void)proc_create_data("ioports", 0, nullptr, &ioports_proc_ops, nullptr);
	(void)proc_create_data("iomem", 0, nullptr, &iomem_proc_ops, nullptr);
	return 0;
}

} // namespace

device_initcall(resource_tree_proc_init);

} // namespace kernel
