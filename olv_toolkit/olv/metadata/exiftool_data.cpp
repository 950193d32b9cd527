/*
 * Holds the constant lookup tables for tag and file-type checks;
 * exiftool::remove_nonwriteable_tags searches the first to strip tags from a copied map.
 */
#include "olv/metadata/exiftool_data.h"

#include <iterator>

namespace olv::exiftool_data {

namespace {

// The included list must stay in byte order, capitals before small letters, because the lookup is
// a binary search: a misplaced name can be missed and its tag kept.
constexpr std::string_view readonly_tag_names[] = {
#include "olv/metadata/exiftool_readonly_tags.inc"
};

} // namespace

const std::vector<std::string_view> forbidden_tags(std::begin(readonly_tag_names), std::end(readonly_tag_names));

// Matching is exact, so "JPG" or ".jpg" finds nothing; the set sorts itself, so entries may be
// added anywhere.
const std::set<std::string> writable_file_extensions{
    "360",  "3g2",  "3gp",  "3gp2", "3gpp", "aax",  "ai",   "ait",  "apng", "arq",  "arw",  "avif", "ciff",
    "cr2",  "cr3",  "crm",  "crw",  "cs1",  "dcp",  "dng",  "dr4",  "dvb",  "eps",  "eps2", "eps3", "epsf",
    "erf",  "exif", "exv",  "f4a",  "f4b",  "f4p",  "f4v",  "fff",  "flif", "gif",  "gpr",  "hdp",  "heic",
    "heif", "hif",  "icc",  "icm",  "iiq",  "ind",  "indd", "indt", "insp", "j2k",  "jng",  "jp2",  "jpe",
    "jpeg", "jpf",  "jpg",  "jpm",  "jps",  "jpx",  "jxl",  "jxr",  "lrv",  "m4a",  "m4b",  "m4p",  "m4v",
    "mef",  "mie",  "mng",  "mos",  "mov",  "mp4",  "mpo",  "mqv",  "mrw",  "nef",  "nrw",  "orf",  "ori",
    "pbm",  "pdf",  "pef",  "pgm",  "png",  "ppm",  "ps",   "ps2",  "ps3",  "psb",  "psd",  "psdt", "qt",
    "raf",  "raw",  "rw2",  "rwl",  "sr2",  "srw",  "thm",  "tif",  "tiff", "vrd",  "wdp",  "x3f",  "xmp",
};

// exiftool::write_tags does not refuse these names, unlike FileName and Directory.
const std::vector<std::string> filesystem_tags{"FileAccessDate", "FileCreateDate", "FileModifyDate"};

} // namespace olv::exiftool_data
