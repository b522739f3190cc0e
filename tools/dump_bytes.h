// Dumps and images built byte by byte, for the tests and the generators.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tapsmith::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes dumpHeader(std::uint8_t machine_event = 0x00, std::uint8_t video = 0, std::uint8_t version = 1)
{
    return {'K', 'R', '4', 'T', '-', 'T', 'A', 'P', '-', 'R', 'A', 'W',
            version, machine_event, video, 16, 0x80, 0x84, 0x1E, 0x00};
}

inline Bytes dumpWith(std::uint8_t machine_event, std::uint8_t video, const std::vector<std::uint16_t>& samples,
                      std::uint8_t version = 1)
{
    Bytes dump = dumpHeader(machine_event, video, version);
    for (std::uint16_t s : samples) {
        dump.push_back(static_cast<std::uint8_t>(s));
        dump.push_back(static_cast<std::uint8_t>(s >> 8));
    }
    return dump;
}

inline Bytes tapImage(std::uint8_t version, std::uint8_t machine, std::uint8_t video, const Bytes& data)
{
    Bytes image = {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W', version, machine, video, 0};
    const auto size = static_cast<std::uint32_t>(data.size());
    for (int shift = 0; shift < 32; shift += 8)
        image.push_back(static_cast<std::uint8_t>(size >> shift));
    image.insert(image.end(), data.begin(), data.end());
    return image;
}

// A long-pulse record of `cycles`.
inline Bytes record(std::uint32_t cycles)
{
    return {0x00, static_cast<std::uint8_t>(cycles), static_cast<std::uint8_t>(cycles >> 8),
            static_cast<std::uint8_t>(cycles >> 16)};
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A test name made of a case's description: letters and digits kept, the
// rest turned into underscores.
inline std::string identifier(std::string text)
{
    for (char& c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            c = '_';
    return text;
}

}  // namespace tapsmith::testing
