#!/usr/bin/env python3
"""Regenerate data/voices.json, the built-in voice catalogue.

Input: a text file holding the catalogue table of the product document, the
comma-separated run of short names each followed by F (Female) or M (Male),
e.g. "af-ZA-AdriNeural F, af-ZA-WillemNeural M, ...". Any other text in the
file is ignored. Run once by hand and commit the output; the build never
runs this script.

    python3 scripts/gen_voices.py catalogue.txt > data/voices.json
"""
import json
import re
import sys

ROW = re.compile(r"\b([a-z]{2,3}(?:-[A-Za-z]+)+-[A-Za-z]+Neural) ([FM])\b")


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: gen_voices.py <catalogue text file>", file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    voices = []
    seen = set()
    for short_name, g in ROW.findall(text):
        if short_name in seen:
            continue
        seen.add(short_name)
        # The voice part is the last hyphen-separated piece; everything before
        # it is the locale, which may carry a script or dialect part.
        locale, voice_part = short_name.rsplit("-", 1)
        voices.append({
            "name": f"Microsoft Server Speech Text to Speech Voice ({locale}, {voice_part})",
            "shortName": short_name,
            "gender": "Female" if g == "F" else "Male",
            "locale": locale,
        })
    voices.sort(key=lambda v: v["shortName"].encode("utf-8"))
    json.dump(voices, sys.stdout, ensure_ascii=False, indent=2)
    sys.stdout.write("\n")
    females = sum(v["gender"] == "Female" for v in voices)
    locales = len({v["locale"] for v in voices})
    languages = len({v["locale"].split("-")[0] for v in voices})
    print(f"{len(voices)} voices, {females} Female, {len(voices) - females} Male, "
          f"{locales} locales, {languages} languages", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
