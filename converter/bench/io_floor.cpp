// The I/O that no conversion can avoid: read a dump in 1 MiB blocks and
// write half as many bytes (an image holds about one byte for every two of
// the dump) to a new file. The benchmark sets the converter beside it.
//
//   io_floor <in> <out>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: io_floor <in> <out>\n");
        return 2;
    }
    const int in = open(argv[1], O_RDONLY);
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0)
        return 1;
    std::vector<char> block(1 << 20);
    for (;;) {
        const ssize_t got = read(in, block.data(), block.size());
        if (got < 0)
            return 1;
        if (got == 0)
            break;
        if (write(out, block.data(), static_cast<std::size_t>(got / 2)) != got / 2)
            return 1;
    }
    return close(out) == 0 && close(in) == 0 ? 0 : 1;
}
