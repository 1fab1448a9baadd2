// SPDX-License-Identifier: GPL-2.0
/*
 * spidev_sim: a DAC8554 and an ADS1158 behind simulated SPI controllers,
 * each bound to the kernel's own spidev driver, so programs written for a
 * board with these chips run unchanged through /dev/spidevB.C.
 *
 * Loaded with no parameters the DAC8554 sits on bus 1, chip select 3, and
 * the ADS1158 on bus 3, chip select 0. The chips' state is read and set
 * through sysfs on the platform device spidev_sim (see spidev_sim(4)).
 */

#include <linux/delay.h>
#include <linux/device.h>
#include <linux/hrtimer.h>
#include <linux/kernel.h>
#include <linux/ktime.h>
#include <linux/math64.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/sched/signal.h>
#include <linux/slab.h>
#include <linux/spi/spi.h>
#include <linux/string.h>
#include <linux/sysfs.h>
#include <linux/version.h>

#include "chip_model.h"

static_assert(SIMCHIP_CTLR_BPW_MASK == (SPI_BPW_MASK(8) | SPI_BPW_MASK(16) |
					SPI_BPW_MASK(24) | SPI_BPW_MASK(32)));
static_assert(SIMCHIP_CTLR_MODE_BITS == (SPI_CPHA | SPI_CPOL));

#define SIM_NAME "spidev_sim"
/* The controller both simulators present (chip_model.h). */
#define SIM_MODE_BITS SIMCHIP_CTLR_MODE_BITS
#define SIM_DEVICE_SPEED_HZ SIMCHIP_DEVICE_SPEED_HZ
#define SIM_CONTROLLER_MAX_HZ SIMCHIP_CTLR_MAX_SPEED_HZ
#define SIM_MAX_BUS S16_MAX
#define SIM_MAX_CS 255U

static unsigned int dac_bus = 1;
module_param(dac_bus, uint, 0444);
MODULE_PARM_DESC(dac_bus, "SPI bus number of the DAC8554 (default 1)");

static unsigned int dac_cs = 3;
module_param(dac_cs, uint, 0444);
MODULE_PARM_DESC(dac_cs, "Chip select of the DAC8554 (default 3)");

static unsigned int adc_bus = 3;
module_param(adc_bus, uint, 0444);
MODULE_PARM_DESC(adc_bus, "SPI bus number of the ADS1158 (default 3)");

static unsigned int adc_cs;
module_param(adc_cs, uint, 0444);
MODULE_PARM_DESC(adc_cs, "Chip select of the ADS1158 (default 0)");

static unsigned int dac_modes = SIM_MODE_BITS;
module_param(dac_modes, uint, 0444);
MODULE_PARM_DESC(dac_modes,
		 "SPI_CPHA (1) | SPI_CPOL (2) bits the DAC8554's controller accepts (default 3)");

static unsigned int adc_modes = SIM_MODE_BITS;
module_param(adc_modes, uint, 0444);
MODULE_PARM_DESC(adc_modes,
		 "SPI_CPHA (1) | SPI_CPOL (2) bits the ADS1158's controller accepts (default 3)");

static bool wire_time = true;
module_param(wire_time, bool, 0644);
MODULE_PARM_DESC(wire_time,
		 "Take each transfer's time on the wire at its speed (default Y)");

enum sim_chip_id { SIM_DAC, SIM_ADC, SIM_CHIPS };

struct sim_chip {
	struct spi_controller *ctlr;
	unsigned int bus;
	unsigned int cs;
	unsigned int modes;
	u32 transfers;		/* transfers of the messages the node was sent */
};

struct sim_state {
	struct mutex lock;	/* the chips' state, wiring and counts */
	struct simchip_dac8554 dac;
	struct simchip_ads1158 adc;
	struct simchip_wiring wiring;	/* DAC outputs driving ADC inputs */
	struct sim_chip chip[SIM_CHIPS];
};

struct sim_bus {
	struct sim_state *st;
};

static struct sim_state *sim_state_of(struct spi_controller *ctlr)
{
	struct sim_bus *bus = spi_controller_get_devdata(ctlr);

	return bus->st;
}

/* The chip behind a device, or SIM_CHIPS for none. */
static enum sim_chip_id sim_chip_of(struct sim_state *st, struct spi_device *spi)
{
	enum sim_chip_id id;

	for (id = SIM_DAC; id < SIM_CHIPS; id++)
		if (st->chip[id].ctlr == spi->controller &&
		    st->chip[id].cs == spi_get_chipselect(spi, 0))
			return id;
	return SIM_CHIPS;
}

/* A chip refuses the clock modes its controller was not given. */
static int sim_setup(struct spi_device *spi)
{
	struct sim_state *st = sim_state_of(spi->controller);
	enum sim_chip_id id = sim_chip_of(st, spi);

	if (id == SIM_CHIPS)
		return 0;
	if (spi->mode & SIM_MODE_BITS & ~st->chip[id].modes)
		return -EINVAL;
	return 0;
}

/* Every transfer of a message counts, those without bytes too. */
static int sim_prepare_message(struct spi_controller *ctlr,
			       struct spi_message *msg)
{
	struct sim_state *st = sim_state_of(ctlr);
	enum sim_chip_id id = sim_chip_of(st, msg->spi);
	struct spi_transfer *xfer;
	u32 count = 0;

	if (id == SIM_CHIPS)
		return 0;
	list_for_each_entry(xfer, &msg->transfers, transfer_list)
		count++;
	mutex_lock(&st->lock);
	st->chip[id].transfers += count;
	mutex_unlock(&st->lock);
	return 0;
}

/*
 * Time on the wire: eight clocks a byte at the transfer's speed. Short
 * transfers spin, as a controller polling its FIFO does; longer ones sleep,
 * killably: a transfer at a few hertz can take hours, and the program that
 * asked for it can still be ended (the chip has seen the bytes by then).
 */
#define SIM_SPIN_MAX_NS 100000U

static void sim_wire_wait(const struct spi_transfer *xfer)
{
	ktime_t end;
	u64 ns;

	if (!READ_ONCE(wire_time) || !xfer->speed_hz)
		return;
	ns = div_u64((u64)xfer->len * 8 * NSEC_PER_SEC, xfer->speed_hz);
	if (ns < SIM_SPIN_MAX_NS) {
		ndelay((unsigned long)ns);
		return;
	}
	end = ktime_add_ns(ktime_get(), ns);
	while (!fatal_signal_pending(current)) {
		set_current_state(TASK_KILLABLE);
		if (!schedule_hrtimeout_range(&end, ns / 32, HRTIMER_MODE_ABS))
			break;
	}
	__set_current_state(TASK_RUNNING);
}

/* The chip on a device's select, for the frame logic of chip_model.h. */
static struct simchip_target sim_target(struct sim_state *st,
					struct spi_device *spi)
{
	struct simchip_target t = {
		.kind = SIMCHIP_NONE,
		.dac = &st->dac,
		.adc = &st->adc,
		.wiring = &st->wiring,
	};

	switch (sim_chip_of(st, spi)) {
	case SIM_DAC:
		t.kind = SIMCHIP_DAC;
		break;
	case SIM_ADC:
		t.kind = SIMCHIP_ADC;
		break;
	default:
		break;
	}
	return t;
}

/*
 * The core drives chip select here: when a message starts, between
 * transfers with cs_change, when it ends (unless its last transfer has
 * cs_change) and in spi_setup. The chip's frame runs from select to
 * deselect. `level` is the line's: low selects (no SPI_CS_HIGH here).
 */
static void sim_set_cs(struct spi_device *spi, bool level)
{
	struct sim_state *st = sim_state_of(spi->controller);
	struct simchip_target t = sim_target(st, spi);

	mutex_lock(&st->lock);
	simchip_select(&t, !level);
	mutex_unlock(&st->lock);
}

/*
 * The core hands every transfer with bytes here, with zeros standing in for
 * a missing tx buffer and a scratch area for a missing rx buffer, the word
 * size checked and the length whole words; it clamps the speed and runs
 * the transfer's delay afterwards. Words go on the wire MSB first.
 */
static int sim_transfer_one(struct spi_controller *ctlr, struct spi_device *spi,
			    struct spi_transfer *xfer)
{
	struct sim_state *st = sim_state_of(ctlr);
	struct simchip_target t = sim_target(st, spi);

	mutex_lock(&st->lock);
	simchip_transfer(&t, xfer->tx_buf, xfer->rx_buf, xfer->len,
			 xfer->bits_per_word);
	mutex_unlock(&st->lock);
	sim_wire_wait(xfer);
	return 0;
}

/* --- sysfs ------------------------------------------------------------- */

#define SIM_EXT_ATTR(_name, _mode, _show, _store, _index)		\
	struct dev_ext_attribute dev_attr_##_name = {			\
		__ATTR(_name, _mode, _show, _store), (void *)(_index)	\
	}

static unsigned long sim_attr_index(struct device_attribute *attr)
{
	return (unsigned long)container_of(attr, struct dev_ext_attribute, attr)->var;
}

static ssize_t dac_output_show(struct device *dev,
			       struct device_attribute *attr, char *buf)
{
	struct sim_state *st = dev_get_drvdata(dev);
	unsigned int code;

	mutex_lock(&st->lock);
	code = st->dac.output[sim_attr_index(attr)];
	mutex_unlock(&st->lock);
	return sysfs_emit(buf, "%u\n", code);
}

static ssize_t dac_buffer_show(struct device *dev,
			       struct device_attribute *attr, char *buf)
{
	struct sim_state *st = dev_get_drvdata(dev);
	unsigned int code;

	mutex_lock(&st->lock);
	code = st->dac.buffer[sim_attr_index(attr)];
	mutex_unlock(&st->lock);
	return sysfs_emit(buf, "%u\n", code);
}

static ssize_t chip_transfers_show(struct device *dev,
				   struct device_attribute *attr, char *buf)
{
	struct sim_state *st = dev_get_drvdata(dev);
	u32 count;

	mutex_lock(&st->lock);
	count = st->chip[sim_attr_index(attr)].transfers;
	mutex_unlock(&st->lock);
	return sysfs_emit(buf, "%u\n", count);
}

static SIM_EXT_ATTR(output_a, 0444, dac_output_show, NULL, 0);
static SIM_EXT_ATTR(output_b, 0444, dac_output_show, NULL, 1);
static SIM_EXT_ATTR(output_c, 0444, dac_output_show, NULL, 2);
static SIM_EXT_ATTR(output_d, 0444, dac_output_show, NULL, 3);
static SIM_EXT_ATTR(buffer_a, 0444, dac_buffer_show, NULL, 0);
static SIM_EXT_ATTR(buffer_b, 0444, dac_buffer_show, NULL, 1);
static SIM_EXT_ATTR(buffer_c, 0444, dac_buffer_show, NULL, 2);
static SIM_EXT_ATTR(buffer_d, 0444, dac_buffer_show, NULL, 3);

static struct dev_ext_attribute dev_attr_dac_transfers = {
	__ATTR(transfers, 0444, chip_transfers_show, NULL), (void *)SIM_DAC
};

static struct attribute *sim_dac_attrs[] = {
	&dev_attr_output_a.attr.attr,
	&dev_attr_output_b.attr.attr,
	&dev_attr_output_c.attr.attr,
	&dev_attr_output_d.attr.attr,
	&dev_attr_buffer_a.attr.attr,
	&dev_attr_buffer_b.attr.attr,
	&dev_attr_buffer_c.attr.attr,
	&dev_attr_buffer_d.attr.attr,
	&dev_attr_dac_transfers.attr.attr,
	NULL
};

static const struct attribute_group sim_dac_group = {
	.name = "dac",
	.attrs = sim_dac_attrs,
};

/* Whether a DAC output drives ADC input `input` (0..15). */
static bool sim_input_wired(const struct sim_state *st, unsigned long input)
{
	unsigned int ch;

	for (ch = 0; ch < SIMCHIP_DAC_CHANNELS; ch++)
		if (st->wiring.wires[ch] == input)
			return true;
	return false;
}

/* The counts the input converts to now: a wired input's come from its wire. */
static ssize_t adc_input_show(struct device *dev,
			      struct device_attribute *attr, char *buf)
{
	struct sim_state *st = dev_get_drvdata(dev);
	int counts;

	mutex_lock(&st->lock);
	counts = simchip_adc_input(&st->adc, &st->wiring,
				   (u8)(SIMCHIP_ADC_FIRST_SINGLE_ENDED_ID +
					sim_attr_index(attr)));
	mutex_unlock(&st->lock);
	return sysfs_emit(buf, "%d\n", counts);
}

/* A wired input is driven by its DAC output: setting it too is refused. */
static ssize_t adc_input_store(struct device *dev,
			       struct device_attribute *attr,
			       const char *buf, size_t count)
{
	struct sim_state *st = dev_get_drvdata(dev);
	unsigned long input = sim_attr_index(attr);
	ssize_t ret = count;
	s16 counts;

	if (kstrtos16(buf, 10, &counts))
		return -EINVAL;
	mutex_lock(&st->lock);
	if (sim_input_wired(st, input))
		ret = -EBUSY;
	else
		st->adc.value[SIMCHIP_ADC_FIRST_SINGLE_ENDED_ID + input] =
			counts;
	mutex_unlock(&st->lock);
	return ret;
}

#define SIM_AIN_ATTR(_n) \
	static SIM_EXT_ATTR(ain##_n, 0644, adc_input_show, adc_input_store, _n)

SIM_AIN_ATTR(0);
SIM_AIN_ATTR(1);
SIM_AIN_ATTR(2);
SIM_AIN_ATTR(3);
SIM_AIN_ATTR(4);
SIM_AIN_ATTR(5);
SIM_AIN_ATTR(6);
SIM_AIN_ATTR(7);
SIM_AIN_ATTR(8);
SIM_AIN_ATTR(9);
SIM_AIN_ATTR(10);
SIM_AIN_ATTR(11);
SIM_AIN_ATTR(12);
SIM_AIN_ATTR(13);
SIM_AIN_ATTR(14);
SIM_AIN_ATTR(15);

static ssize_t scan_show(struct device *dev, struct device_attribute *attr,
			 char *buf)
{
	struct sim_state *st = dev_get_drvdata(dev);
	u8 scan[SIMCHIP_ADC_IDS];
	unsigned int length, i;
	int len = 0;

	mutex_lock(&st->lock);
	length = simchip_adc_scan_length(&st->adc);
	memcpy(scan, st->adc.scan, sizeof(scan));
	mutex_unlock(&st->lock);
	for (i = 0; i < length; i++)
		len += sysfs_emit_at(buf, len, "%s%u", i ? " " : "", scan[i]);
	len += sysfs_emit_at(buf, len, "\n");
	return len;
}

/* Decimal channel IDs 0..31 separated by blanks, 1 to 32 of them. */
static ssize_t scan_store(struct device *dev, struct device_attribute *attr,
			  const char *buf, size_t count)
{
	struct sim_state *st = dev_get_drvdata(dev);
	u8 scan[SIMCHIP_ADC_IDS] = { 0 };
	u32 length;

	length = simchip_parse_scan(buf, min_t(size_t, count, PAGE_SIZE), scan);
	if (!length)
		return -EINVAL;
	mutex_lock(&st->lock);
	memcpy(st->adc.scan, scan, sizeof(scan));
	st->adc.scan_length = length;
	st->adc.scan_position = 0;
	st->adc.converting = 0;
	mutex_unlock(&st->lock);
	return count;
}
static DEVICE_ATTR_RW(scan);

static ssize_t wait_show(struct device *dev, struct device_attribute *attr,
			 char *buf)
{
	struct sim_state *st = dev_get_drvdata(dev);
	u32 wait;

	mutex_lock(&st->lock);
	wait = st->adc.wait;
	mutex_unlock(&st->lock);
	return sysfs_emit(buf, "%u\n", wait);
}

static ssize_t wait_store(struct device *dev, struct device_attribute *attr,
			  const char *buf, size_t count)
{
	struct sim_state *st = dev_get_drvdata(dev);
	u32 wait;

	if (kstrtou32(buf, 10, &wait))
		return -EINVAL;
	mutex_lock(&st->lock);
	st->adc.wait = wait;
	mutex_unlock(&st->lock);
	return count;
}
static DEVICE_ATTR_RW(wait);

static struct dev_ext_attribute dev_attr_adc_transfers = {
	__ATTR(transfers, 0444, chip_transfers_show, NULL), (void *)SIM_ADC
};

static struct attribute *sim_adc_attrs[] = {
	&dev_attr_ain0.attr.attr,
	&dev_attr_ain1.attr.attr,
	&dev_attr_ain2.attr.attr,
	&dev_attr_ain3.attr.attr,
	&dev_attr_ain4.attr.attr,
	&dev_attr_ain5.attr.attr,
	&dev_attr_ain6.attr.attr,
	&dev_attr_ain7.attr.attr,
	&dev_attr_ain8.attr.attr,
	&dev_attr_ain9.attr.attr,
	&dev_attr_ain10.attr.attr,
	&dev_attr_ain11.attr.attr,
	&dev_attr_ain12.attr.attr,
	&dev_attr_ain13.attr.attr,
	&dev_attr_ain14.attr.attr,
	&dev_attr_ain15.attr.attr,
	&dev_attr_scan.attr,
	&dev_attr_wait.attr,
	&dev_attr_adc_transfers.attr.attr,
	NULL
};

static const struct attribute_group sim_adc_group = {
	.name = "adc",
	.attrs = sim_adc_attrs,
};

static ssize_t wires_show(struct device *dev, struct device_attribute *attr,
			  char *buf)
{
	struct sim_state *st = dev_get_drvdata(dev);
	u8 wires[SIMCHIP_DAC_CHANNELS];
	unsigned int ch;
	int len = 0;

	mutex_lock(&st->lock);
	memcpy(wires, st->wiring.wires, sizeof(wires));
	mutex_unlock(&st->lock);
	for (ch = 0; ch < SIMCHIP_DAC_CHANNELS; ch++)
		if (wires[ch] < SIMCHIP_ADC_INPUTS)
			len += sysfs_emit_at(buf, len, "%s%c=AIN%u",
					     len ? "," : "", 'A' + ch, wires[ch]);
	len += sysfs_emit_at(buf, len, "\n");
	return len;
}

/*
 * "A=AIN0,B=AIN5": DAC outputs A..D each wired to one ADC input, no input
 * driven by two outputs. Empty text unwires everything.
 */
static ssize_t wires_store(struct device *dev, struct device_attribute *attr,
			   const char *buf, size_t count)
{
	struct sim_state *st = dev_get_drvdata(dev);
	u8 wires[SIMCHIP_DAC_CHANNELS];

	if (!simchip_parse_wires(buf, min_t(size_t, count, PAGE_SIZE), wires))
		return -EINVAL;
	mutex_lock(&st->lock);
	memcpy(st->wiring.wires, wires, sizeof(wires));
	mutex_unlock(&st->lock);
	return count;
}
static DEVICE_ATTR_RW(wires);

static struct attribute *sim_attrs[] = {
	&dev_attr_wires.attr,
	NULL
};

static const struct attribute_group sim_group = {
	.attrs = sim_attrs,
};

static const struct attribute_group *sim_groups[] = {
	&sim_group,
	&sim_dac_group,
	&sim_adc_group,
	NULL
};

/* --- kernel API differences -------------------------------------------- */

/*
 * Everything that differs between the kernels the module is built for
 * (Debian's 6.1, 6.12 and 7.x) lives here.
 *
 * Linux 7.0 (and the 6.12 stable series from 6.12.80 on) moved the driver
 * override from struct spi_device into the device core's generic one in
 * struct device, set by device_set_driver_override(); before that spidev's
 * bus kept its own string, set by driver_set_override().
 */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(7, 0, 0) || \
	(LINUX_VERSION_CODE >= KERNEL_VERSION(6, 12, 80) && \
	 LINUX_VERSION_CODE < KERNEL_VERSION(6, 13, 0))
static int sim_set_driver_override(struct spi_device *spi, const char *name)
{
	return device_set_driver_override(&spi->dev, name);
}
#else
static int sim_set_driver_override(struct spi_device *spi, const char *name)
{
	return driver_set_override(&spi->dev, &spi->driver_override, name,
				   strlen(name));
}
#endif

/* --- controllers and devices ------------------------------------------- */

static int sim_add_controller(struct platform_device *pdev,
			      struct sim_state *st, enum sim_chip_id id)
{
	struct sim_chip *chip = &st->chip[id];
	struct spi_controller *ctlr;
	struct sim_bus *bus;
	unsigned int cs_count = chip->cs + 1;
	unsigned int modes = chip->modes;
	enum sim_chip_id other;
	int ret;

	for (other = SIM_DAC; other < SIM_CHIPS; other++) {
		if (other == id || st->chip[other].bus != chip->bus)
			continue;
		if (st->chip[other].ctlr) {
			chip->ctlr = st->chip[other].ctlr;	/* shared bus */
			return 0;
		}
		cs_count = max(cs_count, st->chip[other].cs + 1);
		modes |= st->chip[other].modes;
	}

	ctlr = devm_spi_alloc_host(&pdev->dev, sizeof(*bus));
	if (!ctlr)
		return -ENOMEM;
	bus = spi_controller_get_devdata(ctlr);
	bus->st = st;
	ctlr->bus_num = chip->bus;
	ctlr->num_chipselect = cs_count;
	ctlr->mode_bits = modes;
	ctlr->bits_per_word_mask = SIMCHIP_CTLR_BPW_MASK;
	ctlr->min_speed_hz = SIMCHIP_CTLR_MIN_SPEED_HZ;
	ctlr->max_speed_hz = SIM_CONTROLLER_MAX_HZ;
	ctlr->flags = SPI_CONTROLLER_MUST_RX | SPI_CONTROLLER_MUST_TX;
	ctlr->setup = sim_setup;
	ctlr->set_cs = sim_set_cs;
	ctlr->prepare_message = sim_prepare_message;
	ctlr->transfer_one = sim_transfer_one;

	chip->ctlr = ctlr;
	ret = devm_spi_register_controller(&pdev->dev, ctlr);
	if (ret) {
		chip->ctlr = NULL;
		return dev_err_probe(&pdev->dev, ret,
				     "cannot register SPI bus %u\n", chip->bus);
	}
	return 0;
}

/*
 * Each chip is a device named "spidev" added the way a board file adds one,
 * so the SPI core fills in its chip-select fields as its own version has
 * them, then bound to spidev by a driver override, as a user binds a node
 * through sysfs: spidev matches by its ID table, never by its own name.
 */
static int sim_add_device(struct platform_device *pdev, struct sim_chip *chip)
{
	struct spi_board_info info = {
		.modalias = "spidev",
		.max_speed_hz = SIM_DEVICE_SPEED_HZ,
		.bus_num = chip->bus,
		.chip_select = chip->cs,
		.mode = SPI_MODE_0,
	};
	struct spi_device *spi;
	int ret;

	spi = spi_new_device(chip->ctlr, &info);
	if (!spi)
		return dev_err_probe(&pdev->dev, -ENODEV,
				     "cannot add spi%u.%u\n", chip->bus, chip->cs);
	ret = sim_set_driver_override(spi, "spidev");
	if (!ret)
		ret = device_attach(&spi->dev);
	if (ret < 0) {
		spi_unregister_device(spi);
		return dev_err_probe(&pdev->dev, ret, "cannot bind spi%u.%u to spidev\n",
				     chip->bus, chip->cs);
	}
	return 0;
}

static bool sim_placement_valid(const char *name, unsigned int bus,
				unsigned int cs, unsigned int modes)
{
	if (bus <= SIM_MAX_BUS && cs <= SIM_MAX_CS && !(modes & ~SIM_MODE_BITS))
		return true;
	pr_err(SIM_NAME ": %s_bus 0..%d, %s_cs 0..%u, %s_modes 0..3\n",
	       name, SIM_MAX_BUS, name, SIM_MAX_CS, name);
	return false;
}

static int sim_probe_error;	/* why the probe failed, for the load to report */

static int sim_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct sim_state *st;
	enum sim_chip_id id;
	int ret;

	st = devm_kzalloc(dev, sizeof(*st), GFP_KERNEL);
	if (!st)
		return -ENOMEM;
	mutex_init(&st->lock);
	simchip_adc_reset(&st->adc);
	st->wiring.dac = &st->dac;
	memset(st->wiring.wires, SIMCHIP_UNWIRED, sizeof(st->wiring.wires));
	st->chip[SIM_DAC].bus = dac_bus;
	st->chip[SIM_DAC].cs = dac_cs;
	st->chip[SIM_DAC].modes = dac_modes;
	st->chip[SIM_ADC].bus = adc_bus;
	st->chip[SIM_ADC].cs = adc_cs;
	st->chip[SIM_ADC].modes = adc_modes;

	platform_set_drvdata(pdev, st);

	for (id = SIM_DAC; id < SIM_CHIPS; id++) {
		ret = sim_add_controller(pdev, st, id);
		if (ret)
			goto fail;
	}
	for (id = SIM_DAC; id < SIM_CHIPS; id++) {
		ret = sim_add_device(pdev, &st->chip[id]);
		if (ret)
			goto fail;
	}
	return 0;
fail:
	sim_probe_error = ret;
	return ret;
}

static struct platform_driver sim_driver = {
	.driver = {
		.name = SIM_NAME,
		.dev_groups = sim_groups,
	},
};

static struct platform_device *sim_pdev;

static int __init sim_init(void)
{
	if (!sim_placement_valid("dac", dac_bus, dac_cs, dac_modes) ||
	    !sim_placement_valid("adc", adc_bus, adc_cs, adc_modes))
		return -EINVAL;
	if (dac_bus == adc_bus && dac_cs == adc_cs) {
		pr_err(SIM_NAME ": both chips on spi%u.%u\n", dac_bus, dac_cs);
		return -EINVAL;
	}
	sim_pdev = platform_create_bundle(&sim_driver, sim_probe, NULL, 0,
					  NULL, 0);
	if (IS_ERR(sim_pdev))
		return sim_probe_error ? sim_probe_error : PTR_ERR(sim_pdev);
	return 0;
}
module_init(sim_init);

static void __exit sim_exit(void)
{
	platform_device_unregister(sim_pdev);
	platform_driver_unregister(&sim_driver);
}
module_exit(sim_exit);

MODULE_DESCRIPTION("DAC8554 and ADS1158 models behind spidev on simulated SPI controllers");
MODULE_LICENSE("GPL");
/* spidev may be a module: modprobe loads it first so the nodes bind. */
MODULE_SOFTDEP("pre: spidev");
