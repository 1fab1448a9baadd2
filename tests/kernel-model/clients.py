# SPDX-License-Identifier: MIT
"""clients.py SCENARIO: one scenario of the real-client table (tests/kernel-model/clients).

Runs Debian's Python spidev clients (python3-spidev, python3-periphery)
against the board's nodes, /dev/spidev1.3 (DAC8554) and /dev/spidev3.0
(ADS1158), and prints one line per call: the call and its result, or the
name of the errno (or the Python exception) it ended with. The same
scenario runs on the kernel's spidev driver with the spidev_sim module and
under the user-space simulator; the lines must be the same.
"""
import errno
import sys

DAC = "/dev/spidev1.3"
ADC = "/dev/spidev3.0"

# DAC8554 input words, bit 23 first: address 0, load control, channel, data.
def dac_word(load, channel, code):
    return [load << 4 | channel << 1, code >> 8, code & 0xFF]


STORE = 0         # into the channel's buffer only
STORE_UPDATE = 1  # into the buffer and the output
UPDATE_ALL = 2    # into the buffer, then every output from its buffer

PULSE = [0x80]                  # ADS1158 pulse convert
READ = [0x30, 0x00, 0x00, 0x00]  # channel data read, register format


def call(label, func, *args):
    try:
        result = func(*args)
    except OSError as e:
        if e.errno is None:
            print(f"{label}: {type(e).__name__}")
        else:
            print(f"{label}: {errno.errorcode.get(e.errno, e.errno)}")
        return None
    except Exception as e:  # the client's own refusal, the same on both sides
        print(f"{label}: {type(e).__name__}: {e}")
        return None
    if isinstance(result, (bytes, bytearray)):
        result = list(result)
    elif not isinstance(result, (int, float, str, list, tuple, type(None))):
        result = type(result).__name__  # an object: its address differs from run to run
    print(f"{label}: {result!r}")
    return result


def setter(obj, name, value):
    def set_it():
        setattr(obj, name, value)
        return getattr(obj, name)
    return set_it


# --- python3-spidev ------------------------------------------------------------

def spidev_dev(bus, cs):
    import spidev
    dev = spidev.SpiDev()
    call(f"open({bus},{cs})", dev.open, bus, cs)
    return dev


SPIDEV_ATTRS = ("mode", "bits_per_word", "max_speed_hz", "lsbfirst", "cshigh", "threewire", "loop", "no_cs")


def spidev_open():
    import spidev
    for bus, cs in ((1, 3), (3, 0), (0, 0), (1, 0), (3, 1)):
        dev = spidev.SpiDev()
        call(f"open({bus},{cs})", dev.open, bus, cs)
        if dev.fileno() >= 0:
            for name in SPIDEV_ATTRS:
                call(f"  {name}", getattr, dev, name)
            call("  fileno>2", lambda: dev.fileno() > 2)
            call("  close", dev.close)
            call("  fileno after close", dev.fileno)
    dev = spidev.SpiDev(1, 3)
    call("SpiDev(1,3).mode", getattr, dev, "mode")
    call("close twice", lambda: (dev.close(), dev.close()))
    call("xfer2 after close", dev.xfer2, [0])
    call("mode after close", setter(dev, "mode", 1))


def spidev_sweep(bus, cs, name, values):
    """Each value set on the node, then what the node shows when reopened
    (returned open)."""
    dev = spidev_dev(bus, cs)
    for value in values:
        call(f"{name}={value}", setter(dev, name, value))
    dev.close()
    dev = spidev_dev(bus, cs)
    call(f"{name} after reopen", getattr, dev, name)
    return dev


def spidev_mode():
    dev = spidev_sweep(1, 3, "mode", (0, 1, 2, 3, 4, -1))
    call("mode=0", setter(dev, "mode", 0))
    dev.close()


def spidev_flags():
    for path in ((1, 3), (3, 0)):
        dev = spidev_dev(*path)
        for flag in ("lsbfirst", "cshigh", "threewire", "loop", "no_cs"):
            call(f"{flag}=True", setter(dev, flag, True))
            call(f"  mode", getattr, dev, "mode")
            call(f"{flag}=False", setter(dev, flag, False))
        call("mode=3", setter(dev, "mode", 3))
        call("cshigh=True in mode 3", setter(dev, "cshigh", True))
        call("mode", getattr, dev, "mode")
        dev.close()


def spidev_bits():
    dev = spidev_sweep(3, 0, "bits_per_word", (8, 16, 24, 32, 7, 9, 12, 15, 17, 31, 33, 64, 0))
    call("bits_per_word=8", setter(dev, "bits_per_word", 8))
    dev.close()


def spidev_speed():
    dev = spidev_sweep(1, 3, "max_speed_hz", (1000000, 10000, 9999, 1, 0, 500000, 2**31, 2**32 - 1, 2**32, -1))
    call("xfer2 at 9999 Hz", dev.xfer2, dac_word(STORE_UPDATE, 0, 0x1111), 9999)
    call("xfer2 at 10000 Hz", dev.xfer2, dac_word(STORE_UPDATE, 0, 0x2222), 10000)
    call("xfer at 2 MHz, 10 us delay", dev.xfer, dac_word(STORE_UPDATE, 1, 0x3333), 2000000, 10)
    call("xfer3 at 1 MHz", dev.xfer3, dac_word(STORE_UPDATE, 2, 0x4444), 1000000)
    dev.close()


def spidev_dac():
    dev = spidev_dev(1, 3)
    call("xfer2 A", dev.xfer2, dac_word(STORE_UPDATE, 0, 0x8000))
    call("xfer2 B", dev.xfer2, dac_word(STORE_UPDATE, 1, 0x4CAE))
    call("xfer3 C buffer", dev.xfer3, dac_word(STORE, 2, 0x1234))
    call("writebytes D buffer", dev.writebytes, dac_word(STORE, 3, 0xFFFF))
    call("writebytes2 B buffer", dev.writebytes2, bytearray(dac_word(STORE, 1, 0x0101)))
    call("writebytes2 update all", dev.writebytes2, bytes(dac_word(UPDATE_ALL, 0, 0x7FFF)))
    call("readbytes 3", dev.readbytes, 3)
    call("xfer2 broadcast", dev.xfer2, [0x30, 0xAB, 0xCD])
    call("xfer2 other address", dev.xfer2, [0x50, 0x00, 0x01])
    call("xfer2 two words", dev.xfer2, dac_word(STORE_UPDATE, 0, 1) + dac_word(STORE_UPDATE, 3, 2))
    dev.close()


def spidev_dac_xfer():
    dev = spidev_dev(1, 3)
    call("xfer A (select released between words)", dev.xfer, dac_word(STORE_UPDATE, 0, 0x1357))
    call("xfer2 B", dev.xfer2, dac_word(STORE_UPDATE, 1, 0x2468))
    dev.close()


def spidev_split():
    dev = spidev_dev(1, 3)
    # Two calls are two frames: the first part is an aborted word.
    call("xfer2 A first byte", dev.xfer2, dac_word(STORE_UPDATE, 0, 0x5555)[:1])
    call("xfer2 A other bytes", dev.xfer2, dac_word(STORE_UPDATE, 0, 0x5555)[1:])
    call("writebytes C 2 bytes", dev.writebytes, dac_word(STORE_UPDATE, 2, 0x6666)[:2])
    call("writebytes C last byte", dev.writebytes, dac_word(STORE_UPDATE, 2, 0x6666)[2:])
    call("readbytes 1", dev.readbytes, 1)
    call("xfer2 D 4 bytes", dev.xfer2, dac_word(STORE_UPDATE, 3, 0x7777) + [0x99])
    call("xfer2 B", dev.xfer2, dac_word(STORE_UPDATE, 1, 0x8888))
    call("xfer2 empty", dev.xfer2, [])
    dev.close()


def spidev_wide():
    dev = spidev_dev(1, 3)
    call("bits_per_word=16", setter(dev, "bits_per_word", 16))
    # Wider words leave the buffer low byte first: 0x1240 0x0000 on the wire.
    call("xfer2 16-bit words B", dev.xfer2, [0x40, 0x12, 0x00, 0x00])
    call("xfer2 3 bytes of 16-bit words", dev.xfer2, dac_word(STORE_UPDATE, 0, 1))
    call("readbytes 3 of 16-bit words", dev.readbytes, 3)
    call("writebytes 3 of 16-bit words", dev.writebytes, [0, 0, 0])
    call("bits_per_word=24", setter(dev, "bits_per_word", 24))
    call("xfer2 24-bit word C", dev.xfer2, [0xCD, 0xAB, 0x14, 0x00])
    call("bits_per_word=32", setter(dev, "bits_per_word", 32))
    call("xfer2 32-bit word D", dev.xfer2, [0x00, 0x42, 0x24, 0x16])
    call("bits_per_word=8", setter(dev, "bits_per_word", 8))
    call("xfer2 with 16 bits per word A", dev.xfer2, [0xAA, 0x10, 0x00, 0x00], 0, 0, 16)
    call("xfer2 with 9 bits per word", dev.xfer2, [0, 0], 0, 0, 9)
    call("xfer2 with 33 bits per word", dev.xfer2, [0, 0, 0, 0, 0], 0, 0, 33)
    call("bits_per_word", getattr, dev, "bits_per_word")
    dev.close()


def spidev_adc():
    dev = spidev_dev(3, 0)
    for _ in range(3):
        call("xfer2 pulse", dev.xfer2, PULSE)
        call("xfer2 read", dev.xfer2, READ)
        call("xfer2 read again", dev.xfer2, READ)
    call("writebytes pulse", dev.writebytes, PULSE)
    call("xfer read", dev.xfer, READ)
    call("xfer3 pulse", dev.xfer3, PULSE)
    call("xfer3 read", dev.xfer3, READ)
    call("writebytes read command", dev.writebytes, READ[:1])
    call("readbytes 3 (a new frame)", dev.readbytes, 3)
    call("xfer2 pulse+read in one frame", dev.xfer2, PULSE + READ)
    call("bits_per_word=16", setter(dev, "bits_per_word", 16))
    call("xfer2 pulse as 16-bit word", dev.xfer2, [0x00, 0x80])
    call("xfer2 read as 16-bit words", dev.xfer2, [0x00, 0x30, 0x00, 0x00])
    dev.close()


def spidev_sizes():
    dev = spidev_dev(3, 0)
    for n in (0, 1, 4095, 4096, 4097, 8192):
        call(f"readbytes({n}) length", lambda: len(dev.readbytes(n)))
    for n in (4096, 4097):
        call(f"writebytes {n} zeros", dev.writebytes, [0] * n)
        call(f"writebytes2 {n} zeros", dev.writebytes2, bytes(n))
        call(f"xfer2 {n} zeros, length", lambda: len(dev.xfer2([0] * n)))
        call(f"xfer3 {n} zeros, length", lambda: len(dev.xfer3([0] * n)))
    call("xfer3 10000 zeros, length", lambda: len(dev.xfer3([0] * 10000)))
    call("writebytes2 10000 zeros", dev.writebytes2, bytes(10000))
    call("xfer2 byte 256", dev.xfer2, [256])
    call("xfer2 not a list", dev.xfer2, 5)
    dev.close()


# --- python3-periphery ---------------------------------------------------------

def periphery_open():
    from periphery import SPI
    cases = [
        (DAC, 0, 500000, "msb", 8, 0),
        (DAC, 1, 1000000, "msb", 8, 0),
        (DAC, 2, 10000, "msb", 8, 0),
        (DAC, 3, 500000, "msb", 16, 0),
        (ADC, 3, 2000000, "msb", 32, 0),
        (ADC, 0, 500000, "msb", 24, 0),
        (DAC, 0, 500000, "lsb", 8, 0),
        (DAC, 0, 500000, "msb", 7, 0),
        (DAC, 0, 500000, "msb", 9, 0),
        (DAC, 0, 9999, "msb", 8, 0),
        (DAC, 0, 0, "msb", 8, 0),
        (DAC, 0, 1e6, "msb", 8, 0),
        (DAC, 4, 500000, "msb", 8, 0),
        (DAC, 0, 500000, "middle", 8, 0),
        (DAC, 0, 500000, "msb", 8, 0x04),    # SPI_CS_HIGH
        (DAC, 0, 500000, "msb", 8, 0x10),    # SPI_3WIRE
        (DAC, 0, 500000, "msb", 8, 0x20),    # SPI_LOOP
        (DAC, 0, 500000, "msb", 8, 0x40),    # SPI_NO_CS
        (DAC, 0, 500000, "msb", 8, 0x80),    # SPI_READY
        (DAC, 0, 500000, "msb", 8, 0x100),   # SPI_TX_DUAL: 32-bit mode
        (DAC, 0, 500000, "msb", 8, 0x800),   # SPI_RX_QUAD
        (DAC, 0, 500000, "msb", 8, 0x1000),  # SPI_CS_WORD
        (DAC, 0, 500000, "msb", 8, 0x4000),  # SPI_3WIRE_HIZ
        (DAC, 1, 500000, "msb", 8, 0x2000),  # SPI_TX_OCTAL
        ("/dev/spidev0.0", 0, 500000, "msb", 8, 0),
        ("/dev/null", 0, 500000, "msb", 8, 0),
    ]
    for path, mode, hz, order, bits, flags in cases:
        label = f"SPI({path},{mode},{hz},{order},{bits},{flags:#x})"
        spi = call(label, lambda: SPI(path, mode, hz, order, bits, flags))
        if spi is not None:
            for name in ("mode", "max_speed", "bit_order", "bits_per_word", "extra_flags"):
                call(f"  {name}", getattr, spi, name)
            call("  close", spi.close)


def periphery_props():
    from periphery import SPI
    spi = SPI(DAC, 0, 500000)
    for mode in (1, 2, 3, 0, 5):
        call(f"mode={mode}", setter(spi, "mode", mode))
    for hz in (2000000, 10000, 9999, 500000):
        call(f"max_speed={hz}", setter(spi, "max_speed", hz))
    for order in ("lsb", "msb"):
        call(f"bit_order={order}", setter(spi, "bit_order", order))
    for bits in (16, 32, 24, 12, 8):
        call(f"bits_per_word={bits}", setter(spi, "bits_per_word", bits))
    for flags in (0x04, 0x100, 0x40, 0x0):
        call(f"extra_flags={flags:#x}", setter(spi, "extra_flags", flags))
    call("mode", getattr, spi, "mode")
    call("close", spi.close)
    call("close again", spi.close)
    call("transfer after close", spi.transfer, [0])
    call("mode after close", getattr, spi, "mode")


def periphery_dac():
    from periphery import SPI
    spi = SPI(DAC, 1, 1000000)
    call("transfer A (list)", spi.transfer, dac_word(STORE_UPDATE, 0, 0xBEEF))
    call("transfer B (bytes)", spi.transfer, bytes(dac_word(STORE_UPDATE, 1, 0x4CAE)))
    call("transfer C buffer (bytearray)", spi.transfer, bytearray(dac_word(STORE, 2, 0x0F0F)))
    call("transfer update all", spi.transfer, dac_word(UPDATE_ALL, 3, 0xF0F0))
    call("transfer 2 bytes", spi.transfer, dac_word(STORE_UPDATE, 0, 0x1111)[:2])
    call("transfer 1 byte", spi.transfer, dac_word(STORE_UPDATE, 0, 0x1111)[2:])
    call("transfer empty", spi.transfer, [])
    call("transfer 4096, length", lambda: len(spi.transfer(bytes(4096))))
    call("transfer 4097", spi.transfer, bytes(4097))
    call("transfer byte 256", spi.transfer, [256])
    spi.close()
    spi = SPI(DAC, 0, 500000, "msb", 16)
    call("transfer 16-bit words D", spi.transfer, [0x40, 0x16, 0x34, 0x12])
    call("transfer 3 bytes of 16-bit words", spi.transfer, [0, 0, 0])
    spi.close()


def periphery_adc():
    from periphery import SPI
    spi = SPI(ADC, 0, 2000000)
    for _ in range(2):
        call("transfer pulse", spi.transfer, PULSE)
        call("transfer read", spi.transfer, READ)
    call("transfer pulse+read in one frame", spi.transfer, PULSE + READ)
    spi.close()
    spi = SPI(ADC, 3, 100000, "msb", 32)
    call("transfer pulse+read as one 32-bit word... pulse", spi.transfer, [0, 0, 0, 0x80])
    call("transfer read as one 32-bit word", spi.transfer, [0, 0, 0, 0x30])
    spi.close()


# --- The chips' registers, as a program written from the datasheets would ------
#
# ADS1158 (SBAS429; the ADS1258's SBAS297 has the same map): a command byte
# is C2 C1 C0, MUL, A3..A0. 010 reads registers and 011 writes them, from
# A3..A0, one with MUL clear, on up to ID with MUL set; 100 pulse-converts;
# 110 resets; a frame whose first byte is 000 or 111 is a channel data read
# direct: the status byte (when CONFIG0.STAT is set) and the 16-bit code go
# out from its first clock. The status byte: NEW, OVF, SUPPLY, CHID4..0.
# Every value the datasheets fix is checked here as well: a line starting
# "datasheet:" fails the test (clients.sh), whatever both simulators agree on.

RREG, WREG, MUL = 0x40, 0x60, 0x10
CONFIG0, CONFIG1, MUXSCH, MUXDIF, MUXSG0, MUXSG1, SYSRED, GPIOC, GPIOD, ID = range(10)
REG_NAMES = ("CONFIG0", "CONFIG1", "MUXSCH", "MUXDIF", "MUXSG0", "MUXSG1", "SYSRED", "GPIOC", "GPIOD", "ID")
RESET_VALUES = (0x0A, 0x83, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0x9B)
ADS_RESET = [0xC0]
NEW, OVF, SUPPLY = 0x80, 0x40, 0x20
CONFIG0_MUXMOD, CONFIG0_CLKENB, CONFIG0_STAT = 0x20, 0x08, 0x02
# Channel IDs (CHID): DIFF0..7 00h..07h, AIN0..15 08h..17h, then the
# internal readings OFFSET 18h, VCC 1Ah, TEMP 1Bh, GAIN 1Ch, REF 1Dh.
CHID_VCC, CHID_REF = 0x1A, 0x1D


def expect(what, got, want):
    if got != want:
        print(f"datasheet: {what}: expected {want!r}, got {got!r}")


def hexes(data):
    return " ".join(f"{b:02x}" for b in data)


def rreg(dev, first, count=1):
    cmd = RREG | (MUL if count > 1 else 0) | first
    return dev.xfer2([cmd] + [0] * count)[1:]


def wreg(dev, first, values):
    dev.xfer2([WREG | (MUL if len(values) > 1 else 0) | first] + list(values))


def show_registers(dev, label):
    regs = rreg(dev, CONFIG0, 10)
    print(f"{label}: " + " ".join(f"{REG_NAMES[i]}={v:02x}" for i, v in enumerate(regs)))
    return regs


def read_direct(dev, stat=True):
    """One conversion: pulse convert, then a channel data read direct in the
    next frame. Returns (status or None, code as a signed 16-bit number)."""
    dev.xfer2([0x80])
    data = dev.xfer2([0] * (3 if stat else 2))
    status = data[0] if stat else None
    code = int.from_bytes(bytes(data[-2:]), "big", signed=True)
    return status, code


def status_text(status):
    if status is None:
        return "no status"
    return f"CHID={status & 0x1F:02x} NEW={status >> 7} OVF={status >> 6 & 1} SUPPLY={status >> 5 & 1}"


def conversion(dev, label, stat=True, want=None):
    status, code = read_direct(dev, stat)
    print(f"{label}: {status_text(status)} code={code}")
    if want is not None:
        expect(label, (status, code), want)
    return status, code


def ads_registers():
    """The register map at reset, the ID (9Bh for the ADS1158), single and
    MUL reads and writes, writes the read-only ID ignores, RESET."""
    import spidev
    dev = spidev.SpiDev(3, 0)
    dev.mode = 0
    ident = rreg(dev, ID)[0]
    print(f"RREG ID: {ident:#04x}")
    expect("ID", ident, 0x9B)
    config = rreg(dev, CONFIG0, 2)
    print(f"RREG MUL CONFIG0..CONFIG1: {hexes(config)}")
    expect("CONFIG0, CONFIG1 at reset", config, [0x0A, 0x83])
    expect("register map at reset", show_registers(dev, "registers at reset"), list(RESET_VALUES))
    # A single write; the bits CONFIG0 holds at 0 read 0 whatever is written.
    wreg(dev, CONFIG1, [0x10])
    wreg(dev, CONFIG0, [0xFF])
    expect("CONFIG0 written FFh", rreg(dev, CONFIG0)[0], 0x7E)
    wreg(dev, CONFIG0, [0x0A])
    # MUL from MUXSCH on, and ID written: it stays 9Bh.
    wreg(dev, MUXSCH, [0x45, 0x0F, 0xA5, 0x5A, 0x3D, 0x00, 0x12, 0x00])
    regs = show_registers(dev, "after WREG")
    expect("after WREG", regs, [0x0A, 0x10, 0x45, 0x0F, 0xA5, 0x5A, 0x3D, 0x00, 0x12, 0x9B])
    # One frame, two commands: a read of CONFIG1 after a write of it.
    print(f"WREG CONFIG1 + RREG CONFIG1 in one frame: {hexes(dev.xfer2([WREG | CONFIG1, 0x43, RREG | CONFIG1, 0]))}")
    expect("CONFIG1 read after its write in the frame", rreg(dev, CONFIG1)[0], 0x43)
    dev.xfer2(ADS_RESET)
    expect("register map after RESET", show_registers(dev, "after RESET"), list(RESET_VALUES))
    dev.close()


# The auto-scan of ads_scan: DIFF0 (AIN0 - AIN1), AIN2, AIN4, AIN15, VCC and REF.
SCAN_SELECT = [0x01, 0x14, 0x80, 0x24]   # MUXDIF, MUXSG0, MUXSG1, SYSRED (REF, VCC)
# Board: AIN0=1000 AIN1=-500 AIN2=7105 AIN4=-7579 AIN15=32767; AVDD - AVSS =
# 5 V (VCC: code = volts x 3072) and VREF = 4.096 V (REF: volts x 3072).
SCAN_EXPECTED = [(0x00, 1500), (0x0A, 7105), (0x0C, -7579), (0x17, 0x7FFF), (CHID_VCC, 15360), (CHID_REF, 12583)]


def scan_status(chid, code):
    return NEW | (OVF if code == 0x7FFF else 0) | chid


def ads_scan():
    """Auto-scan set up by one MUL write of MUXDIF..SYSRED: the channels
    convert in channel ID order, each read direct with its status byte
    (CHID, NEW, OVF); a second read of the same result has NEW clear (read
    direct: no data; register format: the same data); a write to MUXSG1
    starts the scan over; with STAT clear read direct gives the code alone."""
    import spidev
    dev = spidev.SpiDev(3, 0)
    dev.mode = 0
    wreg(dev, MUXDIF, SCAN_SELECT)
    print(f"RREG MUL MUXDIF..SYSRED: {hexes(rreg(dev, MUXDIF, 4))}")
    for n in range(len(SCAN_EXPECTED) + 1):
        chid, code = SCAN_EXPECTED[n % len(SCAN_EXPECTED)]
        conversion(dev, f"read direct {n}", want=(scan_status(chid, code), code))
    data = dev.xfer2([0, 0, 0])
    print(f"read direct again: {hexes(data)}")
    expect("read direct again (NEW clear)", data[0] & NEW, 0)
    dev.xfer2([0x80])
    chid, code = SCAN_EXPECTED[1]
    for n in range(2):
        data = dev.xfer2([0x30, 0, 0, 0])
        print(f"register format read {n}: {hexes(data)}")
        expect(f"register format read {n}", data[1:], [scan_status(chid, code) & ~(NEW * n), code >> 8, code & 0xFF])
    conversion(dev, "next", want=(scan_status(*SCAN_EXPECTED[2]), SCAN_EXPECTED[2][1]))
    wreg(dev, MUXSG1, [0x80])
    conversion(dev, "after WREG MUXSG1", want=(scan_status(*SCAN_EXPECTED[0]), SCAN_EXPECTED[0][1]))
    wreg(dev, CONFIG0, [CONFIG0_CLKENB])
    for n in range(len(SCAN_EXPECTED)):
        code = SCAN_EXPECTED[(n + 1) % len(SCAN_EXPECTED)][1]
        conversion(dev, f"STAT=0 read direct {n}", stat=False, want=(None, code))
    dev.close()


def ads_fixed():
    """Fixed-channel mode: CONFIG0.MUXMOD set, MUXSCH's AINP - AINN converted
    at each pulse, the scan registers not used; OVF at the clipped codes."""
    import spidev
    dev = spidev.SpiDev(3, 0)
    dev.mode = 0
    wreg(dev, CONFIG0, [CONFIG0_MUXMOD | CONFIG0_CLKENB | CONFIG0_STAT])
    for pair, want in ((0x45, 14684), (0x54, -14684), (0x47, 7105), (0xF3, 0x7FFF), (0x3F, -0x8000), (0x77, 0)):
        wreg(dev, MUXSCH, [pair])
        status, code = conversion(dev, f"MUXSCH={pair:02x} AIN{pair >> 4} - AIN{pair & 15}")
        expect(f"MUXSCH={pair:02x} code", code, want)
        expect(f"MUXSCH={pair:02x} NEW, OVF", status & (NEW | OVF), NEW | (OVF if want in (0x7FFF, -0x8000) else 0))
    wreg(dev, CONFIG0, [CONFIG0_CLKENB | CONFIG0_STAT])
    conversion(dev, "MUXMOD=0: the auto-scan again, AIN0 first", want=(NEW | 0x08, 0))
    dev.close()


def ads_timed():
    """The chip's own timing, as a program written from the datasheet tries
    it (run with the board clock in its wire mode, where every time is the
    wire's): fixed-channel mode at DRATE 00 (8192 fCLK cycles, 512 us) and
    01 (128 us), a pulse convert, then register-format reads until NEW,
    each read's status shown; a second pulse while converting is ignored."""
    import spidev
    dev = spidev.SpiDev(3, 0)
    dev.mode = 0
    dev.max_speed_hz = 1000000
    wreg(dev, CONFIG0, [CONFIG0_MUXMOD | CONFIG0_CLKENB | CONFIG0_STAT])
    wreg(dev, MUXSCH, [0x23])
    for drate in (0x80, 0x81):
        wreg(dev, CONFIG1, [drate])
        dev.xfer2(PULSE)
        dev.xfer2(PULSE)  # ignored: the conversion runs
        reads = []
        for _ in range(200):
            status = dev.xfer2(READ)[1]
            reads.append(f"{status:02x}")
            if status & NEW:
                break
        print(f"CONFIG1={drate:02x}: {len(reads)} reads until NEW: {' '.join(reads)}")
    dev.close()


# The board's wiring of a DAC output into an ADC input: 710.5 counts per
# volt, 5.02 V at full scale.
def wire_counts(code):
    return (code * 356671 + 3276800) // 6553600


def adc_scan_only(adc, inputs):
    mask = sum(1 << n for n in inputs)
    wreg(adc, MUXDIF, [0x00, mask & 0xFF, mask >> 8, 0x00])


def dac_power_down():
    """DAC8554 power-down through a wire into AIN0: the output at its code,
    then PD0 set with PD1 PD2 = 01 (1 kOhm to ground) or 10 (100 kOhm to
    ground): the input reads 0 V; 11 (high impedance): the input reads its
    own value, 0 here (the user-space simulator takes no value for a wired
    input); a data word powers the output up again. A power-down word is
    data for the control matrix: stored without a load, loaded by another
    channel's LD1 LD0 = 10, broadcast."""
    import spidev
    dac = spidev.SpiDev(1, 3)
    dac.mode = 1
    adc = spidev.SpiDev(3, 0)
    adc.mode = 0
    adc_scan_only(adc, [0])
    cases = (
        ("A at 8000h", [0x10, 0x80, 0x00], wire_counts(0x8000)),
        ("A powered down, 1 kOhm", [0x11, 0x40, 0x00], 0),
        ("A at 8000h again", [0x10, 0x80, 0x00], wire_counts(0x8000)),
        ("A powered down, 100 kOhm", [0x11, 0x80, 0x00], 0),
        ("A powered down, high impedance", [0x11, 0xC0, 0x00], 0),
        ("A at FFFFh", [0x10, 0xFF, 0xFF], wire_counts(0xFFFF)),
        ("A buffer 1 kOhm, not loaded", [0x01, 0x40, 0x00], wire_counts(0xFFFF)),
        ("B at 0, all loaded", [0x22, 0x00, 0x00], 0),
        ("broadcast 100 kOhm to all", [0x35, 0x80, 0x00], 0),
        ("broadcast high impedance to all", [0x35, 0xC0, 0x00], 0),
        ("broadcast 2000h to all", [0x34, 0x20, 0x00], wire_counts(0x2000)),
    )
    for label, word, want in cases:
        sent = hexes(word)
        dac.xfer2(word)
        conversion(adc, f"{label} [{sent}]: AIN0", want=(NEW | 0x08, want))
    dac.close()
    adc.close()


def wrong_mode():
    """The clock edge. The DAC8554 takes DIN on SCLK's falling edge: modes 1
    and 2 (and 0, where the host moves MOSI after the falling edge) give the
    word as sent; in mode 3 the host moves MOSI on that falling edge, so the
    chip takes each bit one clock late: C at 8000h with all loaded
    ([24 80 00]) lands as B at 4000h loaded ([12 40 00]). Wires B=AIN5 and
    C=AIN6 show it. The ADS1158 takes DIN on the rising edge: in mode 1 its
    commands come in shifted (the ID read [49 00] comes in as [24 80], a
    channel data read in register format: the status byte of the latest
    result, AIN6 with NEW clear, 0Eh), in mode 2
    its answers come back shifted (9Bh read as 4Dh)."""
    import spidev
    dac = spidev.SpiDev(1, 3)
    adc = spidev.SpiDev(3, 0)
    adc.mode = 0
    adc_scan_only(adc, [5, 6])

    def outputs(label, want_b, want_c):
        got = [conversion(adc, f"{label}: AIN{n}")[1] for n in (5, 6)]
        expect(label, got, [wire_counts(want_b), wire_counts(want_c)])

    for mode, want_b, want_c in ((1, 0, 0x8000), (2, 0, 0x8000), (0, 0, 0x8000), (3, 0x4000, 0)):
        dac.mode = 1
        dac.xfer2([0x34, 0x00, 0x00])   # broadcast: every output at 0
        dac.mode = mode
        dac.xfer2([0x24, 0x80, 0x00])
        outputs(f"DAC mode {mode} [24 80 00]", want_b, want_c)
    dac.close()
    for mode, want in ((0, 0x9B), (3, 0x9B), (1, 0x0E), (2, 0x4D)):
        adc.mode = mode
        got = adc.xfer2([RREG | ID, 0])
        print(f"ADS1158 mode {mode}: RREG ID: {hexes(got)}")
        expect(f"ID in mode {mode}", got[1], want)
    adc.close()


SCENARIOS = {f.__name__: f for f in (
    spidev_open, spidev_mode, spidev_flags, spidev_bits, spidev_speed, spidev_dac, spidev_dac_xfer,
    spidev_split, spidev_wide, spidev_adc, spidev_sizes,
    periphery_open, periphery_props, periphery_dac, periphery_adc,
    ads_registers, ads_scan, ads_fixed, ads_timed, dac_power_down, wrong_mode)}

if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in SCENARIOS:
        sys.exit(f"usage: clients.py {{{','.join(SCENARIOS)}}}")
    SCENARIOS[sys.argv[1]]()
