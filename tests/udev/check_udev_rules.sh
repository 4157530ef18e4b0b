#!/usr/bin/env bash
# check_udev_rules.sh uaccess|plugdev FILE: checks a udev rules file of ours.
# Every rule line must be a list of KEY op "VALUE" pairs joined by commas;
# every vendor match names our USB vendor ID (2f1d); no rule makes a node
# world-writable; the file grants access the way its kind says (uaccess: the
# seat's user through TAG+="uaccess"; plugdev: the group, mode 0660). Where
# the installed udevadm has `verify` (systemd 254 and later), it checks the
# file too; older ones (Debian 12 has 252) leave it to the checks here.
set -uo pipefail
kind="$1"
file="$2"
fail() {
  echo "$file:$1: $2" >&2
  exit 1
}
[ -r "$file" ] || fail 0 "cannot be read"

key='[A-Z_]+(\{[A-Za-z0-9_]+\})?'
op='(==|!=|\+=|-=|:=|=)'
pair="$key$op\"[^\"]*\""
rule="^$pair(, *$pair)*\$"
vendor_rules=0
access_rules=0
line_number=0
while IFS= read -r line || [ -n "$line" ]; do
  line_number=$((line_number + 1))
  trimmed="${line#"${line%%[![:space:]]*}"}"
  [ -z "$trimmed" ] && continue
  [ "${trimmed:0:1}" = "#" ] && continue
  [[ "$trimmed" =~ $rule ]] || fail "$line_number" "not a list of KEY op \"VALUE\" pairs: $line"
  if [[ "$trimmed" =~ MODE:?=\"([0-7]*)\" ]]; then
    mode="${BASH_REMATCH[1]}"
    (((8#${mode:-0} & 8#0002) == 0)) || fail "$line_number" "makes the node world-writable (MODE=\"$mode\")"
  fi
  if [[ "$trimmed" =~ ATTRS?\{idVendor\}==\"([^\"]*)\" ]]; then
    [ "${BASH_REMATCH[1],,}" = 2f1d ] || fail "$line_number" "matches vendor ID ${BASH_REMATCH[1]}, not ours (2f1d)"
    vendor_rules=$((vendor_rules + 1))
    case "$kind" in
      uaccess) [[ "$trimmed" =~ TAG\+=\"uaccess\" ]] && access_rules=$((access_rules + 1)) ;;
      plugdev) [[ "$trimmed" =~ GROUP=\"plugdev\" && "$trimmed" =~ MODE=\"0660\" ]] && access_rules=$((access_rules + 1)) ;;
      *) fail 0 "unknown kind '$kind' (uaccess or plugdev)" ;;
    esac
  fi
  if [[ "$trimmed" =~ SUBSYSTEMS?==\"([^\"]*)\" ]] && [ "${BASH_REMATCH[1]}" != usb ]; then
    fail "$line_number" "matches subsystem ${BASH_REMATCH[1]}, not usb"
  fi
done <"$file"
[ "$vendor_rules" -gt 0 ] || fail 0 "no rule matches ATTR{idVendor}==\"2f1d\""
[ "$access_rules" -eq "$vendor_rules" ] || fail 0 "a vendor rule does not grant access the $kind way"

if command -v udevadm >/dev/null 2>&1 && udevadm verify --help >/dev/null 2>&1; then
  udevadm verify --resolve-names=never "$file" || fail 0 "udevadm verify refused the file"
  echo "$file: udevadm verify passed"
else
  echo "$file: udevadm verify not available here; checked without it"
fi
echo "$file: ok ($vendor_rules vendor rule(s), $kind)"
