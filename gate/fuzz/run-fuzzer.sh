#!/bin/sh
# run-fuzzer.sh FUZZER SEEDS SCRATCH [OPTION...]
# Runs the libFuzzer target FUZZER with the OPTIONs on a fresh copy of the seed corpus SEEDS in
# SCRATCH, so that what it adds to the corpus stays out of the tree. A crash's input is written
# into SCRATCH too (artifact_prefix).
set -eu
fuzzer=$1 seeds=$2 scratch=$3
shift 3
rm -rf "$scratch"
mkdir -p "$scratch/corpus"
cp "$seeds"/* "$scratch/corpus/"
exec "$fuzzer" -artifact_prefix="$scratch/" "$@" "$scratch/corpus"
