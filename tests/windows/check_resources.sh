#!/usr/bin/env bash
# Checks the Windows resources of a built program: the version resource with
# the project's version and names, and the manifest (or, for a build without
# it, that there is none).
#
#   check_resources.sh PROGRAM.exe VERSION DESCRIPTION MANIFEST(ON|OFF)
set -euo pipefail
program=$1
version=$2
description=$3
manifest=$4
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# The version resource's strings are UTF-16 with a zero between each name and
# its value: one line each.
strings_of_version() {
  wrestool -x --raw -t 16 "${program}" | iconv -f UTF-16LE -t UTF-8 -c | tr -c '[:print:]' '\n' |
    grep -v '^$'
}
version_strings=$(strings_of_version)
# VALUE NAME then its text, on the next line.
value_of() { printf '%s\n' "${version_strings}" | grep -A1 -x "$1" | sed -n 2p; }
for pair in "FileVersion=${version}" "ProductVersion=${version}" \
  "ProductName=quorvia-data-manager" "FileDescription=${description}" \
  "LegalCopyright=Copyright (c) 2025 Quorvia. All rights reserved." \
  "OriginalFilename=$(basename "${program}")"; do
  name=${pair%%=*}
  expected=${pair#*=}
  actual=$(value_of "${name}")
  [ "${actual}" = "${expected}" ] || fail "${name} is '${actual}', expected '${expected}'"
done

listing=$(wrestool -l "${program}")
if [ "${manifest}" = ON ]; then
  text=$(wrestool -x --raw -t 24 -n 1 "${program}")
  for wanted in \
    '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>' \
    '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
    '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' \
    '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>'; do
    grep -qF "${wanted}" <<<"${text}" || fail "the manifest lacks ${wanted}"
  done
  # What Windows does not parse it does not apply: the manifest must be well-formed.
  xmllint --noout - <<<"${text}" || fail "the manifest is no well-formed XML"
else
  ! grep -q -- '--type=24' <<<"${listing}" || fail "a build without the manifest carries one"
fi
[ "${failures}" -eq 0 ] && echo "resources of $(basename "${program}") as expected"
exit $((failures > 0))
