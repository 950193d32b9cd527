#!/usr/bin/env python3
"""The translation catalogues (resources/translations/*.ts).

    scripts/translations.py update        run lupdate over the sources into the
                                          catalogues of the source tree
    scripts/translations.py check DIR     run lupdate into copies in DIR (the
                                          source tree stays as it is) and list
                                          every entry of a catalogue that must
                                          be complete but has no finished
                                          translation; exit code 1 if any

lupdate keeps the translations it has and adds new texts as unfinished; after
`update`, fill in the new entries (Qt Linguist, or the <translation> elements
by hand, removing type="unfinished") and commit the .ts files. The build
compiles them with lrelease (resources/translations/CMakeLists.txt).
"""
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TS_DIR = os.path.join(ROOT, "resources", "translations")

# catalogue -> the source folders whose texts it holds.
CATALOGUES = {
    "de.ts": ["sarvelle/src", "ml"],
    "toolkit_de.ts": ["olv_toolkit/olv"],
    "toolkit_es.ts": ["olv_toolkit/olv"],
    "toolkit_fr.ts": ["olv_toolkit/olv"],
    "toolkit_it.ts": ["olv_toolkit/olv"],
    "myolv_de.ts": ["account"],
}

INCLUDE_ROOTS = [".", "olv_toolkit", "sarvelle/src"]


def lupdate_program():
    for candidate in (os.environ.get("LUPDATE"), shutil.which("lupdate"), "/usr/lib/qt5/bin/lupdate"):
        if candidate and os.path.exists(candidate):
            return candidate
    sys.exit("lupdate was not found: install qttools5-dev-tools (scripts/debian-packages.txt) or set LUPDATE")


def run_lupdate(ts_path, folders):
    sources = [os.path.join(ROOT, folder) for folder in folders]
    # The include roots, so that lupdate reads the class declarations and
    # files each text under its class's full name, as tr() looks it up.
    includes = []
    for root in INCLUDE_ROOTS:
        includes += ["-I", os.path.join(ROOT, root)]
    result = subprocess.run(
        [lupdate_program(), "-silent", "-no-obsolete", "-locations", "none", "-extensions", "cpp,h"]
        + includes + sources + ["-ts", ts_path],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.exit("lupdate failed for %s:\n%s" % (ts_path, result.stdout))


def unfinished_entries(ts_path):
    entries = []
    for context in ET.parse(ts_path).getroot().iter("context"):
        context_name = context.findtext("name", "")
        for message in context.iter("message"):
            translation = message.find("translation")
            kind = translation.get("type") if translation is not None else "unfinished"
            if kind in ("vanished", "obsolete"):
                continue
            text = "".join(translation.itertext()) if translation is not None else ""
            if kind == "unfinished" or not text.strip():
                entries.append((context_name, message.findtext("source", "")))
    return entries


def update():
    for name, folders in CATALOGUES.items():
        run_lupdate(os.path.join(TS_DIR, name), folders)
        print("%s: %d unfinished" % (name, len(unfinished_entries(os.path.join(TS_DIR, name)))))


def check(work_dir):
    os.makedirs(work_dir, exist_ok=True)
    failures = []
    for name, folders in CATALOGUES.items():
        copy = os.path.join(work_dir, name)
        shutil.copyfile(os.path.join(TS_DIR, name), copy)
        run_lupdate(copy, folders)
        for context_name, source in unfinished_entries(copy):
            failures.append("  %s  [%s] %r" % (name, context_name, source))
    if failures:
        print("Texts without a finished translation:")
        print("\n".join(failures))
        print("Run `scripts/translations.py update` (or `cmake --build build --target update_translations`),")
        print("translate the new entries in resources/translations/*.ts and commit the catalogues.")
        return 1
    print("Every catalogue translates every text of its sources.")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "update":
        update()
    elif len(sys.argv) == 3 and sys.argv[1] == "check":
        sys.exit(check(sys.argv[2]))
    else:
        sys.exit(__doc__)
