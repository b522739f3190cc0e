#include "rom_files.h"

#include <algorithm>
#include <array>

namespace tapsmith::inspect {

namespace {

constexpr std::size_t kHeaderLength = 192;

int slotOf(const BlockCopy& copy, std::size_t slot)
{
    return slot < copy.bytes.size() ? copy.bytes[slot] : -1;
}

// Over the places [from, from + count) of a copy: how many did not read
// (places past its end did not), and the XOR of the bytes that did. One
// loop without a branch for each byte: blocks run to 64 KiB.
struct Span {
    std::size_t failed = 0;
    std::uint8_t sum = 0;
};
Span spanOf(const BlockCopy& copy, std::size_t from, std::size_t count)
{
    const std::size_t size = copy.bytes.size();
    const std::size_t have = size > from ? std::min(count, size - from) : 0;
    const std::int16_t* const bytes = copy.bytes.data() + (have != 0 ? from : 0);
    std::size_t failed = count - have;
    // In the bytes' own width, with masks, so that the compiler can take
    // many at a time: -1 for a failed byte, 0 for one that read.
    std::uint16_t sum = 0;
    std::uint32_t failures = 0;
    for (std::size_t i = 0; i < have; ++i) {
        const std::int16_t value = bytes[i];
        const std::int16_t failure = static_cast<std::int16_t>(value >> 15);
        failures += static_cast<std::uint16_t>(failure) & 1u;
        sum ^= static_cast<std::uint16_t>(value & ~failure);
    }
    return {failed + failures, static_cast<std::uint8_t>(sum)};
}

CopyCheck check(const BlockCopy& copy, bool repeat, std::size_t length)
{
    CopyCheck c;
    c.found = true;
    c.at_seconds = copy.at_seconds;
    c.offset = copy.offset;
    c.end_marker = copy.end_marker;
    c.countdown_ok = true;
    for (std::size_t i = 0; i < 9; ++i)
        c.countdown_ok &= slotOf(copy, i) == static_cast<int>((repeat ? 0x00 : 0x80) | (9 - i));
    const Span data = spanOf(copy, 9, length);
    const int checksum = slotOf(copy, 9 + length);
    c.checksum_read = checksum >= 0;
    c.failed_bytes = data.failed + (checksum < 0 ? 1 : 0);
    c.checksum_ok = c.failed_bytes == 0 && checksum == data.sum;
    if (copy.byte_count > 10 + length)
        c.extra_bytes = copy.byte_count - 10 - length;
    return c;
}

bool anyCountdown(const BlockCopy& copy)
{
    for (std::size_t i = 0; i < 9; ++i)
        if (slotOf(copy, i) >= 0)
            return true;
    return false;
}

// What a ROM's first pass over a copy gets: the places of the bytes that
// did not read, and the checksum of those that did.
struct FirstPass {
    std::vector<std::size_t> errors;
    std::uint8_t sum = 0;
};

FirstPass firstPass(const BlockCopy& copy, std::size_t length)
{
    FirstPass pass;
    const Span data = spanOf(copy, 9, length);
    if (data.failed == 0) {
        pass.sum = data.sum;
        return pass;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const int value = slotOf(copy, 9 + i);
        if (value < 0)
            pass.errors.push_back(i);
        else
            pass.sum ^= static_cast<std::uint8_t>(value);
    }
    return pass;
}

// The TED KERNAL's reader syncs on a copy when it reads the countdown byte
// that ends in 1 ($81 or $01), with fewer than three countdown bytes in
// error on the way (cderrm, ldsync in tapred.src).
bool tedSyncs(const BlockCopy* copy)
{
    if (copy == nullptr || slotOf(*copy, 8) < 0)
        return false;
    int errors = 0;
    for (std::size_t i = 0; i < 8; ++i)
        errors += slotOf(*copy, i) < 0;
    return errors < 3;
}

// How the C16's and the Plus/4's ROM reads a block (rtblok in the TED
// KERNAL's tapred.src): the first pass notes up to 30 bytes that do not
// read (estksz), a 31st makes the block fail; a header's or a data file
// block's type byte is read apart and taken from the repeat if need be.
// The checksum is compared only after a first pass without errors, and a
// bad one sends it to the repeat too. The repeat is always read after the
// first copy; its bytes mend the noted ones, and its checksum is never
// compared: the block loads when every noted byte is mended. A reader that
// syncs on the repeat first reads it alone, and needs it whole.
bool tedLoads(const BlockCopy* first, const BlockCopy* repeat, std::size_t length, std::size_t corrections)
{
    const bool typed = length == kHeaderLength;
    const bool first_syncs = tedSyncs(first);
    const BlockCopy* pass1 = first_syncs ? first : repeat;
    if (!first_syncs && !tedSyncs(repeat))
        return false;
    const FirstPass pass = firstPass(*pass1, length);
    if (!first_syncs)
        return pass.errors.empty() && slotOf(*pass1, 9 + length) == pass.sum;
    if (!tedSyncs(repeat))
        return false;
    std::size_t noted = 0;
    for (std::size_t i : pass.errors) {
        if (!(typed && i == 0) && ++noted > corrections)
            return false;
        if (slotOf(*repeat, 9 + i) < 0)
            return false;
    }
    return true;
}

// Whether the machine's ROM loads the block from these copies.
bool romLoads(const BlockCopy* first, const BlockCopy* repeat, std::size_t length, const RomLoader& loader)
{
    if (loader.load_rule == LoadRule::RepeatAlwaysRead)
        return tedLoads(first, repeat, length, loader.corrections);
    // The C=64's KERNAL notes the address of each byte that did not read
    // in the first copy; a byte more than it notes, or one that the repeat
    // cannot mend, is a second-pass error. It syncs on the first copy's countdown; without it the repeat is
    // passed over too (the repeat's countdown is ignored while the first is
    // awaited).
    if (first == nullptr || !anyCountdown(*first))
        return false;
    const FirstPass pass = firstPass(*first, length);
    std::uint8_t sum = pass.sum;
    if (pass.errors.empty())
        return slotOf(*first, 9 + length) == sum;  // the repeat is not read at all
    if (pass.errors.size() > loader.corrections || repeat == nullptr || !anyCountdown(*repeat))
        return false;
    for (std::size_t i : pass.errors) {
        const int value = slotOf(*repeat, 9 + i);
        if (value < 0)
            return false;
        sum ^= static_cast<std::uint8_t>(value);
    }
    return slotOf(*repeat, 9 + length) == sum;  // the checksum byte read last
}

RomBlock checkBlock(const BlockCopy* first, const BlockCopy* repeat, std::size_t length, const RomLoader& loader)
{
    RomBlock block;
    block.length = length;
    if ((first != nullptr && first->bytes.empty()) || (repeat != nullptr && repeat->bytes.empty())) {
        block.known = false;  // the bytes were not kept
        return block;
    }
    if (first != nullptr)
        block.copies[0] = check(*first, false, length);
    if (repeat != nullptr)
        block.copies[1] = check(*repeat, true, length);
    // Each byte from a copy that read it; where both read it differently,
    // from the copy that is whole, or from neither.
    block.data.resize(length);
    bool all = true;
    std::uint8_t sum = 0;  // of the bytes recovered, unread ones as $00
    // The data's places in each copy, as far as the copy holds them.
    const auto dataOf = [](const BlockCopy* copy, std::size_t length, const std::int16_t*& bytes) {
        bytes = nullptr;
        if (copy == nullptr || copy->bytes.size() <= 9)
            return std::size_t{0};
        bytes = copy->bytes.data() + 9;
        return std::min(length, copy->bytes.size() - 9);
    };
    const std::int16_t *in_first, *in_repeat;
    const std::size_t first_has = dataOf(first, length, in_first), repeat_has = dataOf(repeat, length, in_repeat);
    const bool first_good = block.copies[0].good(), repeat_good = block.copies[1].good();
    std::uint8_t* const out = block.data.data();
    for (std::size_t i = 0; i < length; ++i) {
        const int a = i < first_has ? in_first[i] : -1;
        const int b = i < repeat_has ? in_repeat[i] : -1;
        int value = a >= 0 ? a : b;
        if (a >= 0 && b >= 0 && a != b)
            value = first_good ? a : repeat_good ? b : -1;
        if (value < 0) {
            all = false;
            block.unread.push_back(i);
        }
        const std::uint8_t byte = static_cast<std::uint8_t>(value < 0 ? 0 : value);
        out[i] = byte;
        sum ^= byte;
    }
    const bool sum_read = (first != nullptr && slotOf(*first, 9 + length) == sum) ||
                          (repeat != nullptr && slotOf(*repeat, 9 + length) == sum);
    block.recovered = all && sum_read;
    block.combined = block.recovered && !block.copies[0].good() && !block.copies[1].good();
    block.machine_loads = romLoads(first, repeat, length, loader);
    return block;
}

// The copies of one block: a first copy and the repeat that follows it.
struct Unit {
    const BlockCopy* first = nullptr;
    const BlockCopy* repeat = nullptr;
    std::size_t readLength() const
    {
        std::size_t n = 0;
        for (const BlockCopy* c : {first, repeat})
            if (c != nullptr)
                n = std::max(n, c->byte_count);
        return n >= 10 ? n - 10 : 0;
    }
    // The byte at `i` of the data, from whichever copy read it; -1 if none.
    int byteAt(std::size_t i) const
    {
        for (const BlockCopy* c : {first, repeat})
            if (c != nullptr && slotOf(*c, 9 + i) >= 0)
                return slotOf(*c, 9 + i);
        return -1;
    }
    bool looksLike(int type) const
    {
        const std::size_t n = readLength();
        return n + 8 >= kHeaderLength && n <= kHeaderLength + 8 && byteAt(0) == type;
    }
    bool isHeader() const { return looksLike(1) || looksLike(3) || looksLike(4) || looksLike(5); }
};

std::vector<Unit> pairCopies(const std::vector<BlockCopy>& copies)
{
    std::vector<Unit> units;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const int kind = copies[i].repeat();
        Unit unit;
        if (kind == 1) {
            unit.repeat = &copies[i];
        } else {
            unit.first = &copies[i];
            if (i + 1 < copies.size()) {
                const int next = copies[i + 1].repeat();
                if (next == 1 || (next == -1 && kind == 0))
                    unit.repeat = &copies[++i];
            }
        }
        units.push_back(unit);
    }
    return units;
}

}  // namespace

bool RomFile::recovered() const
{
    if (has_header && !header.recovered)
        return false;
    if (type == 5)
        return true;
    if (data.empty())
        return false;
    return std::all_of(data.begin(), data.end(), [](const RomBlock& b) { return b.recovered; });
}

bool RomFile::combined() const
{
    if (has_header && header.combined)
        return true;
    return std::any_of(data.begin(), data.end(), [](const RomBlock& b) { return b.combined; });
}

bool RomFile::allGood() const
{
    if (has_header && !header.bothGood())
        return false;
    if (type != 5 && data.empty())
        return false;
    return std::all_of(data.begin(), data.end(), [](const RomBlock& b) { return b.bothGood(); });
}

bool RomFile::machineLoads() const
{
    // LOAD looks for a header first: a block without one is never loaded.
    if (!has_header || !header.machine_loads)
        return false;
    if (type != 5 && data.empty())
        return false;
    return std::all_of(data.begin(), data.end(), [](const RomBlock& b) { return b.machine_loads; });
}

const char* RomFile::verdict() const
{
    if (allGood())
        return "both copies good";
    if (!recovered())
        return "damaged";
    return combined() ? "read by combining both copies" : "read from one copy";
}

const char* RomFile::typeName() const
{
    switch (type) {
    case 1:
        return "program";
    case 3:
        return "fixed-address program";
    case 4:
        return "data file";
    case 5:
        return "end-of-tape marker";
    default:
        return "block without a header";
    }
}

std::vector<std::uint8_t> RomFile::contents() const
{
    std::vector<std::uint8_t> out;
    if (!recovered() || !has_header)
        return out;
    if (program()) {
        out.push_back(static_cast<std::uint8_t>(start));
        out.push_back(static_cast<std::uint8_t>(start >> 8));
        out.insert(out.end(), data[0].data.begin(), data[0].data.end());
    } else if (type == 4) {
        // $02 begins each block; the last ends the data with $00.
        for (std::size_t b = 0; b < data.size(); ++b) {
            const std::vector<std::uint8_t>& d = data[b].data;
            auto from = d.begin() + (d.empty() ? 0 : 1);
            auto to = b + 1 == data.size() ? std::find(from, d.end(), 0) : d.end();
            out.insert(out.end(), from, to);
        }
    }
    return out;
}

std::vector<std::uint8_t> RomFile::damagedContents(std::vector<std::size_t>& unread) const
{
    std::vector<std::uint8_t> out;
    unread.clear();
    if (!has_header || !(program() || type == 4))
        return out;
    // Blocks whose bytes were not kept add nothing: their length is all
    // that is known, and a file of $00 would only look recovered.
    const auto add = [&](const RomBlock& block, std::size_t skip) {
        if (block.data.size() != block.length)
            return;
        for (std::size_t place : block.unread)
            if (place >= skip)
                unread.push_back(out.size() + place - skip);
        out.insert(out.end(), block.data.begin() + static_cast<std::ptrdiff_t>(std::min(skip, block.data.size())),
                   block.data.end());
    };
    if (program()) {
        out.push_back(static_cast<std::uint8_t>(start));
        out.push_back(static_cast<std::uint8_t>(start >> 8));
        if (!data.empty())
            add(data[0], 0);
    } else {
        for (const RomBlock& block : data)
            add(block, 1);  // the $02 that begins each block
    }
    return out;
}

std::vector<RomFile> groupFiles(const std::vector<BlockCopy>& copies, Machine machine)
{
    const RomLoader& loader = romLoaderOf(machine);
    const std::vector<Unit> units = pairCopies(copies);
    std::vector<RomFile> files;
    bool awaiting_program = false, collecting_data = false;
    for (const Unit& unit : units) {
        // A header where the program's data should be: the data is missing.
        if (awaiting_program && unit.isHeader() && files.back().end - files.back().start != kHeaderLength)
            awaiting_program = false;
        if (awaiting_program) {
            RomFile& file = files.back();
            const std::size_t length = file.end > file.start ? file.end - file.start : unit.readLength();
            file.data.push_back(checkBlock(unit.first, unit.repeat, length, loader));
            awaiting_program = false;
            continue;
        }
        if (collecting_data && unit.looksLike(2)) {
            files.back().data.push_back(checkBlock(unit.first, unit.repeat, kHeaderLength, loader));
            continue;
        }
        collecting_data = false;
        RomFile file;
        if (!unit.isHeader()) {
            file.data.push_back(checkBlock(unit.first, unit.repeat, unit.readLength(), loader));
            files.push_back(std::move(file));
            continue;
        }
        file.has_header = true;
        file.header = checkBlock(unit.first, unit.repeat, kHeaderLength, loader);
        // The fields from the recovered bytes, or else from the bytes as
        // read, a byte that did not read as '?'.
        std::array<int, 21> h{};
        for (std::size_t i = 0; i < h.size(); ++i)
            h[i] = file.header.recovered ? file.header.data[i] : unit.byteAt(i);
        file.type = h[0];
        file.start = static_cast<std::uint16_t>((h[1] < 0 ? 0 : h[1]) | (h[2] < 0 ? 0 : h[2]) << 8);
        file.end = static_cast<std::uint16_t>((h[3] < 0 ? 0 : h[3]) | (h[4] < 0 ? 0 : h[4]) << 8);
        std::size_t length = 16;
        while (length > 0 && h[5 + length - 1] == 0x20)
            --length;
        for (std::size_t i = 0; i < length; ++i)
            file.name += static_cast<char>(h[5 + i] < 0 ? '?' : h[5 + i]);
        awaiting_program = file.program();
        collecting_data = file.type == 4;
        files.push_back(std::move(file));
    }
    return files;
}

char petsciiLetter(std::uint8_t c)
{
    if (c >= 0x41 && c <= 0x5A)
        return static_cast<char>(c);
    // Shifted: $C1-$DA, and $61-$7A, which the machine shows alike. In the
    // character set with lower case they are the capitals and the plain
    // letters the small ones; in ours the other way round. (Wikipedia,
    // "PETSCII": the shifted mode shows $41-$5A as small letters and
    // $C1-$DA as capitals; $C0-$DF are duplicated at $60-$7F. The screen
    // code tables at sta.c64.org, cbm64pettoscr.html, map $60-$7F and
    // $C0-$DF to the same screen codes $40-$5F.)
    if ((c >= 0xC1 && c <= 0xDA) || (c >= 0x61 && c <= 0x7A))
        return static_cast<char>('a' + (c & 0x1F) - 1);
    return 0;
}

std::string readableName(const std::string& name)
{
    std::string text;
    for (const char byte : name) {
        const auto c = static_cast<std::uint8_t>(byte);
        if (const char letter = petsciiLetter(c)) {
            text += letter;
        } else if (c >= 0x20 && c < 0x60 && c != '{') {
            text += static_cast<char>(c);
        } else {
            static const char kHex[] = "0123456789abcdef";
            text += std::string("{$") + kHex[c >> 4] + kHex[c & 15] + "}";
        }
    }
    return text;
}

std::string extractName(std::size_t place, const RomFile& file, const char* kind)
{
    std::string name = place < 10 ? "0" + std::to_string(place) : std::to_string(place);
    if (!file.name.empty())
        name += '-';
    for (const char byte : file.name) {
        const auto c = static_cast<std::uint8_t>(byte);
        const char letter = petsciiLetter(c);
        const bool keep = (c >= '0' && c <= '9') || c == '-' || c == '+';
        name += letter != 0 ? letter : keep ? static_cast<char>(c) : '_';
    }
    return name + kind + (file.type == 4 ? ".seq" : ".prg");
}

std::uint32_t crc32(const std::vector<std::uint8_t>& bytes)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes)
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace tapsmith::inspect
