#!/bin/sh
# Prints "user department e-mail" for each user name given, using tavrin-query
# from a script and acting on its exit status.
#   department-report.sh alice bob carol
set -u
for name in "$@"; do
  report=$(tavrin-query -user "$name" -attributes department email)
  case $? in
    0) ;;
    3) echo "$name: no enabled user of that name" >&2; continue ;;
    2) echo "login failed; see /var/log/tavrin-query/info.log" >&2; exit 2 ;;
    *) echo "tavrin-query failed; see /var/log/tavrin-query/info.log" >&2; exit 1 ;;
  esac
  department=$(printf '%s\n' "$report" | sed -n 's/^DEPARTMENT=//p')
  email=$(printf '%s\n' "$report" | sed -n 's/^EMAIL=//p')
  printf '%s\t%s\t%s\n' "$name" "${department:--}" "${email:--}"
done

# Moving a user to another department, and telling whether the server took it:
#   printf '{"attributes":{"department":"research"}}' > /tmp/move.json
#   tavrin-merge -user alice -filename /tmp/move.json || echo "not updated" >&2
