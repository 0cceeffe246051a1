#!/usr/bin/env bash
# make demo: a sample BBS under build/demo/, a list imported into it as a
# sysop's batch job would, and a look at the result.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build
demo=$PWD/build/demo
home=$demo/bbs

# The demo's home is whoever runs it: run as root, it is root's, and the
# programs work on it as root only with that leave.
if [ "$(id -u)" = 0 ]; then export QUILLON_STAY_ROOT=1; fi

rm -rf "$demo"
mkdir -p "$demo"
# Bold headings on a terminal only: a log gets plain text (and NO_COLOR
# turns them off anywhere).
if [ -t 1 ] && [ -z "${NO_COLOR:-}" ]; then
  say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
else
  say() { printf '\n== %s\n' "$*"; }
fi

say "lay out a BBS home with two file directories"
"$bin/quillon-tool" init "$home" --dir "SL200=:New uploads" --dir "UTILS=:Utilities"

files=$home/FILES/SL200
make_file() { head -c "$2" /dev/urandom > "$files/$1"; }

say "a first list puts a few entries into SL200"
make_file OLDGAME.ZIP 48213
make_file TOOLS12.ARJ 2047
printf 'OLDGAME.ZIP/An adventure game from last week\r\nTOOLS12.ARJ/Disk tools\r\n' > "$files/FIRST.BBS"
(cd "$home" && "$bin/quillon" SL200 FIRST.BBS erase)

say "the file processor delivers a new list (one file is already present)"
make_file NEWS0105.TXT 5120
make_file qwkpack.zip 131072
make_file BIGDOC.ZIP 1234567
{
  printf 'TOOLS12.ARJ/Disk tools, delivered again\r\n'
  printf 'NEWS0105.TXT/Weekly news\r\n'
  printf 'qwkpack.zip/Offline mail packer for QWK packets, with a door for the BBS and a reader\r\n'
  printf 'BIGDOC.ZIP/The complete manual of the BBS in plain text, %s\r\n' \
    "every chapter from installation to the last configuration screen, with an index and a long list of frequently asked questions"
} > "$files/FILES.BBS"
cat "$files/FILES.BBS"

say "quillon-tool import SL200 FILES.BBS --dry-run   (a preview: nothing is locked or written)"
(cd "$home" && "$bin/quillon-tool" import SL200 FILES.BBS --dry-run)

say "quillon SL200 FILES.BBS   (run from the BBS home)"
(cd "$home" && "$bin/quillon" SL200 FILES.BBS) || true

say "quillon-tool list DATA/SL200.SL2"
"$bin/quillon-tool" list "$home/DATA/SL200.SL2"

say "quillon-tool check DATA/SL200.SL2"
"$bin/quillon-tool" check "$home/DATA/SL200.SL2" || true

say "TEXT/NewFiles.Txt"
tr -d '\r' < "$home/TEXT/NewFiles.Txt"

say "two archives reach UTILS without a list (one carries a FILE_ID.DIZ)"
"$bin/quillon-demo-archives" "$home/FILES/UTILS"
# Arrived a while ago: scan leaves files changed in the last minute alone.
touch -d '10 minutes ago' "$home/FILES/UTILS"/*
ls -l "$home/FILES/UTILS"

say "quillon-tool scan UTILS --dry-run"
(cd "$home" && "$bin/quillon-tool" scan UTILS --dry-run)

say "quillon-tool scan UTILS"
(cd "$home" && "$bin/quillon-tool" scan UTILS) || true

say "quillon-tool list DATA/UTILS.SL2"
"$bin/quillon-tool" list "$home/DATA/UTILS.SL2"

say "TEXT/NewFiles.Txt, the scan's block"
tr -d '\r' < "$home/TEXT/NewFiles.Txt" | awk '/received on/ { block = "" } { block = block $0 "\n" } END { printf "%s", block }'

say "quillon-tool export   (every directory as an all-files listing)"
(cd "$home" && "$bin/quillon-tool" export)

say "quillon-tool export --format html --output build/demo/files.html   (one page for the web)"
(cd "$home" && "$bin/quillon-tool" export --format html --output "$demo/files.html")
sed -n '/<section id="d1">/,/<\/section>/p' "$demo/files.html"

say "quillon-tool export --format html --split build/demo/site   (index.html and a page per directory)"
(cd "$home" && "$bin/quillon-tool" export --format html --title "Demo BBS" --split "$demo/site")
ls "$demo/site"

say "quillon-tool export --new-since 0d --format bbs   (today's bulletin in the BBS's colour codes)"
(cd "$home" && "$bin/quillon-tool" export --new-since 0d --format bbs) | tr -d '\r'

say "quillon-tool export SL200 --format files-bbs --by-name   (a list quillon imports again)"
(cd "$home" && "$bin/quillon-tool" export SL200 --format files-bbs --by-name) | tr -d '\r'

say "a file is deleted from the disk: quillon-tool check DATA/SL200.SL2 --files"
rm "$files/NEWS0105.TXT"
(cd "$home" && "$bin/quillon-tool" check DATA/SL200.SL2 --files) || true

say "quillon-tool dupes --content   (the same file in more than one directory)"
cp "$files/TOOLS12.ARJ" "$home/FILES/UTILS/DSKTOOLS.ARJ"
printf 'DSKTOOLS.ARJ/Disk tools under another name\r\n' > "$home/FILES/UTILS/DUP.BBS"
(cd "$home" && "$bin/quillon" UTILS DUP.BBS >/dev/null) || true
(cd "$home" && "$bin/quillon-tool" dupes --content) || true

say "quillon-tool purge SL200 --missing   (the plan only: nothing is written without --apply)"
(cd "$home" && "$bin/quillon-tool" purge SL200 --missing) || true

say "quillon-tool remove UTILS DSKTOOLS.ARJ --journal build/demo/remove.journal   (the entry into a journal first)"
rm -f "$demo/remove.journal" "$demo/remove.journal.lst"
(cd "$home" && "$bin/quillon-tool" remove UTILS DSKTOOLS.ARJ --journal "$demo/remove.journal")
tr -d '\r' < "$demo/remove.journal.lst"

say "quillon-tool restore build/demo/remove.journal   (the entry back, byte for byte)"
(cd "$home" && "$bin/quillon-tool" restore "$demo/remove.journal")
"$bin/quillon-tool" list "$home/DATA/UTILS.SL2"
