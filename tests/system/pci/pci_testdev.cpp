// The driver of the board's PCI test function: it enables the function, maps BAR 0 and
// reserves it, takes the function's interrupt and counts the interrupts it serves. Its
// files: "interrupts" (the count) and "doorbell" (a write rings the function's doorbell,
// which raises INTx until the handler clears it). Every resource it takes is managed, so
// unbinding gives all of it back.
#include <kernel/device/device.h>
#include <kernel/device/devres.h>
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/irq/interrupt.h>
#include <kernel/module/module_build.h>
#include <kernel/printk/printk.h>
#include <lib/text/vsprintf.h>

using namespace kernel;

namespace {

constexpr unsigned doorbell = 0;	// BAR 0 offset: non-zero raises INTx, zero lowers it

struct testdev {
	volatile u32 *regs;
	unsigned interrupts;
};

int
testdev_interrupt(unsigned, void *cookie)
{
	testdev *t = static_cast<testdev *>(cookie);
	if (!t->regs[doorbell / 4])
		return IRQ_UNCLAIMED;	// not ours: the line is shared
	t->regs[doorbell / 4] = 0;
	t->interrupts++;
	return IRQ_CLAIMED;
}

ssize_t
interrupts_show(device *dev, const device_file *, char *buf)
{
	testdev *t = static_cast<testdev *>(dev_get_drvdata(dev));
	return scnprintf(buf, 4096, "%u\n", t->interrupts);
}

ssize_t
doorbell_store(device *dev, const device_file *, const char *, size_t count)
{
	testdev *t = static_cast<testdev *>(dev_get_drvdata(dev));
	t->regs[doorbell / 4] = 1;
	return ssize_t(count);
}

const device_file interrupts_file = {{"interrupts", 0444}, interrupts_show, nullptr};
const device_file doorbell_file = {{"doorbell", 0200}, nullptr, doorbell_store};

int
testdev_probe(pci_dev *pdev, const pci_id_entry *)
{
	testdev *t = static_cast<testdev *>(devm_kzalloc(&pdev->dev, sizeof(testdev), GFP_KERNEL));
	if (!t)
		return -ENOMEM;
	int ret = pcim_enable_device(pdev);
	if (ret)
		return ret;
	ret = pcim_iomap_regions(pdev, 1 << 0, "pci-testdev");
	if (ret)
		return ret;
	t->regs = static_cast<volatile u32 *>(pcim_iomap_table(pdev)[0]);
	dev_set_drvdata(&pdev->dev, t);
	ret = devm_request_threaded_irq(&pdev->dev, pdev->irq, testdev_interrupt, nullptr,
					IRQ_REQ_SHARED, "pci-testdev", t);
	if (ret)
		return ret;
	if ((ret = device_create_file(&pdev->dev, &interrupts_file)) ||
	    (ret = device_create_file(&pdev->dev, &doorbell_file)))
		return ret;
	dev_info(&pdev->dev, "pci-testdev: BAR 0 at %p, irq %u\n", (void *)t->regs, pdev->irq);
	return 0;
}

void
testdev_remove(pci_dev *pdev)
{
	device_remove_file(&pdev->dev, &doorbell_file);
	device_remove_file(&pdev->dev, &interrupts_file);
	dev_info(&pdev->dev, "pci-testdev: released\n");
}

// Told around a reset of the card: the command register then, which the reset code clears
// before and restores after.
void
testdev_reset_notify(pci_dev *pdev, bool prepare)
{
	u16 cmd;
	pci_read_config_word(pdev, PCI_COMMAND, &cmd);
	dev_info(&pdev->dev, "pci-testdev: reset %s (command 0x%04x)\n",
		 prepare ? "coming" : "done", cmd);
}

const pci_error_handlers testdev_error_handlers = {
	.reset_notify = testdev_reset_notify,
};

const pci_id_entry testdev_ids[] = {
	{0x1317, 0x7e57, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0},
	{},
};

pci_device_driver testdev_driver = {
	.name = "pci-testdev",
	.id_table = testdev_ids,
	.probe = testdev_probe,
	.remove = testdev_remove,
	.err_handler = &testdev_error_handlers,
};

int
testdev_init()
{
	return __pci_register_driver(&testdev_driver, THIS_MODULE, "pci_testdev");
}

void
testdev_exit()
{
	pci_unregister_driver(&testdev_driver);
}

} // namespace

module_record(pci_testdev, testdev_init, testdev_exit);
module_info(license, "GPL");
