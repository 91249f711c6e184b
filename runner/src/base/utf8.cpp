// UTF-8 validation and lossy decoding. Decoding follows the "maximal subpart" practice: a lead
// byte followed by as many valid continuation bytes as fit its sequence, but not enough to finish
// it, becomes one U+FFFD; a byte that can start no sequence becomes one U+FFFD on its own.
#include "runner/utf8.h"

#include <cstddef>

namespace runner {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid sequence at `pos`, or 0 when it is invalid; `subpart` receives the
// number of bytes that make up the maximal invalid subpart in that case (at least 1).
std::size_t sequence_length(std::string_view bytes, std::size_t pos, std::size_t& subpart) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(pos);
    subpart = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    // The allowed range of the second byte; every later byte must be 80..BF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;  // no overlong forms
        if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (pos + i >= bytes.size()) {
            return 0;
        }
        const unsigned char c = byte(pos + i);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (c < lo || c > hi) {
            return 0;
        }
        subpart = i + 1;
    }
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t subpart = 0;
        const std::size_t length = sequence_length(bytes, pos, subpart);
        if (length == 0) {
            return false;
        }
        pos += length;
    }
    return true;
}

std::optional<Utf8Sequence> decode_utf8_first(std::string_view bytes) {
    if (bytes.empty()) {
        return std::nullopt;
    }
    std::size_t subpart = 0;
    const std::size_t length = sequence_length(bytes, 0, subpart);
    if (length == 0) {
        return std::nullopt;
    }
    // The lead byte keeps 7, 5, 4 or 3 bits of the code point; each later byte adds 6.
    constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t code_point = static_cast<unsigned char>(bytes[0]) & kLeadBits[length];
    for (std::size_t i = 1; i < length; ++i) {
        code_point = (code_point << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
    }
    return Utf8Sequence{code_point, length};
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t subpart = 0;
        const std::size_t length = sequence_length(bytes, pos, subpart);
        if (length == 0) {
            out += kReplacement;
            pos += subpart;
        } else {
            out.append(bytes.substr(pos, length));
            pos += length;
        }
    }
    return out;
}

}  // namespace runner
