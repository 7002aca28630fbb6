#!/bin/sh
# link_at_epoch.sh EPOCH_FILE LINK_COMMAND...: runs the link command with
# SOURCE_DATE_EPOCH set to the number in EPOCH_FILE; ld writes it into the
# PE header as its time stamp and computes the checksum over it.
set -eu
epoch=$(cat "$1")
shift
SOURCE_DATE_EPOCH=$epoch exec "$@"
