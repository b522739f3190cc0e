// Where the converter's messages go. The library never prints by itself, so
// that every message can be checked in tests without a terminal.
#pragma once

#include <string>
#include <string_view>

namespace tapsmith {

class Console {
public:
    virtual ~Console() = default;
    virtual void out(std::string_view text) = 0;  // progress and notices
    virtual void err(std::string_view text) = 0;  // failures
};

}  // namespace tapsmith
