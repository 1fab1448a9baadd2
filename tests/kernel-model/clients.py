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


SCENARIOS = {f.__name__: f for f in (
    spidev_open, spidev_mode, spidev_flags, spidev_bits, spidev_speed, spidev_dac, spidev_dac_xfer,
    spidev_split, spidev_wide, spidev_adc, spidev_sizes,
    periphery_open, periphery_props, periphery_dac, periphery_adc)}

if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in SCENARIOS:
        sys.exit(f"usage: clients.py {{{','.join(SCENARIOS)}}}")
    SCENARIOS[sys.argv[1]]()
