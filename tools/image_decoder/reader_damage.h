#pragma once

// Whether a picture a reader decoded is damaged: "damaged" means that some
// of its pixels were not read from the file, never that a reader warned.
// The one rule, by what the readers report:
//
//   reader    message or check                                   damaged
//   BMP       the row check: uncompressed rows short of the      yes
//             bytes they need, run-length codes that stop
//             before the picture's end (bmp_rows.h)
//   JPEG      Premature end of JPEG file (JWRN_JPEG_EOF) before  yes
//             every scan the picture needs was read whole
//   JPEG      Premature end of JPEG file once every scan was     no
//             read whole (only the end marker is missing)
//   JPEG      Corrupt JPEG data: premature end of data segment   yes
//             (JWRN_HIT_MARKER)
//   JPEG      Corrupt JPEG data: bad Huffman code, bad           yes
//             arithmetic code, found marker ... instead of RSTn
//             (JWRN_HUFF_BAD_CODE, JWRN_ARITH_BAD_CODE,
//             JWRN_MUST_RESYNC)
//   JPEG      Inconsistent progression sequence (the scans do    yes
//             not fit together: JWRN_BOGUS_PROGRESSION)
//   JPEG      N extraneous bytes before marker, after a scan's   yes
//             data, bytes other than 0x00 / 0xFF padding (scan
//             data the decoder never reached)
//   JPEG      N extraneous bytes before marker, between header   no
//             segments (before the first scan) or 0x00 / 0xFF
//             padding after a scan (before the end marker)
//   JPEG      unknown JFIF revision number (JWRN_JFIF_MAJOR)     no
//   JPEG      Invalid SOS parameters for sequential JPEG (Ss,    no
//             Se, Ah, Al of a baseline scan other than 0, 63,
//             0, 0: the scan is decoded whole all the same)
//   JPEG      Unknown Adobe color transform code, bad ICC        no
//             marker, Unsupported marker type (skipped)
//   JPEG      any other libjpeg warning or a failure of the      yes
//             check decode (a code this rule does not know is
//             taken as damage: told, never silently kept)
//   others    any message of the reader (FreeImage's other       yes
//             readers speak only when a read went wrong; libpng's
//             and libtiff's warnings are silenced by FreeImage)
//
// FreeImage passes on only libjpeg's first warning of a decode, as text. So
// a JPEG that drew any message is decoded once more here by libjpeg itself,
// at an eighth of its size (the scan data is read whole all the same), and
// its warnings are told apart by their codes, not their words.

#include <cstddef>
#include <string>

namespace olv {

enum class damage_reader { jpeg, other };

// messages: the reader's messages of a decode that gave a picture, one a
// line (the BMP row check's word, when there is one, first); data and size:
// the file. Returns true when the picture is damaged; messages then start
// with the line that says why. JPEG warnings that the reader did not pass on
// are added to messages (for the log), which stay within max_bytes.
bool picture_damaged(damage_reader reader, bool rows_missing, const void* data, std::size_t size,
    std::string& messages, std::size_t max_bytes);

} // namespace olv
