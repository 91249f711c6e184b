// UTF-8 validation by the table of well-formed byte sequences.
#include "utf8.h"

namespace zib {

// Each pass of the loop checks one whole sequence and then steps over it; empty text makes no pass
// and is valid.
bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80;   // bounds of the second byte, which exclude overlong forms,
        unsigned char high = 0xbf;  // surrogates and code points above U+10FFFF
        // 0xc0 and 0xc1 are left out because a two-byte form starting with them could only be
        // overlong; like stray continuation bytes, they end in the last else.
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            if (lead == 0xe0) {
                low = 0xa0;
            } else if (lead == 0xed) {
                high = 0x9f;
            }
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            if (lead == 0xf0) {
                low = 0x90;
            } else if (lead == 0xf4) {
                high = 0x8f;
            }
        } else {
            return false;
        }
        // Checked before p[1] is read: the bytes e2 82 at the end of text leave 2 where 3 are
        // needed.
        if (end - p < length) {
            return false;
        }
        if (p[1] < low || p[1] > high) {
            return false;
        }
        for (int i = 2; i < length; ++i) {
            if (p[i] < 0x80 || p[i] > 0xbf) {
                return false;
            }
        }
        p += length;
    }
    return true;
}

}  // namespace zib
