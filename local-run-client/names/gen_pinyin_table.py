#!/usr/bin/env python3
"""Writes pinyin_table_data.cpp: the Mandarin readings of every Han character
that Unicode's Unihan database gives one, and the ranges of the Han script.

Run it again after updating the unicode-data package (or pass another UCD
folder); the build itself only needs the generated file:

    python3 gen_pinyin_table.py [/usr/share/unicode]

Per character the readings come in this order, each once: kMandarin, then
kTGHZ2013 and kXHC1983, the readings of today's dictionaries, which include
the readings of surnames (单 shan4, 曾 zeng1, 仇 qiu2, 区 ou1 ...). The
historical readings of kHanyuPinyin (郝 shi4, 任 lin4) are taken only for a
character that has none of those: in names they would only let ordinary words
and numerals sound like a name. They are written in tone-number form
(letters, then the tone digit 1-4, none for the neutral tone; u with diaeresis
as v). Compatibility ideographs take the readings of the character they stand
for. PRIMARY_OVERRIDES moves the everyday reading to the front where the
database's first reading is a rare or literary one.
"""

import bz2
import os
import sys
import unicodedata

# Characters whose first Unihan reading is not the one a teacher says or a
# recogniser means in names and numbers. Each entry moves the given reading to
# the front; it must already be among the character's readings.
PRIMARY_OVERRIDES = {
    "长": "chang2",  # 长 in names and speech: chang, not zhang
    "卜": "bu3",     # the surname bu, not the neutral bo of 萝卜
}

# Han ranges that Unicode added after the version of Scripts.txt at hand.
LATER_HAN_RANGES = [
    (0x2B73A, 0x2B73F),  # extension C additions, 17.0
    (0x2CEA2, 0x2CEAD),  # extension E additions, 17.0
    (0x2EBF0, 0x2EE5D),  # extension I, 15.1
    (0x323B0, 0x33479),  # extension J, 17.0
]

MODERN_FIELDS = ("kMandarin", "kTGHZ2013", "kXHC1983")
HISTORICAL_FIELDS = ("kHanyuPinyin",)
READING_FIELDS = MODERN_FIELDS + HISTORICAL_FIELDS
TONE_MARKS = {"\u0304": "1", "\u0301": "2", "\u030c": "3", "\u0300": "4"}
CHUNK_BYTES = 60000  # some compilers limit one string literal to 64 KiB


def tone_number(reading):
    """dà -> da4, lǘ -> lv2, ê̄ -> e1, ḿ -> m2, bo -> bo."""
    tone = ""
    letters = []
    for ch in unicodedata.normalize("NFD", reading):
        if ch in TONE_MARKS:
            tone = TONE_MARKS[ch]
        elif ch == "\u0308":  # diaeresis: ü
            letters[-1] = "v"
        elif ch == "\u0302":  # circumflex: ê reads as e
            pass
        elif "a" <= ch <= "z":
            letters.append(ch)
        else:
            raise ValueError(f"unexpected character {ch!r} in reading {reading!r}")
    return "".join(letters) + tone


def field_readings(field, value):
    if field == "kMandarin":
        return value.split()
    # "loc[,loc]:reading[,reading]" entries separated by spaces
    out = []
    for entry in value.split():
        out.extend(entry.rpartition(":")[2].split(","))
    return out


def load_readings(ucd):
    """The readings per code point, and the Unicode version of the data."""
    fields = {}
    version = "unknown"
    with bz2.open(os.path.join(ucd, "Unihan_Readings.txt.bz2"), "rt", encoding="utf-8") as f:
        for line in f:
            if line.startswith("# Unicode version:"):
                version = line.split(":", 1)[1].strip()
            if line.startswith("#") or not line.strip():
                continue
            code, field, value = line.rstrip("\n").split("\t")
            if field in READING_FIELDS:
                fields.setdefault(int(code[2:], 16), {})[field] = value
    readings = {}
    for cp, by_field in fields.items():
        ordered = merged_readings(by_field, MODERN_FIELDS) or merged_readings(by_field, HISTORICAL_FIELDS)
        if ordered:
            readings[cp] = ordered
    return readings, version


def merged_readings(by_field, field_names):
    ordered = []
    for field in field_names:
        for r in field_readings(field, by_field.get(field, "")):
            r = tone_number(r.lower())
            if r and r not in ordered:
                ordered.append(r)
    return ordered


def add_compatibility_ideographs(ucd, readings):
    with open(os.path.join(ucd, "UnicodeData.txt"), encoding="utf-8") as f:
        for line in f:
            cols = line.split(";")
            if not cols[1].startswith("CJK COMPATIBILITY IDEOGRAPH"):
                continue
            target = cols[5].split()
            if len(target) == 1 and int(target[0], 16) in readings:
                readings[int(cols[0], 16)] = readings[int(target[0], 16)]


def apply_overrides(readings):
    for ch, first in PRIMARY_OVERRIDES.items():
        current = readings[ord(ch)]
        if first not in current:
            raise ValueError(f"override {ch} {first}: not among {current}")
        readings[ord(ch)] = [first] + [r for r in current if r != first]


def han_ranges(ucd):
    ranges = []
    with open(os.path.join(ucd, "Scripts.txt"), encoding="utf-8") as f:
        for line in f:
            data = line.split("#")[0].split(";")
            if len(data) != 2 or data[1].strip() != "Han":
                continue
            lo, _, hi = data[0].strip().partition("..")
            ranges.append((int(lo, 16), int(hi or lo, 16)))
    ranges.extend(LATER_HAN_RANGES)
    ranges.sort()
    merged = []
    for lo, hi in ranges:
        if merged and lo <= merged[-1][1] + 1:
            merged[-1] = (merged[-1][0], max(hi, merged[-1][1]))
        else:
            merged.append((lo, hi))
    return merged


def chunks(readings):
    current = []
    size = 0
    for cp in sorted(readings):
        line = chr(cp) + " ".join(readings[cp]) + "\n"
        n = len(line.encode("utf-8"))
        if size + n > CHUNK_BYTES:
            yield "".join(current)
            current, size = [], 0
        current.append(line)
        size += n
    if current:
        yield "".join(current)


LICENCE = """\
// Generated by gen_pinyin_table.py from the Unicode Character Database
// (Unihan_Readings.txt, UnicodeData.txt, Scripts.txt), version {version}; the
// readings are merged, reordered and converted to tone-number form. Do not edit.
//
// UNICODE LICENSE V3
//
// COPYRIGHT AND PERMISSION NOTICE
//
// Copyright © 1991-2022 Unicode, Inc.
//
// NOTICE TO USER: Carefully read the following legal agreement. BY
// DOWNLOADING, INSTALLING, COPYING OR OTHERWISE USING DATA FILES, AND/OR
// SOFTWARE, YOU UNEQUIVOCALLY ACCEPT, AND AGREE TO BE BOUND BY, ALL OF THE
// TERMS AND CONDITIONS OF THIS AGREEMENT. IF YOU DO NOT AGREE, DO NOT
// DOWNLOAD, INSTALL, COPY, DISTRIBUTE OR USE THE DATA FILES OR SOFTWARE.
//
// Permission is hereby granted, free of charge, to any person obtaining a
// copy of data files and any associated documentation (the "Data Files") or
// software and any associated documentation (the "Software") to deal in the
// Data Files or Software without restriction, including without limitation
// the rights to use, copy, modify, merge, publish, distribute, and/or sell
// copies of the Data Files or Software, and to permit persons to whom the
// Data Files or Software are furnished to do so, provided that either (a)
// this copyright and permission notice appear with all copies of the Data
// Files or Software, or (b) this copyright and permission notice appear in
// associated Documentation.
//
// THE DATA FILES AND SOFTWARE ARE PROVIDED "AS IS", WITHOUT WARRANTY OF ANY
// KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF
// MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT OF
// THIRD PARTY RIGHTS.
//
// IN NO EVENT SHALL THE COPYRIGHT HOLDER OR HOLDERS INCLUDED IN THIS NOTICE
// BE LIABLE FOR ANY CLAIM, OR ANY SPECIAL INDIRECT OR CONSEQUENTIAL DAMAGES,
// OR ANY DAMAGES WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS,
// WHETHER IN AN ACTION OF CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION,
// ARISING OUT OF OR IN CONNECTION WITH THE USE OR PERFORMANCE OF THE DATA
// FILES OR SOFTWARE.
//
// Except as contained in this notice, the name of a copyright holder shall
// not be used in advertising or otherwise to promote the sale, use or other
// dealings in these Data Files or Software without prior written
// authorization of the copyright holder.
"""


def main():
    ucd = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    readings, version = load_readings(ucd)
    add_compatibility_ideographs(ucd, readings)
    apply_overrides(readings)
    out = [LICENCE.replace("{version}", version), '#include "names/pinyin_table.h"', "",
           "namespace quorvel::names::table {", "",
           "// One line per character: the character, then its readings separated by spaces.",
           "const std::string_view kReadingChunks[] = {"]
    for chunk in chunks(readings):
        if ")\"" in chunk:
            raise ValueError("chunk would end the raw string early")
        out.append('R"(' + chunk + ')",')
    out += ["};", "const std::size_t kReadingChunkCount = std::size(kReadingChunks);", "",
            "const HanRange kHanRanges[] = {"]
    out += [f"    {{0x{lo:X}, 0x{hi:X}}}," for lo, hi in han_ranges(ucd)]
    out += ["};", "const std::size_t kHanRangeCount = std::size(kHanRanges);", "",
            "}  // namespace quorvel::names::table", ""]
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "pinyin_table_data.cpp"), "w", encoding="utf-8") as f:
        f.write("\n".join(out))
    print(f"{len(readings)} characters", file=sys.stderr)


if __name__ == "__main__":
    main()
