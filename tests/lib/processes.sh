# shellcheck shell=bash
# The helpers now live beside the script that serves browser mode; this keeps the test
# scripts that still source them from here working.
# shellcheck source=../../scripts/lib/processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/processes.sh"
