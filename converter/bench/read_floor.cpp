// What no inspection can avoid: read the input in 1 MiB blocks and look at
// every byte once (a sum, printed, so that the loop is not dropped). The
// benchmark sets tapsmith-inspect beside it.
//
//   read_floor <in>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: read_floor <in>\n");
        return 2;
    }
    const int in = open(argv[1], O_RDONLY);
    if (in < 0)
        return 1;
    std::vector<unsigned char> block(1 << 20);
    std::uint64_t sum = 0;
    for (;;) {
        const ssize_t got = read(in, block.data(), block.size());
        if (got < 0)
            return 1;
        if (got == 0)
            break;
        for (ssize_t i = 0; i < got; ++i)
            sum += block[static_cast<std::size_t>(i)];
    }
    std::printf("%llu\n", static_cast<unsigned long long>(sum));
    return close(in) == 0 ? 0 : 1;
}
