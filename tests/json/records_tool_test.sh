#!/usr/bin/env bash
# The records tool end to end: output, error line and exit status.
set -u
RECORDS="$1"
failed=0
check() {  # check KIND ROUTE INPUT EXPECTED_OUTPUT EXPECTED_STATUS
  local out status
  out="$(printf '%s' "$3" | "$RECORDS" "$1" "$2")"
  status=$?
  if [ "$out" != "$4" ] || [ "$status" != "$5" ]; then
    echo "records $1 $2 <<< '$3': got '$out' ($status), want '$4' ($5)"
    failed=1
  fi
}
check json value '{"b":1,"a":2,"b":3}' '{"a":2,"b":3}' 0
check json text ' [1, 2.50, -0, "\u00e9"] ' '[1,2.5,-0.0,"é"]' 0
check json value '[1,]' 'error: trailing comma at line 1 column 4' 1
check json text '[1] x' 'error: trailing characters at line 1 column 5' 1
check json value '' 'error: EOF while parsing a value at line 1 column 0' 1
check json value '1e400' 'error: number out of range at line 1 column 5' 1
printf '{}' | "$RECORDS" nosuchkind value >/dev/null 2>&1
[ $? = 2 ] || { echo "unknown kind should exit 2"; failed=1; }
exit $failed
