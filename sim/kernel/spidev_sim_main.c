// SPDX-License-Identifier: GPL-2.0-only
/*
 * spidev_sim: a DAC8554 and an ADS1158 behind simulated SPI controllers,
 * each bound to the kernel's own spidev driver, so programs written for a
 * board with these chips run unchanged through /dev/spidevB.C.
 *
 * Loaded with no parameters the DAC8554 sits on bus 1, chip select 3, and
 * the ADS1158 on bus 3, chip select 0. The chips' state is read and set
 * through sysfs on the platform device spidev_sim (see spidev_sim(4)).
 */

#include <linux/debugfs.h>
#include <linux/delay.h>
#include <linux/device.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/spi/spi.h>
#include <linux/string.h>
#include <linux/sysfs.h>
#include <linux/timekeeping.h>
#include <linux/version.h>
#include <linux/vmalloc.h>
#include <linux/wait.h>

#include "chips/ads1158.h"
#include "chips/bus.h"
#include "chips/controller.h"
#include "chips/dac8554.h"
#include "chips/grammar.h"
#include "chips/trace.h"
#include "chips/waveform.h"
#include "chips/wiring.h"

static_assert(SIMCHIP_CTLR_BPW_MASK == (SPI_BPW_MASK(8) | SPI_BPW_MASK(16) |
					SPI_BPW_MASK(24) | SPI_BPW_MASK(32)));
static_assert(SIMCHIP_CTLR_MODE_BITS == (SPI_CPHA | SPI_CPOL));

/* "spidev_sim": the sysfs folder is named after the module. */
#define SIM_NAME KBUILD_MODNAME
/*
 * The controller both simulators present (chips/controller.h): the clock
 * modes, the word sizes, what spidev starts a node with, and the speed range: no
 * speed a program sets is clamped by the maximum; a speed below the minimum
 * is refused (EINVAL), as a controller whose clock divider cannot go lower
 * refuses it.
 */
#define SIM_MODE_BITS SIMCHIP_CTLR_MODE_BITS
#define SIM_DEVICE_SPEED_HZ SIMCHIP_DEVICE_SPEED_HZ
#define SIM_CONTROLLER_MIN_HZ SIMCHIP_CTLR_MIN_SPEED_HZ
#define SIM_CONTROLLER_MAX_HZ SIMCHIP_CTLR_MAX_SPEED_HZ
/*
 * The most simulated time the transfers of one message take on the wire
 * together, and the most delay after transfers the SPI core runs for one
 * message: whoever waits for the node or the bus meanwhile waits at most
 * this long (well below the hung-task timeout).
 */
#define SIM_MESSAGE_WIRE_MAX_NS (2ULL * NSEC_PER_SEC)
#define SIM_MESSAGE_DELAY_MAX_NS (2ULL * NSEC_PER_SEC)
#define SIM_MAX_BUS S16_MAX
/* 255 stands for "no chip select" in the SPI core. */
#define SIM_MAX_CS 254U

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

static bool trace = true;
module_param(trace, bool, 0644);
MODULE_PARM_DESC(trace,
		 "Keep what each chip understood in debugfs <name>/spiB.C/trace (default Y)");

enum sim_chip_id { SIM_DAC, SIM_ADC, SIM_CHIPS };

/*
 * A chip's trace (chips/trace.h): the latest lines, each with its line end,
 * in a ring of SIM_TRACE_BYTES; when a line does not fit, the oldest whole
 * lines go and are counted. Taken under st->lock, as the chips are.
 */
#define SIM_TRACE_BYTES 65536U

struct sim_trace_ring {
	char *text;		/* NULL: no trace (no debugfs) */
	u32 start;		/* oldest byte */
	u32 used;
	u64 dropped;		/* lines dropped since the last clear */
};

struct sim_chip {
	struct spi_controller *ctlr;
	unsigned int bus;
	unsigned int cs;
	unsigned int modes;
	u64 transfers;		/* transfers of the messages the node was sent */
	struct sim_state *st;
	struct sim_trace_ring ring;
	struct simchip_trace sink;	/* into ring */
	struct dentry *debugfs;		/* spiB.C */
};

/*
 * The chips' state, wiring and counts are taken under `lock`, a spinlock:
 * set_cs must not sleep (the SPI core's contract allows calling it from
 * interrupt context). A spinlock_t, as controller drivers take in set_cs,
 * not a raw one: PREEMPT_RT runs interrupt handlers in threads, where it
 * may sleep, and a raw lock would make even the bounded holds below
 * non-preemptible there. Each hold is one pure call of the chip models over a
 * bounded input (a select, at most SIM_CHUNK_BYTES of a transfer, a sysfs
 * value): nothing under it sleeps or allocates.
 */
struct sim_state {
	spinlock_t lock;
	struct simchip_dac8554 dac;
	struct simchip_ads1158 adc;
	struct simchip_wiring wiring;	/* DAC outputs driving ADC inputs */
	struct simchip_signal signals[SIMCHIP_ADS1158_INPUTS];	/* on the inputs */
	struct sim_chip chip[SIM_CHIPS];
	/* The board clock (chips/controller.h): its mode, the wire mode's time. */
	u32 clock;
	u64 wire_clock_ns;
	struct simchip_ads1158_time adc_time;	/* the ADS1158 on it */
	struct simchip_dac8554_time dac_time;	/* the DAC8554's outputs on it */
	struct platform_device *pdev;	/* holds the sysfs files */
	/* Set once at unload: transfers end with ESHUTDOWN, sleepers wake. */
	bool shutting_down;
	wait_queue_head_t shutdown_wait;
	struct dentry *debugfs;		/* <module name>/ */
};

/* One per controller; the SPI core runs one message at a time on each. */
struct sim_bus {
	struct sim_state *st;
	u64 wire_left_ns;	/* wire time left to the current message */
	/*
	 * The current message on the board clock: where its next transfer
	 * starts, and that transfer (the ones before it are counted in).
	 */
	u64 now_ns;
	struct spi_transfer *next;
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

	if (READ_ONCE(st->shutting_down))
		return -ESHUTDOWN;
	if (id == SIM_CHIPS)
		return 0;
	if (spi->mode & SIM_MODE_BITS & ~st->chip[id].modes)
		return -EINVAL;
	return 0;
}

/*
 * A transfer's time on the wire (simchip_wire_ns): none for one without
 * buffers, which the core does not hand to the controller.
 */
static u64 sim_xfer_wire_ns(struct spi_transfer *xfer)
{
	int word_delay_ns = spi_delay_to_ns(&xfer->word_delay, xfer);

	if (!xfer->tx_buf && !xfer->rx_buf)
		return 0;
	return simchip_wire_ns(xfer->len, xfer->bits_per_word, xfer->speed_hz,
			       word_delay_ns > 0 ? (u32)word_delay_ns : 0);
}

/*
 * The board clock moves through the message's transfers up to `upto` (NULL:
 * to its end): each one's time on the wire, its delay and the core's
 * cs_change delay before the next, as the SPI core runs them and as
 * spidev-sim counts them.
 */
static void sim_clock_to(struct sim_bus *bus, struct spi_message *msg,
			 struct spi_transfer *upto)
{
	struct spi_transfer *xfer = bus->next;
	int delay_ns;

	while (xfer && xfer != upto) {
		delay_ns = spi_delay_to_ns(&xfer->delay, xfer);
		bus->now_ns += sim_xfer_wire_ns(xfer);
		bus->now_ns += simchip_after_transfer_ns(delay_ns > 0 ? (u32)delay_ns : 0,
							 xfer->cs_change &&
							 !list_is_last(&xfer->transfer_list,
								       &msg->transfers));
		xfer = list_is_last(&xfer->transfer_list, &msg->transfers) ? NULL :
		       list_next_entry(xfer, transfer_list);
	}
	bus->next = xfer;
}

/*
 * A message starts with its full wire time budget, and the delays it asks
 * the core for after its transfers are cut where they pass theirs.
 */
static int sim_prepare_message(struct spi_controller *ctlr,
			       struct spi_message *msg)
{
	struct sim_bus *bus = spi_controller_get_devdata(ctlr);
	struct spi_transfer *xfer;
	unsigned long flags;
	u64 delay_ns = 0;
	int ns;

	if (READ_ONCE(bus->st->shutting_down))
		return -ESHUTDOWN;
	bus->wire_left_ns = SIM_MESSAGE_WIRE_MAX_NS;
	bus->next = list_first_entry_or_null(&msg->transfers, struct spi_transfer,
					     transfer_list);
	spin_lock_irqsave(&bus->st->lock, flags);
	bus->now_ns = bus->st->clock == SIMCHIP_CLOCK_REAL ? ktime_get_ns() :
		      bus->st->wire_clock_ns;
	spin_unlock_irqrestore(&bus->st->lock, flags);
	list_for_each_entry(xfer, &msg->transfers, transfer_list) {
		ns = spi_delay_to_ns(&xfer->delay, xfer);
		if (ns > 0 && delay_ns + ns > SIM_MESSAGE_DELAY_MAX_NS)
			xfer->delay.value = 0;
		else if (ns > 0)
			delay_ns += ns;
		ns = spi_delay_to_ns(&xfer->cs_change_delay, xfer);
		if (ns > 0 && delay_ns + ns > SIM_MESSAGE_DELAY_MAX_NS)
			xfer->cs_change_delay.value = 0;
		else if (ns > 0)
			delay_ns += ns;
	}
	return 0;
}

/*
 * Every transfer of a message that completed counts, those without bytes
 * too; a message that failed (refused, interrupted by the unload) does not.
 */
static int sim_unprepare_message(struct spi_controller *ctlr,
				 struct spi_message *msg)
{
	struct sim_bus *bus = spi_controller_get_devdata(ctlr);
	struct sim_state *st = bus->st;
	enum sim_chip_id id = sim_chip_of(st, msg->spi);
	struct spi_transfer *xfer;
	unsigned long flags;
	u64 count = 0;

	sim_clock_to(bus, msg, NULL);
	spin_lock_irqsave(&st->lock, flags);
	if (st->clock == SIMCHIP_CLOCK_WIRE)
		st->wire_clock_ns = max(st->wire_clock_ns,
					bus->now_ns + SIMCHIP_WIRE_GAP_NS);
	spin_unlock_irqrestore(&st->lock, flags);
	if (id == SIM_CHIPS || msg->status)
		return 0;
	list_for_each_entry(xfer, &msg->transfers, transfer_list)
		count++;
	spin_lock_irqsave(&st->lock, flags);
	st->chip[id].transfers += count;
	spin_unlock_irqrestore(&st->lock, flags);
	return 0;
}

/*
 * Time on the wire, by the wire clock both simulators keep
 * (simchip_wire_ns): each whole word's clocks at the transfer's speed and
 * its word delay between two words, at most what is left of the message's
 * budget. The SPI core itself waits the transfer's delay and the cs_change
 * delay. Short transfers spin, as a
 * controller polling its FIFO does; longer ones sleep interruptibly: a
 * signal (or the freezer at suspend) ends the wait early and the transfer
 * still completes, the chip having seen the bytes; the unload ends it with
 * ESHUTDOWN.
 */
#define SIM_SPIN_MAX_NS 100000U

static int sim_wire_wait(struct sim_bus *bus, struct spi_transfer *xfer)
{
	struct sim_state *st = bus->st;
	int word_delay_ns;
	u64 ns;

	if ((!READ_ONCE(wire_time) && READ_ONCE(st->clock) != SIMCHIP_CLOCK_REAL) ||
	    !xfer->speed_hz)
		return 0;
	word_delay_ns = spi_delay_to_ns(&xfer->word_delay, xfer);
	ns = simchip_wire_ns(xfer->len, xfer->bits_per_word, xfer->speed_hz,
			     word_delay_ns > 0 ? (u32)word_delay_ns : 0);
	ns = min(ns, bus->wire_left_ns);
	bus->wire_left_ns -= ns;
	if (ns < SIM_SPIN_MAX_NS) {
		ndelay((unsigned long)ns);
		return 0;
	}
	wait_event_interruptible_hrtimeout(st->shutdown_wait,
					   READ_ONCE(st->shutting_down),
					   ns_to_ktime(ns));
	return READ_ONCE(st->shutting_down) ? -ESHUTDOWN : 0;
}

/*
 * The chip on a device's select, for the frame dispatch of chips/bus.h, and
 * the SPI mode the device clocks in (a chip sampling on the other edge
 * takes or gives each bit one clock late). The target's pointers are fixed;
 * what they point to is taken under st->lock.
 */
static struct simchip_target sim_target(struct sim_state *st,
					struct spi_device *spi)
{
	enum sim_chip_id id = sim_chip_of(st, spi);
	struct simchip_target t = {
		.kind = SIMCHIP_NONE,
		.dac = &st->dac,
		.adc = &st->adc,
		.wiring = &st->wiring,
		.mode = SIMCHIP_MODE_SET | (spi->mode & SIMCHIP_CTLR_MODE_BITS),
	};

	switch (id) {
	case SIM_DAC:
		t.kind = SIMCHIP_DAC8554;
		break;
	case SIM_ADC:
		t.kind = SIMCHIP_ADS1158;
		break;
	default:
		break;
	}
	if (id != SIM_CHIPS && st->chip[id].ring.text && READ_ONCE(trace))
		t.trace = &st->chip[id].sink;
	if (READ_ONCE(st->clock) != SIMCHIP_CLOCK_OFF) {
		t.adc_time = &st->adc_time;
		t.dac_time = &st->dac_time;
	}
	return t;
}

/*
 * The chips' own checks of their state, at the end of every frame and after
 * a reset: a state neither chip can be in is a fault of the models, told
 * once. Called with st->lock held, or before the state is reachable.
 */
static void sim_check_chips(struct sim_state *st)
{
	const char *wrong = simchip_dac8554_invalid(&st->dac);

	if (!wrong)
		wrong = simchip_ads1158_invalid(&st->adc);
	WARN_ONCE(wrong, SIM_NAME ": chip state: %s\n", wrong);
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
	unsigned long flags;

	spin_lock_irqsave(&st->lock, flags);
	simchip_select(&t, !level);
	if (level)
		sim_check_chips(st);
	spin_unlock_irqrestore(&st->lock, flags);
}

/*
 * The core hands every transfer with bytes here, the word size checked and
 * the length whole words; it checks and clamps the speed before and runs
 * the transfer's delay afterwards. Words go on the wire MSB first. A
 * transfer with one buffer missing comes as it is (the controller asks the
 * core for no dummy buffers, whose size a program could choose): the frame
 * logic sends zeros for a missing tx buffer and drops the reply for a
 * missing rx one. A transfer is as long as spidev's buffer (its bufsiz
 * parameter, 4096 bytes by default, any size a user loads it with), so the
 * chip takes it in chunks of whole words of every size, each under the
 * lock once.
 */
#define SIM_CHUNK_BYTES 256U

static int sim_transfer_one(struct spi_controller *ctlr, struct spi_device *spi,
			    struct spi_transfer *xfer)
{
	struct sim_bus *bus = spi_controller_get_devdata(ctlr);
	struct sim_state *st = bus->st;
	struct simchip_target t = sim_target(st, spi);
	const u8 *tx = xfer->tx_buf;
	u8 *rx = xfer->rx_buf;
	unsigned long flags;
	u32 at, n;

	if (READ_ONCE(st->shutting_down))
		return -ESHUTDOWN;
	xfer->effective_speed_hz = xfer->speed_hz;
	sim_clock_to(bus, ctlr->cur_msg, xfer);
	t.start_ns = bus->now_ns;
	t.wire_ns = sim_xfer_wire_ns(xfer);
	t.whole_len = xfer->len;
	for (at = 0; at < xfer->len; at += n) {
		n = min(xfer->len - at, SIM_CHUNK_BYTES);
		t.at = at;
		spin_lock_irqsave(&st->lock, flags);
		simchip_transfer(&t, tx ? tx + at : NULL, rx ? rx + at : NULL,
				 n, xfer->bits_per_word);
		spin_unlock_irqrestore(&st->lock, flags);
		cond_resched();
	}
	return sim_wire_wait(bus, xfer);
}

/* --- Trace in debugfs ------------------------------------------------- */

/* Called with st->lock held: the line goes in, the oldest lines make room. */
static void sim_trace_line(void *ctx, const char *text, u32 len)
{
	struct sim_trace_ring *ring = ctx;
	u32 i;

	len = min(len, SIMCHIP_TRACE_LINE_MAX);
	while (ring->used && ring->used + len + 1 > SIM_TRACE_BYTES) {
		do {
			i = ring->text[ring->start];
			ring->start = (ring->start + 1) % SIM_TRACE_BYTES;
			ring->used--;
		} while (ring->used && i != '\n');
		ring->dropped++;
	}
	for (i = 0; i < len; i++)
		ring->text[(ring->start + ring->used + i) % SIM_TRACE_BYTES] = text[i];
	ring->text[(ring->start + ring->used + len) % SIM_TRACE_BYTES] = '\n';
	ring->used += len + 1;
}

/* What a read of the file shows, taken whole when it is opened. */
struct sim_trace_view {
	size_t len;
	char text[];
};

#define SIM_TRACE_DROPPED_MAX 48U	/* "... 18446744073709551615 lines dropped\n" */

static int sim_trace_open(struct inode *inode, struct file *file)
{
	struct sim_chip *chip = inode->i_private;
	struct sim_trace_ring *ring = &chip->ring;
	struct sim_trace_view *view;
	unsigned long flags;
	size_t at = 0;
	u32 i;

	view = kvmalloc(struct_size(view, text, SIM_TRACE_BYTES + SIM_TRACE_DROPPED_MAX),
			GFP_KERNEL);
	if (!view)
		return -ENOMEM;
	spin_lock_irqsave(&chip->st->lock, flags);
	if (ring->dropped)
		at = scnprintf(view->text, SIM_TRACE_DROPPED_MAX,
			       "... %llu lines dropped\n", ring->dropped);
	for (i = 0; i < ring->used; i++)
		view->text[at + i] = ring->text[(ring->start + i) % SIM_TRACE_BYTES];
	spin_unlock_irqrestore(&chip->st->lock, flags);
	view->len = at + i;
	file->private_data = view;
	return nonseekable_open(inode, file);
}

static ssize_t sim_trace_read(struct file *file, char __user *buf,
			      size_t count, loff_t *pos)
{
	struct sim_trace_view *view = file->private_data;

	return simple_read_from_buffer(buf, count, pos, view->text, view->len);
}

/* Any write clears the trace. */
static ssize_t sim_trace_write(struct file *file, const char __user *buf,
			       size_t count, loff_t *pos)
{
	struct sim_chip *chip = file_inode(file)->i_private;
	unsigned long flags;

	spin_lock_irqsave(&chip->st->lock, flags);
	chip->ring.start = 0;
	chip->ring.used = 0;
	chip->ring.dropped = 0;
	spin_unlock_irqrestore(&chip->st->lock, flags);
	return count;
}

static int sim_trace_release(struct inode *inode, struct file *file)
{
	kvfree(file->private_data);
	return 0;
}

static const struct file_operations sim_trace_fops = {
	.owner = THIS_MODULE,
	.open = sim_trace_open,
	.read = sim_trace_read,
	.write = sim_trace_write,
	.release = sim_trace_release,
};

/*
 * <module name>/spiB.C/trace in debugfs, one per chip; without debugfs
 * (CONFIG_DEBUG_FS=n, or it refuses) the chips keep no trace.
 */
static int sim_trace_add(struct sim_state *st)
{
	char name[24];
	enum sim_chip_id id;

	if (!IS_ENABLED(CONFIG_DEBUG_FS))
		return 0;
	st->debugfs = debugfs_create_dir(SIM_NAME, NULL);
	for (id = SIM_DAC; id < SIM_CHIPS; id++) {
		struct sim_chip *chip = &st->chip[id];

		chip->ring.text = vzalloc(SIM_TRACE_BYTES);
		if (!chip->ring.text)
			return -ENOMEM;
		chip->st = st;
		chip->sink.line = sim_trace_line;
		chip->sink.ctx = &chip->ring;
		snprintf(name, sizeof(name), "spi%u.%u", chip->bus, chip->cs);
		chip->debugfs = debugfs_create_dir(name, st->debugfs);
		debugfs_create_file("trace", 0600, chip->debugfs, chip, &sim_trace_fops);
	}
	return 0;
}

/* The files go first: a read or write still inside is waited for. */
static void sim_trace_remove(struct sim_state *st)
{
	enum sim_chip_id id;

	debugfs_remove_recursive(st->debugfs);
	st->debugfs = NULL;
	for (id = SIM_DAC; id < SIM_CHIPS; id++) {
		vfree(st->chip[id].ring.text);
		st->chip[id].ring.text = NULL;
	}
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

/*
 * Every file that takes a write reads it in the grammar of chips/grammar.h
 * (the same the launcher takes): in short, the value as reading the file
 * shows it, with or without one line end; adc/scan takes commas and input
 * names too, adc/temperature fewer decimals. A write outside it, or longer than
 * SIM_TEXT_MAX bytes, fails with EINVAL and changes nothing.
 */
#define SIM_TEXT_MAX 256U
#define SIM_FCLK_MIN_HZ 1000000	/* as spidev-sim takes it */

/* The whole text is one number in [min, max]. */
static int sim_parse_number(const char *buf, size_t count, s64 min, s64 max,
			    s64 *value)
{
	if (count > SIM_TEXT_MAX ||
	    !simchip_parse_number(buf, (u32)count, min, max, value))
		return -EINVAL;
	return 0;
}

static ssize_t dac_output_show(struct device *dev,
			       struct device_attribute *attr, char *buf)
{
	struct sim_state *st = dev_get_drvdata(dev);
	unsigned int code;
	unsigned long flags;

	spin_lock_irqsave(&st->lock, flags);
	code = st->dac.output[sim_attr_index(attr)];
	spin_unlock_irqrestore(&st->lock, flags);
	return sysfs_emit(buf, "%u\n", code);
}

static ssize_t dac_buffer_show(struct device *dev,
			       struct device_attribute *attr, char *buf)
{
	struct sim_state *st = dev_get_drvdata(dev);
	unsigned int code;
	unsigned long flags;

	spin_lock_irqsave(&st->lock, flags);
	code = st->dac.buffer[sim_attr_index(attr)];
	spin_unlock_irqrestore(&st->lock, flags);
	return sysfs_emit(buf, "%u\n", code);
}

static ssize_t dac_power_show(struct device *dev,
			      struct device_attribute *attr, char *buf)
{
	struct sim_state *st = dev_get_drvdata(dev);
	const char *power;
	unsigned long flags;

	spin_lock_irqsave(&st->lock, flags);
	power = simchip_dac8554_power_name(&st->dac, sim_attr_index(attr));
	spin_unlock_irqrestore(&st->lock, flags);
	return sysfs_emit(buf, "%s\n", power);
}

static ssize_t chip_transfers_show(struct device *dev,
				   struct device_attribute *attr, char *buf)
{
	struct sim_state *st = dev_get_drvdata(dev);
	unsigned long flags;
	u64 count;

	spin_lock_irqsave(&st->lock, flags);
	count = st->chip[sim_attr_index(attr)].transfers;
	spin_unlock_irqrestore(&st->lock, flags);
	return sysfs_emit(buf, "%llu\n", count);
}

static SIM_EXT_ATTR(output_a, 0444, dac_output_show, NULL, 0);
static SIM_EXT_ATTR(output_b, 0444, dac_output_show, NULL, 1);
static SIM_EXT_ATTR(output_c, 0444, dac_output_show, NULL, 2);
static SIM_EXT_ATTR(output_d, 0444, dac_output_show, NULL, 3);
static SIM_EXT_ATTR(buffer_a, 0444, dac_buffer_show, NULL, 0);
static SIM_EXT_ATTR(buffer_b, 0444, dac_buffer_show, NULL, 1);
static SIM_EXT_ATTR(buffer_c, 0444, dac_buffer_show, NULL, 2);
static SIM_EXT_ATTR(buffer_d, 0444, dac_buffer_show, NULL, 3);
static SIM_EXT_ATTR(power_a, 0444, dac_power_show, NULL, 0);
static SIM_EXT_ATTR(power_b, 0444, dac_power_show, NULL, 1);
static SIM_EXT_ATTR(power_c, 0444, dac_power_show, NULL, 2);
static SIM_EXT_ATTR(power_d, 0444, dac_power_show, NULL, 3);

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
	&dev_attr_power_a.attr.attr,
	&dev_attr_power_b.attr.attr,
	&dev_attr_power_c.attr.attr,
	&dev_attr_power_d.attr.attr,
	&dev_attr_dac_transfers.attr.attr,
	NULL
};

static const struct attribute_group sim_dac_group = {
	.name = "dac",
	.attrs = sim_dac_attrs,
};

/* The counts the input converts to now: a wired input's come from its wire. */
static ssize_t adc_input_show(struct device *dev,
			      struct device_attribute *attr, char *buf)
{
	struct sim_state *st = dev_get_drvdata(dev);
	int counts;
	unsigned long flags;

	spin_lock_irqsave(&st->lock, flags);
	counts = simchip_ads1158_input(&st->adc, &st->wiring,
				   (u8)(SIMCHIP_ADS1158_FIRST_SINGLE_ENDED_ID +
					sim_attr_index(attr)));
	spin_unlock_irqrestore(&st->lock, flags);
	return sysfs_emit(buf, "%d\n", counts);
}

/*
 * Counts, or a signal in the settings grammar (chips/grammar.h), such as
 * "sine:amplitude=7105:frequency=50". A wired input is driven by its DAC
 * output: setting it too is refused.
 */
static ssize_t adc_input_store(struct device *dev,
			       struct device_attribute *attr,
			       const char *buf, size_t count)
{
	struct sim_state *st = dev_get_drvdata(dev);
	unsigned long input = sim_attr_index(attr);
	struct simchip_signal signal;
	ssize_t ret = count;
	unsigned long flags;
	const char *wrong = count > SIM_TEXT_MAX ? "length" :
			    simchip_parse_signal(buf, (u32)count, &signal);

	if (wrong) {
		dev_info_ratelimited(dev, "adc/ain%lu: bad %s\n", input, wrong);
		return -EINVAL;
	}
	spin_lock_irqsave(&st->lock, flags);
	if (simchip_wire_output(st->wiring.source, input) >= 0) {
		ret = -EBUSY;
	} else {
		st->signals[input] = signal;
		if (signal.shape == SIMCHIP_SHAPE_CONSTANT && !signal.noise)
			st->adc.value[SIMCHIP_ADS1158_FIRST_SINGLE_ENDED_ID + input] =
				(s16)signal.offset;
	}
	spin_unlock_irqrestore(&st->lock, flags);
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
	char text[SIMCHIP_SCAN_TEXT_SIZE];
	unsigned long flags;

	spin_lock_irqsave(&st->lock, flags);
	simchip_format_scan(st->adc.scan, simchip_ads1158_scan_length(&st->adc), text);
	spin_unlock_irqrestore(&st->lock, flags);
	return sysfs_emit(buf, "%s\n", text);
}

/*
 * 1 to 32 channels: "8 9 10", "AIN0,AIN1". They set the multiplexer
 * registers MUXDIF, MUXSG0, MUXSG1 and SYSRED, and the chip converts them
 * lowest channel ID first, whatever the order or repeats of the list; an ID
 * no register bit selects (19h, 1Eh, 1Fh) is refused.
 */
static ssize_t scan_store(struct device *dev, struct device_attribute *attr,
			  const char *buf, size_t count)
{
	struct sim_state *st = dev_get_drvdata(dev);
	u8 scan[SIMCHIP_ADS1158_IDS] = { 0 };
	u32 length;
	u32 selected = 0;
	unsigned long flags;

	if (count > SIM_TEXT_MAX)
		return -EINVAL;
	length = simchip_parse_scan(buf, (u32)count, scan);
	if (!length ||
	    simchip_ads1158_scan_selection(scan, length, &selected) != SIMCHIP_ADS1158_IDS)
		return -EINVAL;
	spin_lock_irqsave(&st->lock, flags);
	simchip_ads1158_select_channels(&st->adc, selected);
	spin_unlock_irqrestore(&st->lock, flags);
	return count;
}
static DEVICE_ATTR_RW(scan);

static ssize_t wait_show(struct device *dev, struct device_attribute *attr,
			 char *buf)
{
	struct sim_state *st = dev_get_drvdata(dev);
	u32 wait;
	unsigned long flags;

	spin_lock_irqsave(&st->lock, flags);
	wait = st->adc.wait;
	spin_unlock_irqrestore(&st->lock, flags);
	return sysfs_emit(buf, "%u\n", wait);
}

static ssize_t wait_store(struct device *dev, struct device_attribute *attr,
			  const char *buf, size_t count)
{
	struct sim_state *st = dev_get_drvdata(dev);
	s64 wait;
	unsigned long flags;

	if (sim_parse_number(buf, count, 0, U32_MAX, &wait))
		return -EINVAL;
	spin_lock_irqsave(&st->lock, flags);
	st->adc.wait = (u32)wait;
	spin_unlock_irqrestore(&st->lock, flags);
	return count;
}
static DEVICE_ATTR_RW(wait);

/* The ten registers as register reads give them: "CONFIG0=0x0A ... ID=0x9B". */
static ssize_t registers_show(struct device *dev,
			      struct device_attribute *attr, char *buf)
{
	struct sim_state *st = dev_get_drvdata(dev);
	char text[SIMCHIP_ADS1158_REGISTERS_TEXT_SIZE];
	unsigned long flags;

	spin_lock_irqsave(&st->lock, flags);
	simchip_ads1158_format_registers(&st->adc, text);
	spin_unlock_irqrestore(&st->lock, flags);
	return sysfs_emit(buf, "%s\n", text);
}
static DEVICE_ATTR_RO(registers);

/* The board around the chip: AVDD - AVSS and VREF in mV. */
static ssize_t supply_mv_show(struct device *dev,
			      struct device_attribute *attr, char *buf)
{
	struct sim_state *st = dev_get_drvdata(dev);
	unsigned int mv;
	unsigned long flags;

	spin_lock_irqsave(&st->lock, flags);
	mv = st->adc.supply_mv;
	spin_unlock_irqrestore(&st->lock, flags);
	return sysfs_emit(buf, "%u\n", mv);
}

static ssize_t supply_mv_store(struct device *dev,
			       struct device_attribute *attr,
			       const char *buf, size_t count)
{
	struct sim_state *st = dev_get_drvdata(dev);
	s64 mv;
	unsigned long flags;

	if (sim_parse_number(buf, count, 0, SIMCHIP_ADS1158_SUPPLY_MAX_MV, &mv))
		return -EINVAL;
	spin_lock_irqsave(&st->lock, flags);
	st->adc.supply_mv = (u16)mv;
	spin_unlock_irqrestore(&st->lock, flags);
	return count;
}
static DEVICE_ATTR_RW(supply_mv);

static ssize_t reference_mv_show(struct device *dev,
				 struct device_attribute *attr, char *buf)
{
	struct sim_state *st = dev_get_drvdata(dev);
	unsigned int mv;
	unsigned long flags;

	spin_lock_irqsave(&st->lock, flags);
	mv = st->adc.reference_mv;
	spin_unlock_irqrestore(&st->lock, flags);
	return sysfs_emit(buf, "%u\n", mv);
}

static ssize_t reference_mv_store(struct device *dev,
				  struct device_attribute *attr,
				  const char *buf, size_t count)
{
	struct sim_state *st = dev_get_drvdata(dev);
	s64 mv;
	unsigned long flags;

	if (sim_parse_number(buf, count, SIMCHIP_ADS1158_REFERENCE_MIN_MV,
			     SIMCHIP_ADS1158_REFERENCE_MAX_MV, &mv))
		return -EINVAL;
	spin_lock_irqsave(&st->lock, flags);
	st->adc.reference_mv = (u16)mv;
	spin_unlock_irqrestore(&st->lock, flags);
	return count;
}
static DEVICE_ATTR_RW(reference_mv);

/* The die temperature in degC with two decimals: "25.00". */
static ssize_t temperature_show(struct device *dev,
				struct device_attribute *attr, char *buf)
{
	struct sim_state *st = dev_get_drvdata(dev);
	char text[SIMCHIP_TEMPERATURE_TEXT_SIZE];
	s32 centi;
	unsigned long flags;

	spin_lock_irqsave(&st->lock, flags);
	centi = st->adc.temperature_cc;
	spin_unlock_irqrestore(&st->lock, flags);
	simchip_format_temperature(centi, text);
	return sysfs_emit(buf, "%s\n", text);
}

static ssize_t temperature_store(struct device *dev,
				 struct device_attribute *attr,
				 const char *buf, size_t count)
{
	struct sim_state *st = dev_get_drvdata(dev);
	s32 centi;
	unsigned long flags;

	if (count > SIM_TEXT_MAX ||
	    !simchip_parse_temperature(buf, (u32)count,
				       SIMCHIP_ADS1158_TEMPERATURE_MIN_CC,
				       SIMCHIP_ADS1158_TEMPERATURE_MAX_CC, &centi))
		return -EINVAL;
	spin_lock_irqsave(&st->lock, flags);
	st->adc.temperature_cc = (s16)centi;
	spin_unlock_irqrestore(&st->lock, flags);
	return count;
}
static DEVICE_ATTR_RW(temperature);

/* The START pin: "low" (pulse convert starts conversions) or "high". */
static ssize_t start_show(struct device *dev, struct device_attribute *attr,
			  char *buf)
{
	struct sim_state *st = dev_get_drvdata(dev);
	unsigned long flags;
	bool high;

	spin_lock_irqsave(&st->lock, flags);
	high = st->adc_time.start_pin;
	spin_unlock_irqrestore(&st->lock, flags);
	return sysfs_emit(buf, "%s\n", high ? "high" : "low");
}

static ssize_t start_store(struct device *dev, struct device_attribute *attr,
			   const char *buf, size_t count)
{
	struct sim_state *st = dev_get_drvdata(dev);
	unsigned long flags;
	bool high = sysfs_streq(buf, "high");

	if (!high && !sysfs_streq(buf, "low"))
		return -EINVAL;
	spin_lock_irqsave(&st->lock, flags);
	st->adc_time.start_pin = high;
	spin_unlock_irqrestore(&st->lock, flags);
	return count;
}
static DEVICE_ATTR_RW(start);

/* fCLK in Hz, 1 MHz to 16 MHz. */
static ssize_t fclk_hz_show(struct device *dev, struct device_attribute *attr,
			    char *buf)
{
	struct sim_state *st = dev_get_drvdata(dev);
	unsigned long flags;
	u32 hz;

	spin_lock_irqsave(&st->lock, flags);
	hz = simchip_ads1158_fclk(&st->adc_time);
	spin_unlock_irqrestore(&st->lock, flags);
	return sysfs_emit(buf, "%u\n", hz);
}

static ssize_t fclk_hz_store(struct device *dev, struct device_attribute *attr,
			     const char *buf, size_t count)
{
	struct sim_state *st = dev_get_drvdata(dev);
	unsigned long flags;
	s64 hz;

	if (sim_parse_number(buf, count, SIM_FCLK_MIN_HZ, SIMCHIP_ADS1158_FCLK_HZ, &hz))
		return -EINVAL;
	spin_lock_irqsave(&st->lock, flags);
	st->adc_time.fclk_hz = (u32)hz;
	spin_unlock_irqrestore(&st->lock, flags);
	return count;
}
static DEVICE_ATTR_RW(fclk_hz);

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
	&dev_attr_registers.attr,
	&dev_attr_supply_mv.attr,
	&dev_attr_reference_mv.attr,
	&dev_attr_temperature.attr,
	&dev_attr_start.attr,
	&dev_attr_fclk_hz.attr,
	&dev_attr_adc_transfers.attr.attr,
	NULL
};

static const struct attribute_group sim_adc_group = {
	.name = "adc",
	.attrs = sim_adc_attrs,
};

/* The wires by output, then by input: "A=AIN0,A=AIN1,B=AIN5". */
static ssize_t wires_show(struct device *dev, struct device_attribute *attr,
			  char *buf)
{
	struct sim_state *st = dev_get_drvdata(dev);
	char text[SIMCHIP_WIRES_TEXT_SIZE];
	unsigned long flags;

	spin_lock_irqsave(&st->lock, flags);
	simchip_format_wires(st->wiring.source, text);
	spin_unlock_irqrestore(&st->lock, flags);
	return sysfs_emit(buf, "%s\n", text);
}

/*
 * "A=AIN0,A=AIN1,B=AIN5": an output may drive several inputs, an input at
 * most one output. Empty text unwires everything.
 */
static ssize_t wires_store(struct device *dev, struct device_attribute *attr,
			   const char *buf, size_t count)
{
	struct sim_state *st = dev_get_drvdata(dev);
	u8 source[SIMCHIP_ADS1158_INPUTS];
	unsigned long flags;

	if (count > SIM_TEXT_MAX || !simchip_parse_wires(buf, (u32)count, source))
		return -EINVAL;
	spin_lock_irqsave(&st->lock, flags);
	memcpy(st->wiring.source, source, sizeof(source));
	spin_unlock_irqrestore(&st->lock, flags);
	return count;
}
static DEVICE_ATTR_RW(wires);

/* The board clock: "off", "wire" or "real" (chips/controller.h). */
static ssize_t clock_show(struct device *dev, struct device_attribute *attr,
			  char *buf)
{
	struct sim_state *st = dev_get_drvdata(dev);

	return sysfs_emit(buf, "%s\n", simchip_clock_names[READ_ONCE(st->clock) %
							   SIMCHIP_CLOCK_MODES]);
}

/*
 * Taking a mode starts its clock afresh: the wire mode's at 0, the ADS1158
 * with it; a conversion running completes at its next byte.
 */
static ssize_t clock_store(struct device *dev, struct device_attribute *attr,
			   const char *buf, size_t count)
{
	struct sim_state *st = dev_get_drvdata(dev);
	unsigned long flags;
	u32 mode;
	int id;

	for (mode = 0; mode < SIMCHIP_CLOCK_MODES; mode++)
		if (sysfs_streq(buf, simchip_clock_names[mode]))
			break;
	if (mode == SIMCHIP_CLOCK_MODES)
		return -EINVAL;
	spin_lock_irqsave(&st->lock, flags);
	WRITE_ONCE(st->clock, mode);
	st->wire_clock_ns = 0;
	st->adc_time.clocked = mode != SIMCHIP_CLOCK_OFF;
	st->adc_time.now_ns = 0;
	st->adc_time.done_ns = 0;
	st->adc_time.idle_from_ns = 0;
	simchip_dac8554_time_reset(&st->dac_time);
	st->wiring.dac_time = mode != SIMCHIP_CLOCK_OFF ? &st->dac_time : NULL;
	for (id = SIM_DAC; id < SIM_CHIPS; id++)
		st->chip[id].sink.times = mode == SIMCHIP_CLOCK_WIRE;
	spin_unlock_irqrestore(&st->lock, flags);
	return count;
}
static DEVICE_ATTR_RW(clock);

static struct attribute *sim_attrs[] = {
	&dev_attr_wires.attr,
	&dev_attr_clock.attr,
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

/* Whether a controller already has SPI bus number `bus`. */
static bool sim_bus_taken(struct spi_controller *ctlr, unsigned int bus)
{
	struct device *dev;
	char name[16];

	snprintf(name, sizeof(name), "spi%u", bus);
	/* Our controller, not registered yet, knows the class of them all. */
	dev = class_find_device_by_name(ctlr->dev.class, name);
	put_device(dev);
	return dev;
}

static int sim_add_controller(struct sim_state *st, enum sim_chip_id id)
{
	static const char *const names[SIM_CHIPS] = { "dac", "adc" };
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

	/* Not device-managed: the unload decides when it goes (sim_teardown). */
	ctlr = spi_alloc_host(&st->pdev->dev, sizeof(*bus));
	if (!ctlr)
		return -ENOMEM;
	bus = spi_controller_get_devdata(ctlr);
	bus->st = st;
	ctlr->bus_num = chip->bus;
	ctlr->num_chipselect = cs_count;
	ctlr->mode_bits = modes;
	ctlr->bits_per_word_mask = SIMCHIP_CTLR_BPW_MASK;
	ctlr->min_speed_hz = SIM_CONTROLLER_MIN_HZ;
	ctlr->max_speed_hz = SIM_CONTROLLER_MAX_HZ;
	ctlr->setup = sim_setup;
	ctlr->set_cs = sim_set_cs;
	ctlr->prepare_message = sim_prepare_message;
	ctlr->unprepare_message = sim_unprepare_message;
	ctlr->transfer_one = sim_transfer_one;

	if (sim_bus_taken(ctlr, chip->bus)) {
		spi_controller_put(ctlr);
		pr_err(SIM_NAME ": SPI bus %u is taken by another controller: choose %s_bus\n",
		       chip->bus, names[id]);
		return -EBUSY;
	}
	ret = spi_register_controller(ctlr);
	if (ret) {
		spi_controller_put(ctlr);
		pr_err(SIM_NAME ": cannot register SPI bus %u: %d\n", chip->bus, ret);
		return ret;
	}
	chip->ctlr = ctlr;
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
	if (!ret)	/* no driver took it: spidev went, or refused it */
		ret = -ENODEV;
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

/*
 * A controller goes once nothing can call into this module through it any
 * more, which holds by construction, however long programs keep a node
 * open or a reference to its device:
 *
 * - spi_unregister_controller() removes the devices first. spidev's remove
 *   sets spidev->spi to NULL under its spi_lock, so every later read, write
 *   and ioctl of an open file ends with ESHUTDOWN; from Linux 6.2 on that
 *   lock is a mutex held across each of them, so the remove also waits for
 *   those already inside. Then the core stops the message queue and
 *   destroys its worker, which flushes the message running there.
 *
 * - Linux 6.1's spidev drops its spi_lock (a spinlock) before it calls
 *   spi_sync() or spi_setup(), and a synchronous message with the queue
 *   empty runs in the caller's task, not in the worker: a call that took
 *   spidev->spi before the remove may still reach the controller after it.
 *   Two of the core's own locks close that:
 *   - spi_controller_suspend() marks the controller suspended under
 *     bus_lock_mutex, which spi_sync() holds for its whole message: it
 *     waits for a message still running, and every later spi_sync() fails
 *     with ESHUTDOWN before it reaches the controller. prepare_message,
 *     transfer_one and unprepare_message run only inside messages.
 *   - setup and set_cs are cleared under io_mutex, which spi_setup() holds
 *     around its calls of them (and so does every message): one inside
 *     is waited for, a later one calls neither.
 *
 * Our own reference keeps the controller's memory for these steps; the
 * last one, whoever drops it, frees it in the core, which calls nothing
 * here. No unload waits for a count of references to settle.
 */
static void sim_remove_controller(struct spi_controller *ctlr)
{
	spi_controller_get(ctlr);
	spi_unregister_controller(ctlr);	/* drops the core's reference */
	spi_controller_suspend(ctlr);
	mutex_lock(&ctlr->io_mutex);
	ctlr->setup = NULL;
	ctlr->set_cs = NULL;
	mutex_unlock(&ctlr->io_mutex);
	spi_controller_put(ctlr);
}

/* Undoes sim_init, from wherever it got to. */
static void sim_teardown(struct sim_state *st)
{
	enum sim_chip_id id, other;

	WRITE_ONCE(st->shutting_down, true);
	wake_up_all(&st->shutdown_wait);
	for (id = SIM_DAC; id < SIM_CHIPS; id++) {
		struct spi_controller *ctlr = st->chip[id].ctlr;
		bool shared = false;

		for (other = SIM_DAC; other < id; other++)
			shared |= st->chip[other].ctlr == ctlr;
		if (ctlr && !shared)
			sim_remove_controller(ctlr);
	}
	if (st->pdev)
		platform_device_unregister(st->pdev);
	sim_trace_remove(st);
	kfree(st);
}

static struct sim_state *sim_state;

/*
 * The sysfs files sit on a platform device without a driver: the module's
 * load sets everything up itself and reports its own errors, and only the
 * unload takes it down.
 */
static int __init sim_init(void)
{
	struct sim_state *st;
	enum sim_chip_id id;
	int ret;

	if (!sim_placement_valid("dac", dac_bus, dac_cs, dac_modes) ||
	    !sim_placement_valid("adc", adc_bus, adc_cs, adc_modes))
		return -EINVAL;
	if (dac_bus == adc_bus && dac_cs == adc_cs) {
		pr_err(SIM_NAME ": both chips on spi%u.%u\n", dac_bus, dac_cs);
		return -EINVAL;
	}
	/*
	 * Without spidev (a module not loaded: insmod does not follow the
	 * soft dependency below) the devices would stay without nodes.
	 */
	if (!driver_find("spidev", &spi_bus_type)) {
		pr_err(SIM_NAME ": no spidev driver: load it first (modprobe spidev)\n");
		return -ENODEV;
	}

	st = kzalloc(sizeof(*st), GFP_KERNEL);
	if (!st)
		return -ENOMEM;
	spin_lock_init(&st->lock);
	init_waitqueue_head(&st->shutdown_wait);
	simchip_dac8554_reset(&st->dac);
	simchip_ads1158_reset(&st->adc);
	simchip_ads1158_time_reset(&st->adc_time);
	simchip_dac8554_time_reset(&st->dac_time);
	sim_check_chips(st);
	st->wiring.dac = &st->dac;	/* and, zeroed, nothing wired */
	st->wiring.signals = st->signals;	/* zeroed: each input its value */
	st->chip[SIM_DAC].bus = dac_bus;
	st->chip[SIM_DAC].cs = dac_cs;
	st->chip[SIM_DAC].modes = dac_modes;
	st->chip[SIM_ADC].bus = adc_bus;
	st->chip[SIM_ADC].cs = adc_cs;
	st->chip[SIM_ADC].modes = adc_modes;
	ret = sim_trace_add(st);
	if (ret)
		goto fail;

	st->pdev = platform_device_alloc(SIM_NAME, PLATFORM_DEVID_NONE);
	if (!st->pdev) {
		ret = -ENOMEM;
		goto fail;
	}
	st->pdev->dev.groups = sim_groups;
	platform_set_drvdata(st->pdev, st);
	ret = platform_device_add(st->pdev);
	if (ret) {
		platform_device_put(st->pdev);
		st->pdev = NULL;
		goto fail;
	}

	for (id = SIM_DAC; id < SIM_CHIPS; id++) {
		ret = sim_add_controller(st, id);
		if (ret)
			goto fail;
	}
	for (id = SIM_DAC; id < SIM_CHIPS; id++) {
		ret = sim_add_device(st->pdev, &st->chip[id]);
		if (ret)
			goto fail;
	}
	sim_state = st;
	return 0;
fail:
	sim_teardown(st);
	return ret;
}
module_init(sim_init);

static void __exit sim_exit(void)
{
	sim_teardown(sim_state);
}
module_exit(sim_exit);

MODULE_DESCRIPTION("DAC8554 and ADS1158 models behind spidev on simulated SPI controllers");
MODULE_LICENSE("GPL");
/* spidev may be a module: modprobe loads it first so the nodes bind. */
MODULE_SOFTDEP("pre: spidev");
