#!/usr/bin/env bash
# The soak and fault tests at full size: 100 runs at once in each soak phase,
# 200 carrier-loss trials. Usage: run-extended.sh path/to/vantrell
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 path/to/vantrell" >&2
  exit 2
fi
binary=$1
here=$(cd "$(dirname "$0")" && pwd)
# The python3 that sees Debian's pyte, which may not be the first on PATH.
python=python3
/usr/bin/python3 -c "import pyte" 2>/dev/null && python=/usr/bin/python3
status=0
"$python" "$here/soak.py" --binary "$binary" --runs 100 --load --failing --idle-cpu || status=1
"$python" "$here/faults.py" --binary "$binary" --trials 200 || status=1
exit $status
