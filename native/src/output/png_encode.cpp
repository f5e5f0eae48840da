// The PNG encoder. The rows are cut into strips that are filtered and deflated on several threads;
// each strip's raw deflate data ends on a byte boundary without a final block, so the pieces join
// into one zlib stream whose header and Adler-32 trailer are written here.
#include "output/codec.h"
#include "output/codec_errors.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace glintra {

namespace {

constexpr std::size_t bytes_per_pixel = 4;
constexpr std::uint32_t png_max_side = 0x7fff'ffff;
constexpr int deflate_level = 1;
constexpr std::size_t deflate_window = 32768;
// Filtered bytes handed to deflate at a time: small enough to stay in the cache between the
// filter and the compressor.
constexpr std::size_t chunk_target = 64 * 1024;
// Bytes of filtered data per strip. Smaller strips balance the threads better; each one also pays
// for re-filtering the 32 KiB of history its compressor is primed with.
constexpr std::size_t strip_target = 512 * 1024;
constexpr std::size_t max_idat_length = 0x7fff'ffff;

enum Filter : std::uint8_t { Sub = 1, Up = 2, Average = 3, Paeth = 4 };

inline int signed_magnitude(std::uint8_t v) {
    const int s = static_cast<std::int8_t>(v);
    return s < 0 ? -s : s;
}

inline std::uint8_t paeth_predictor(int a, int b, int c) {
    const int pa = b > c ? b - c : c - b;
    const int pb = a > c ? a - c : c - a;
    const int pc = (a + b - 2 * c) < 0 ? -(a + b - 2 * c) : (a + b - 2 * c);
    return static_cast<std::uint8_t>((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
}

// The four candidate filters' costs for one row, in one pass so the row is read once. The first
// pixel has no left neighbour and is handled apart; the rest of the loop is branch-free so the
// compiler can vectorise it.
std::array<std::uint32_t, 4> filter_costs(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n) {
    std::uint32_t sub = 0, up = 0, avg = 0, paeth = 0;
    const std::size_t head = std::min(n, bytes_per_pixel);
    for (std::size_t i = 0; i < head; ++i) {
        const std::uint8_t x = row[i], b = prev[i];
        sub += signed_magnitude(x);
        up += signed_magnitude(static_cast<std::uint8_t>(x - b));
        avg += signed_magnitude(static_cast<std::uint8_t>(x - (b >> 1)));
        paeth += signed_magnitude(static_cast<std::uint8_t>(x - b)); // predictor is b when a = c = 0
    }
    for (std::size_t i = head; i < n; ++i) {
        const int x = row[i], a = row[i - bytes_per_pixel], b = prev[i], c = prev[i - bytes_per_pixel];
        sub += signed_magnitude(static_cast<std::uint8_t>(x - a));
        up += signed_magnitude(static_cast<std::uint8_t>(x - b));
        avg += signed_magnitude(static_cast<std::uint8_t>(x - ((a + b) >> 1)));
        paeth += signed_magnitude(static_cast<std::uint8_t>(x - paeth_predictor(a, b, c)));
    }
    return {sub, up, avg, paeth};
}

void apply_filter(Filter filter, const std::uint8_t* row, const std::uint8_t* prev, std::size_t n,
                  std::uint8_t* out) {
    const std::size_t head = std::min(n, bytes_per_pixel);
    switch (filter) {
    case Sub:
        for (std::size_t i = 0; i < head; ++i)
            out[i] = row[i];
        for (std::size_t i = head; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(row[i] - row[i - bytes_per_pixel]);
        break;
    case Up:
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
        break;
    case Average:
        for (std::size_t i = 0; i < head; ++i)
            out[i] = static_cast<std::uint8_t>(row[i] - (prev[i] >> 1));
        for (std::size_t i = head; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(row[i] - ((row[i - bytes_per_pixel] + prev[i]) >> 1));
        break;
    case Paeth:
        for (std::size_t i = 0; i < head; ++i)
            out[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
        for (std::size_t i = head; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(
                row[i] - paeth_predictor(row[i - bytes_per_pixel], prev[i], prev[i - bytes_per_pixel]));
        break;
    }
}

// Writes the filter byte and the filtered row at out (1 + n bytes). Ties go to the earlier filter.
void filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::uint8_t* out) {
    const auto costs = filter_costs(row, prev, n);
    std::size_t best = 0;
    for (std::size_t i = 1; i < costs.size(); ++i)
        if (costs[i] < costs[best])
            best = i;
    const auto filter = static_cast<Filter>(Sub + best);
    out[0] = filter;
    apply_filter(filter, row, prev, n, out + 1);
}

// Compressor output. It is written before it is read, so unlike a vector it is not zeroed first:
// zeroing the strips' worst-case bounds cost more than the checksums.
class OutputBuffer {
  public:
    void allocate(std::size_t capacity) {
        data_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        capacity_ = capacity;
        size_ = 0;
    }
    // Keeps the first `used` bytes.
    void grow(std::size_t capacity, std::size_t used) {
        auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        std::memcpy(bigger.get(), data_.get(), used);
        data_ = std::move(bigger);
        capacity_ = capacity;
    }
    void set_size(std::size_t size) { size_ = size; }
    std::uint8_t* data() { return data_.get(); }
    std::size_t capacity() const { return capacity_; }
    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

  private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0, size_ = 0;
};

struct Strip {
    std::uint32_t first_row = 0;
    std::uint32_t rows = 0;
    OutputBuffer deflated;   // raw deflate, byte aligned, no final block unless last
    std::uint32_t adler = 1; // of this strip's filtered bytes
    std::uint32_t crc = 0;   // of `deflated`
    std::size_t filtered_length = 0;
};

class StripEncoder {
  public:
    StripEncoder(RgbaView image) : image_(image), row_bytes_(std::size_t(image.width) * bytes_per_pixel) {
        zero_row_.assign(row_bytes_, 0);
        rows_per_chunk_ = std::max<std::size_t>(1, chunk_target / (row_bytes_ + 1));
        chunk_.resize(rows_per_chunk_ * (row_bytes_ + 1));
    }

    ~StripEncoder() {
        if (ready_)
            deflateEnd(&z_);
    }
    StripEncoder(const StripEncoder&) = delete;
    StripEncoder& operator=(const StripEncoder&) = delete;

    // Returns zlib's message on failure.
    std::optional<std::string> encode(Strip& strip, bool last) {
        // One compressor per thread, reset between strips, rather than one set up per strip.
        const int rc = ready_ ? deflateReset(&z_)
                              : deflateInit2(&z_, deflate_level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        if (rc != Z_OK)
            return std::string(z_.msg ? z_.msg : "deflate could not be initialised");
        ready_ = true;
        z_stream& z = z_;

        if (strip.first_row > 0) {
            if (auto failed = prime(z, strip.first_row))
                return failed;
        }

        const std::size_t filtered = std::size_t(strip.rows) * (row_bytes_ + 1);
        strip.filtered_length = filtered;
        // Room for everything plus the flush marker, so deflate never stops for lack of output.
        strip.deflated.allocate(deflateBound(&z, filtered) + 16);
        z.next_out = strip.deflated.data();
        z.avail_out = static_cast<uInt>(std::min<std::size_t>(strip.deflated.capacity(), UINT32_MAX));

        std::uint32_t adler = adler32(0, nullptr, 0);
        std::uint32_t row = strip.first_row;
        const std::uint32_t end_row = strip.first_row + strip.rows;
        while (row < end_row) {
            const std::uint32_t take = std::min<std::uint32_t>(end_row - row, rows_per_chunk_);
            const std::size_t length = filter_rows(row, take, chunk_.data());
            adler = adler32_z(adler, chunk_.data(), length);
            row += take;
            const int flush = row < end_row ? Z_NO_FLUSH : (last ? Z_FINISH : Z_FULL_FLUSH);
            if (auto failed = feed(z, strip.deflated, chunk_.data(), length, flush))
                return failed;
        }
        strip.deflated.set_size(z.total_out);
        strip.adler = adler;
        const auto piece = strip.deflated.bytes();
        strip.crc = static_cast<std::uint32_t>(crc32_z(0, piece.data(), piece.size()));
        return std::nullopt;
    }

  private:
    std::size_t filter_rows(std::uint32_t row, std::uint32_t count, std::uint8_t* out) const {
        const std::uint8_t* pixels = image_.pixels.data();
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t y = row + i;
            const std::uint8_t* current = pixels + y * row_bytes_;
            const std::uint8_t* previous = y == 0 ? zero_row_.data() : current - row_bytes_;
            filter_row(current, previous, row_bytes_, out + std::size_t(i) * (row_bytes_ + 1));
        }
        return std::size_t(count) * (row_bytes_ + 1);
    }

    // Gives the compressor the filtered bytes that precede the strip, as the joined stream will have
    // them in its window, so matches may reach back across the strip boundary.
    std::optional<std::string> prime(z_stream& z, std::uint32_t first_row) {
        const std::size_t line = row_bytes_ + 1;
        const std::uint32_t wanted = static_cast<std::uint32_t>((deflate_window + line - 1) / line);
        const std::uint32_t rows = std::min(wanted, first_row);
        std::vector<std::uint8_t> history(std::size_t(rows) * line);
        filter_rows(first_row - rows, rows, history.data());
        const std::size_t keep = std::min(history.size(), deflate_window);
        if (deflateSetDictionary(&z, history.data() + history.size() - keep, static_cast<uInt>(keep)) != Z_OK)
            return std::string(z.msg ? z.msg : "deflate rejected its dictionary");
        return std::nullopt;
    }

    static std::optional<std::string> feed(z_stream& z, OutputBuffer& out, const std::uint8_t* data,
                                           std::size_t length, int flush) {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(length);
        for (;;) {
            const int rc = deflate(&z, flush);
            if (rc == Z_STREAM_END)
                return std::nullopt;
            const bool stalled = rc == Z_BUF_ERROR && z.avail_out != 0;
            if ((rc != Z_OK && rc != Z_BUF_ERROR) || (stalled && flush == Z_FINISH))
                return std::string(z.msg ? z.msg : "deflate failed");
            if (z.avail_in == 0 && z.avail_out != 0 && flush != Z_FINISH)
                return std::nullopt;
            if (z.avail_out == 0) {
                // deflateBound is an upper bound, but a flush marker may still want a few bytes more.
                const std::size_t used = z.total_out;
                out.grow(out.capacity() * 2 + 64, used);
                z.next_out = out.data() + used;
                z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.capacity() - used, UINT32_MAX));
            }
        }
    }

    RgbaView image_;
    z_stream z_{};
    bool ready_ = false;
    std::size_t row_bytes_;
    std::size_t rows_per_chunk_ = 1;
    std::vector<std::uint8_t> zero_row_;
    std::vector<std::uint8_t> chunk_;
};

std::vector<Strip> plan_strips(RgbaView image) {
    const std::size_t line = std::size_t(image.width) * bytes_per_pixel + 1;
    const std::size_t total = line * image.height;
    const std::size_t wanted = std::max<std::size_t>(1, total / strip_target);
    const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::size_t>(wanted, image.height));
    std::vector<Strip> strips(count);
    std::uint32_t row = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t rows = image.height / count + (i < image.height % count ? 1 : 0);
        strips[i].first_row = row;
        strips[i].rows = rows;
        row += rows;
    }
    return strips;
}

// Runs every strip, on as many threads as help. Falls back to fewer threads when the system will not
// start more; the strips are independent, so any number of workers gives the same bytes.
std::optional<std::string> encode_strips(RgbaView image, std::vector<Strip>& strips) {
    std::atomic<std::size_t> next{0};
    std::mutex failure_mutex;
    std::optional<std::string> failure;
    auto work = [&] {
        try {
            StripEncoder encoder(image);
            for (std::size_t i = next++; i < strips.size(); i = next++) {
                if (auto failed = encoder.encode(strips[i], i + 1 == strips.size())) {
                    std::lock_guard lock(failure_mutex);
                    failure = std::move(failed);
                    next = strips.size();
                }
            }
        } catch (const std::bad_alloc&) {
            std::lock_guard lock(failure_mutex);
            failure = "out of memory";
            next = strips.size();
        } catch (const std::exception& e) {
            // Nothing may leave a worker thread: an escaping exception would end the process.
            std::lock_guard lock(failure_mutex);
            failure = e.what();
            next = strips.size();
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers = std::min<std::size_t>(cores, strips.size()) - 1;
    std::vector<std::jthread> threads;
    threads.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    threads.clear(); // joins
    return failure;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                               std::uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type, std::span<const std::uint8_t> data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32(out, static_cast<std::uint32_t>(crc32_z(0, out.data() + start, out.size() - start)));
}

// One IDAT per strip, the zlib header in the first and the Adler-32 trailer in the last. The CRC of
// the strip's own bytes was taken on its thread and is combined here.
void put_idats(std::vector<std::uint8_t>& out, const std::vector<Strip>& strips, std::uint32_t adler) {
    static constexpr std::uint8_t zlib_header[2] = {0x78, 0x01};
    const std::uint8_t trailer[4] = {std::uint8_t(adler >> 24), std::uint8_t(adler >> 16),
                                     std::uint8_t(adler >> 8), std::uint8_t(adler)};
    for (std::size_t i = 0; i < strips.size(); ++i) {
        const auto piece = strips[i].deflated.bytes();
        const bool first = i == 0, last = i + 1 == strips.size();
        const std::size_t length = piece.size() + (first ? 2 : 0) + (last ? 4 : 0);
        if (length > max_idat_length) {
            // A single strip this large only comes from a row of gigabytes; write it in pieces.
            std::vector<std::uint8_t> data;
            if (first)
                data.insert(data.end(), zlib_header, zlib_header + 2);
            data.insert(data.end(), piece.begin(), piece.end());
            if (last)
                data.insert(data.end(), trailer, trailer + 4);
            for (std::size_t at = 0; at < data.size(); at += max_idat_length)
                put_chunk(out, "IDAT",
                          std::span(data).subspan(at, std::min(max_idat_length, data.size() - at)));
            continue;
        }
        put_u32(out, static_cast<std::uint32_t>(length));
        const std::size_t type_at = out.size();
        out.insert(out.end(), {'I', 'D', 'A', 'T'});
        if (first)
            out.insert(out.end(), zlib_header, zlib_header + 2);
        uLong crc = crc32_z(0, out.data() + type_at, out.size() - type_at);
        out.insert(out.end(), piece.begin(), piece.end());
        crc = crc32_combine(crc, strips[i].crc, static_cast<z_off_t>(piece.size()));
        if (last) {
            out.insert(out.end(), trailer, trailer + 4);
            crc = crc32_z(crc, trailer, 4);
        }
        put_u32(out, static_cast<std::uint32_t>(crc));
    }
}

} // namespace

Result<std::vector<std::uint8_t>> encode_png(RgbaView image) {
    if (auto invalid = codec::check_rgba(image))
        return fail(ImageError{*invalid});
    if (image.width > png_max_side || image.height > png_max_side)
        return fail(
            ImageError{codec::too_large_for_format_text("PNG", image.width, image.height, png_max_side)});
    try {
        auto strips = plan_strips(image);
        if (auto failed = encode_strips(image, strips))
            return fail(ImageError{codec::png_encode_text(*failed)});

        std::uint32_t adler = adler32(0, nullptr, 0);
        std::size_t deflated = 0;
        for (const auto& strip : strips) {
            adler = static_cast<std::uint32_t>(
                adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.filtered_length)));
            deflated += strip.deflated.bytes().size() + 12;
        }

        std::vector<std::uint8_t> out;
        out.reserve(8 + 25 + deflated + 6 + 12);
        static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        out.insert(out.end(), signature, signature + 8);
        std::vector<std::uint8_t> header;
        put_u32(header, image.width);
        put_u32(header, image.height);
        header.insert(header.end(),
                      {8, 6, 0, 0, 0}); // depth 8, RGBA, deflate, adaptive filters, no interlace
        put_chunk(out, "IHDR", header);
        put_idats(out, strips, adler);
        put_chunk(out, "IEND", {});
        return out;
    } catch (const std::bad_alloc&) {
        return fail(ImageError{codec::png_encode_text("out of memory")});
    }
}

} // namespace glintra
