// The GPIO sysfs interface from the kernel's side, on sysfs mounted inside the kernel and an
// in-memory fixture chip: chip nodes come and go with their chip, a driver's export is not
// user space's to give back, node names from the chip's names, and a chip's removal takes
// the lines user space exported. The suite "gpio_user" runs the user-space program and the
// out-of-range numbers, which warn; it acts only when named alone ("ktest=gpio_user"), for
// the boot test that applies board levels and expects the warnings.
#include <kernel/device/device.h>
#include <kernel/device/devres.h>
#include <kernel/device/gpio.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/poll.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/super.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/init/init.h>
#include <kernel/irq/interrupt.h>
#include <kernel/irq/irq.h>
#include <kernel/irq/irqdesc.h>
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/workqueue/work_queue.h>
#include <ktest/kernfs_test_fixture.h>
#include <ktest/user_program_check.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>

extern "C" const kernel::u8 user_program_gpio_sysfs[], user_program_gpio_sysfs_end[];

namespace kernel {

namespace {

struct sysfs_fixture : sysfs_mount_fixture {

	bool
	exists(const char *name)
	{
		path p;
		if (vfs_path_lookup(m->root, m, name, 0, &p))
			return false;
		path_put(&p);
		return true;
	}

	ssize_t
	write(const char *name, const char *text)
	{
		return transfer(name, const_cast<char *>(text), strlen(text), true);
	}

	const char *
	read(const char *name)
	{
		static char text[64];
		(void)transfer(name, text, sizeof text, false);
		return text;
	}

	// The file open for reading, as a poller holds it; null when it cannot be opened.
	file *
	open(const char *name)
	{
		path p;
		if (vfs_path_lookup(m->root, m, name, 0, &p))
			return nullptr;
		file *f = dentry_open(&p, O_RDONLY, nullptr);
		path_put(&p);
		return IS_ERR(f) ? nullptr : f;
	}
};

int
fake_direction_input(gpiochip *, unsigned)
{
	return 0;
}

int
fake_direction_output(gpiochip *, unsigned, int)
{
	return 0;
}

int
fake_get(gpiochip *, unsigned offset)
{
	return offset & 1;
}

void
fake_set(gpiochip *, unsigned, int)
{
}

const char *const fake_names[] = {nullptr, "fake-led%u", nullptr, nullptr};

gpiochip
fake_chip()
{
	gpiochip chip;
	memset(&chip, 0, sizeof chip);
	chip.label = "fake";
	chip.base = 100;
	chip.ngpio = 4;
	chip.direction_input = fake_direction_input;
	chip.direction_output = fake_direction_output;
	chip.get = fake_get;
	chip.set = fake_set;
	chip.names = fake_names;
	return chip;
}

// An interrupt line without a board controller behind it, on a controller that does
// nothing, so that edge set-up has an interrupt to arm.
constexpr unsigned edge_irq = 29;

void
edge_irq_nothing(irq_data *)
{
}

const irq_chip edge_irq_chip = {
	.name = "ktest-gpio",
	.ack = edge_irq_nothing,
	.mask = edge_irq_nothing,
	.unmask = edge_irq_nothing,
};

int
fake_to_irq(gpiochip *, unsigned offset)
{
	return offset == 0 ? int(edge_irq) : -ENXIO;
}

// The trigger of the one action on the edge interrupt, or -1 when none is installed.
int
edge_trigger()
{
	const irq_action *action = irq_to_desc(edge_irq)->action;
	if (!action || action->next || !ktest_streq(action->name, "gpiolib"))
		return -1;
	return int(action->flags & IRQ_REQ_TRIGGER_MASK);
}

bool
requested(unsigned gpio)
{
	return gpio_to_desc(int(gpio))->flags & (1ul << gpio_line_bit::requested);
}

bool
user_exported(unsigned gpio)
{
	return gpio_to_desc(int(gpio))->flags & (1ul << gpio_line_bit::user_exported);
}

} // namespace

KTEST(gpio_sysfs, chip_nodes_and_driver_exports_follow_their_owners)
{
	sysfs_fixture fx;
	KTEST_ASSERT(fx.m);
	KTEST_EXPECT_STREQ(fx.read("class/gpio/gpiochip6/label"), "adm8668-wlan-gpio\n");
	gpiochip chip = fake_chip();
	KTEST_EXPECT_EQ(gpiochip_add(&chip), 0);
	KTEST_EXPECT(chip.node_created);
	KTEST_EXPECT_STREQ(fx.read("class/gpio/gpiochip100/base"), "100\n");
	KTEST_EXPECT_STREQ(fx.read("class/gpio/gpiochip100/ngpio"), "4\n");

	// A driver's export: no direction file when it says so, and no unexport from outside.
	KTEST_EXPECT_EQ(gpiod_export(gpio_to_desc(100), false), -EPERM);	// not requested
	KTEST_EXPECT_EQ(gpio_request(100, "driver"), 0);
	KTEST_EXPECT_EQ(gpiod_export(gpio_to_desc(100), false), 0);
	KTEST_EXPECT_EQ(gpiod_export(gpio_to_desc(100), false), -EPERM);	// already
	KTEST_EXPECT(fx.exists("class/gpio/gpio100/value"));
	KTEST_EXPECT(!fx.exists("class/gpio/gpio100/direction"));
	KTEST_EXPECT_EQ(fx.write("class/gpio/unexport", "100"), -EINVAL);
	KTEST_EXPECT(fx.exists("class/gpio/gpio100"));
	// Active-low set by the driver shows in the node.
	KTEST_EXPECT_STREQ(fx.read("class/gpio/gpio100/value"), "0\n");
	KTEST_EXPECT_EQ(gpiod_sysfs_set_active_low(gpio_to_desc(100), 1), 0);
	KTEST_EXPECT_STREQ(fx.read("class/gpio/gpio100/value"), "1\n");
	KTEST_EXPECT_STREQ(fx.read("class/gpio/gpio100/active_low"), "1\n");
	// Releasing the line removes its node.
	gpio_free(100);
	KTEST_EXPECT(!fx.exists("class/gpio/gpio100"));

	// The chip's names name the nodes.
	KTEST_EXPECT_EQ(fx.write("class/gpio/export", "101"), 3);
	KTEST_EXPECT(fx.exists("class/gpio/fake-led101/direction"));
	KTEST_EXPECT_EQ(fx.write("class/gpio/export", "102\n"), 4);
	KTEST_EXPECT(user_exported(101) && user_exported(102));

	// Removing the chip takes its node and gives back what user space exported.
	gpiochip_remove(&chip);
	KTEST_EXPECT(!fx.exists("class/gpio/gpiochip100"));
	KTEST_EXPECT(!fx.exists("class/gpio/fake-led101"));
	KTEST_EXPECT(!fx.exists("class/gpio/gpio102"));
	KTEST_EXPECT(!user_exported(101) && !user_exported(102));
	KTEST_EXPECT_EQ(fx.write("class/gpio/export", "102"), -ENODEV);
}

// A driver links its exported line into its own device's directory; a line without a node
// cannot be linked.
KTEST(gpio_sysfs, export_links_point_at_the_line_node)
{
	sysfs_fixture fx;
	KTEST_ASSERT(fx.m);
	device *holder = root_device_register("ktest-gpio-holder");
	KTEST_ASSERT(!IS_ERR(holder));
	gpiochip chip = fake_chip();
	KTEST_EXPECT_EQ(gpiochip_add(&chip), 0);
	gpio_line *desc = gpio_to_desc(100);
	KTEST_EXPECT_EQ(gpio_request(100, "driver"), 0);
	KTEST_EXPECT_EQ(gpiod_export_link(holder, "led", desc), -EINVAL);	// not exported
	KTEST_EXPECT_EQ(gpiod_export_link(holder, "led", nullptr), -EINVAL);
	KTEST_EXPECT_EQ(gpiod_export(desc, false), 0);
	KTEST_EXPECT_EQ(gpiod_export_link(holder, "led", desc), 0);
	KTEST_EXPECT_STREQ(fx.read("devices/ktest-gpio-holder/led/value"), "0\n");
	sysfs_remove_link(&holder->kobj, "led");
	gpio_free(100);
	gpiochip_remove(&chip);
	root_device_unregister(holder);
}

KTEST(gpio_user, the_sysfs_program_passes_on_the_board)
{
	if (!ktest_named_alone("gpio_user"))
		return;
	const u32 mark = user_program_expect_passes(ktest_self, user_program_gpio_sysfs,
						    user_program_gpio_sysfs_end, 200);
	KTEST_EXPECT(ktest_logged_since(mark, "ok export_3_again_is_ebusy"));
}

// Giving back a number the device never claimed warns and leaves every claim alone;
// a claimed one goes at once, and the rest with the device's managed resources.
KTEST(gpio_user, managed_frees_release_only_their_own_claims)
{
	if (!ktest_named_alone("gpio_user"))
		return;
	gpiochip chip = fake_chip();
	KTEST_EXPECT_EQ(gpiochip_add(&chip), 0);
	device dev;
	memset(&dev, 0, sizeof dev);
	device_initialize(&dev);
	dev.release = [](device *) {};
	(void)dev_set_name(&dev, "gpio-managed-free");
	KTEST_EXPECT_EQ(devm_gpio_request(&dev, 100, "m0"), 0);
	KTEST_EXPECT_EQ(devm_gpio_request(&dev, 101, "m1"), 0);
	const u32 mark = ktest_log_mark();
	devm_gpio_free(&dev, 102);
	KTEST_EXPECT(ktest_logged_since(mark, "at drivers/gpio/devres:"));
	KTEST_EXPECT(requested(100) && requested(101));
	devm_gpio_free(&dev, 101);
	KTEST_EXPECT(requested(100) && !requested(101));
	KTEST_EXPECT_EQ(devres_drop_all(&dev), 1);
	KTEST_EXPECT(!requested(100));
	put_device(&dev);
	gpiochip_remove(&chip);
}

KTEST(gpio_user, numbers_outside_the_table_warn_and_fail)
{
	if (!ktest_named_alone("gpio_user"))
		return;
	sysfs_fixture fx;
	KTEST_ASSERT(fx.m);
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(fx.write("class/gpio/export", "512"), -EINVAL);
	KTEST_EXPECT_EQ(fx.write("class/gpio/export", "-1"), -EINVAL);
	KTEST_EXPECT_EQ(fx.write("class/gpio/unexport", "600"), -EINVAL);
	KTEST_EXPECT(ktest_logged_since(mark, "export_store: invalid GPIO 512"));
	KTEST_EXPECT(ktest_logged_since(mark, "export_store: invalid GPIO -1"));
	KTEST_EXPECT(ktest_logged_since(mark, "unexport_store: invalid GPIO 600"));
	KTEST_EXPECT(!gpio_to_desc(512));
}

} // namespace kernel

namespace kernel {

KTEST(gpio_sysfs, edges_arm_the_interrupt_follow_active_low_and_wake_pollers)
{
	sysfs_fixture fx;
	KTEST_ASSERT(fx.m);
	irq_set_chip_and_handler_name(edge_irq, &edge_irq_chip, handle_simple_irq, "ktest");
	gpiochip chip = fake_chip();
	chip.to_irq = fake_to_irq;
	KTEST_EXPECT_EQ(gpiochip_add(&chip), 0);
	gpio_line *desc = gpio_to_desc(100);
	KTEST_EXPECT_EQ(fx.write("class/gpio/export", "100"), 3);
	KTEST_EXPECT(fx.exists("class/gpio/gpio100/edge"));
	KTEST_EXPECT_STREQ(fx.read("class/gpio/gpio100/edge"), "none\n");

	// The words are exact (one trailing newline allowed); the trigger follows the logical
	// level, so active-low swaps the edges and re-arms a single one.
	const struct {
		const char *file, *text;
		ssize_t result;
		int trigger;
		const char *edge;
	} steps[] = {
		{"edge", "Rising", -EINVAL, -1, "none\n"},
		{"edge", "rising\n", 7, IRQ_REQ_TRIGGER_RISING, "rising\n"},
		{"active_low", "1", 1, IRQ_REQ_TRIGGER_FALLING, "rising\n"},
		{"edge", "both", 4, IRQ_REQ_TRIGGER_BOTH, "both\n"},
		{"active_low", "0", 1, IRQ_REQ_TRIGGER_BOTH, "both\n"},
		{"edge", "falling", 7, IRQ_REQ_TRIGGER_FALLING, "falling\n"},
		{"edge", "none", 4, -1, "none\n"},
	};
	int index = 0;
	for (const auto &step : steps) {
		char name[40] = "class/gpio/gpio100/";
		strlcat(name, step.file, sizeof name);
		const ssize_t result = fx.write(name, step.text);
		const int trigger = edge_trigger();
		const char *edge = fx.read("class/gpio/gpio100/edge");
		if (result != step.result || trigger != step.trigger || strcmp(edge, step.edge))
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "step %d: wrote %ld, trigger %d, edge \"%s\"", index, long(result),
				   trigger, edge);
		const bool armed = step.trigger >= 0;
		if ((bool(desc->flags & (1ul << gpio_line_bit::irq_locked)) != armed) ||
		    (bool(desc->flags >> GPIO_LINE_VALUE_NODE_SHIFT) != armed))
			ktest_fail(ktest_self, __FILE__, __LINE__, "step %d: flags %#lx", index,
				   desc->flags);
		index++;
	}

	// An edge interrupt notifies the "value" file: a poller that has read the value sees
	// the change.
	KTEST_EXPECT_EQ(fx.write("class/gpio/gpio100/edge", "rising"), 6);
	file *value = fx.open("class/gpio/gpio100/value");
	KTEST_EXPECT(value);
	if (value) {
		char text[8];
		s64 pos = 0;
		KTEST_EXPECT_EQ(vfs_read(value, user_ptr<char>(uintptr_t(text)), sizeof text, &pos),
				2);
		KTEST_EXPECT(!(value->ops->poll(value, nullptr) & POLLPRI));
		{
			irq_guard guard;
			(void)generic_handle_irq(edge_irq);
		}
		flush_scheduled_work();
		KTEST_EXPECT(value->ops->poll(value, nullptr) & POLLPRI);
		fput(value);
		fput_deferred_flush();
	}
	// Giving the line back disarms its edges.
	KTEST_EXPECT_EQ(fx.write("class/gpio/unexport", "100"), 3);
	KTEST_EXPECT_EQ(edge_trigger(), -1);
	KTEST_EXPECT_EQ(desc->flags & (GPIO_LINE_EDGE_MASK | (1ul << gpio_line_bit::irq_locked)),
			0ul);

	// An output cannot be an interrupt source: the failure leaves no handler behind.
	KTEST_EXPECT_EQ(fx.write("class/gpio/export", "100"), 3);
	KTEST_EXPECT_EQ(fx.write("class/gpio/gpio100/direction", "out"), 3);
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(fx.write("class/gpio/gpio100/edge", "rising"), -EIO);
	KTEST_EXPECT(ktest_logged_since(mark, "gpio-100 (sysfs): failed to flag the GPIO for IRQ"));
	KTEST_EXPECT_EQ(edge_trigger(), -1);
	KTEST_EXPECT_STREQ(fx.read("class/gpio/gpio100/edge"), "none\n");
	KTEST_EXPECT_EQ(desc->flags >> GPIO_LINE_VALUE_NODE_SHIFT, 0ul);
	KTEST_EXPECT_EQ(fx.write("class/gpio/unexport", "100"), 3);

	gpiochip_remove(&chip);
	irq_free_descs(edge_irq, 1);
}

} // namespace kernel
