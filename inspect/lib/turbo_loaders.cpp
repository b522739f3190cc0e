#include "turbo_loaders.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "rom_files.h"
#include "simd.h"

namespace tapsmith::inspect {

namespace {

constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

// A little-endian (or big-endian) word of the block's bytes; -1 where a
// byte did not read.
long word(const TurboBlock& b, int at, bool big_endian)
{
    const int lo = b.value(static_cast<std::size_t>(big_endian ? at + 1 : at));
    const int hi = b.value(static_cast<std::size_t>(big_endian ? at : at + 1));
    if (lo < 0 || hi < 0)
        return -1;
    return lo | hi << 8;
}

// The data's length in the common layout, or -1 where its fields did not read.
long commonLength(const TurboLoader& l, const TurboBlock& b)
{
    const long start = word(b, l.start_at, l.big_endian);
    if (l.size_at >= 0) {
        const long size = word(b, l.size_at, l.big_endian);
        if (size < 0)
            return -1;
        return l.size_complement ? (0x10000 - size) & 0xFFFF : size;
    }
    const long end = word(b, l.end_at, l.big_endian);
    if (start < 0 || end < 0)
        return -1;
    return end - start + (l.end_inclusive ? 1 : 0);
}

std::size_t commonExpected(const TurboLoader& l, TurboBlock& b)
{
    const std::size_t header = static_cast<std::size_t>(l.header_len);
    if (b.bytes.size() < header)
        return header;
    const long length = commonLength(l, b);
    if (length == -1)
        return kUnbounded;  // read on to the block's end
    if (length <= 0)
        return 0;  // an empty or reversed range: not this loader's block
    return header + static_cast<std::size_t>(length) + (l.check_at < 0 ? 1 : 0) +
           static_cast<std::size_t>(l.extra_after);
}

// The data of a block from `from`, `length` bytes (as many as there are),
// the places of those that did not read noted.
void takeData(const TurboBlock& b, std::size_t from, std::size_t length, TurboFile& f)
{
    for (std::size_t k = 0; k < length && from + k < b.bytes.size(); ++k) {
        const int v = b.bytes[from + k];
        if (v < 0)
            f.damaged.push_back(f.data.size());
        f.data.push_back(static_cast<std::uint8_t>(v < 0 ? 0 : v));
    }
}

CheckVerdict xorVerdict(const TurboFile& f, int stored)
{
    if (stored < 0 || !f.damaged.empty())
        return CheckVerdict::Failed;
    std::uint8_t x = 0;
    for (const std::uint8_t v : f.data)
        x ^= v;
    return x == stored ? CheckVerdict::Good : CheckVerdict::Failed;
}

void placeFile(const TurboBlock& b, TurboFile& f)
{
    f.at_seconds = b.at_seconds;
    f.offset = b.offset;
    f.pulses = b.pulses;
    f.widths = b.widths;
}

void emit(const TurboBlock& b, TurboFile f)
{
    f.crc = crc32(f.data);
    f.end_seconds = b.end_seconds;
    if (b.out->size() < TurboDecoder::kMaxFiles)
        b.out->push_back(std::move(f));
}

void commonBuild(const TurboLoader& l, TurboBlock& b)
{
    TurboFile f;
    f.format = l.name;
    placeFile(b, f);
    if (l.name_at >= 0) {
        f.has_name = true;
        for (int k = 0; k < l.name_len; ++k) {
            const int v = b.value(static_cast<std::size_t>(l.name_at + k));
            f.name += static_cast<char>(v < 0 ? '?' : v);
        }
    }
    const long start = word(b, l.start_at, l.big_endian);
    long length = commonLength(l, b);
    const std::size_t header = static_cast<std::size_t>(l.header_len);
    const std::size_t after = (l.check_at < 0 ? 1 : 0) + static_cast<std::size_t>(l.extra_after);
    if (length < 0)  // the block's end is where its pulses end
        length = b.bytes.size() > header + after ? static_cast<long>(b.bytes.size() - header - after) : 0;
    f.start = static_cast<std::uint16_t>(start < 0 ? 0 : start);
    f.end = static_cast<std::uint16_t>(f.start + length);
    takeData(b, header, static_cast<std::size_t>(length), f);
    const std::size_t total = header + static_cast<std::size_t>(length) + after;
    f.broken_off = b.broken_off || b.bytes.size() < total || start < 0;
    if (l.check == CheckKind::Xor)
        f.check = xorVerdict(f, b.value(l.check_at >= 0 ? static_cast<std::size_t>(l.check_at)
                                                         : header + static_cast<std::size_t>(length)));
    // Action Replay: the threshold of the data tells turbo from superturbo.
    if (l.name == std::string("Action Replay") && b.value(6) >= 0 && b.value(6) < 0x80)
        f.format = "Action Replay superturbo";
    else if (l.name == std::string("Action Replay"))
        f.format = "Action Replay turbo";
    emit(b, std::move(f));
}

// Action Replay: after the header, the data at the threshold it names.
// (Fabrizio Gennari, "Action Replay cartridge loader", neperos.com C64 tape
// formats: header byte 6 is the threshold's low byte, the threshold $100 +
// it; $1D0 keeps the header's pulses (turbo), $111 means pulses of $13 and
// $2B TAP units (superturbo).)
std::size_t actionReplayExpected(const TurboLoader& l, TurboBlock& b)
{
    if (b.bytes.size() == 8 && b.value(6) >= 0)
        b.retune = 0x100 + b.value(6);
    return commonExpected(l, b);
}

// Turbo Tape 64 (Turbotape 250): after the sync, $01 or $02 starts a header
// (start, end, the saver's $B0, 16 name characters, then spaces up to the
// block's end), $00 a data block (the bytes start..end, their XOR, then
// 255 bytes $00).
// ("Commodore 64: Turbotape 250 loader", neperos.com C64 tape formats; the
// header carries no check.)
std::size_t turboTapeExpected(const TurboLoader&, TurboBlock& b)
{
    const int id = b.value(0);
    if (b.bytes.empty())
        return 1;
    if (id == 1 || id == 2) {
        b.pad = 0x20;
        return 22;
    }
    if (id != 0)
        return 0;
    if (b.have_pending == nullptr || !*b.have_pending)
        return kUnbounded;
    const TurboFile& h = *b.pending_header;
    const long length = static_cast<long>(h.end) - h.start;
    if (length <= 0)
        return kUnbounded;
    b.pad = 0;  // the saver writes the XOR 255 more times, each then $00
    return 1 + static_cast<std::size_t>(length) + 1;
}

void turboTapeBuild(const TurboLoader& l, TurboBlock& b)
{
    const int id = b.value(0);
    if (id == 1 || id == 2) {
        if (*b.have_pending) {  // a header whose data block never came
            TurboFile old = *b.pending_header;
            old.broken_off = true;
            emit(b, std::move(old));
        }
        TurboFile h;
        h.format = l.name;
        placeFile(b, h);
        h.type = id;
        h.has_name = true;
        for (std::size_t k = 6; k < 22; ++k) {
            const int v = b.value(k);
            h.name += static_cast<char>(v < 0 ? '?' : v);
        }
        const long start = word(b, 1, false), end = word(b, 3, false);
        h.start = static_cast<std::uint16_t>(start < 0 ? 0 : start);
        h.end = static_cast<std::uint16_t>(end < 0 ? 0 : end);
        // A header that did not read whole cannot place its data.
        h.broken_off = b.broken_off || start < 0 || end < 0 || b.bytes.size() < 22;
        for (std::size_t k = 0; k < 22; ++k)
            if (b.value(k) < 0)
                h.broken_off = true;
        h.check = CheckVerdict::Failed;  // until its data block reads
        *b.pending_header = std::move(h);
        *b.have_pending = true;
        return;
    }
    TurboFile f;
    if (*b.have_pending) {
        f = std::move(*b.pending_header);
        *b.have_pending = false;
        f.pulses += b.pulses;
        f.widths.add(b.widths);
    } else {
        f.format = l.name;
        placeFile(b, f);
        f.broken_off = true;  // no header: where the data goes is not known
    }
    const long length = f.end > f.start ? static_cast<long>(f.end) - f.start
                                        : static_cast<long>(b.bytes.size() >= 2 ? b.bytes.size() - 2 : 0);
    takeData(b, 1, static_cast<std::size_t>(length), f);
    f.broken_off = f.broken_off || b.broken_off || b.bytes.size() < static_cast<std::size_t>(length) + 2;
    f.check = xorVerdict(f, b.value(static_cast<std::size_t>(length) + 1));
    emit(b, std::move(f));
}

// Microload's Rainbow Arts variants: after the sync $0B ... $01, the start
// and the size's two's complement come after nothing, after a block number
// or after a 3-character name, then the data and their XOR (the project's
// turbo format notes, from the archivists' descriptions; Luigi Di Fraia's
// "C64 Tape loaders" lists them as "Rainbow Arts tape (Microload variants)",
// c64tapes.org's loader list as "Rainbow Arts F1" and "F2"). The bytes do
// not say which of the three a block is, so each is read: a layout counts
// where its start and size keep within memory (and its name is three
// printable characters); at each one's end, shortest first, the one whose
// XOR check passes is the block's.
constexpr int kRainbowPrefixes[] = {3, 1, 0};  // the order taken where no check decides
struct RainbowLayout {
    int prefix = -1;
    long start = -1, size = -1;
    std::size_t total = 0;  // bytes after the sync: prefix, header, data, XOR
};

// A character of a name: PETSCII but its control codes ($00-$1F and
// $80-$9F, the C64 Programmer's Reference Guide's table of character codes).
bool printable(int v) { return v >= 0 && (v & 0x7F) >= 0x20; }

// The layouts the first bytes allow, by their end on the tape (ties in
// the order above).
std::vector<RainbowLayout> rainbowLayouts(const TurboBlock& b)
{
    std::vector<RainbowLayout> out;
    for (const int p : kRainbowPrefixes) {
        RainbowLayout r;
        r.prefix = p;
        r.start = word(b, p, false);
        const long comp = word(b, p + 2, false);
        if (r.start < 0 || comp < 0)
            continue;
        r.size = (0x10000 - comp) & 0xFFFF;
        if (r.size == 0 || r.start + r.size > 0x10000)
            continue;
        if (p == 3 && !(printable(b.value(0)) && printable(b.value(1)) && printable(b.value(2))))
            continue;
        r.total = static_cast<std::size_t>(p + 4 + r.size + 1);
        out.push_back(r);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const RainbowLayout& x, const RainbowLayout& y) { return x.total < y.total; });
    return out;
}

// Whether a layout's bytes are all there and its XOR check passes.
bool rainbowPasses(const TurboBlock& b, const RainbowLayout& r)
{
    if (b.bytes.size() < r.total)
        return false;
    std::uint8_t x = 0;
    const std::size_t from = static_cast<std::size_t>(r.prefix + 4);
    for (std::size_t k = from; k < from + static_cast<std::size_t>(r.size); ++k) {
        if (b.bytes[k] < 0)
            return false;
        x ^= static_cast<std::uint8_t>(b.bytes[k]);
    }
    return b.bytes[r.total - 1] == x;
}

// The layout the block is: the first (by its end) whose check passes; where
// none does (a wrong check byte, a byte that did not read), the longest that
// the block held whole, as its end agrees with it; where it held none whole,
// the first of the order above, broken off.
RainbowLayout rainbowChoice(const TurboBlock& b, const std::vector<RainbowLayout>& layouts)
{
    for (const RainbowLayout& r : layouts)
        if (rainbowPasses(b, r))
            return r;
    for (std::size_t k = layouts.size(); k > 0; --k)
        if (b.bytes.size() >= layouts[k - 1].total)
            return layouts[k - 1];
    for (const int p : kRainbowPrefixes)
        for (const RainbowLayout& r : layouts)
            if (r.prefix == p)
                return r;
    return {};
}

std::size_t rainbowArtsExpected(const TurboLoader&, TurboBlock& b)
{
    if (b.bytes.size() < 7)
        return 7;
    const std::vector<RainbowLayout> layouts = rainbowLayouts(b);
    if (layouts.empty()) {
        // Bytes that did not read may hide the layout: read on to the
        // block's end (it is broken off); else it is no block of this loader.
        for (std::size_t k = 0; k < 7; ++k)
            if (b.bytes[k] < 0)
                return kUnbounded;
        return 0;
    }
    // Read on to the next layout's end until one's check passes, which ends
    // the block there; else to the longest one's end (or the block's).
    for (const RainbowLayout& r : layouts) {
        if (b.bytes.size() < r.total)
            return r.total;
        if (rainbowPasses(b, r))
            return r.total;
    }
    return layouts.back().total;
}

void rainbowArtsBuild(const TurboLoader& l, TurboBlock& b)
{
    TurboFile f;
    f.format = l.name;
    placeFile(b, f);
    const RainbowLayout r = rainbowChoice(b, rainbowLayouts(b));
    if (r.prefix < 0) {  // the header did not read: where the data go is not known
        f.broken_off = true;
        f.check = CheckVerdict::Failed;
        emit(b, std::move(f));
        return;
    }
    if (r.prefix == 3) {
        f.has_name = true;
        for (std::size_t k = 0; k < 3; ++k)
            f.name += static_cast<char>(b.value(k));
    }
    f.start = static_cast<std::uint16_t>(r.start);
    f.end = static_cast<std::uint16_t>(r.start + r.size);
    takeData(b, static_cast<std::size_t>(r.prefix + 4), static_cast<std::size_t>(r.size), f);
    // A pause after the block's end cuts nothing of it.
    f.broken_off = b.bytes.size() < r.total;
    f.check = xorVerdict(f, b.value(r.total - 1));
    emit(b, std::move(f));
}

// Novaload: name length, name, start - 256, end, size + 256, then for every
// 256 data bytes (the last part fewer) a check byte of all bytes so far
// before them, and a final check byte; every check byte is the sum & $FF
// of all bytes from the name length on, the check bytes read before it
// included. ("Commodore 64: Novaload + Novaload Special loader",
// neperos.com C64 tape formats.)
struct NovaloadHeader {
    long name_len = -1, start = -1, end = -1, size = -1;
};
NovaloadHeader novaloadHeader(const TurboBlock& b)
{
    NovaloadHeader h;
    h.name_len = b.value(0);
    if (h.name_len < 0)
        return h;
    const int n = static_cast<int>(h.name_len);
    const long start = word(b, 1 + n, false), end = word(b, 3 + n, false), size = word(b, 5 + n, false);
    h.start = start < 0 ? -1 : (start + 256) & 0xFFFF;
    h.end = end;
    h.size = size < 0 ? -1 : (size - 256) & 0xFFFF;
    return h;
}

std::size_t novaloadExpected(const TurboLoader&, TurboBlock& b)
{
    if (b.bytes.empty())
        return 1;
    const NovaloadHeader h = novaloadHeader(b);
    if (h.name_len < 0)
        return kUnbounded;
    // Novaload Special's mark; and a name longer than the probe sees,
    // which a Novaload header is not (its names are a few characters).
    if (h.name_len == 0x55 || h.name_len > 41)
        return 0;
    const std::size_t header = 7 + static_cast<std::size_t>(h.name_len);
    if (b.bytes.size() < header)
        return header;
    if (h.start < 0 || h.end < 0 || h.size < 0)
        return kUnbounded;
    // The three fields agree in every Novaload header: that tells it from
    // another loader's block after the same pilot and $AA.
    if (((h.end - h.start) & 0xFFFF) != h.size || h.size == 0)
        return 0;
    // An Ocean/Imagine block with the $AA flag whose first page ends in
    // zeros has fields that agree as well. In the probe (its trial block has
    // no output) such a header is not Novaload's where its first check byte,
    // the sum of the header, is wrong and its name holds a control code: a
    // Novaload block with a wrong check byte alone fails its check.
    if (b.out == nullptr && b.bytes.size() > header && b.bytes[header] >= 0) {
        unsigned sum = 0;
        bool control = false;
        for (std::size_t k = 0; k < header; ++k) {
            if (b.bytes[k] < 0)
                return kUnbounded;
            sum += static_cast<unsigned>(b.bytes[k]);
            control |= k >= 1 && k <= static_cast<std::size_t>(h.name_len) && !printable(b.bytes[k]);
        }
        if (control && static_cast<unsigned>(b.bytes[header]) != (sum & 0xFF))
            return 0;
    }
    const std::size_t size = static_cast<std::size_t>(h.size);
    return header + size + (size + 255) / 256 + 1;
}

// A check byte before a part of the data, or after the last, is the one
// before the part before it twice and that part's bytes, summed: where the
// one before was right, it shows whether the bytes between read in place.
std::size_t novaloadAgreeing(const TurboBlock& b, std::size_t from)
{
    const NovaloadHeader h = novaloadHeader(b);
    if (h.name_len < 0 || h.size < 0)
        return 0;
    std::size_t agree = 0;
    long left = h.size;
    for (std::size_t at = 7 + static_cast<std::size_t>(h.name_len); left > 0; left -= 256) {
        const std::size_t part = static_cast<std::size_t>(std::min<long>(left, 256));
        const int check = b.value(at);
        unsigned sum = 2 * static_cast<unsigned>(check);
        bool whole = check >= 0;
        for (std::size_t k = at + 1; k <= at + part; ++k) {
            whole &= b.value(k) >= 0;
            sum += static_cast<unsigned>(std::max(b.value(k), 0));
        }
        at += part + 1;
        if (at > from && whole && b.value(at) >= 0 && static_cast<unsigned>(b.value(at)) == (sum & 0xFF))
            ++agree;
    }
    return agree;
}

void novaloadBuild(const TurboLoader& l, TurboBlock& b)
{
    TurboFile f;
    f.format = l.name;
    placeFile(b, f);
    const NovaloadHeader h = novaloadHeader(b);
    f.has_name = true;
    const std::size_t n = h.name_len < 0 ? 0 : static_cast<std::size_t>(h.name_len);
    for (std::size_t k = 1; k <= n; ++k) {
        const int v = b.value(k);
        f.name += static_cast<char>(v < 0 ? '?' : v);
    }
    f.start = static_cast<std::uint16_t>(h.start < 0 ? 0 : h.start);
    f.end = static_cast<std::uint16_t>(h.end < 0 ? 0 : h.end);
    bool sum_ok = h.name_len >= 0;
    unsigned sum = 0;
    std::size_t at = 0;
    const std::size_t header = 7 + n;
    for (; at < header; ++at) {
        sum_ok &= b.value(at) >= 0;
        sum += static_cast<unsigned>(std::max(b.value(at), 0));
    }
    long left = h.size < 0 ? static_cast<long>(b.bytes.size()) : h.size;
    const auto checkByte = [&] {
        const int v = b.value(at++);
        sum_ok &= v >= 0 && static_cast<unsigned>(v) == (sum & 0xFF);
        sum += static_cast<unsigned>(std::max(v, 0));
    };
    while (left > 0 && at < b.bytes.size()) {
        checkByte();
        const std::size_t part = static_cast<std::size_t>(std::min<long>(left, 256));
        const std::size_t had = f.data.size();
        takeData(b, at, part, f);
        for (std::size_t k = had; k < f.data.size(); ++k)
            sum += f.data[k];
        at += part;
        left -= static_cast<long>(part);
    }
    checkByte();
    f.broken_off = b.broken_off || left > 0 || at > b.bytes.size() || h.size < 0;
    f.check = sum_ok && f.damaged.empty() ? CheckVerdict::Good : CheckVerdict::Failed;
    emit(b, std::move(f));
}

// Sub-blocks of a load page and 256 data bytes (Novaload Special: and a check byte), one after another; a
// page of $00 ends them. (Ocean/Imagine: "ends on page $00", the project's turbo format notes, from the
// archivists' descriptions; Novaload Special's end is not described, and the trailer of 0 bits that follows
// its last sub-block reads as a page of $00, so the same end is taken.)
//
// Ocean/Imagine: one variant ends on page $02 instead ("ends on page $00
// (one variant $02)", the project's turbo format notes). Blocks of the two
// look the same up to their end, so a page of $02 ends every Ocean block.
// What the choice costs: a block of the $00 variant that loads a part into
// $0200-$02FF, the page of the system's input buffer and the KERNAL's tables
// (the C64's memory map, mist64/c64ref), would read short. Novaload Special
// ends on $00 alone.
bool endsOn(const TurboLoader& l, int page)
{
    return page == 0 || (page == 2 && l.name == std::string("Ocean/Imagine"));
}

std::size_t pagedExpected(const TurboLoader& l, TurboBlock& b)
{
    const std::size_t step = l.check == CheckKind::Additive ? 258 : 257;
    std::size_t at = 0;
    while (at < b.bytes.size()) {
        if (endsOn(l, b.bytes[at]))
            return at == 0 ? 0 : at + 1;  // a first page that ends holds nothing: not this block
        at += step;
    }
    return at + 1;
}

// Novaload Special's check byte after a sub-block is the one before it
// twice, the page and the data bytes, summed (the first: as after a check
// of 0).
std::size_t pagedAgreeing(const TurboBlock& b, std::size_t from)
{
    std::size_t agree = 0;
    int before = 0;
    for (std::size_t at = 0; at + 257 < b.bytes.size() && b.bytes[at] != 0; at += 258) {
        unsigned sum = 2 * static_cast<unsigned>(std::max(before, 0));
        bool whole = before >= 0;
        for (std::size_t k = at; k < at + 257; ++k) {
            whole &= b.bytes[k] >= 0;
            sum += static_cast<unsigned>(std::max<int>(b.bytes[k], 0));
        }
        before = b.bytes[at + 257];
        if (at + 257 > from && whole && before >= 0 && static_cast<unsigned>(before) == (sum & 0xFF))
            ++agree;
    }
    return agree;
}

void pagedBuild(const TurboLoader& l, TurboBlock& b)
{
    TurboFile f;
    f.format = l.name;
    placeFile(b, f);
    const bool checked = l.check == CheckKind::Additive;
    const std::size_t step = checked ? 258 : 257;
    bool sum_ok = true, first = true, ended = false;
    unsigned sum = 0;
    std::size_t at = 0;
    while (at < b.bytes.size()) {
        const int page = b.bytes[at];
        if (endsOn(l, page)) {
            ended = true;
            break;
        }
        if (first && page > 0)
            f.start = static_cast<std::uint16_t>(page << 8);
        first = false;
        sum += static_cast<unsigned>(std::max(page, 0));
        const std::size_t had = f.data.size();
        takeData(b, at + 1, 256, f);
        for (std::size_t k = had; k < f.data.size(); ++k)
            sum += f.data[k];
        if (page > 0)
            f.end = static_cast<std::uint16_t>(((page + 1) << 8) & 0xFFFF);
        if (checked) {
            const int v = b.value(at + 257);
            sum_ok &= page >= 0 && v >= 0 && static_cast<unsigned>(v) == (sum & 0xFF);
            sum += static_cast<unsigned>(std::max(v, 0));
        }
        at += step;
    }
    f.broken_off = b.broken_off || !ended;
    f.check = !checked ? CheckVerdict::NoneInFormat
                       : (sum_ok && f.damaged.empty() ? CheckVerdict::Good : CheckVerdict::Failed);
    emit(b, std::move(f));
}

// The ones of a byte, by table: no loop, no library call.
constexpr struct BitCounts {
    std::uint8_t v[256];
    constexpr BitCounts() : v()
    {
        for (unsigned b = 1; b < 256; ++b)
            v[b] = static_cast<std::uint8_t>((b & 1) + v[b >> 1]);
    }
} kBitCounts;
unsigned popcount8(unsigned v) { return kBitCounts.v[v & 0xFF]; }

}  // namespace

// The loaders. Widths are TAP units times 8 cycles; each row's facts and
// where they come from. The descriptions' pilot counts are what a saver
// writes; a reader here takes a pilot of a fraction of that, so that a
// dropout in the pilot tone does not cost the block.
const std::vector<TurboLoader>& turboLoaders()
{
    static const std::vector<TurboLoader> kLoaders = {
        // "Commodore 64: Turbotape 250 loader" (neperos.com, C64 tape formats): bit
        // 0 $19, bit 1 $28, threshold $107 cycles, MSbF, pilot byte $02, sync $09
        // down to $01. The Final Cartridge's saver and loader (mist64/final_cartridge,
        // bank0/speeder.s: new_save_tape, LA999, LA9BB, tape_load_code) agree: the
        // byte's top bit first, one pulse a bit, a one longer; 5 x 247 bytes $02
        // before a header, 2 x 247 before data, then $09 ... $01; the first byte the
        // secondary address + 1 ($01, $02) for a header, $00 for data; the header
        // start, end, the byte at $B0 and the name padded with spaces to 192 bytes
        // after the first; the data start .. end - 1, then their XOR and 255 bytes
        // $00; its reader's CIA timer $0107 (263 cycles) tells a one. Widths as
        // a cartridge writes them, 0 about $1A and 1 about $28 (the project's turbo
        // format notes, measured on a cartridge's saver).
        {"Turbo Tape 64", 0x02, 0, 256, {9, 8, 7, 6, 5, 4, 3, 2, 1}, 9, 0x1A * 8, 0x28 * 8, 263, BitOrder::Msb,
         CheckKind::Xor, turboTapeExpected, turboTapeBuild, -1, 0, -1, -1, -1, false, false, false, 0, -1, 0, 1},
        // "Commodore 64: Freeload (+clones) loader" (neperos.com): threshold 360
        // cycles, bit 0 $24, bit 1 $41 ($42 in the project's turbo format notes), MSbF,
        // pilot $40 x 128 (x 64 in Mastertronic's clones), sync $5A, start, end, data,
        // XOR of the data.
        {"Freeload", 0x40, 0, 256, {0x5A}, 1, 0x24 * 8, 0x42 * 8, 360, BitOrder::Msb, CheckKind::Xor,
         commonExpected, commonBuild, -1, 0, 0, 2, -1, false, false, false, 4, -1, 0, 4},
        // U.S. Gold: bit 0 $25, bit 1 $3F, threshold 360, MSbF, pilot $20 x 64, sync
        // $FF, 16-character name, start, end, data, XOR (the project's turbo format
        // notes, from the archivists' descriptions; the "720 Loader" note by Ben
        // Castricum, on oocities.org c64tape, gives the same pilot $20, sync $FF and
        // layout).
        {"U.S. Gold", 0x20, 0, 256, {0xFF}, 1, 0x25 * 8, 0x3F * 8, 360, BitOrder::Msb, CheckKind::Xor,
         commonExpected, commonBuild, 0, 16, 16, 18, -1, false, false, false, 20, -1, 0, 20},
        // Rasterload: bit 0 $26, bit 1 $58, threshold 512, MSbF, pilot $80 x 32, sync
        // $FF, start, end (the last byte's address), data, XOR, $FF (the project's
        // turbo format notes, from the archivists' descriptions).
        {"Rasterload", 0x80, 0, 128, {0xFF}, 1, 0x26 * 8, 0x58 * 8, 512, BitOrder::Msb, CheckKind::Xor,
         commonExpected, commonBuild, -1, 0, 0, 2, -1, false, false, true, 4, -1, 1, 4},
        // Microload: bit 0 $1C, bit 1 $36, threshold 333, LSbF, pilot $A0 x 255, sync
        // $0A down to $01 (Rainbow Arts: $0B down to $01), start, size as its two's
        // complement, data, XOR (the project's turbo format notes, from the archivists'
        // descriptions).
        {"Microload", 0xA0, 0, 512, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 10, 0x1C * 8, 0x36 * 8, 333, BitOrder::Lsb,
         CheckKind::Xor, commonExpected, commonBuild, -1, 0, 0, -1, 2, false, true, false, 4, -1, 0, 4},
        // Its Rainbow Arts variants: sync $0B down to $01, the header after
        // nothing, a block number or a 3-character name (rainbowArtsExpected()).
        {"Microload (Rainbow Arts)", 0xA0, 0, 512, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 11, 0x1C * 8, 0x36 * 8, 333,
         BitOrder::Lsb, CheckKind::Xor, rainbowArtsExpected, rainbowArtsBuild, -1, 0, -1, -1, -1, false, true, false,
         0, -1, 0, 7},
        // "Commodore 64: Novaload + Novaload Special loader" (neperos.com): threshold
        // $1F4 (500) cycles, bit 0 $24, bit 1 $56, LSbF, pilot bit 0 x 2000+, sync bit
        // 1, then $AA and a byte that is not $55 (Novaload Special: $55).
        {"Novaload Special", -1, 0, 1000, {0xAA, 0x55}, 2, 0x24 * 8, 0x56 * 8, 500, BitOrder::Lsb,
         CheckKind::Additive, pagedExpected, pagedBuild, -1, 0, -1, -1, -1, false, false, false, 0, -1, 0, 1,
         pagedAgreeing},
        {"Novaload", -1, 0, 1000, {0xAA}, 1, 0x24 * 8, 0x56 * 8, 500, BitOrder::Lsb, CheckKind::Additive,
         novaloadExpected, novaloadBuild, -1, 0, -1, -1, -1, false, false, false, 0, -1, 0, 48, novaloadAgreeing},
        // Ocean/Imagine: bit 0 $24, bit 1 $56, threshold 480, LSbF, pilot bit 0 x
        // 3000+, one bit 1, some variants then $AA; sub-blocks of a load page and 256
        // data bytes, ending on page $00; no check (the project's turbo format notes,
        // from the archivists' descriptions; c64tapes.org's loader list gives the same
        // LSbF, $24 and $56 for Ocean-Imagine F2).
        {"Ocean/Imagine", -1, 0, 2000, {0xAA}, 1, 0x24 * 8, 0x56 * 8, 480, BitOrder::Lsb, CheckKind::None,
         pagedExpected, pagedBuild, -1, 0, -1, -1, -1, false, false, false, 0, -1, 0, 1},
        {"Ocean/Imagine", -1, 0, 2000, {}, 0, 0x24 * 8, 0x56 * 8, 480, BitOrder::Lsb, CheckKind::None, pagedExpected,
         pagedBuild, -1, 0, -1, -1, -1, false, false, false, 0, -1, 0, 1},
        // "Commodore 64: Action Replay cartridge loader" by Fabrizio Gennari
        // (neperos.com): threshold $1D0 (464) cycles, bit 0 $23, bit 1 $53, LSbF,
        // lead-in of about 2048 bits 1 and one bit 0, sync $52 $42; then the length's
        // complement and the start (high byte first), the XOR of the data, a byte, the
        // data's threshold's low byte, a byte, the data.
        {"Action Replay", -1, 1, 1000, {0x52, 0x42}, 2, 0x23 * 8, 0x53 * 8, 464, BitOrder::Lsb, CheckKind::Xor,
         actionReplayExpected, commonBuild, -1, 0, 2, -1, 0, true, true, false, 8, 4, 0, 8},
    };
    return kLoaders;
}

const char* TurboFile::verdict() const
{
    if (broken_off)
        return "broken off";
    if (!damaged.empty())
        return "damaged";
    if (check == CheckVerdict::Failed)
        return "check failed";
    return "good";
}

const char* TurboFile::typeName() const
{
    if (type == 1)
        return "relocatable program";
    if (type == 2)
        return "program at its own address";
    return "program";
}

std::vector<std::uint8_t> TurboFile::contents() const
{
    std::vector<std::uint8_t> out;
    out.reserve(data.size() + 2);
    out.push_back(static_cast<std::uint8_t>(start & 0xFF));
    out.push_back(static_cast<std::uint8_t>(start >> 8));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::string turboExtractName(std::size_t place, const TurboFile& file, const char* kind)
{
    // As the ROM loader's files are named, the padding of a fixed-length
    // name left out.
    RomFile named;
    named.type = 1;
    named.name = file.name;
    while (!named.name.empty() && named.name.back() == ' ')
        named.name.pop_back();
    return extractName(place, named, kind);
}

namespace {

// Where a tone's pulses may lie around its dominant width: a pulse within
// these bounds is of the dominant class (a jitter of 12 % and a step of the
// speed pass), one up to kLongest times it is of the longer class. Turbo
// Tape's two widths, $1A and $28 units, are only 1.54 times apart, its
// long pulses as near as 1.25 times the short ones when jittered; a tone of
// one width alone (a pilot of bits) or of two far apart (Freeload's, 1.8
// times) takes the dominant class up to kSameWide, a jitter of 17 %.
constexpr double kSame[2] = {0.75, 1.25};
constexpr double kSameWide = 1.3;
constexpr double kLongest = 3.2;
// A pilot's width may lie this far from the loader's, for the tape's speed.
constexpr double kSpeed[2] = {0.65, 1.45};
// How far the proportion of a block's two widths may lie from its loader's.
constexpr double kRatio[2] = {0.85, 1.18};
// The fewest pulses of a steady tone that a block with no known loader
// must begin with to be described.
constexpr std::uint64_t kUnknownPilot = 256;
// A pilot that goes on after a fault for fewer pulses than this ends in the
// probe's pulses, and the loaders are tried where it ends; after more, the
// search begins the tone again and joins it to the one before the fault.
// At most kFaults faults are read past in a probe.
constexpr std::size_t kPastFault = 64;
constexpr unsigned kFaults = 4;
// The pulses a probe looks at after the tone's last sixteen: the pilot's
// last pulses after a fault, the longest sync (11 bytes) and the bytes a
// loader must see (48), with room to spare.
constexpr std::size_t kProbePulses = 16 + 1 + kPastFault + 8 * (11 + 48) + 16;
// A tone that begins again this many pulses after the odd one that ended
// the one before goes on with it (the search starts a tone only after
// five groups of eight that agree, and a fault can spoil the first).
constexpr std::uint64_t kRejoin = 16;


std::uint32_t clamp32(std::uint64_t cycles)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(cycles, 0xFFFFFFFFu));
}
std::uint64_t whole(double cycles) { return static_cast<std::uint64_t>(std::max(cycles, 0.0)); }

// Where between its two widths a loader puts its threshold.
double thresholdFraction(const TurboLoader& l) { return (l.threshold - l.zero) / (l.one - l.zero); }

// Whether a tone can be this loader's pilot.
bool pilotFits(const TurboLoader& l, std::uint64_t count, double dominant, double longer, std::uint64_t longs)
{
    if (count < l.pilot_min)
        return false;
    const double nominal = l.pilot_byte < 0 && l.pilot_bit == 1 ? l.one : l.zero;
    if (dominant < kSpeed[0] * nominal || dominant > kSpeed[1] * nominal)
        return false;
    if (l.pilot_byte < 0)
        return longs == 0;
    // A byte's ones are its longer pulses, in the same share all through.
    const double share = popcount8(static_cast<unsigned>(l.pilot_byte)) / 8.0;
    const double n = static_cast<double>(count);
    if (std::fabs(static_cast<double>(longs) - share * n) > n / 32 + 2)
        return false;
    const double ratio = longer / dominant, nominal_ratio = l.one / l.zero;
    return longs == 0 || (ratio > 0.75 * nominal_ratio && ratio < 1.3 * nominal_ratio);
}

}  // namespace

TurboDecoder::TurboDecoder(double clock_hz, Paths paths)
    : clock_hz_(clock_hz), pause_cycles_(static_cast<std::uint64_t>(clock_hz / 10)), fast_(paths == Paths::Fast)
{
    probe_.reserve(kProbePulses + 1);
    std::uint64_t below = 1;
    while (below <= pause_cycles_ / 2)
        below *= 2;
    above_ = static_cast<std::uint32_t>(~(below - 1));
    // skipGroups() adds up a group's pulses below the pause in 32 bits.
    assert(pause_cycles_ * (kStartRun / 4) <= 0xFFFFFFFFu);
}

void TurboDecoder::pulses(const std::uint64_t* cycles, const std::uint64_t* offsets, std::size_t count)
{
    if (!fast_) {
        for (std::size_t i = 0; i < count; ++i)
            take(cycles[i], offsets[i]);
        return;
    }
    feed(cycles, [offsets](std::size_t i) { return offsets[i]; }, count);
}

void TurboDecoder::evenPulses(const std::uint32_t* cycles, std::uint64_t first, unsigned stride, std::size_t count)
{
    if (!fast_) {
        for (std::size_t i = 0; i < count; ++i)
            take(cycles[i], first + i * stride);
        return;
    }
    feed(cycles, [first, stride](std::size_t i) { return first + i * stride; }, count);
}

// Whether a pulse is within a third of the one eight before, and it within
// a third of this one (two pulses of a pilot jittered by 17 % each).
inline unsigned TurboDecoder::sameAs(std::uint64_t cycles, std::uint64_t before)
{
    return static_cast<unsigned>((cycles * 3 <= before * 4) & (cycles * 4 >= before * 3));
}

// A pulse's test into the group of eight; at the group's end, the score.
inline bool TurboDecoder::samePulse(unsigned same)
{
    group_mask_ |= same << group_n_;
    if (++group_n_ < 8)
        return false;
    return endGroup(group_mask_);
}

// A group of eight pulses with at most one that is not as the pulse eight
// before (its jitter and that one's added up) goes on with the run of
// such groups; enough of them start a tone.
inline bool TurboDecoder::endGroup(unsigned mask)
{
    group_n_ = 0;
    group_mask_ = 0;
    run_ = popcount8(mask) >= 7 ? run_ + 1 : 0;
    return run_ >= kStartGroups;
}

#if TAPSMITH_HAVE_SSE2
namespace {
// sameAs() of eight pulses (c0, c1) and the eight before them (b0, b1), as
// the bits of a mask; the pulses below 2^29, so that four times them
// compares as signed 32 bits.
inline unsigned sameMask(__m128i c0, __m128i c1, __m128i b0, __m128i b1)
{
    const auto same = [](__m128i c, __m128i b) {
        const __m128i c4 = _mm_slli_epi32(c, 2), b4 = _mm_slli_epi32(b, 2);
        const __m128i c3 = _mm_sub_epi32(c4, c), b3 = _mm_sub_epi32(b4, b);
        return _mm_or_si128(_mm_cmpgt_epi32(c3, b4), _mm_cmpgt_epi32(b3, c4));
    };
    const __m128i words = _mm_packs_epi32(same(c0, b0), same(c1, b1));
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(words, _mm_setzero_si128()))) & 0xFF;
}
}  // namespace
#endif

// The tests of the eight pulses from `cycles` against those eight before
// (which the caller has), as the bits of a mask; above 0xFF where one of
// them is a pause. SSE2 where there is SSE2: the pulses are below the pause
// limit, far below 2^29, so four times them compares as signed 32 bits.
template <typename Cycles>
inline unsigned TurboDecoder::groupMask(const Cycles* cycles, std::uint64_t pause)
{
#if TAPSMITH_HAVE_SSE2
    if constexpr (sizeof(Cycles) == 4) {
        const auto load = [](const Cycles* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        const __m128i sign = _mm_set1_epi32(INT32_MIN);
        const auto last = static_cast<std::int32_t>(std::min<std::uint64_t>(pause, 0x7FFFFFFF) - 1);
        const __m128i limit = _mm_set1_epi32(last ^ INT32_MIN);
        const __m128i c0 = load(cycles), c1 = load(cycles + 4), b0 = load(cycles - 8), b1 = load(cycles - 4);
        const __m128i big = _mm_or_si128(_mm_cmpgt_epi32(_mm_xor_si128(c0, sign), limit),
                                         _mm_cmpgt_epi32(_mm_xor_si128(c1, sign), limit));
        if (_mm_movemask_epi8(big) != 0)
            return 0x100;
        return sameMask(c0, c1, b0, b1);
    }
#endif
    unsigned mask = 0;
    for (unsigned k = 0; k < 8; ++k) {
        if (cycles[k] >= pause)
            return 0x100;
        mask |= sameAs(cycles[k], cycles[static_cast<std::ptrdiff_t>(k) - 8]) << k;
    }
    return mask;
}

// Whether none of the kStartRun pulses from `cycles` is a pause and their
// last group of eight is not as the eight before it (which the caller has):
// then `sum` is their cycles. SSE2 where there is SSE2: below the pause,
// kStartRun pulses add up in 32 bits (the constructor asserts it).
template <typename Cycles>
inline bool TurboDecoder::skipGroups(const Cycles* cycles, std::uint64_t pause, std::uint64_t& sum) const
{
    constexpr std::size_t kLast = kStartRun - 8;
#if TAPSMITH_HAVE_SSE2
    if constexpr (sizeof(Cycles) == 4) {
        // Summed in 32-bit lanes; where no pulse has a bit at or above the
        // highest power of two below the pause (their OR shows it), none
        // is a pause, else each is compared.
        const auto load = [](const Cycles* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        __m128i any = _mm_setzero_si128(), total = _mm_setzero_si128();
        for (std::size_t k = 0; k < kStartRun; k += 4) {
            const __m128i c = load(cycles + k);
            any = _mm_or_si128(any, c);
            total = _mm_add_epi32(total, c);
        }
        const __m128i high = _mm_and_si128(any, _mm_set1_epi32(static_cast<std::int32_t>(above_)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) != 0xFFFF)
            for (std::size_t k = 0; k < kStartRun; ++k)
                if (cycles[k] >= pause)
                    return false;
        if (popcount8(sameMask(load(cycles + kLast), load(cycles + kLast + 4), load(cycles + kLast - 8),
                               load(cycles + kLast - 4))) >= 7)
            return false;
        total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0x4E));
        total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0xB1));
        sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(total));
        return true;
    }
#endif
    const unsigned mask = groupMask(cycles + kLast, pause);
    if (mask > 0xFF || popcount8(mask) >= 7)
        return false;
    std::uint64_t s = 0;
    for (std::size_t k = 0; k < kStartRun; ++k) {
        if (cycles[k] >= pause)
            return false;
        s += cycles[k];
    }
    sum = s;
    return true;
}

// The last of `taken` pulses before `end` into the ring (at most `keep` of
// them: the rest are never looked at again), `now` being where the last
// one ends; the ring then stands after them.
template <typename Cycles, typename OffsetOf>
inline void TurboDecoder::keepLast(const Cycles* cycles, OffsetOf offsetOf, std::size_t end, std::size_t taken,
                                   std::uint64_t now, std::size_t keep)
{
    keep = std::min(taken, keep);
    std::uint64_t at = now;
    for (std::size_t k = 0; k < keep; ++k) {
        const std::size_t j = end - 1 - k;
        at -= cycles[j];
        ring_[(ring_next_ + taken - 1 - k) & (kRing - 1)] = {static_cast<std::uint32_t>(cycles[j]), offsetOf(j), at};
    }
    ring_next_ += taken;
}

// The pulses of a batch. Outside a tone and a block, they go through the
// search's cheap test in a loop of their own (the common case, and the
// one that costs a tape of the ROM loader's blocks alone its time); the
// rest one at a time.
template <typename Cycles, typename OffsetOf>
void TurboDecoder::feed(const Cycles* cycles, OffsetOf offsetOf, std::size_t count)
{
    std::size_t i = 0;
    while (i < count) {
        // A spike carried into the next pulse goes through readPulse(),
        // which adds it; readFast() would return at once.
        if (mode_ == Mode::Read && pending_.empty() && carry_ == 0) {
            i = readFast(cycles, offsetOf, i, count);
            continue;
        }
        if (mode_ != Mode::Search || !pending_.empty()) {
            take(cycles[i], offsetOf(i));
            ++i;
            continue;
        }
        const std::uint64_t pause = pause_cycles_;
        const std::size_t from = i;
        std::uint64_t now = now_;
        if (in_tone_) {
            // In a tone: each pulse stepped; the last ones kept for the
            // probe once the loop is done.
            bool ended = false;
            for (; i < count; ++i) {
                const std::uint64_t c = cycles[i];
                if (c >= pause)
                    break;
                now += c;
                if (!toneStep(c)) {
                    ++i;
                    ended = true;
                    break;
                }
            }
            const std::uint64_t taken = i - from;
            keepLast(cycles, offsetOf, i, taken, now, kBack + 1);
            recognition.total += taken;
            since_block_ += since_block_ != kNoBlock ? taken : 0;
            now_ = now;
            if (ended)
                toneEnded(cycles[i - 1], offsetOf(i - 1), now - cycles[i - 1]);
            else if (i < count) {  // a pause
                take(cycles[i], offsetOf(i));
                ++i;
            }
            continue;
        }
        // Outside a tone: only the test against the pulse eight before (in
        // the batch, or before it in the ring), eight pulses at a time.
        bool started = false;
        for (; i < count && (i - from < 8 || group_n_ != 0); ++i) {
            const std::uint64_t c = cycles[i];
            if (c >= pause)
                break;
            now += c;
            const std::uint64_t before =
                i - from < 8 ? ring_[(ring_next_ + (i - from) - 8) & (kRing - 1)].cycles : cycles[i - 8];
            if (samePulse(sameAs(c, before))) {
                ++i;
                started = true;
                break;
            }
        }
        {
            // The run in a register; the group's cycles added as a tree, so
            // that the time kept is no chain of eight additions a group.
            std::uint64_t run = run_;
            while (!started && i + 8 <= count) {
                // Outside a run, five groups at once where the fifth is not
                // as the eight before it: a tone starts only after five
                // such groups in a row, so none can start in these five,
                // and the run after them is none (where most of a tape's
                // pulses are, and the whole of a tape of the ROM loader's
                // blocks but for its pilot tones).
                std::uint64_t skipped = 0;
                if (run == 0 && i + kStartRun <= count && skipGroups(cycles + i, pause, skipped)) {
                    now += skipped;
                    i += kStartRun;
                    continue;
                }
                const unsigned mask = groupMask(cycles + i, pause);
                if (mask > 0xFF)
                    break;  // a pause in the group: pulse by pulse below
                const Cycles* c = cycles + i;
                now += (static_cast<std::uint64_t>(c[0]) + c[1] + (static_cast<std::uint64_t>(c[2]) + c[3])) +
                       (static_cast<std::uint64_t>(c[4]) + c[5] + (static_cast<std::uint64_t>(c[6]) + c[7]));
                i += 8;
                run = popcount8(mask) >= 7 ? run + 1 : 0;
                if (run >= kStartGroups) {
                    started = true;
                    break;
                }
            }
            run_ = run;
        }
        for (; !started && i < count; ++i) {
            const std::uint64_t c = cycles[i];
            if (c >= pause)
                break;
            now += c;
            if (samePulse(sameAs(c, cycles[i - 8]))) {
                ++i;
                started = true;
                break;
            }
        }
        // The segment's last pulses into the ring, as search() keeps them:
        // as many as a tone could still reach back to (the pulse eight
        // before, the run's groups so far and the eight before them).
        const std::size_t taken = i - from;
        keepLast(cycles, offsetOf, i, taken, now, 8 + 8 * run_ + group_n_);
        recognition.total += taken;
        since_block_ += since_block_ != kNoBlock ? taken : 0;
        now_ = now;
        if (started)
            bootstrapTone();
        else if (i < count) {  // a pause
            take(cycles[i], offsetOf(i));
            ++i;
        }
    }
}

// Inside a block: the pulses of plain bits in a loop whose state stays in
// registers, each byte's end handed to endByte(); a spike, a dropout or a
// pause go through readPulse(). The same bits and bytes as readPulse()
// alone.
template <typename Cycles, typename OffsetOf>
std::size_t TurboDecoder::readFast(const Cycles* cycles, OffsetOf offsetOf, std::size_t i, std::size_t count)
{
    // The bits of a byte in the order they came, turned round for a loader
    // that sends the lowest first.
    static constexpr struct Reversed {
        std::uint8_t v[256];
        constexpr Reversed() : v()
        {
            for (unsigned b = 0; b < 256; ++b)
                for (unsigned k = 0; k < 8; ++k)
                    v[b] = static_cast<std::uint8_t>(v[b] | ((b >> k) & 1u) << (7 - k));
        }
    } kReversed;
    const bool msb = block_.loader->order == BitOrder::Msb;
    if (stored_.capacity() < stored_.size() + (count - i))
        stored_.reserve(std::max(stored_.capacity() * 2, stored_.size() + (count - i)));
    while (i < count && mode_ == Mode::Read && carry_ == 0) {
        // The rest of the byte: its bits, and the cycles of all and of
        // the ones; the counts follow from them.
        const std::size_t n = std::min<std::size_t>(count - i, 8 - bits_);
        const std::uint64_t low = low_limit_, high = high_limit_, threshold = threshold_;
        const std::size_t kept = stored_.size();
        stored_.resize(kept + n);
        std::uint32_t* const got = stored_.data() + kept;
        std::uint64_t sum = 0, one_sum = 0;
        unsigned value = 0;  // the first bit highest
        std::size_t k = 0;
        for (; k < n; ++k) {
            const std::uint64_t c = cycles[i + k];
            if (c < low || c > high)
                break;
            got[k] = static_cast<std::uint32_t>(c);
            sum += c;
            const unsigned bit = c > threshold ? 1 : 0;
            one_sum += c & (0 - static_cast<std::uint64_t>(bit));
            value = value << 1 | bit;
        }
        stored_.resize(kept + k);
        const unsigned ones = popcount8(value);
        value_ = msb ? value_ << k | value : value_ | (kReversed.v[value] >> (8 - k)) << bits_;
        bits_ += static_cast<unsigned>(k);
        one_n_ += ones;
        zero_n_ += static_cast<unsigned>(k) - ones;
        one_sum_ += one_sum;
        zero_sum_ += sum - one_sum;
        ones_ += ones;
        now_ += sum;
        recognition.total += k;
        block_.pulses += k;
        bits_n_ += k;
        i += k;
        if (bits_ == 8)
            endByte();
        else if (k < n) {  // a pulse out of the common
            take(cycles[i], offsetOf(i));
            ++i;
        }
    }
    return i;
}

inline void TurboDecoder::take(std::uint64_t cycles, std::uint64_t offset)
{
    ++recognition.total;
    recognition.pauses += cycles >= pause_cycles_ ? 1 : 0;
    const std::uint64_t at = now_;
    now_ += cycles;
    pulse(cycles, offset, at);
    if (!pending_.empty())
        drain();
}

// Pulses looked at again: a probe that took no loader gives them back to
// the search, one that did to the loader.
void TurboDecoder::drain()
{
    while (!pending_.empty()) {
        const Kept k = pending_.back();
        pending_.pop_back();
        pulse(k.cycles, k.offset, k.at);
    }
}

void TurboDecoder::replay(std::size_t from)
{
    for (std::size_t k = probe_.size(); k > from; --k)
        pending_.push_back(probe_[k - 1]);
}

inline void TurboDecoder::pulse(std::uint64_t cycles, std::uint64_t offset, std::uint64_t at)
{
    switch (mode_) {
    case Mode::Search:
        search(cycles, offset, at);
        break;
    case Mode::Probe:
        probe_.push_back({clamp32(cycles), offset, at});
        if (cycles >= pause_cycles_ || static_cast<double>(cycles) > 50 * probe_tone_.dominant ||
            probe_.size() >= kProbePulses)
            probe();
        break;
    case Mode::Read:
        readPulse(cycles, offset, at);
        break;
    case Mode::Tail:
        tailPulse(cycles, offset, at);
        break;
    case Mode::Unknown:
        unknownPulse(cycles, offset, at);
        break;
    }
}

// Whether a pulse of `d` cycles is of the tone's class `cls` (0: the
// dominant one), as toneStep() takes it.
inline bool TurboDecoder::Tone::fits(double d, unsigned cls) const
{
    if (cls == 0)
        return d >= kSame[0] * dominant && d <= split * dominant;
    return d > split * dominant && d <= kLongest * dominant && (longs == 0 || (d >= 0.7 * longer && d <= 1.4 * longer));
}

// Where the dominant class ends once the tone has shown its longer pulses:
// at the geometric mean of the two widths, within kSame[1] and kSameWide.
inline void TurboDecoder::Tone::splitAtLonger()
{
    split = std::min(kSameWide, std::max(kSame[1], std::sqrt(longer / dominant)));
}

// A new tone from the pulse `p`. Where the pulse before it was longer in a
// pilot byte's proportion, the tone begins there: the pilot's byte begins
// with a one.
void TurboDecoder::beginTone(const Kept& p, const Kept* before)
{
    tone_ = Tone();
    tone_.count = 1;
    tone_.start = p.at;
    tone_.start_offset = p.offset;
    tone_.dominant = p.cycles;
    tone_.dominant_n = 1;
    const double ratio = before != nullptr ? before->cycles / static_cast<double>(p.cycles) : 0;
    if (ratio > kSame[1] && ratio <= kLongest) {
        tone_.count = 2;
        tone_.start = before->at;
        tone_.start_offset = before->offset;
        tone_.longs = 1;
        tone_.longer = before->cycles;
        tone_.splitAtLonger();
        tone_.classes = 2;
    }
}

// One pulse of the tone: false where it does not go on with it.
inline bool TurboDecoder::toneStep(std::uint64_t cycles)
{
    // 1 / n, for the running means: over the last 16 pulses of the
    // dominant width, the last 8 of the longer one (a wow of 4 Hz moves
    // the speed within a few hundred pulses).
    static constexpr struct Inverse {
        double v[33];
        constexpr Inverse() : v()
        {
            for (int n = 1; n <= 32; ++n)
                v[n] = 1.0 / n;
        }
    } kInverse;
    Tone& t = tone_;
    const double d = static_cast<double>(cycles);
    unsigned cls;
    if (t.fits(d, 0))
        cls = 0;
    else if (t.fits(d, 1))
        cls = 1;
    else
        return false;
    // A pilot repeats every eight pulses (a pilot of bits every one).
    if (t.count >= 8 && cls != ((t.classes >> 7) & 1u))
        return false;
    if (cls == 0) {
        ++t.dominant_n;
        t.dominant += (d - t.dominant) * kInverse.v[std::min<std::uint64_t>(t.dominant_n, 16)];
    } else {
        ++t.longs;
        t.longer += (d - t.longer) * kInverse.v[std::min<std::uint64_t>(t.longs, 8)];
        t.splitAtLonger();
    }
    t.classes = t.classes << 1 | cls;
    ++t.count;
    if (t.count == 16 && t.longs == 0)
        t.split = kSameWide;  // no pilot byte but $00 has no one in eight pulses
    return true;
}

// Outside a block. Most pulses only pass a cheap test: a pilot repeats
// every eight pulses, so each of its pulses is within a third of the one
// eight before, save a few where the jitter of both adds up. A score that
// such pulses raise and others lower by more starts the tone, which is
// then followed pulse by pulse until it ends.
inline void TurboDecoder::search(std::uint64_t cycles, std::uint64_t offset, std::uint64_t at)
{
    if (cycles >= pause_cycles_) {
        if (in_tone_)
            toneEnded(cycles, offset, at);
        else if (since_block_ < kShortTrailer)
            recognition.loader += since_block_;  // a few pulses after a block and before a pause: its trailer
        in_tone_ = false;
        prior_ok_ = false;
        run_ = 0;
        group_n_ = 0;
        group_mask_ = 0;
        since_block_ = kNoBlock;
        return;
    }
    const std::uint64_t before = ring_[(ring_next_ - 8) & (kRing - 1)].cycles;
    ring_[ring_next_ & (kRing - 1)] = {static_cast<std::uint32_t>(cycles), offset, at};
    ++ring_next_;
    since_block_ += since_block_ != kNoBlock ? 1 : 0;
    if (!in_tone_) {
        if (samePulse(sameAs(cycles, before)))
            bootstrapTone();
        return;
    }
    if (!toneStep(cycles))
        toneEnded(cycles, offset, at);
}

// The tone from the pulses of the run and the eight before it.
void TurboDecoder::bootstrapTone()
{
    in_tone_ = true;
    const std::uint64_t first = ring_next_ - (kStartRun + 8);
    const Kept* before = nullptr;
    std::uint64_t begins = first;  // the tone's first pulse
    tone_ = Tone();
    for (std::uint64_t k = first; k < ring_next_; ++k) {
        const Kept& p = ring_[k & (kRing - 1)];
        if (tone_.count == 0 || !toneStep(p.cycles)) {
            beginTone(p, before);
            begins = tone_.count == 2 ? k - 1 : k;
        }
        before = &p;
    }
    tone_.after_block = since_block_ != kNoBlock && since_block_ <= kStartRun + 16;
    // A pilot goes on after a fault (a spike, a few pulses played as one):
    // a reader keeps counting it. The tone that a fault ended a few pulses
    // before, at the same widths, is this one's beginning; the pulses
    // between are the fault's. (With no block since: a tone after a block
    // has since_block_ counting.)
    const Tone& p = prior_;
    const auto near = [](double a, double b) { return a > 0.85 * b && a < 1.18 * b; };
    if (prior_ok_ && !tone_.after_block && begins > prior_end_ && begins - prior_end_ <= kRejoin &&
        near(tone_.dominant, p.dominant) && (tone_.longs == 0) == (p.longs == 0) &&
        (p.longs == 0 || near(tone_.longer, p.longer))) {
        tone_.count += p.count + (begins - prior_end_);
        tone_.longs += p.longs;
        tone_.dominant_n += p.dominant_n;
        tone_.start = p.start;
        tone_.start_offset = p.start_offset;
        if (p.after_block) {
            // Right after a block: the pulses counted as its trailer when
            // the fault ended the tone are this pilot's, and the tone is
            // one after the block, its pulses since the block counted on.
            recognition.loader -= prior_counted_;
            tone_.after_block = true;
            since_block_ = prior_trail_ + (ring_next_ - prior_end_);
        }
    }
    prior_ok_ = false;
}

// The tone has ended at the pulse just searched (or at a pause).
void TurboDecoder::toneEnded(std::uint64_t cycles, std::uint64_t, std::uint64_t)
{
    in_tone_ = false;
    run_ = 0;
    group_n_ = 0;
    group_mask_ = 0;
    const std::uint64_t trail = since_block_ != kNoBlock ? since_block_ - (cycles >= pause_cycles_ ? 0 : 1) : 0;
    // Ended by an odd pulse: the pilot may go on after it.
    prior_ = tone_;
    prior_end_ = ring_next_ - 1;
    prior_ok_ = cycles < pause_cycles_;
    prior_trail_ = trail;
    prior_counted_ = 0;
    if (tone_.count >= 128 && cycles < pause_cycles_) {
        // Long enough for a pilot: the loaders are tried on what follows,
        // from the tone's last pulses on.
        probe_tone_ = tone_;
        probe_trail_ = tone_.after_block ? trail : 0;
        probe_.clear();
        for (std::uint64_t k = ring_next_ - 1 - kBack; k < ring_next_; ++k)
            probe_.push_back(ring_[k & (kRing - 1)]);
        mode_ = Mode::Probe;
        since_block_ = kNoBlock;
        return;
    }
    if (tone_.after_block) {  // the trailer a saver writes after a block
        recognition.loader += trail;
        prior_counted_ = trail;
    }
    since_block_ = kNoBlock;
}

void TurboDecoder::probe()
{
    mode_ = Mode::Search;
    const Tone& t = probe_tone_;
    // How far the tone's last pulses lie from its widths: its sync lies
    // about as far from the loader's. A pulse much farther off is a fault
    // in the pilot first, and only then, where nothing reads past the
    // fault, the sync.
    double spread = 0;
    for (std::size_t k = 0; k < kBack; ++k) {
        const double c = probe_[k].cycles;
        const double e = c / (t.longs != 0 && c > t.split * t.dominant ? t.longer : t.dominant) - 1;
        spread += e * e;
    }
    spread = std::sqrt(spread / kBack);
    if (tryLoaders(kBack, t.count, t.longs, spread))
        return;
    // The ROM loader's marker at the probe's pulse k: a long and a medium
    // pulse, about 1.8 and 1.4 times the short one.
    const auto romAt = [&](std::size_t k) {
        if (k + 2 > probe_.size() || t.longs != 0)
            return false;
        const double r0 = probe_[k].cycles / t.dominant, r1 = probe_[k + 1].cycles / t.dominant;
        return r0 > 1.45 && r0 < 2.4 && r1 > 1.1 && r1 < 1.8;
    };
    // The tone may have ended at a fault in its pilot (a spike, a few
    // pulses played as one) with the pilot going on after it: the loaders
    // are tried where that ends, as a reader counts on through the fault.
    // A pilot that goes on for long after it begins a tone again in the
    // search, which joins it to this one. The tone's end for an unknown
    // block moves only past a fault that a stretch of pilot follows.
    std::size_t end = kBack;
    bool goes_on = false, faulted = false, rom = false;
    Past at;  // where the pilot goes on: after the tone, then after each fault
    at.end = kBack;
    for (unsigned faults = 0; faults < kFaults && !goes_on; ++faults) {
        // The fewer odd pulses the likelier: one, a dropout or a spike
        // after its pulse; two, a spike and the rest of its pulse.
        Past next;
        for (std::size_t odd = 1; odd <= 3 && !goes_on; ++odd) {
            Past past = pastFault(at.end, at.step, odd);
            if (past.end == 0)
                continue;
            faulted = true;
            rom = rom || romAt(past.end);
            past.longs += at.longs;
            if (past.run >= kPastFault || past.end == probe_.size()) {
                goes_on = true;
                break;
            }
            if (tryLoaders(past.end, t.count + (past.end - kBack), t.longs + past.longs, spread))
                return;
            if (past.run > next.run)
                next = past;
        }
        // Another fault only after a stretch of pilot: faults come alone.
        if (goes_on || next.run < 8)
            break;
        at = next;
        end = at.end;
    }
    // The sync as far off as the block's reading allows, where the tone's
    // end is no fault nor the ROM loader's marker.
    if (!faulted && !romAt(kBack) && tryLoaders(kBack, t.count, t.longs, -1))
        return;
    // No loader. Described when a steady tone of enough pulses is followed
    // by a stream that neither goes on with the tone nor is the ROM loader's
    // (after a fault, too).
    const std::size_t after = probe_.size() - end;
    rom = rom || romAt(end);
    bool resumes = goes_on;
    if (!resumes && after >= 64) {
        // The pilot goes on after one odd pulse: the same class every eight.
        unsigned same = 0;
        for (std::size_t k = end + 1; k < end + 64; ++k) {
            const double d = probe_[k].cycles;
            same += t.fits(d, 0) == (((t.classes >> ((k - end - 1) % 8)) & 1u) == 0) ? 1 : 0;
        }
        resumes = same >= 56;
    }
    if (!t.after_block && t.count >= kUnknownPilot && !rom && !resumes && after >= 64) {
        startUnknown(end);
        replay(end);
        return;
    }
    recognition.loader += probe_trail_;  // a trailer after a block, and no block after it
    prior_counted_ = probe_trail_;
    // The pulse that ended the tone is searched again: the tone it ended
    // ends at its second time in the search's pulses.
    ++prior_end_;
    replay(kBack);
}

// The loaders whose pilot the tone fits (of `count` pulses, `longs` of
// them longer, up to the probe's pulse `end`), tried on the pulses from
// its end on: true where one takes the block. `spread`: how far (as a
// share) the sync's pulses may lie from the loader's widths; below 0, as
// far as the block's reading allows.
bool TurboDecoder::tryLoaders(std::size_t end, std::uint64_t count, std::uint64_t longs, double spread)
{
    const Tone& t = probe_tone_;
    for (const TurboLoader& l : turboLoaders()) {
        if (!pilotFits(l, count, t.dominant, t.longer, longs))
            continue;
        double zero = t.dominant, one = t.longer;
        if (l.pilot_byte < 0 && l.pilot_bit == 0)
            one = zero * l.one / l.zero;
        else if (l.pilot_byte < 0) {
            one = t.dominant;
            zero = one * l.zero / l.one;
        }
        if (l.pilot_byte < 0) {
            if (tryLoader(l, end, zero, one, spread))
                return true;
            continue;
        }
        // The sync byte begins in the tone's last eight pulses or right after.
        for (std::size_t a = end + 1; a-- > end - 8;)
            if (tryLoader(l, a, zero, one, spread))
                return true;
    }
    return false;
}

// The `odd` pulses of a fault from the probe's pulse `from` on (the pilot
// before it at `step` of its pattern): a spike with the rest of the pulse
// it splits, a few pulses played as one, or a spike after its pulse. They
// last as long as a few steps of the pattern (none, for a spike after its
// pulse), as near as the widths tell; the pilot goes on after them.
TurboDecoder::Past TurboDecoder::pastFault(std::size_t from, unsigned step, std::size_t odd) const
{
    const Tone& t = probe_tone_;
    if (from + odd > probe_.size())
        return {};
    // The class of the pattern's step q (q = 0: the tone's last pulse); a
    // pilot of bits has one.
    const auto classAt = [&t](unsigned q) { return t.longs == 0 ? 0u : (t.classes >> ((8 - q % 8) % 8)) & 1u; };
    double lasts = 0;
    for (std::size_t k = from; k < from + odd; ++k)
        lasts += probe_[k].cycles;
    double steps = 0, nearest = 0;
    unsigned n = 0;
    bool found = false;
    for (unsigned m = 0; m <= 6; ++m) {
        if (m > 0)
            steps += classAt(step + m) != 0 ? t.longer : t.dominant;
        const double off = std::fabs(lasts - steps);
        if (off <= 0.15 * t.dominant + 0.04 * steps && (!found || off < nearest)) {
            found = true;
            nearest = off;
            n = m;
        }
    }
    if (!found)
        return {};
    Past past;
    std::size_t k = from + odd;
    unsigned q = step + n;
    while (k < probe_.size() && t.fits(probe_[k].cycles, classAt(q + 1))) {
        past.longs += classAt(q + 1);
        ++k;
        ++q;
    }
    past.end = k;
    past.run = k - (from + odd);
    past.step = q;
    return past;
}

// The loader's sync at the probe's pulse `at`, and the first bytes after it
// as the loader's layout wants them: then the block is the loader's.
bool TurboDecoder::tryLoader(const TurboLoader& l, std::size_t at, double zero, double one, double spread)
{
    const std::size_t end = at;
    const double threshold = zero + (one - zero) * thresholdFraction(l);
    const double too_long = 20 * one;
    // Where the sync is held to its widths: no pulse of it that the
    // block's reading would take for a spike or a dropout.
    const double shortest = spread >= 0 ? 0.45 * zero : 0, longest = spread >= 0 ? 1.6 * one : too_long;
    const auto byteAt = [&](std::size_t k, bool sync = false) {
        if (k + 8 > probe_.size())
            return -1;
        unsigned v = 0;
        for (unsigned b = 0; b < 8; ++b) {
            const double c = probe_[k + b].cycles;
            if (c > too_long || (sync && (c < shortest || c > longest)))
                return -1;
            const unsigned bit = c > threshold ? 1 : 0;
            v |= l.order == BitOrder::Msb ? bit << (7 - b) : bit << b;
        }
        return static_cast<int>(v);
    };
    if (l.pilot_byte < 0) {
        if (at >= probe_.size() || (probe_[at].cycles > threshold ? 1 : 0) == l.pilot_bit)
            return false;
        // A bit pilot's sync bit: of the other width, as near to it as the
        // pilot's pulses are to theirs.
        const double other = l.pilot_bit == 0 ? one : zero;
        if (spread >= 0 && std::fabs(probe_[at].cycles / other - 1) > 3 * spread + 0.06)
            return false;
        ++at;
    }
    for (unsigned s = 0; s < l.sync_len; ++s, at += 8)
        if (byteAt(at, true) != l.sync[s])
            return false;
    if (l.pilot_byte < 0) {
        // A pilot of bits shows one width only: the other must be the
        // loader's, in proportion, in the pulses that the probe reads.
        double sums[2] = {0, 0};
        unsigned counts[2] = {0, 0};
        for (std::size_t k = end; k < std::min(probe_.size(), at + 8 * l.probe); ++k) {
            const double c = probe_[k].cycles;
            if (c > too_long)
                break;
            sums[c > threshold ? 1 : 0] += c;
            ++counts[c > threshold ? 1 : 0];
        }
        if (counts[0] == 0 || counts[1] == 0)
            return false;
        const double ratio = (sums[1] / counts[1]) / (sums[0] / counts[0]) / (l.one / l.zero);
        if (ratio < kRatio[0] || ratio > kRatio[1])
            return false;
    }
    TurboBlock trial;
    trial.loader = &l;
    TurboFile scratch_header = pending_header;
    bool scratch_pending = have_pending;
    trial.pending_header = &scratch_header;
    trial.have_pending = &scratch_pending;
    for (std::size_t k = at; trial.bytes.size() < l.probe && byteAt(k) >= 0; k += 8)
        trial.bytes.push_back(static_cast<std::int16_t>(byteAt(k)));
    if (l.expected(l, trial) == 0)
        return false;
    startRead(l, zero, one, at);
    return true;
}

namespace {

// The threshold between a block's two widths. A saver spreads each width
// over a range of about the same few per cent of the short width either
// side; a worn tape stretches or shrinks each pulse by up to some share of
// its length. The threshold lies where the longest short pulse and the
// shortest long one meet for the largest such share, whatever the loader
// itself decides by.
constexpr double kSaverRange = 0.06;
// How far the widths move towards a byte's speed: the more the pulses
// scatter (a worn tape's jitter), the less a byte says and the smaller the
// step; a clean tape's widths follow a wow closely.
double followOf(double scatter)
{
    constexpr double kFollowTimesScatter = 0.00035;
    return std::min(0.5, std::max(1 / 16.0, kFollowTimesScatter / scatter));
}

double thresholdBetween(double zero, double one)
{
    const double range = kSaverRange * zero;
    return 2 * (zero + range) * (one - range) / (zero + one);
}

}  // namespace

void TurboDecoder::setWidths(double zero, double one)
{
    zero_ = zero;
    one_ = one;
    // For the next byte's end, which needs them only after eight pulses.
    inverse_zero_ = 1 / zero;
    inverse_one_ = 1 / one;
    threshold_ = whole(thresholdBetween(zero, one));
    low_limit_ = whole(zero * 0.45);
    // Longer than a long pulse can be, short of a long and a short one
    // played as one: a dropout.
    high_limit_ = whole(one + 0.7 * zero);
    block_pause_ = whole(one * 40);
}

// The widths, the scatter and the proportion a block's reading starts
// from, as its sync measured them.
void TurboDecoder::startWidths()
{
    setWidths(start_zero_, start_one_);
    scatter_ = start_scatter_;
    follow_ = followOf(scatter_);
    proportion_n_ = 0;
}

void TurboDecoder::startRead(const TurboLoader& l, double zero, double one, std::size_t from)
{
    mode_ = Mode::Read;
    prior_ok_ = false;
    block_ = TurboBlock();
    block_.loader = &l;
    block_.out = &files;
    block_.pending_header = &pending_header;
    block_.have_pending = &have_pending;
    block_.at_seconds = static_cast<double>(probe_tone_.start) / clock_hz_;
    block_.offset = probe_tone_.start_offset;
    block_.pulses = probe_tone_.count + from - kBack;  // the pilot, and the sync after it
    // The sync's bits are known: its pulses measure both widths, and how
    // far pulses lie from them, better than the tone's last few pulses (or,
    // after a pilot of bits, the loader's proportion) alone.
    constexpr double kToneWeight = 8;
    double sum[2] = {zero * kToneWeight, one * kToneWeight}, count[2] = {kToneWeight, kToneWeight};
    if (l.pilot_byte < 0) {
        sum[1 - l.pilot_bit] /= kToneWeight;
        count[1 - l.pilot_bit] = 1;
    }
    const std::size_t sync = from - 8 * l.sync_len;
    const auto syncBit = [&l](std::size_t k) {
        return (l.sync[k / 8] >> (l.order == BitOrder::Msb ? 7 - k % 8 : k % 8)) & 1u;
    };
    for (std::size_t k = 0; k < 8 * l.sync_len; ++k) {
        sum[syncBit(k)] += probe_[sync + k].cycles;
        ++count[syncBit(k)];
    }
    start_zero_ = sum[0] / count[0];
    start_one_ = sum[1] / count[1];
    double scatter = kStartScatter * kToneWeight;
    for (std::size_t k = 0; k < 8 * l.sync_len; ++k) {
        const double off = probe_[sync + k].cycles / (syncBit(k) != 0 ? start_one_ : start_zero_) - 1;
        scatter += off * off;
    }
    start_scatter_ = scatter / (kToneWeight + 8 * l.sync_len);
    startWidths();
    stored_.clear();
    dropouts_ = dropout_seen_ = 0;
    ones_ = 0;
    bits_n_ = 0;
    bits_ = value_ = 0;
    byte_bad_ = false;
    carry_ = zero_sum_ = one_sum_ = 0;
    zero_n_ = one_n_ = 0;
    expected_ = 1;
    padding_ = false;
    padded_ = 0;
    misfit_ = false;
    merged_at_ = kNoPulse;
    replay(from);
}

inline void TurboDecoder::readPulse(std::uint64_t cycles, std::uint64_t offset, std::uint64_t at)
{
    if (cycles >= block_pause_) {
        // A pause: the block ends here, whole only where its layout had.
        endRead(!padding_);
        search(cycles, offset, at);
        return;
    }
    ++block_.pulses;
    if (!rereading_)
        stored_.push_back(static_cast<std::uint32_t>(cycles));
    cycles += carry_;
    carry_ = 0;
    if (cycles < low_limit_) {  // a spike: part of the pulse it splits
        carry_ = cycles;
        return;
    }
    if (rereading_ && pulse_at_ == merged_at_) {
        // Two pulses that a dropout merged into about one long one.
        pushBit(0, true);
        if (mode_ == Mode::Read)
            pushBit(0, true);
        return;
    }
    if (cycles > high_limit_) {
        // A dropout: the bits it lasts did not read, and reading goes on
        // after it at the same place in the bytes. Their number is the one
        // whose short and long pulses can add up to its length closest,
        // the nearer to its length over the block's mean bit so far the
        // better; where the block's end shows it wrong, the block is read
        // again (endRead()).
        const double share = bits_n_ != 0 ? static_cast<double>(ones_) / static_cast<double>(bits_n_) : 0.5;
        const double slot = zero_ + (one_ - zero_) * share, length = static_cast<double>(cycles);
        const double gap = one_ - zero_, mean = length / slot;
        long slots = std::lround(mean);
        double best = 1e300;
        for (long n = std::max(1L, static_cast<long>(length / one_)); n <= static_cast<long>(length / zero_) + 1 && n <= 64;
             ++n) {
            const double longs = std::min<double>(n, std::max(0.0, std::round((length - n * zero_) / gap)));
            const double score = std::fabs(length - n * zero_ - longs * gap) + 0.1 * gap * std::fabs(n - mean);
            if (score < best) {
                best = score;
                slots = n;
            }
        }
        if (rereading_ && ++dropout_seen_ == dropouts_)
            slots += slot_change_;
        else if (!rereading_)
            ++dropouts_;
        slots = std::min(64L, std::max(1L, slots));
        for (long k = 0; k < slots && mode_ == Mode::Read; ++k)
            pushBit(0, true);
        return;
    }
    const unsigned bit = cycles > threshold_ ? 1 : 0;
    ones_ += bit;
    ++bits_n_;
    if (bit != 0) {
        one_sum_ += cycles;
        ++one_n_;
        if (hunting_) {
            const double off = std::fabs(static_cast<double>(cycles) / one_ - 1);
            if (off > suspicion_) {
                suspicion_ = off;
                suspect_ = pulse_at_;
            }
        }
    } else {
        zero_sum_ += cycles;
        ++zero_n_;
    }
    pushBit(bit, false);
}

inline void TurboDecoder::pushBit(unsigned bit, bool bad)
{
    if (block_.loader->order == BitOrder::Msb)
        value_ = value_ << 1 | bit;
    else
        value_ |= bit << bits_;
    byte_bad_ |= bad;
    if (++bits_ == 8)
        endByte();
}

void TurboDecoder::endByte()
{
    const int v = byte_bad_ ? -1 : static_cast<int>(value_ & 0xFF);
    if (!byte_bad_) {
        // The widths the block was read at, for the report's pulse classes
        // and the spikes below them: counted once a byte, not in the loop
        // over the pulses.
        block_.widths.add({zero_sum_, zero_n_, one_sum_, one_n_});
        // The tape's speed, from all of the byte's pulses at once: what
        // they lasted against what the widths say they should have. The
        // widths move part of the way there (followOf()), unless that is
        // far off. The scatter shows, apart from the speed, in how far the
        // byte's two widths lie from each other against the widths'
        // proportion, which only the saver sets and which itself follows
        // far more slowly. The next byte's reading waits for the widths
        // this sets: its divisions are products of tables and of the
        // widths' inverses.
        static constexpr double kInverse[9] = {0, 1, 1 / 2.0, 1 / 3.0, 1 / 4.0, 1 / 5.0, 1 / 6.0, 1 / 7.0, 1 / 8.0};
        constexpr double kScatterFollow = 1 / 32.0;
        constexpr unsigned kProportionBytes = 256;
        static constexpr struct Halves {
            double v[kProportionBytes + 1];
            constexpr Halves() : v()
            {
                for (unsigned n = 1; n <= kProportionBytes; ++n)
                    v[n] = 0.5 / n;
            }
        } kHalfInverse;
        // 1 / (1/a + 1/b), for a byte's counts of each width.
        static constexpr struct Harmonic {
            double v[9][9];
            constexpr Harmonic() : v()
            {
                for (unsigned a = 1; a <= 8; ++a)
                    for (unsigned b = 1; b <= 8; ++b)
                        v[a][b] = static_cast<double>(a * b) / (a + b);
            }
        } kHarmonic;
        const double measured = static_cast<double>(zero_sum_ + one_sum_);
        const double speed = measured / (zero_n_ * zero_ + one_n_ * one_);
        if (speed > 0.7 && speed < 1.45) {
            double zero = zero_, one = one_;
            if (zero_n_ != 0 && one_n_ != 0) {
                const double apart = static_cast<double>(one_sum_) * kInverse[one_n_] * inverse_one_ -
                                     static_cast<double>(zero_sum_) * kInverse[zero_n_] * inverse_zero_;
                if (std::fabs(apart) < 0.2) {
                    // The proportion as measured over the block so far:
                    // the pilot's may be off where the speed moves.
                    proportion_n_ += proportion_n_ < kProportionBytes ? 1 : 0;
                    const double d = apart * kHalfInverse.v[proportion_n_];
                    zero *= 1 - d;
                    one *= 1 + d;
                    const double scatter = apart * apart * kHarmonic.v[zero_n_][one_n_];
                    scatter_ += (scatter - scatter_) * kScatterFollow;
                }
            }
            // The step from the scatter before this byte: its division
            // is done while the next byte reads.
            const double step = 1 + (speed - 1) * follow_;
            setWidths(zero * step, one * step);
            follow_ = followOf(scatter_);
        }
    }
    bits_ = value_ = 0;
    byte_bad_ = false;
    zero_sum_ = one_sum_ = 0;
    zero_n_ = one_n_ = 0;
    const TurboLoader& l = *block_.loader;
    if (padding_) {
        if (v == block_.pad && padded_ < 255) {
            ++padded_;
            return;
        }
        if (padded_ == 0 && !misfit_ && dropouts_ != 0 && !rereading_) {
            // After a dropout counted a few bits too many, the first
            // padding byte holds the layout's last bits: the padding's end
            // tells how many.
            misfit_ = true;
            return;
        }
        endRead(false);  // the byte is the next block's pilot
        return;
    }
    block_.bytes.push_back(static_cast<std::int16_t>(v));
    // What the layout needs changes only where the bytes reach what it
    // last said (a header's end, a part's end): asked again there alone.
    if (block_.bytes.size() >= expected_)
        expected_ = l.expected(l, block_);
    if (block_.retune > 0) {
        // The data's own widths (Action Replay's superturbo: $13 and $2B
        // TAP units at a threshold of $111 cycles), at the speed the tape
        // plays now.
        if (block_.retune < 0x180) {
            const double speed = zero_ / l.zero, scale = block_.retune / 273.0;
            setWidths(0x13 * 8 * scale * speed, 0x2B * 8 * scale * speed);
        }
        block_.retune = 0;
    }
    if (expected_ == 0 || block_.bytes.size() > 0x10000 + 0x200) {
        endRead(true);
        return;
    }
    if (block_.bytes.size() >= expected_) {
        if (block_.pad >= 0)
            padding_ = true;
        else
            endRead(false);
    }
}

// The block's end. After a dropout, the end tells whether its bits were
// counted right: a block that a pause cuts a few bits short had more of
// them, and one that ends a few pulses before a pause had fewer. It is
// read again with that count.
void TurboDecoder::endRead(bool broken)
{
    if (rereading_) {
        mode_ = Mode::Search;
        block_.broken_off = broken;
        return;
    }
    if (padding_) {
        // A padding that a pause ends part of the way into a byte: the
        // bits before it were miscounted, by what the padding's length
        // (255 bytes) tells; without a dropout seen, one bit too few are
        // two pulses merged into about one long one.
        const long surplus = bits_ == 0 ? 0 : padded_ + (misfit_ ? 1 : 0) >= 255 ? bits_ : static_cast<long>(bits_) - 8;
        if (surplus != 0 && (dropouts_ != 0 || surplus == -1)) {
            if (dropouts_ == 0)
                findMerge();
            reread(-surplus);
            finishRead(mode_ != Mode::Search && !padding_);
            return;
        }
        finishRead(false);
        return;
    }
    if (broken && expected_ != 0 && expected_ != kUnbounded) {
        const std::size_t have = block_.bytes.size() * 8 + bits_;
        const std::size_t missing = have < expected_ * 8 ? expected_ * 8 - have : 0;
        if (dropouts_ != 0 || missing == 1) {
            if (dropouts_ == 0)
                findMerge();
            if (missing != 0 && missing <= 8)
                reread(static_cast<long>(missing));
            else if (dropouts_ != 0 && block_.loader->agreeing != nullptr)
                realign();
            finishRead(mode_ != Mode::Search || block_.broken_off);
            return;
        }
    }
    if (dropouts_ != 0 && !broken) {
        mode_ = Mode::Tail;
        tail_.clear();
        return;
    }
    finishRead(broken);
}

// A block that ends one bit short with no dropout seen: two pulses that a
// dropout merged read as one long bit. The long pulse furthest from the
// long width, as the block is read again, is taken for them.
void TurboDecoder::findMerge()
{
    hunting_ = true;
    suspicion_ = 0;
    suspect_ = kNoPulse;
    reread(0);
    hunting_ = false;
    merged_at_ = suspect_;
}

// The pulses between a block with a dropout and a pause were the block's:
// the dropout lasted fewer bits than counted.
void TurboDecoder::endTail()
{
    bool broken = false;
    if (!tail_.empty()) {
        block_.pulses += tail_.size();
        for (const Kept& k : tail_)
            stored_.push_back(k.cycles);
        reread(-static_cast<long>(tail_.size()));
        broken = mode_ != Mode::Search || block_.broken_off;
    }
    finishRead(broken);
}

void TurboDecoder::tailPulse(std::uint64_t cycles, std::uint64_t offset, std::uint64_t at)
{
    if (cycles >= block_pause_) {
        endTail();
        search(cycles, offset, at);
        return;
    }
    tail_.push_back({clamp32(cycles), offset, at});
    if (tail_.size() > 8) {
        // No pause after the block: what follows is the tape's next part.
        // Where the layout's checks tell, the dropout's bits are counted
        // again by them, the pulses after the block at hand.
        const std::size_t kept = stored_.size();
        std::size_t used = 0;
        if (block_.loader->agreeing != nullptr) {
            for (const Kept& k : tail_)
                stored_.push_back(k.cycles);
            if (realign())
                used = std::min(tail_.size(), pulse_at_ > kept ? pulse_at_ - kept : 0);
            stored_.resize(kept);
        }
        block_.pulses += used;
        finishRead(false);
        for (std::size_t k = tail_.size(); k > used; --k)
            pending_.push_back(tail_[k - 1]);
    }
}

// The block read again with the last dropout a few bits longer or shorter:
// the count whose reading the most check bytes after the dropout agree
// with, or as many and the block's end where its layout's is (which a
// count off by a few bits rarely gives), the change the smallest; the
// count taken stays read where no other does better. Whether it changed.
bool TurboDecoder::realign()
{
    constexpr long kFurthest = 4;
    const auto score = [this] {
        std::size_t first = 0;
        while (first < block_.bytes.size() && block_.bytes[first] >= 0)
            ++first;
        const bool whole = mode_ == Mode::Search && !block_.broken_off;
        return 2 * block_.loader->agreeing(block_, first) + (whole ? 1 : 0);
    };
    reread(0);
    std::size_t best = score();
    long change = 0;
    for (long step = 1; step <= kFurthest; ++step) {
        for (const long delta : {step, -step}) {
            reread(delta);
            const std::size_t s = score();
            if (s > best) {
                best = s;
                change = delta;
            }
        }
    }
    reread(change);
    return change != 0;
}

// The block read again from its kept pulses, the last dropout lasting
// `delta` bits more.
void TurboDecoder::reread(long delta)
{
    const std::uint64_t pulses = block_.pulses;
    block_.bytes.clear();
    block_.widths = BitWidths();
    block_.pad = -1;
    block_.retune = 0;
    block_.broken_off = false;
    startWidths();
    bits_ = value_ = 0;
    byte_bad_ = false;
    carry_ = zero_sum_ = one_sum_ = 0;
    zero_n_ = one_n_ = 0;
    ones_ = 0;
    bits_n_ = 0;
    expected_ = 1;
    padding_ = false;
    padded_ = 0;
    dropout_seen_ = 0;
    slot_change_ = delta;
    rereading_ = true;
    mode_ = Mode::Read;
    for (pulse_at_ = 0; pulse_at_ < stored_.size() && mode_ == Mode::Read; ++pulse_at_)
        readPulse(stored_[pulse_at_], 0, 0);
    rereading_ = false;
    block_.pulses = pulses;
}

void TurboDecoder::finishRead(bool broken)
{
    block_.broken_off = broken;
    block_.end_seconds = static_cast<double>(now_) / clock_hz_;
    block_.loader->build(*block_.loader, block_);
    recognition.loader += block_.pulses;
    mode_ = Mode::Search;
    in_tone_ = false;
    run_ = 0;
    group_n_ = 0;
    group_mask_ = 0;
    since_block_ = 0;
    padding_ = false;
}

// An unknown block whose pilot tone ends at the probe's pulse `end`.
void TurboDecoder::startUnknown(std::size_t end)
{
    mode_ = Mode::Unknown;
    prior_ok_ = false;
    const Tone& t = probe_tone_;
    unk_ = UnknownBlock();
    unk_.at_seconds = static_cast<double>(t.start) / clock_hz_;
    unk_.offset = t.start_offset;
    unk_.pilot_pulses = t.count + (end - kBack);
    unk_.pulses = unk_.pilot_pulses;
    for (std::size_t k = 0; k < 8; ++k)
        unk_pilot_[k] = probe_[end - 8 + k];
    unk_pulses_.clear();
    unk_near_ = unk_counted_ = 0;
    unk_fixed_ = false;
    const double shorter = t.dominant, wider = std::max(t.dominant, t.longer);
    unk_limit_ = std::min(pause_cycles_, whole(wider * 20));
    unk_low_ = whole(shorter * 0.3);
}

inline void TurboDecoder::unknownPulse(std::uint64_t cycles, std::uint64_t offset, std::uint64_t at)
{
    if (cycles >= unk_limit_ || cycles < unk_low_) {
        unk_.seconds = static_cast<double>(at) / clock_hz_ - unk_.at_seconds;
        endUnknown();
        search(cycles, offset, at);
        return;
    }
    ++unk_.pulses;
    if (!unk_fixed_) {
        unk_pulses_.push_back(static_cast<std::uint32_t>(cycles));
        if (unk_pulses_.size() == 1024)
            endUnknown();  // fixes the widths, and goes on
        return;
    }
    ++unk_counted_;
    const double gap = (unk_.one - unk_.zero) / 6;
    unk_near_ += std::fabs(static_cast<double>(cycles) - unk_.threshold) < gap ? 1 : 0;
}

// The unknown block's widths from its first pulses (two means, the threshold
// between them), once 1024 are there or the block ends; at the end, the
// description.
void TurboDecoder::endUnknown()
{
    if (!unk_fixed_ && !unk_pulses_.empty()) {
        double threshold = 0;
        for (const std::uint32_t c : unk_pulses_)
            threshold += c;
        threshold /= static_cast<double>(unk_pulses_.size());
        double zero = threshold, one = threshold;
        for (int round = 0; round < 8; ++round) {
            double zs = 0, os = 0;
            std::size_t zn = 0, on = 0;
            for (const std::uint32_t c : unk_pulses_) {
                if (c > threshold) {
                    os += c;
                    ++on;
                } else {
                    zs += c;
                    ++zn;
                }
            }
            zero = zn != 0 ? zs / static_cast<double>(zn) : threshold;
            one = on != 0 ? os / static_cast<double>(on) : threshold;
            threshold = (zero + one) / 2;
        }
        unk_.zero = zero;
        unk_.one = one;
        unk_.threshold = threshold;
        const double gap = (one - zero) / 6;
        for (const std::uint32_t c : unk_pulses_)
            unk_near_ += std::fabs(c - threshold) < gap ? 1 : 0;
        unk_counted_ += unk_pulses_.size();
        unk_fixed_ = true;
        if (mode_ == Mode::Unknown && unk_pulses_.size() == 1024)
            return;  // the block goes on
    }
    mode_ = Mode::Search;
    in_tone_ = false;
    run_ = 0;
    group_n_ = 0;
    group_mask_ = 0;
    const std::uint64_t after = unk_.pulses - unk_.pilot_pulses;
    if (after < 64 || unk_.one < 1.25 * unk_.zero)
        return;  // no stream of two widths: not described
    unk_.near_threshold = unk_counted_ != 0 ? static_cast<double>(unk_near_) / static_cast<double>(unk_counted_) : 0;
    const auto byteOf = [&](const auto& pulses, std::size_t from, bool msb) {
        unsigned v = 0;
        for (unsigned b = 0; b < 8; ++b) {
            const unsigned bit = pulses[from + b] > unk_.threshold ? 1 : 0;
            v |= msb ? bit << (7 - b) : bit << b;
        }
        return static_cast<std::uint8_t>(v);
    };
    std::uint32_t pilot[8];
    for (std::size_t k = 0; k < 8; ++k)
        pilot[k] = unk_pilot_[k].cycles;
    unk_.pilot_msb = byteOf(pilot, 0, true);
    unk_.pilot_lsb = byteOf(pilot, 0, false);
    for (std::size_t k = 0; k + 8 <= unk_pulses_.size() && k < 16 * 8; k += 8) {
        unk_.first_msb.push_back(byteOf(unk_pulses_, k, true));
        unk_.first_lsb.push_back(byteOf(unk_pulses_, k, false));
    }
    recognition.unknown += unk_.pulses;
    if (unknown.size() < kMaxUnknown)
        unknown.push_back(unk_);
}

void TurboDecoder::finish()
{
    while (mode_ == Mode::Probe) {
        probe();
        drain();
    }
    if (mode_ == Mode::Read)
        endRead(!padding_);
    if (mode_ == Mode::Tail) {  // the input's end, as a pause
        endTail();
    }
    else if (mode_ == Mode::Unknown) {
        unk_.seconds = static_cast<double>(now_) / clock_hz_ - unk_.at_seconds;
        mode_ = Mode::Search;
        endUnknown();
    } else if (in_tone_ && tone_.after_block)
        recognition.loader += since_block_;
    else if (!in_tone_ && since_block_ < kShortTrailer)
        recognition.loader += since_block_;
    if (have_pending) {
        TurboFile f = std::move(pending_header);
        have_pending = false;
        f.broken_off = true;  // its data block never came
        f.crc = crc32(f.data);
        if (files.size() < kMaxFiles)
            files.push_back(std::move(f));
    }
    const std::uint64_t known = recognition.loader + recognition.unknown + recognition.pauses;
    recognition.other = recognition.total > known ? recognition.total - known : 0;
}

}  // namespace tapsmith::inspect
