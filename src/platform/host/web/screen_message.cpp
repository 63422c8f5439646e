/*
 * Turns the changed rectangles of a screen into one binary message for one client. encode() writes
 * the pixels through index_of(), which grows a colour table kept from message to message, so the
 * client must take the messages in the order they were made. When the table overflows it is
 * rebuilt from this message alone, and failing that the pixels go as plain RGB. Only the
 * rectangles may be deflated; the header, the table and the rectangle count are not.
 */
#include "platform/host/web/screen_message.h"

#include <zlib.h>

namespace host::web {

namespace {

// Smaller payloads are sent as they are: zlib's header and check cost more than they save.
constexpr std::size_t deflate_from_bytes = 64;

// Low byte first: 640 (0x0280) goes out as 80 02. Bits above the sixteenth are lost.
void put16(std::vector<std::uint8_t> &out, int value) {
    out.push_back(std::uint8_t(value & 0xFF));
    out.push_back(std::uint8_t((value >> 8) & 0xFF));
}

void put_rgb(std::vector<std::uint8_t> &out, std::uint32_t colour) {
    out.push_back(std::uint8_t(colour >> 16));
    out.push_back(std::uint8_t(colour >> 8));
    out.push_back(std::uint8_t(colour));
}

} // namespace

int ScreenMessageEncoder::index_of(std::uint32_t colour) {
    // A run of one colour skips the linear search. Code that clears table_ must also set
    // last_index_ to -1, or this line would return an index for a colour no longer in the table.
    if (last_index_ >= 0 && colour == last_colour_) return last_index_;
    int found = -1;
    for (std::size_t i = 0; i < table_.size(); ++i)
        if (table_[i] == colour) {
            found = int(i);
            break;
        }
    if (found < 0) {
        if (table_.size() >= max_colours) return -1;
        table_.push_back(colour);
        found = int(table_.size() - 1);
    }
    last_colour_ = colour;
    last_index_ = found;
    return found;
}

void ScreenMessageEncoder::encode(bool whole_screen, int width, int height, std::uint64_t taken_us,
                                  const std::vector<ScreenRect> &rects,
                                  std::vector<std::uint8_t> &out) {
    std::size_t known = table_.size();
    std::vector<std::uint8_t> body;
    bool as_rgb = false;
    auto write_rects = [&]() {
        body.clear();
        for (const ScreenRect &r : rects) {
            put16(body, r.x);
            put16(body, r.y);
            put16(body, r.w);
            put16(body, r.h);
            for (std::uint32_t colour : r.pixels) {
                if (as_rgb) {
                    put_rgb(body, colour);
                    continue;
                }
                int index = index_of(colour);
                if (index < 0) return false;
                body.push_back(std::uint8_t(index));
            }
        }
        return true;
    };
    // A table grown full of colours no longer shown starts again; and should one message
    // hold more colours than a table (the screen never shows that many) it goes as RGB.
    bool reset = false;
    if (!write_rects()) {
        table_.clear();
        last_index_ = -1;
        reset = true;
        if (!write_rects()) {
            table_.clear(); // the client holds no table now
            last_index_ = -1;
            as_rgb = true;
            write_rects();
        }
    }
    // A reset counts by itself: a table that was full at 256 and refilled to 256 has the same size
    // but other colours. A whole screen repeats the table even when nothing was added.
    bool new_colours =
        !as_rgb && !table_.empty() && (reset || table_.size() != known || whole_screen);

    std::uint8_t flags = 0;
    if (whole_screen) flags |= whole;
    if (new_colours) flags |= colour_table;
    if (as_rgb) flags |= rgb;
    std::vector<std::uint8_t> packed;
    if (body.size() >= deflate_from_bytes) {
        uLongf size = compressBound(uLong(body.size()));
        packed.resize(size);
        if (compress2(packed.data(), &size, body.data(), uLong(body.size()), Z_BEST_SPEED) ==
                Z_OK &&
            size < body.size()) {
            packed.resize(size);
            flags |= deflated;
        } else {
            packed.clear();
        }
    }
    out.clear();
    out.push_back(kind);
    out.push_back(flags);
    put16(out, width);
    put16(out, height);
    for (int i = 0; i < 8; ++i)
        out.push_back(std::uint8_t(taken_us >> (8 * i)));
    if (new_colours) {
        // Size less one, so that 256 colours fit a byte as 255; an empty table never gets here.
        out.push_back(std::uint8_t(table_.size() - 1));
        for (std::uint32_t colour : table_)
            put_rgb(out, colour);
    }
    put16(out, int(rects.size()));
    const std::vector<std::uint8_t> &payload = (flags & deflated) ? packed : body;
    out.insert(out.end(), payload.begin(), payload.end());
}

} // namespace host::web
