// The PM QoS device files: one misc device per class ("cpu_dma_latency" and the others).
// Each open file holds one request of its class, at the class default until written; a read
// gives the class's current aggregate as a 4-byte binary value, and the request goes when the
// file is closed.
#include <kernel/device/cdev.h>
#include <kernel/device/miscdevice.h>
#include <kernel/device/pm_qos.h>
#include <kernel/errno.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/compiler.h>
#include <lib/text/kstrtox.h>

namespace kernel {

namespace {

extern const file_operations pm_qos_dev_fops;

misc_entry pm_qos_devices[PM_QOS_NUM_CLASSES] = {
	{},
	{MISC_DYNAMIC_MINOR, "cpu_dma_latency", &pm_qos_dev_fops, {}, nullptr, nullptr, nullptr, 0},
	{MISC_DYNAMIC_MINOR, "network_latency", &pm_qos_dev_fops, {}, nullptr, nullptr, nullptr, 0},
	{MISC_DYNAMIC_MINOR, "network_throughput", &pm_qos_dev_fops, {}, nullptr, nullptr, nullptr,
	 0},
	{MISC_DYNAMIC_MINOR, "memory_bandwidth", &pm_qos_dev_fops, {}, nullptr, nullptr, nullptr, 0},
};

// The class whose device has the node's minor, or -1.
int
class_of_minor(u32 minor)
{
	for (int c = PM_QOS_CPU_DMA_LATENCY; c < PM_QOS_NUM_CLASSES; c++)
		if (pm_qos_devices[c].minor == int(minor))
			return c;
	return -1;
}

int
pm_qos_dev_open(inode *node, file *f)
{
	const int pm_qos_class = class_of_minor(MINOR(node->rdev));
	if (pm_qos_class < 0)
		return -EPERM;
	auto *req = static_cast<pm_qos_req *>(kzalloc(sizeof(pm_qos_req), GFP_KERNEL));
	if (!req)
		return -ENOMEM;
	pm_qos_add_request(req, pm_qos_class, PM_QOS_DEFAULT_VALUE);
	f->private_data = req;
	return 0;
}

int
pm_qos_dev_release(inode *, file *f)
{
	auto *req = static_cast<pm_qos_req *>(f->private_data);
	pm_qos_remove_request(req);
	kfree(req);
	return 0;
}

ssize_t
pm_qos_dev_read(file *f, user_ptr<char> buf, size_t count, s64 *pos)
{
	auto *req = static_cast<pm_qos_req *>(f->private_data);
	if (!req || !pm_qos_request_active(req))
		return -EINVAL;
	const s32 value = pm_qos_request(req->pm_qos_class);
	return simple_read_from_buffer(user_ptr<void>(buf), count, pos, &value, sizeof(value));
}

// Four bytes are a binary value; anything else is hexadecimal text.
ssize_t
pm_qos_dev_write(file *f, user_ptr<const char> buf, size_t count, s64 *)
{
	s32 value;
	if (count == sizeof(value)) {
		if (copy_from_user(&value, user_ptr<const void>(buf), sizeof(value)))
			return -EFAULT;
	} else if (int err = kstrtoint_from_user(buf, count, 16, &value)) {
		return err;
	}
	pm_qos_update_request(static_cast<pm_qos_req *>(f->private_data), value);
	return ssize_t(count);
}

// A seek leaves the position where it is.
s64
pm_qos_dev_llseek(file *f, s64, int)
{
	return f->pos;
}

const file_operations pm_qos_dev_fops = {
	.llseek = pm_qos_dev_llseek,
	.read = pm_qos_dev_read,
	.write = pm_qos_dev_write,
	.open = pm_qos_dev_open,
	.release = pm_qos_dev_release,
};

__init int
pm_qos_devices_init()
{
	for (int c = PM_QOS_CPU_DMA_LATENCY; c < PM_QOS_NUM_CLASSES; c++) {
		if (int err = misc_register(&pm_qos_devices[c])) {
			printk(KERN_ERR "pm_qos_param: %s setup failed\n", pm_qos_devices[c].name);
			return err;
		}
	}
	return 0;
}
late_initcall(pm_qos_devices_init);

} // namespace

} // namespace kernel
