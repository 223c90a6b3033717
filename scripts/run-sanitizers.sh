#!/bin/sh
# Not built yet.
echo "$(basename "$0"): nothing to run yet"
