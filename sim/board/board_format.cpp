// SPDX-License-Identifier: MIT
#include "board_format.hpp"

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>

namespace sim {

namespace {

// Turns a board into the bytes of its file and reads such bytes back, whichever of three layouts
// they were written in. Every layout comes down to a list of BoardField entries, either compiled
// in here or decoded from the table at the file's end, so a single copying path serves them all.
// Reading settles the layout first, then checks each entry against the image, and only then resets
// the board and copies elements by tag. The chip kinds are copied in a pass of their own before
// the other fields, because resetting a chip would wipe what had been copied into it. Numbers are
// moved with plain memcpy, which is right only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "board files are little-endian");

template <class T>
struct Elements {
    using type = T;
    static constexpr std::size_t count = 1;
};
template <class T, std::size_t N>
struct Elements<std::array<T, N>> {
    using type = T;
    static constexpr std::size_t count = N;
};
template <class T, std::size_t N>
struct Elements<T[N]> {
    using type = T;
    static constexpr std::size_t count = N;
};

// Derives an entry from the member's own type, so the table follows the struct when an element's
// width or an array's length changes. Enums count as their underlying integer. A member of 32
// int16_t elements, for example, becomes signed_int, size 2, count 32.
template <class M>
constexpr BoardField field(std::uint16_t tag, FieldScope scope, std::size_t offset, bool text)
{
    using E = typename Elements<M>::type;
    using V = typename std::conditional_t<std::is_enum_v<E>, std::underlying_type<E>, std::type_identity<E>>::type;
    // copy_element handles integers of these four widths alone, so a float or struct member has to
    // stop the build here.
    static_assert(std::is_integral_v<V> && (sizeof(V) == 1 || sizeof(V) == 2 || sizeof(V) == 4 || sizeof(V) == 8));
    FieldKind kind = std::is_signed_v<V> ? FieldKind::signed_int : FieldKind::unsigned_int;
    // The caller says what is text, since a char array looks like any other array of one-byte
    // integers, signed or not depending on the target.
    if (text)
        kind = FieldKind::text;
    return BoardField{tag, scope, kind, static_cast<std::uint8_t>(sizeof(V)),
        static_cast<std::uint16_t>(Elements<M>::count), static_cast<std::uint32_t>(offset)};
}

// A member's type and offset by its designator (as offsetof takes it, so it
// cannot be parenthesised).
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define SIM_MEMBER(TYPE, MEMBER) std::remove_cvref_t<decltype(std::declval<TYPE&>().MEMBER)>
#define SIM_BOARD(TAG, MEMBER)                                                                                         \
    field<SIM_MEMBER(BoardImage, MEMBER)>(TAG, FieldScope::board, offsetof(BoardImage, MEMBER), false)
#define SIM_NODE(TAG, MEMBER)                                                                                          \
    field<SIM_MEMBER(NodeState, MEMBER)>(TAG, FieldScope::node, offsetof(NodeState, MEMBER), false)

// Tags are for ever: a field that goes keeps its tag unused, a new field
// takes a new one.
constexpr std::uint16_t tag_chip = 21;

// The order of entries is free, as readers look fields up by tag, but each tag may appear once:
// own_field takes the first match. Adding an entry means raising board_field_count too, or the
// assertion on it below fails.
constexpr std::array fields{
    // The board: 1..15
    SIM_BOARD(1, nonce),
    SIM_BOARD(2, setup_digest),
    SIM_BOARD(3, fault_seen),
    SIM_BOARD(4, reply_next),
    SIM_BOARD(5, reply_used),
    SIM_BOARD(6, wire_clock_ns),
    SIM_BOARD(7, adc_now_ns),
    SIM_BOARD(8, adc_done_ns),
    SIM_BOARD(9, adc_idle_from_ns),
    SIM_BOARD(10, dac_changed_ns),
    SIM_BOARD(11, dac_from),
    // A node's driver settings and chip kind: 16..31
    field<SIM_MEMBER(NodeState, path)>(16, FieldScope::node, offsetof(NodeState, path), true),
    SIM_NODE(17, mode),
    SIM_NODE(18, bits),
    SIM_NODE(19, speed),
    SIM_NODE(20, transfers),
    SIM_NODE(tag_chip, chip.chip),
    // The DAC8554: 32..63
    SIM_NODE(32, chip.dac.buffer),
    SIM_NODE(33, chip.dac.output),
    SIM_NODE(34, chip.dac.powered_down),
    SIM_NODE(35, chip.dac.words),
    SIM_NODE(36, chip.dac.shift),
    SIM_NODE(37, chip.dac.shifted),
    SIM_NODE(38, chip.dac.selected),
    SIM_NODE(39, chip.dac.line),
    SIM_NODE(40, chip.dac.buffer_pd),
    SIM_NODE(41, chip.dac.power_mode),
    // The ADS1158: 64..127
    SIM_NODE(64, chip.adc.value),
    SIM_NODE(65, chip.adc.scan),
    SIM_NODE(66, chip.adc.scan_length),
    SIM_NODE(67, chip.adc.scan_position),
    SIM_NODE(68, chip.adc.status),
    SIM_NODE(69, chip.adc.command),
    SIM_NODE(70, chip.adc.result),
    SIM_NODE(71, chip.adc.supply_mv),
    SIM_NODE(72, chip.adc.reference_mv),
    SIM_NODE(73, chip.adc.temperature_cc),
    SIM_NODE(74, chip.adc.regs),
    SIM_NODE(75, chip.adc.address),
    SIM_NODE(76, chip.adc.direct_read),
    SIM_NODE(77, chip.adc.line_in),
    SIM_NODE(78, chip.adc.line_out),
    SIM_NODE(79, chip.adc.wait),
    SIM_NODE(80, chip.adc.waiting),
    SIM_NODE(81, chip.adc.converting),
    SIM_NODE(82, chip.adc.selected),
    SIM_NODE(83, chip.adc.phase),
    SIM_NODE(84, chip.adc.sent),
};

#undef SIM_NODE
#undef SIM_BOARD
#undef SIM_MEMBER

constexpr FieldKind u = FieldKind::unsigned_int;
constexpr FieldKind s = FieldKind::signed_int;
constexpr FieldScope b = FieldScope::board;
constexpr FieldScope n = FieldScope::node;

// Version 5's layout as its files hold it (on every target), frozen.
constexpr std::array fields_v5{
    BoardField{1, b, u, 4, 1, 12},
    BoardField{2, b, u, 8, 1, 16},
    BoardField{3, b, u, 4, 9, 24},
    BoardField{4, b, u, 4, 1, 60},
    BoardField{5, b, u, 4, 1, 64},
    BoardField{16, n, FieldKind::text, 1, 128, 0},
    BoardField{17, n, u, 4, 1, 128},
    BoardField{18, n, u, 1, 1, 132},
    BoardField{19, n, u, 4, 1, 136},
    BoardField{20, n, u, 8, 1, 144},
    BoardField{21, n, u, 1, 1, 152},
    BoardField{32, n, u, 2, 4, 156},
    BoardField{33, n, u, 2, 4, 164},
    BoardField{34, n, u, 1, 4, 172},
    BoardField{35, n, u, 4, 1, 176},
    BoardField{36, n, u, 4, 1, 180},
    BoardField{37, n, u, 1, 1, 184},
    BoardField{38, n, u, 1, 1, 185},
    BoardField{39, n, u, 1, 1, 186},
    BoardField{40, n, u, 1, 4, 187},
    BoardField{41, n, u, 1, 4, 191},
    BoardField{64, n, s, 2, 32, 196},
    BoardField{65, n, u, 1, 32, 260},
    BoardField{66, n, u, 1, 1, 292},
    BoardField{67, n, u, 1, 1, 293},
    BoardField{68, n, u, 1, 1, 294},
    BoardField{69, n, u, 1, 1, 295},
    BoardField{70, n, s, 2, 1, 296},
    BoardField{71, n, u, 2, 1, 298},
    BoardField{72, n, u, 2, 1, 300},
    BoardField{73, n, s, 2, 1, 302},
    BoardField{74, n, u, 1, 9, 304},
    BoardField{75, n, u, 1, 1, 313},
    BoardField{76, n, u, 1, 1, 314},
    BoardField{77, n, u, 1, 1, 315},
    BoardField{78, n, u, 1, 1, 316},
    BoardField{79, n, u, 4, 1, 320},
    BoardField{80, n, u, 4, 1, 324},
    BoardField{81, n, u, 1, 1, 328},
    BoardField{82, n, u, 1, 1, 329},
    BoardField{83, n, u, 1, 1, 330},
    BoardField{84, n, u, 1, 1, 331},
};
// 72 bytes ahead of the nodes plus 8 nodes of 336 bytes: 72 + 2688 = 2760.
constexpr std::uint32_t v5_image_size = 2760;
// Version 6 as first released: the fields before the board clock's, where
// they still are, in an image that ended after the nodes.
constexpr std::uint32_t v6_first_image_size = 2760;
// The 5 board fields and 37 node fields that fields_v5 also lists.
constexpr std::size_t v6_first_field_count = 42;
constexpr std::uint32_t v5_node_at = 72;
constexpr std::uint32_t v5_node_stride = 336;

constexpr std::uint32_t table_magic = 0x53474154; // "TAGS"
constexpr std::size_t lock_size = 72;
// Tag at 0, scope at 2, kind at 3, element size at 4, count at 6 and offset at 8; byte 5 is left
// zero.
constexpr std::size_t entry_size = 12;
// Six 4-byte numbers fill the first 24 bytes, and the other 8 are written as zero.
constexpr std::size_t head_size = 32;

// The lock lies after the image, at a multiple of 64; the table after it.
constexpr std::size_t lock_offset(std::size_t image_size) { return (image_size + 63) / 64 * 64; }
// An image of 2760 bytes has its lock at 2816 and so its table at 2888.
constexpr std::size_t table_offset(std::size_t image_size) { return lock_offset(image_size) + lock_size; }

// Reads `size` bytes, at most 8, as an unsigned number; the bytes not read stay zero. There is no
// bounds check, so callers must have compared `at + size` with the span first.
std::uint64_t get(std::span<const unsigned char> bytes, std::size_t at, std::size_t size)
{
    std::uint64_t v = 0;
    std::memcpy(&v, bytes.data() + at, size);
    return v;
}

// Stores the low `size` bytes of `v`; the caller must pass a value that fits them and a span that
// has room.
void put(std::span<unsigned char> bytes, std::size_t at, std::size_t size, std::uint64_t v)
{
    std::memcpy(bytes.data() + at, &v, size);
}

// Returns false so that a caller can refuse and give the reason in one statement. A reason longer
// than `why` is cut to fit.
bool refuse(std::span<char> why, const char* what)
{
    std::snprintf(why.data(), why.size(), "%s", what);
    return false;
}

// nullptr means this version does not know the tag, and board_read then skips the field.
const BoardField* own_field(std::uint16_t tag)
{
    for (const BoardField& f : fields)
        if (f.tag == tag)
            return &f;
    return nullptr;
}

// One element of a field from the file's bytes into the board, widened or
// narrowed; false (the board's field left as it is) when the value does
// not fit.
bool copy_element(std::span<const unsigned char> from, std::size_t at, const BoardField& file, unsigned char* to,
    const BoardField& own)
{
    const unsigned bits = file.size * 8U;
    std::uint64_t raw = get(from, at, file.size);
    std::int64_t value = 0;
    // Sign extension: a 2-byte 0xFFFE has its top bit set, so the upper 48 bits are filled with
    // ones and the value is -2. The test for fewer than 64 bits comes first because shifting by 64
    // is undefined.
    if (file.kind == FieldKind::signed_int && bits < 64 && (raw >> (bits - 1)) != 0)
        value = static_cast<std::int64_t>(raw | (~std::uint64_t{0} << bits));
    else
        value = static_cast<std::int64_t>(raw);
    const unsigned own_bits = own.size * 8U;
    // Range check for a narrower target, kept away from 64 bits because the shifts would be
    // undefined there. A file's 300 does not fit an unsigned byte (300 >= 256), and a signed
    // 2-byte field takes -32768 to 32767.
    if (own_bits < 64) {
        const bool fits = own.kind == FieldKind::signed_int
            ? value >= -(std::int64_t{1} << (own_bits - 1)) && value < (std::int64_t{1} << (own_bits - 1))
            : value >= 0 && static_cast<std::uint64_t>(value) < (std::uint64_t{1} << own_bits);
        if (!fits)
            return false;
    } else if (own.kind == FieldKind::unsigned_int && file.kind == FieldKind::signed_int && value < 0) {
        return false;
    }
    raw = static_cast<std::uint64_t>(value);
    // The low bytes of the two's complement value are the narrower number itself, so one copy
    // serves signed and unsigned targets.
    std::memcpy(to, &raw, own.size);
    return true;
}

// The file's field into the board's, element by element, as far as both go.
void copy_field(std::span<const unsigned char> from, std::size_t base, const BoardField& file, unsigned char* to,
    const BoardField& own)
{
    const bool text = file.kind == FieldKind::text;
    // Text and numbers are not converted into each other; the board keeps the value it started
    // with.
    if (text != (own.kind == FieldKind::text))
        return;
    // With fewer elements in the file, the board's remaining ones keep their reset values; with
    // more, the surplus is dropped.
    const std::size_t count = file.count < own.count ? file.count : own.count;
    if (text) {
        // Clears the whole field first, so nothing of the earlier text remains behind a shorter
        // one.
        std::memset(to, 0, own.count);
        std::memcpy(to, from.data() + base + file.offset, count);
        // Ends the text even when the file's fills the field: of 200 bytes copied into a field of
        // 128, the first 127 survive.
        to[own.count - 1] = '\0';
        return;
    }
    // The result is ignored on purpose of the loop: an element that does not fit keeps its reset
    // value, and the others are still copied.
    for (std::size_t k = 0; k < count; ++k)
        copy_element(from, base + file.offset + k * file.size, file, to + k * own.size, own);
}

// The file's table: its layout, its entries and their size, or false when
// it does not hold together.
bool read_table(std::span<const unsigned char> bytes, std::uint32_t image_size, BoardLayout& layout,
    std::span<const unsigned char>& entries, std::size_t& size, std::span<char> why)
{
    const std::size_t at = table_offset(image_size);
    // The length is tested before the magic is read, and it also keeps the subtraction in the
    // entry check below from wrapping.
    if (bytes.size() < at + head_size || get(bytes, at, 4) != table_magic)
        return refuse(why, "its table of fields is missing");
    const std::size_t count = get(bytes, at + 4, 4);
    // The entry size comes from the file, so entries longer than 12 bytes can be stepped over by
    // their own stride.
    size = get(bytes, at + 8, 4);
    layout.image_size = image_size;
    layout.node_at = static_cast<std::uint32_t>(get(bytes, at + 12, 4));
    layout.node_stride = static_cast<std::uint32_t>(get(bytes, at + 16, 4));
    layout.node_count = static_cast<std::uint32_t>(get(bytes, at + 20, 4));
    // A size below 12 would make entry() read past an entry's end, and a size of 0 would later be
    // a divisor in board_read.
    if (size < entry_size || count > 4096 || bytes.size() - at - head_size < count * size)
        return refuse(why, "its table of fields is cut short");
    // node_at is compared with the image size before it is subtracted from it, so the difference
    // cannot wrap. The product is taken in 64 bits. Version 5's numbers just fit: 336 * 8 = 2688 =
    // 2760 - 72.
    if (layout.node_count > 4096 || layout.node_stride > image_size || layout.node_at > image_size ||
        std::uint64_t{layout.node_stride} * layout.node_count > image_size - layout.node_at)
        return refuse(why, "its nodes lie outside the board");
    entries = bytes.subspan(at + head_size, count * size);
    return true;
}

// Decodes entry `k` without judging it: scope and kind may hold values that have no enumerator, so
// entry_sound must pass the result before it is used. Bytes of an entry beyond the twelfth are
// ignored.
BoardField entry(std::span<const unsigned char> entries, std::size_t size, std::size_t k)
{
    const std::size_t at = k * size;
    BoardField f{};
    f.tag = static_cast<std::uint16_t>(get(entries, at, 2));
    f.scope = static_cast<FieldScope>(get(entries, at + 2, 1));
    f.kind = static_cast<FieldKind>(get(entries, at + 3, 1));
    f.size = static_cast<std::uint8_t>(get(entries, at + 4, 1));
    f.count = static_cast<std::uint16_t>(get(entries, at + 6, 2));
    f.offset = static_cast<std::uint32_t>(get(entries, at + 8, 4));
    return f;
}

// Together with read_table's check on the nodes, this keeps every later read inside the image: a
// board field must end within the image, a node field within one node's stride.
bool entry_sound(const BoardField& f, const BoardLayout& layout)
{
    if (f.scope != FieldScope::board && f.scope != FieldScope::node)
        return false;
    if (f.kind == FieldKind::text ? f.size != 1
                                  : (f.kind != FieldKind::signed_int && f.kind != FieldKind::unsigned_int) ||
                (f.size != 1 && f.size != 2 && f.size != 4 && f.size != 8))
        return false;
    // Summed in 64 bits, since an offset near the 32-bit limit plus the field's length would
    // otherwise wrap to a small number and pass.
    const std::uint64_t end = std::uint64_t{f.offset} + std::uint64_t{f.size} * f.count;
    return f.count != 0 && end <= (f.scope == FieldScope::board ? layout.image_size : layout.node_stride);
}

} // namespace

// The span in the result points at a constant of this file, so it stays valid for the whole run.
BoardLayout board_layout()
{
    return BoardLayout{sizeof(BoardImage), offsetof(BoardImage, nodes), sizeof(NodeState), max_nodes, fields};
}

// The 8 nodes are part of the frozen layout and do not follow max_nodes.
BoardLayout board_layout_v5() { return BoardLayout{v5_image_size, v5_node_at, v5_node_stride, 8, fields_v5}; }

// Picks the entries of the present table that the shorter image already held: the node fields, and
// the board fields ending by byte 2760. The count must come to 42 exactly. One more makes at()
// fail the build, and one fewer leaves a zeroed entry that entry_sound rejects.
constexpr auto fields_v6_first = [] {
    std::array<BoardField, v6_first_field_count> first{};
    std::size_t k = 0;
    for (const BoardField& f : fields)
        if (f.scope == FieldScope::node || f.offset + std::uint64_t{f.size} * f.count <= v6_first_image_size)
            first.at(k++) = f;
    return first;
}();

BoardLayout board_layout_v6_first()
{
    return BoardLayout{v6_first_image_size, v5_node_at, v5_node_stride, 8, fields_v6_first};
}

// fields_v6_first takes its offsets from today's structs, so it describes old files only while the
// nodes, their size and the first later field stay where they were. Moving any of them calls for a
// frozen list like fields_v5.
static_assert(offsetof(BoardImage, wire_clock_ns) == v6_first_image_size && offsetof(BoardImage, nodes) == v5_node_at &&
    sizeof(NodeState) == v5_node_stride);

// The header writes the lock, head and entry sizes as plain numbers; this ties them to the
// constants used here.
static_assert(fields.size() == board_field_count && board_lock_offset() == lock_offset(sizeof(BoardImage)) &&
    board_table_offset() == table_offset(sizeof(BoardImage)) &&
    board_format_size() == board_table_offset() + head_size + board_field_count * entry_size);

void board_table_write(std::span<unsigned char> out)
{
    // Zeroes the spare bytes of the head and of each entry, so equal tables have equal bytes.
    std::memset(out.data(), 0, out.size());
    put(out, 0, 4, table_magic);
    put(out, 4, 4, fields.size());
    put(out, 8, 4, entry_size);
    put(out, 12, 4, offsetof(BoardImage, nodes));
    put(out, 16, 4, sizeof(NodeState));
    put(out, 20, 4, max_nodes);
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const BoardField& f = fields[k];
        const std::size_t at = head_size + k * entry_size;
        put(out, at, 2, f.tag);
        put(out, at + 2, 1, static_cast<std::uint8_t>(f.scope));
        put(out, at + 3, 1, static_cast<std::uint8_t>(f.kind));
        put(out, at + 4, 1, f.size);
        put(out, at + 6, 2, f.count);
        put(out, at + 8, 4, f.offset);
    }
}

void board_file_bytes(const BoardImage& board, std::span<unsigned char> out)
{
    // Clears the gap after the image and the lock, neither of which is written again below.
    std::memset(out.data(), 0, out.size());
    // The magic, version and image size that board_read looks for come from `board` as they stand,
    // so they must be set before the call.
    std::memcpy(out.data(), &board, sizeof board);
    board_table_write(out.subspan(board_table_offset()));
}

// `out` is left untouched until the layout and all its entries have passed, so a refused file does
// not disturb the caller's board.
bool board_read(std::span<const unsigned char> bytes, BoardImage& out, std::span<char> why)
{
    // Magic, version and image size take the first 12 bytes.
    if (bytes.size() < 12)
        return refuse(why, "not a simulated board (too short)");
    const auto magic = static_cast<std::uint32_t>(get(bytes, 0, 4));
    const auto version = static_cast<std::uint32_t>(get(bytes, 4, 4));
    if (magic != board_magic)
        return refuse(why, "not a simulated board");
    if (!board_version_check(bytes, why))
        return false;
    BoardLayout layout = board_layout_v5();
    // Not empty means a layout compiled in here; empty means the fields come from the file's own
    // table in `entries`.
    std::span<const BoardField> frozen = fields_v5;
    std::span<const unsigned char> entries;
    std::size_t size = entry_size;
    if (version == 5) {
        // The image, with its lock or without, and whatever a run that made
        // it a file of version 6 had written after them when it was cut
        // short (the version is written last).
        if (bytes.size() < layout.image_size)
            return refuse(why, "its board is cut short");
    } else {
        const auto image_size = static_cast<std::uint32_t>(get(bytes, 8, 4));
        // Everything behind this relies on the image lying within the bytes given, as entries are
        // checked against image_size and not the file's length.
        if (image_size < 16 || image_size > bytes.size())
            return refuse(why, "its board is cut short");
        const bool read = read_table(bytes, image_size, layout, entries, size, why);
        // The length must match exactly, so trailing bytes are refused. `read` is tested first
        // because `entries` is set only on success.
        if (read && bytes.size() == table_offset(image_size) + head_size + entries.size()) {
            frozen = {};
        } else if (image_size == v6_first_image_size && bytes.size() == board_format_size()) {
            // Version 6 as first laid out, which a run of this layout was
            // making a file of its own when it was cut short: its lock and
            // table may be written over, the fields before stand.
            layout = board_layout_v6_first();
            frozen = fields_v6_first;
        } else if (!read) {
            // read_table has already put its reason in `why`.
            return false;
        } else {
            return refuse(why, "not a simulated board (its size is not a board's)");
        }
    }
    const std::size_t count = !frozen.empty() ? frozen.size() : entries.size() / size;
    const auto file_field = [&](std::size_t k) { return !frozen.empty() ? frozen[k] : entry(entries, size, k); };
    // Entries with tags this version does not know are checked as well, before anything is copied.
    for (std::size_t k = 0; k < count; ++k)
        if (!entry_sound(file_field(k), layout))
            return refuse(why, "a field of its table lies outside the board");

    board_reset(out);
    auto* image = reinterpret_cast<unsigned char*>(&out);
    // Nodes beyond max_nodes are dropped; those the file lacks stay as board_reset leaves them.
    const std::size_t nodes = layout.node_count < max_nodes ? layout.node_count : max_nodes;
    // First each node's chip, which sets what the fields the file lacks
    // start as.
    for (std::size_t k = 0; k < count; ++k) {
        const BoardField f = file_field(k);
        if (f.tag != tag_chip || f.scope != FieldScope::node)
            continue;
        for (std::size_t i = 0; i < nodes; ++i) {
            NodeState& node = out.nodes[i];
            const BoardField& own = *own_field(tag_chip);
            copy_field(bytes, layout.node_at + i * layout.node_stride, f,
                reinterpret_cast<unsigned char*>(&node) + own.offset, own);
            // Looked at as a plain number, since the file may hold a value that is no Chip. Such a
            // node is not reset here, and the value stays in place.
            std::uint8_t chip = 0;
            std::memcpy(&chip, &node.chip.chip, 1);
            if (chip == 0 || chip > static_cast<std::uint8_t>(Chip::loopback))
                continue;
            // These defaults go in before the second pass, so a file that has its own bits and
            // speed replaces them.
            node.bits = driver_default_bits;
            node.speed = driver_default_speed;
            chip_reset(node.chip, node.chip.chip);
        }
    }
    for (std::size_t k = 0; k < count; ++k) {
        const BoardField f = file_field(k);
        const BoardField* own = own_field(f.tag);
        // The chip kind is already in place from the first pass. A known tag with another scope is
        // skipped, because its offset would count from a different base.
        if (own == nullptr || own->scope != f.scope || f.tag == tag_chip)
            continue;
        if (f.scope == FieldScope::board) {
            copy_field(bytes, 0, f, image + own->offset, *own);
            continue;
        }
        // Node i starts at node_at + i * node_stride in the file: the mode of node 3 in a version
        // 5 file is at 72 + 3 * 336 + 128 = 1208.
        for (std::size_t i = 0; i < nodes; ++i)
            copy_field(bytes, layout.node_at + i * layout.node_stride, f,
                reinterpret_cast<unsigned char*>(&out.nodes[i]) + own->offset, *own);
    }
    return true;
}

} // namespace sim
