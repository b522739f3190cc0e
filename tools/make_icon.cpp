// Draws the project's cassette icon: a white audio cassette at a slant with
// a yellow star at its lower right corner, at 16, 32 and 48 pixels. Writes
// the Windows icon (24-bit colour with a transparency mask) and, on request,
// PNG images of each size. The output depends on nothing but this file.
//
//   make_icon <cassette.ico> [<png-prefix>]   (PNGs: <prefix>16.png, ...)
//   make_icon --embed <out.cpp>              (the PNGs as C++ arrays)
//   make_icon --preview <sheet.png>           (the three sizes as the icon
//                                              shows them, enlarged, for a look)
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "write_file.h"

namespace {

using tapsmith::tools::writeFile;

struct Vec {
    double x, y;
};
struct Rgb {
    std::uint8_t r, g, b;
};
struct Pixel {
    Rgb colour;
    double alpha;  // 0 transparent .. 1 opaque
};
using Image = std::vector<Pixel>;  // row by row from the top

const Rgb kWhite = {255, 255, 255};
const Rgb kInk = {24, 24, 32};
const Rgb kWindow = {72, 76, 88};
const Rgb kReel = {20, 20, 24};
const Rgb kLabel = {214, 64, 52};
const Rgb kStar = {255, 214, 0};
const Rgb kStarInk = {120, 80, 0};

constexpr double kPi = 3.14159265358979323846;
constexpr double kSlant = -20 * kPi / 180;  // the cassette leans to the right
const Vec kBodyCentre = {0.45, 0.42};

// Signed distances: negative inside the shape.
double roundedBox(Vec p, Vec half, double radius)
{
    const double qx = std::fabs(p.x) - (half.x - radius);
    const double qy = std::fabs(p.y) - (half.y - radius);
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

double circle(Vec p, Vec centre, double radius) { return std::hypot(p.x - centre.x, p.y - centre.y) - radius; }

double polygon(Vec p, const std::vector<Vec>& points)
{
    double nearest = 1e9;
    bool inside = false;
    for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
        const Vec a = points[j], b = points[i];
        const double ex = b.x - a.x, ey = b.y - a.y;
        const double t = std::clamp(((p.x - a.x) * ex + (p.y - a.y) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
        nearest = std::min(nearest, std::hypot(p.x - a.x - t * ex, p.y - a.y - t * ey));
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside ? -nearest : nearest;
}

std::vector<Vec> starPoints(Vec centre, double outer, double inner)
{
    std::vector<Vec> points;
    for (int i = 0; i < 10; ++i) {
        const double angle = -kPi / 2 + i * kPi / 5;
        const double radius = i % 2 == 0 ? outer : inner;
        points.push_back({centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)});
    }
    return points;
}

// The colour at a point of the unit square, or nothing. `line` is the
// outline width in the same units, about one pixel at every size; `small`
// leaves out what 16 pixels cannot show (the label, the tape head).
bool colourAt(Vec p, double line, bool small, Rgb& colour)
{
    static const std::vector<Vec> star = starPoints({0.74, 0.73}, 0.26, 0.11);
    static const std::vector<Vec> small_star = starPoints({0.73, 0.71}, 0.3, 0.14);
    const double s = polygon(p, small ? small_star : star);
    if (s < 0) {
        colour = s < -line ? kStar : kStarInk;
        return true;
    }
    // The cassette is drawn upright in its own frame, turned by the slant.
    const double dx = p.x - kBodyCentre.x, dy = p.y - kBodyCentre.y;
    const Vec q = {dx * std::cos(-kSlant) - dy * std::sin(-kSlant), dx * std::sin(-kSlant) + dy * std::cos(-kSlant)};
    const double body = roundedBox(q, {0.43, 0.28}, 0.06);
    if (body >= 0)
        return false;
    if (body > -line) {
        colour = kInk;
        return true;
    }
    if (small) {
        // A dark window with two white hubs reads as a cassette at 16 pixels.
        for (double side : {-0.14, 0.14})
            if (circle(q, {side, -0.02}, 0.06) < 0) {
                colour = kWhite;
                return true;
            }
        colour = roundedBox({q.x, q.y + 0.02}, {0.27, 0.11}, 0.04) < 0 ? kReel : kWhite;
        return true;
    }
    const std::vector<Vec> head = {{-0.22, 0.28}, {-0.16, 0.15}, {0.16, 0.15}, {0.22, 0.28}};
    const double h = polygon(q, head);
    if (std::fabs(h) < line * 0.5) {
        colour = kInk;
        return true;
    }
    for (double side : {-0.15, 0.15}) {
        const double reel = circle(q, {side, -0.03}, 0.085);
        if (reel < 0) {
            colour = circle(q, {side, -0.03}, 0.032) < 0 ? kWhite : kReel;
            return true;
        }
    }
    if (roundedBox({q.x, q.y + 0.03}, {0.23, 0.07}, 0.03) < 0) {
        colour = kWindow;
        return true;
    }
    if (roundedBox({q.x, q.y + 0.03}, {0.34, 0.15}, 0.04) < 0 && std::fabs(q.y + 0.03) > 0.1) {
        colour = kLabel;  // the label's stripe above and below the window
        return true;
    }
    colour = kWhite;
    return true;
}

Image draw(int size)
{
    constexpr int kSamples = 8;  // per axis, for smooth edges
    const double line = std::max(1.0, size / 24.0) / size;
    Image image(static_cast<std::size_t>(size * size));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            double r = 0, g = 0, b = 0;
            int hits = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    const Vec p = {(x + (sx + 0.5) / kSamples) / size, (y + (sy + 0.5) / kSamples) / size};
                    Rgb c;
                    if (colourAt(p, line, size < 24, c)) {
                        r += c.r, g += c.g, b += c.b;
                        ++hits;
                    }
                }
            Pixel& pixel = image[static_cast<std::size_t>(y * size + x)];
            pixel.alpha = static_cast<double>(hits) / (kSamples * kSamples);
            if (hits > 0)
                pixel.colour = {static_cast<std::uint8_t>(std::lround(r / hits)),
                                static_cast<std::uint8_t>(std::lround(g / hits)),
                                static_cast<std::uint8_t>(std::lround(b / hits))};
            else
                pixel.colour = {0, 0, 0};
        }
    return image;
}

void put16(std::vector<std::uint8_t>& out, unsigned value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// A device-independent bitmap as an icon stores it: header, colour rows
// from the bottom, then the transparency mask (1 = transparent).
std::vector<std::uint8_t> iconImage(const Image& image, int size)
{
    const int colour_row = (size * 3 + 3) / 4 * 4;
    const int mask_row = (size + 31) / 32 * 4;
    std::vector<std::uint8_t> out;
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(size));
    put32(out, static_cast<std::uint32_t>(size * 2));  // colour and mask
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>((colour_row + mask_row) * size));
    for (int i = 0; i < 4; ++i)
        put32(out, 0);
    for (int y = size - 1; y >= 0; --y) {
        for (int x = 0; x < size; ++x) {
            const Pixel& p = image[static_cast<std::size_t>(y * size + x)];
            const Rgb c = p.alpha >= 0.5 ? p.colour : Rgb{0, 0, 0};
            out.push_back(c.b);
            out.push_back(c.g);
            out.push_back(c.r);
        }
        out.resize(out.size() + static_cast<std::size_t>(colour_row - size * 3), 0);
    }
    for (int y = size - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(mask_row), 0);
        for (int x = 0; x < size; ++x)
            if (image[static_cast<std::size_t>(y * size + x)].alpha < 0.5)
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

std::vector<std::uint8_t> iconFile(const std::vector<int>& sizes)
{
    std::vector<std::vector<std::uint8_t>> images;
    for (int size : sizes)
        images.push_back(iconImage(draw(size), size));
    std::vector<std::uint8_t> out;
    put16(out, 0);
    put16(out, 1);  // icon
    put16(out, static_cast<unsigned>(sizes.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        out.push_back(static_cast<std::uint8_t>(sizes[i]));
        out.push_back(static_cast<std::uint8_t>(sizes[i]));
        out.push_back(0);  // no palette
        out.push_back(0);
        put16(out, 1);   // planes
        put16(out, 24);  // bits per pixel
        put32(out, static_cast<std::uint32_t>(images[i].size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto& image : images)
        out.insert(out.end(), image.begin(), image.end());
    return out;
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0)
{
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void putBig32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data)
{
    putBig32(out, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    putBig32(out, crc32(body.data(), body.size()));
}

// An RGBA PNG, its pixels in stored (uncompressed) deflate blocks.
std::vector<std::uint8_t> pngFile(const Image& image, int width, int height)
{
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < width; ++x) {
            const Pixel& p = image[static_cast<std::size_t>(y * width + x)];
            raw.insert(raw.end(), {p.colour.r, p.colour.g, p.colour.b,
                                   static_cast<std::uint8_t>(std::lround(p.alpha * 255))});
        }
    }
    std::vector<std::uint8_t> zlib = {0x78, 0x01};
    for (std::size_t at = 0; at < raw.size(); at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        zlib.push_back(at + n == raw.size() ? 1 : 0);
        put16(zlib, static_cast<unsigned>(n));
        put16(zlib, static_cast<unsigned>(~n & 0xFFFF));
        zlib.insert(zlib.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
    }
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    putBig32(zlib, b << 16 | a);

    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    putBig32(header, static_cast<std::uint32_t>(width));
    putBig32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", zlib);
    chunk(out, "IEND", {});
    return out;
}

// The three sizes side by side, each pixel as the icon's mask leaves it,
// enlarged so that single pixels can be judged, on a grey ground.
Image previewSheet(const std::vector<int>& sizes, int scale, int& width, int& height)
{
    width = 0;
    height = 0;
    for (int size : sizes) {
        width += size * scale + 8;
        height = std::max(height, size * scale);
    }
    Image sheet(static_cast<std::size_t>(width * height), Pixel{{150, 150, 170}, 1.0});
    int left = 0;
    for (int size : sizes) {
        const Image icon = draw(size);
        for (int y = 0; y < size * scale; ++y)
            for (int x = 0; x < size * scale; ++x) {
                const Pixel& p = icon[static_cast<std::size_t>((y / scale) * size + x / scale)];
                if (p.alpha >= 0.5)
                    sheet[static_cast<std::size_t>(y * width + left + x)] = {p.colour, 1.0};
            }
        left += size * scale + 8;
    }
    return sheet;
}


}  // namespace

int main(int argc, char** argv)
{
    const std::vector<int> sizes = {16, 32, 48};
    if (argc == 3 && std::string(argv[1]) == "--preview") {
        int width = 0, height = 0;
        const Image sheet = previewSheet(sizes, 8, width, height);
        return writeFile(argv[2], pngFile(sheet, width, height)) ? 0 : 1;
    }
    if (argc == 3 && std::string(argv[1]) == "--embed") {
        std::string source = "// Made by make_icon --embed; do not edit.\n#include \"cassette_png.h\"\n\n"
                             "namespace tapsmith::shell {\n";
        for (int size : sizes) {
            const std::vector<std::uint8_t> bytes = pngFile(draw(size), size, size);
            const std::string name = "kCassettePng" + std::to_string(size);
            source += "extern const unsigned char " + name + "[] = {";
            for (std::size_t i = 0; i < bytes.size(); ++i)
                source += (i % 16 == 0 ? "\n    " : " ") + std::to_string(bytes[i]) + ",";
            source += "\n};\nextern const std::size_t " + name + "Size = " + std::to_string(bytes.size()) + ";\n";
        }
        source += "}  // namespace tapsmith::shell\n";
        return writeFile(argv[2], std::vector<std::uint8_t>(source.begin(), source.end())) ? 0 : 1;
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_icon <cassette.ico> [<png-prefix>]\n");
        return 2;
    }
    bool ok = writeFile(argv[1], iconFile(sizes));
    if (argc == 3)
        for (int size : sizes)
            ok = writeFile(argv[2] + std::to_string(size) + ".png", pngFile(draw(size), size, size)) && ok;
    if (!ok)
        std::fprintf(stderr, "make_icon: cannot write the images\n");
    return ok ? 0 : 1;
}
