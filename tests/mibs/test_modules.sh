#!/usr/bin/env bash
# Checks the module texts of our mibs/ folder with net-snmp's snmptranslate:
#  1. each module of the table loads alone, and all of mibs/ together, without
#     a word on standard error;
#  2. the nodes of the table have the OID, syntax and clauses the published
#     modules give them;
#  3. every module Debian ships in /usr/share/snmp/mibs loads with our folder,
#     since those import what only our folder provides.
#
#   test_modules.sh MIBS_DIR NODES_TABLE
set -uo pipefail

mibs="$(cd "$1" && pwd)"
table="$2"
system_mibs=/usr/share/snmp/mibs

# No configuration of the user or the machine, no persistent files, no
# default module list: only what each check names.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# net-snmp announces on stderr each folder it creates there.
mkdir -p "$work/cert_indexes"
export HOME="$work" SNMPCONFPATH="$work" SNMP_PERSISTENT_DIR="$work" MIBS= MIBDIRS=

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# translate DIRS MODULES ARGS...: runs snmptranslate, stdout to $work/out,
# stderr to $work/err; returns its exit code.
translate() {
  local dirs="$1" modules="$2"
  shift 2
  snmptranslate -M "$dirs" -m "$modules" "$@" >"$work/out" 2>"$work/err"
}

search="$mibs"
[ -d "$system_mibs" ] && search="$mibs:$system_mibs"

# 1. Every module of the table alone, then the whole folder at once.
# Fields are separated by " :: "; read splits them at a unit separator.
fields() { awk '!/^[[:space:]]*(#|$)/ { gsub(/ *:: */, "\037"); print }' "$table"; }
modules="$(fields | cut -d $'\037' -f1 | tr -d ' ' | sort -u)"
[ -n "$modules" ] || fail "no modules in $table"
for m in $modules; do
  [ -f "$mibs/$m.txt" ] || fail "$m: no file $m.txt in $mibs"
  if ! translate "$search" "$m" -Tp || [ -s "$work/err" ]; then
    fail "$m does not load cleanly:"
    sed 's/^/    /' "$work/err"
  fi
done
if ! translate "$mibs" ALL -Tp || [ -s "$work/err" ]; then
  fail "the modules of $mibs do not load cleanly together:"
  sed 's/^/    /' "$work/err"
fi

# 2. The nodes of the table: MODULE :: name :: OID :: SYNTAX as net-snmp prints
#    it (may be empty) :: more lines of snmptranslate -Td, separated by ';'.
while IFS=$'\037' read -r module name oid syntax more; do
  trim() { sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' <<<"$1"; }
  module="$(trim "$module")"
  name="$(trim "$name")" oid="$(trim "$oid")" syntax="$(trim "$syntax")" more="$(trim "$more")"
  [ -z "$name" ] && continue
  if ! translate "$search" "$module" -On "$module::$name"; then
    fail "$module::$name: not found: $(head -1 "$work/err")"
    continue
  fi
  got="$(cat "$work/out")"
  [ "$got" = "$oid" ] || fail "$module::$name is $got, expected $oid"
  translate "$search" "$module" -Td "$module::$name"
  details="$(cat "$work/out")"
  if [ -n "$syntax" ]; then
    got="$(sed -n 's/^  SYNTAX\t//p' <<<"$details" | sed 's/[[:space:]]*$//')"
    [ "$got" = "$syntax" ] || fail "$module::$name has SYNTAX '$got', expected '$syntax'"
  fi
  if [ -n "$more" ]; then
    IFS=';' read -ra clauses <<<"$more"
    for c in "${clauses[@]}"; do
      c="$(trim "$c")"
      [ -z "$c" ] && continue
      # The table writes one space where net-snmp puts tabs.
      grep -qF -- "$c" <<<"$(sed -e 's/^[[:space:]]*//' -e 's/\t\+/ /g' <<<"$details")" ||
        fail "$module::$name lacks '$c'"
    done
  fi
done < <(fields)

# 3. Debian's modules with our folder.
if [ -d "$system_mibs" ]; then
  for f in "$system_mibs"/*.txt; do
    m="$(awk '/DEFINITIONS *::=/ { print $1; exit }' "$f")"
    [ -n "$m" ] || continue
    if ! translate "$mibs:$system_mibs" "$m" -Tp || [ -s "$work/err" ]; then
      fail "$m from $f does not load with $mibs:"
      sed 's/^/    /' "$work/err"
    fi
  done
else
  echo "note: $system_mibs not present; its modules were not checked"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all module checks passed"
