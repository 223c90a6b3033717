/*
 * Checks language codes against a fixed table and derives a package name from a code by text
 * alone, without looking it up. The two functions are independent, so a caller wanting names only
 * for listed codes has to ask KnownOcrLanguage first.
 */
#include "OcrLanguages.h"

#include <algorithm>
#include <array>

namespace kvrdoc {
namespace {

// Tesseract's trained languages and scripts of its 4.x/5.x data.
constexpr std::array<std::string_view, 125> kLanguages{
    "afr",      "amh",      "ara",      "asm",          "aze",      "aze_cyrl", "bel",
    "ben",      "bod",      "bos",      "bre",          "bul",      "cat",      "ceb",
    "ces",      "chi_sim",  "chi_sim_vert", "chi_tra",  "chi_tra_vert", "chr", "cos",
    "cym",      "dan",      "deu",      "div",          "dzo",      "ell",      "eng",
    "enm",      "epo",      "equ",      "est",          "eus",      "fao",      "fas",
    "fil",      "fin",      "fra",      "frk",          "frm",      "fry",      "gla",
    "gle",      "glg",      "grc",      "guj",          "hat",      "heb",      "hin",
    "hrv",      "hun",      "hye",      "iku",          "ind",      "isl",      "ita",
    "ita_old",  "jav",      "jpn",      "jpn_vert",     "kan",      "kat",      "kat_old",
    "kaz",      "khm",      "kir",      "kmr",          "kor",      "kor_vert", "lao",
    "lat",      "lav",      "lit",      "ltz",          "mal",      "mar",      "mkd",
    "mlt",      "mon",      "mri",      "msa",          "mya",      "nep",      "nld",
    "nor",      "oci",      "ori",      "osd",          "pan",      "pol",      "por",
    "pus",      "que",      "ron",      "rus",          "san",      "sin",      "slk",
    "slv",      "snd",      "spa",      "spa_old",      "sqi",      "srp",      "srp_latn",
    "sun",      "swa",      "swe",      "syr",          "tam",      "tat",      "tel",
    "tgk",      "tha",      "tir",      "ton",          "tur",      "uig",      "ukr",
    "urd",      "uzb",      "uzb_cyrl", "vie",          "yid",      "yor"};

}  // namespace

// The comparison is exact and case-sensitive, so "deu" matches while "DEU" and the joined
// "deu+eng" do not. The table's size is written out: a new code needs it raised by one, and a size
// larger than the list would leave empty entries that match an empty code.
bool KnownOcrLanguage(std::string_view code) {
  return std::find(kLanguages.begin(), kLanguages.end(), code) != kLanguages.end();
}

std::string OcrLanguagePackage(std::string_view code) {
  std::string package = "tesseract-ocr-" + std::string(code);
  // "srp_latn" becomes "tesseract-ocr-srp-latn"; the fixed prefix holds no underscore to be
  // changed.
  std::replace(package.begin(), package.end(), '_', '-');
  return package;
}

}  // namespace kvrdoc
