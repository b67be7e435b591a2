#!/usr/bin/env bash
# Checks the module texts of our mibs/ folder with net-snmp's snmptranslate:
#  1. each module of the table loads alone, and all of mibs/ together, without
#     a word on standard error;
#  2. the nodes of the table have the OID, syntax and clauses the published
#     modules give them;
#  3. every module Debian ships in /usr/share/snmp/mibs loads with our folder,
#     since those import what only our folder provides.
# Starting processes is slow on a busy machine, so the table is read by one
# awk run and snmptranslate runs once for each module.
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
mkdir -p "$work/cert_indexes" "$work/td"
export HOME="$work" SNMPCONFPATH="$work" SNMP_PERSISTENT_DIR="$work" MIBS= MIBDIRS=

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# clean DIRS MODULE ARGS...: runs snmptranslate with its output to $work/out;
# fails, showing what it said, when it fails or writes to stderr.
clean() {
  local dirs="$1" module="$2"
  shift 2
  if ! snmptranslate -M "$dirs" -m "$module" "$@" >"$work/out" 2>"$work/err" || [ -s "$work/err" ]; then
    fail "$module does not load cleanly from $dirs:"
    while IFS= read -r line; do echo "    $line"; done <"$work/err"
    return 1
  fi
}

search="$mibs"
[ -d "$system_mibs" ] && search="$mibs:$system_mibs"

# The table: MODULE :: name :: OID :: SYNTAX as snmptranslate -Td prints it
# (may be empty) :: more lines of its -Td output, ';' between. One line per
# module, "MODULE name name...", for the snmptranslate runs.
awk '!/^[[:space:]]*(#|$)/ {
       n = split($0, f, / *:: */)
       gsub(/[[:space:]]/, "", f[1])
       if (!(f[1] in seen)) { seen[f[1]] = 1; order[++count] = f[1] }
       if (n >= 2 && f[2] != "") names[f[1]] = names[f[1]] " " f[1] "::" f[2]
     }
     END { for (i = 1; i <= count; i++) print order[i] names[order[i]] }' "$table" >"$work/modules"
[ -s "$work/modules" ] || fail "no modules in $table"

# 1 and 2: each module alone, with the details of its nodes.
while read -r module names; do
  [ -f "$mibs/$module.txt" ] || fail "$module: no file $module.txt in $mibs"
  if [ -n "$names" ]; then
    # shellcheck disable=SC2086 # one word per node
    clean "$search" "$module" -Td $names
    cp "$work/out" "$work/td/$module"
  else
    clean "$search" "$module" -Tp
  fi
done <"$work/modules"
clean "$mibs" ALL -Tp

# The -Td blocks start with the node's MODULE::name line and end with its OID,
# named and numbered: "::= { iso(1) org(3) ... 6 }".
report="$(awk '
  function trim(s) { gsub(/^[[:space:]]+|[[:space:]]+$/, "", s); return s }
  FILENAME != table {
    if ($0 ~ /^[A-Za-z0-9-]+::[A-Za-z0-9-]+$/) { key = $0; next }
    line = $0
    if (line ~ /^  SYNTAX\t/) { sub(/^  SYNTAX\t/, "", line); syntax[key] = trim(line) }
    if (line ~ /^::= \{ .* \}$/) {
      sub(/^::= \{ /, "", line); sub(/ \}$/, "", line)
      k = split(line, part, " "); oid[key] = ""
      for (i = 1; i <= k; i++) { v = part[i]; sub(/^.*\(/, "", v); sub(/\)$/, "", v); oid[key] = oid[key] "." v }
    }
    # The table writes one space where net-snmp puts tabs.
    line = $0; sub(/^[[:space:]]+/, "", line); gsub(/\t+/, " ", line)
    text[key] = text[key] "\n" line
    next
  }
  /^[[:space:]]*(#|$)/ { next }
  {
    n = split($0, f, / *:: */)
    for (i = 1; i <= 5; i++) f[i] = trim(i <= n ? f[i] : "")
    if (f[2] == "") next
    key = f[1] "::" f[2]
    if (!(key in oid)) { print key ": not found"; next }
    if (oid[key] != f[3]) print key " is " oid[key] ", expected " f[3]
    if (f[4] != "" && syntax[key] != f[4]) print key " has SYNTAX \"" syntax[key] "\", expected \"" f[4] "\""
    k = split(f[5], clause, ";")
    for (i = 1; i <= k; i++) {
      c = trim(clause[i])
      if (c != "" && index(text[key], c) == 0) print key " lacks \"" c "\""
    }
  }' table="$table" "$work"/td/* "$table")"
if [ -n "$report" ]; then
  while IFS= read -r line; do fail "$line"; done <<<"$report"
fi

# 3. Debian's modules with our folder.
if [ -d "$system_mibs" ]; then
  while read -r module; do
    clean "$mibs:$system_mibs" "$module" -Tp
  done < <(awk 'FNR == 1 { found = 0 } !found && /DEFINITIONS *::=/ { print $1; found = 1 }' "$system_mibs"/*.txt)
else
  echo "note: $system_mibs not present; its modules were not checked"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all module checks passed"
