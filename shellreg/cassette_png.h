// The cassette icon as PNG images, drawn at build time by tools/make_icon.
#pragma once

#include <cstddef>

namespace tapsmith::shell {
extern const unsigned char kCassettePng16[];
extern const std::size_t kCassettePng16Size;
extern const unsigned char kCassettePng32[];
extern const std::size_t kCassettePng32Size;
extern const unsigned char kCassettePng48[];
extern const std::size_t kCassettePng48Size;
}  // namespace tapsmith::shell
